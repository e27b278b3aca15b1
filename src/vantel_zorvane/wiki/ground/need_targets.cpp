/*
 * Splits an author's query into targets, tells file targets from names, matches names against
 * declarations and words the note on what was found. The functions share no state; requested_note
 * relies on the caller passing unresolved targets spelled as split_targets gave them.
 */
#include "vantel_zorvane/wiki/ground/need_targets.h"

#include <algorithm>
#include <set>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/records/node_labels.h"

namespace vantel_zorvane::wiki {

bool is_file_target(std::string_view target) {
  return target.find('/') != std::string_view::npos || names_file(target);
}

std::vector<std::string> split_targets(std::string_view query) {
  std::vector<std::string> targets;
  std::set<std::string> seen;
  std::size_t start = 0;
  const auto take = [&](std::string_view piece) {
    // Checked before the repeat test, so only accepted targets count towards the cap; blanks and
    // repeats use up no place.
    if (targets.size() >= REQUESTED_MAX) return;
    std::string target = utils::strip(piece);
    if (target.empty() || !seen.insert(target).second) return;
    targets.push_back(std::move(target));
  };
  // For "a.py, b;;a.py" the pieces are "a.py", " b", "" and "a.py", which leave the targets "a.py"
  // and "b".
  for (std::size_t at = 0; at < query.size(); ++at) {
    const char c = query[at];
    if (c != ',' && c != ';' && c != '\n') continue;
    take(query.substr(start, at - start));
    start = at + 1;
  }
  // The last piece has no separator after it, so the loop never takes it.
  take(query.substr(start));
  return targets;
}

std::string looked_up_name(std::string_view target) {
  const std::size_t dot = target.rfind('.');
  return std::string(dot == std::string_view::npos ? target : target.substr(dot + 1));
}

bool answers_target(std::string_view name, std::string_view fqn, std::string_view target) {
  if (target.find('.') == std::string_view::npos) {
    return (!name.empty() && name == target) || short_name(fqn) == target;
  }
  if (fqn == target) return true;
  // The size must be strictly greater, or the index of the "." before the match would wrap below
  // 0. "Store.get" matches "app.Store.get" but not "app.MyStore.get", where "y" stands before the
  // match.
  return fqn.size() > target.size() && fqn.substr(fqn.size() - target.size()) == target &&
         fqn[fqn.size() - target.size() - 1] == '.';
}

namespace {

std::string need_targets_listed(const std::vector<std::string>& targets) {
  std::string text;
  for (const auto& target : targets) {
    if (!text.empty()) text += ", ";
    text += "`" + target + "`";
  }
  return text;
}

}  // namespace

std::string requested_note(std::string_view heading, const std::vector<std::string>& targets,
                           const std::vector<std::string>& unresolved) {
  const std::set<std::string> missing(unresolved.begin(), unresolved.end());
  std::vector<std::string> found;
  for (const auto& target : targets) {
    if (!missing.contains(target)) found.push_back(target);
  }
  std::string note = std::string(heading) + "\n\n";
  if (!found.empty()) note += "Found in the index for: " + need_targets_listed(found) + ".\n";
  if (!unresolved.empty()) {
    note += "Not in the index: " + need_targets_listed(unresolved) + ". Leave out what depends on them.\n";
  }
  return note;
}

}  // namespace vantel_zorvane::wiki
