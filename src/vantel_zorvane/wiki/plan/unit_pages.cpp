// The pages of one unit with their anchors and titles: one page, or a group page over the
// parts the split rule gives, each file on exactly one part.
#include <algorithm>
#include <stdexcept>

#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/code_page_steps.h"
#include "vantel_zorvane/wiki/plan/part_id_stems.h"
#include "vantel_zorvane/wiki/plan/unit_split.h"
#include "vantel_zorvane/wiki/plan/wiki_communities.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

namespace {

// The root's non-empty segments joined by "/", a first "src" dropped; "" when none remain.
std::string unit_pages_named_path(std::string_view root) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // `start` may equal the size, where the empty last segment is passed over and the loop ends.
  // "src//core/" gives the segments "src" and "core", and the result "core".
  while (start <= root.size()) {
    const auto slash = root.find('/', start);
    const auto end = slash == std::string_view::npos ? root.size() : slash;
    if (end > start) segments.push_back(root.substr(start, end - start));
    start = end + 1;
  }
  // Only a leading "src" goes: "libs/src" stays whole, and "src" alone leaves "", which is then
  // named as the repository root.
  if (!segments.empty() && segments.front() == "src") segments.erase(segments.begin());
  std::string joined;
  for (const auto segment : segments) {
    if (!joined.empty()) joined += '/';
    joined += segment;
  }
  return joined;
}

}  // namespace

// Different roots can share an anchor, as "src/core" and "core" do, so the result is a base for
// unique_anchor, not yet a unique id.
std::string unit_anchor(std::string_view root) {
  const std::string named = unit_pages_named_path(root);
  return "module-" + page_slug(named.empty() ? "repo-root" : named);
}

std::string unit_title(std::string_view root, const NamesByRoot& names) {
  const auto found = names.find(std::string(root));
  if (found != names.end()) return found->second + " module";
  const std::string named = unit_pages_named_path(root);
  return (named.empty() ? std::string("repository root") : named) + " module";
}

std::string unique_anchor(const std::string& base, std::set<std::string>& used) {
  std::string candidate = base;
  // CATCH_ALL_ID counts as taken even when `used` lacks it. With "module-a" and "module-a-2"
  // taken, the base "module-a" gives "module-a-3". The result is recorded, so the order of calls
  // decides which page keeps the plain base.
  for (long long counter = 2; used.contains(candidate) || candidate == CATCH_ALL_ID; ++counter) {
    candidate = base + "-" + std::to_string(counter);
  }
  used.insert(candidate);
  return candidate;
}

std::vector<UnitPart> whole_parts(std::vector<UnitPart> parts, const std::vector<std::string>& paths,
                                  const Graph& graph) {
  const std::set<std::string> wanted(paths.begin(), paths.end());
  std::set<std::string> placed;
  std::vector<UnitPart> kept;
  for (UnitPart& part : parts) {
    std::vector<std::string> files;
    for (std::string& path : part.files) {
      // The order of the tests matters: a path outside the unit is not put in `placed`, and a
      // repeated one stays with the first part that named it. The set keeps a copy, so the path
      // can still be moved.
      if (wanted.contains(path) && placed.insert(path).second) files.push_back(std::move(path));
    }
    if (files.empty()) continue;
    part.files = std::move(files);
    kept.push_back(std::move(part));
  }
  // `placed` holds wanted paths only, so equal sizes mean equal sets.
  if (placed.size() == wanted.size()) return kept;
  if (kept.empty()) return {UnitPart{"", KIND_SUBSYSTEM, std::vector<std::string>(wanted.begin(), wanted.end())}};
  std::set<std::size_t> joined;
  // The files left over are joined in path order, and a joined file already counts in the link
  // weights of those after it.
  for (const std::string& path : wanted) {
    if (placed.contains(path)) continue;
    std::size_t best = kept.size();
    double best_weight = 0.0;
    const auto links = graph.find(path);
    if (links != graph.end()) {
      for (std::size_t i = 0; i < kept.size(); ++i) {
        double weight = 0.0;
        for (const std::string& file : kept[i].files) {
          const auto link = links->second.find(file);
          if (link != links->second.end()) weight += link->second;
        }
        // Equal weights keep the earlier part, and a file with no positive weight leaves `best` at
        // the size of `kept`.
        if (weight > best_weight) {
          best_weight = weight;
          best = i;
        }
      }
    }
    if (best == kept.size()) {
      // A file without links goes to the first subsystem part rather than onto a deep-dive page;
      // when there is no subsystem part it falls to part 0.
      const auto subsystem = std::find_if(kept.begin(), kept.end(),
                                          [](const UnitPart& part) { return part.kind == KIND_SUBSYSTEM; });
      best = subsystem == kept.end() ? 0 : static_cast<std::size_t>(subsystem - kept.begin());
    }
    kept[best].files.push_back(path);
    joined.insert(best);
  }
  // The joined files were appended out of order; the other parts were not touched.
  for (const std::size_t i : joined) std::sort(kept[i].files.begin(), kept[i].files.end());
  return kept;
}

std::vector<Cluster> unit_pages(const std::string& anchor, const std::string& title, const std::string& root,
                                const std::vector<std::string>& paths, const FactsByPath& facts, const Graph& graph,
                                const ClusterLimits& limits, std::set<std::string>& used) {
  const auto [symbols, loc] = size_of(paths, facts);
  const std::vector<UnitPart> parts = whole_parts(split_files(paths, root, facts, graph, limits), paths, graph);
  // A unit without files has no parts and gives an empty subsystem page. A single part keeps its
  // kind, so a unit of one god file becomes a deep-dive page under the unit's own anchor and
  // title.
  if (parts.size() < 2) {
    const std::string kind = parts.empty() ? std::string(KIND_SUBSYSTEM) : parts.front().kind;
    return {Cluster{anchor, title, kind, root, paths, symbols, loc}};
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> labelled;
  labelled.reserve(parts.size());
  for (const UnitPart& part : parts) labelled.emplace_back(part.label, part.files);
  const std::vector<std::string> stems = part_id_stems(labelled, root);
  // The loop below reads `stems` by part index, so a shorter list would be read past its end.
  if (stems.size() != parts.size()) {
    throw std::logic_error("the parts of the unit " + anchor + " got " + std::to_string(stems.size()) +
                           " id stems for " + std::to_string(parts.size()) + " parts");
  }
  Cluster group{anchor, title, KIND_GROUP, root, {}, symbols, loc};
  std::vector<Cluster> children;
  children.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const UnitPart& part = parts[i];
    const auto [part_symbols, part_loc] = size_of(part.files, facts);
    Cluster child{unique_anchor(anchor + "-" + stems[i], used), title + ": " + part.label, part.kind, root,
                  part.files, part_symbols, part_loc, anchor};
    // The child's anchor may carry a suffix from unique_anchor, so it is read from the child
    // itself, before the move empties it.
    group.children.push_back(child.anchor);
    children.push_back(std::move(child));
  }
  std::vector<Cluster> pages{std::move(group)};
  pages.insert(pages.end(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
  return pages;
}

}  // namespace vantel_zorvane::wiki
