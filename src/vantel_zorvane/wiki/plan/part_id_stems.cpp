/*
 * Gives each part of a split unit the stem of its page id, taken from where its files lie and,
 * failing that, from its label. A part's files are counted by their first directory below the
 * root, and the leading directory names the part if its share is large enough. The stems are built
 * in two passes, because a shared base can only be seen once the bases of all parts are known.
 */
#include "vantel_zorvane/wiki/plan/part_id_stems.h"

#include <algorithm>
#include <map>

#include "vantel_zorvane/wiki/plan/part_labels.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

namespace {

// True for empty text too, since find_first_not_of then finds nothing.
bool stems_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

}  // namespace

std::string part_slug(std::string_view label) {
  return page_slug(label.substr(0, label.find(" and ")));
}

std::string subpackage(const std::vector<std::string>& files, std::string_view root) {
  std::map<std::string, std::size_t> count_by_directory;
  for (const std::string& path : files) {
    std::string_view relative = path;
    // The character after the root must be "/", so root "src" is cut from "src/api/a.cpp" but not
    // from "srcgen/a.cpp". A path outside the root is counted by its own first directory.
    if (!root.empty() && relative.size() > root.size() && relative.starts_with(root) && relative[root.size()] == '/') {
      relative.remove_prefix(root.size() + 1);
    }
    const std::size_t slash = relative.find('/');
    // A file directly below the root counts for no directory, yet it still weighs in files.size()
    // below.
    if (slash != std::string_view::npos) ++count_by_directory[std::string(relative.substr(0, slash))];
  }
  // The most files; the map's key order makes the first name win a tie.
  const std::string* best = nullptr;
  std::size_t best_count = 0;
  for (const auto& [directory, count] : count_by_directory) {
    if (count > best_count) {
      best = &directory;
      best_count = count;
    }
  }
  if (best == nullptr) return {};
  // With 6 files of which 2 lie in the best directory, 2 < 2.4 gives ""; with 3 of 6 the directory
  // is named.
  if (static_cast<double>(best_count) < SUBPACKAGE_SHARE * static_cast<double>(files.size())) return {};
  return page_slug(*best);
}

std::vector<std::string> part_id_stems(const std::vector<std::pair<std::string, std::vector<std::string>>>& parts,
                                       std::string_view root) {
  std::vector<std::string> bases;
  bases.reserve(parts.size());
  std::map<std::string, std::size_t> parts_by_base;
  for (const auto& [label, files] : parts) {
    std::string base = subpackage(files, root);
    if (base.empty()) base = part_slug(label);
    ++parts_by_base[base];
    bases.push_back(std::move(base));
  }
  std::vector<std::string> stems;
  stems.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& base = bases[i];
    // The base stays as the stem when no name of the label yields a free candidate.
    std::string chosen = base;
    if (parts_by_base[base] > 1) {
      for (const std::string& text : label_names(parts[i].first)) {
        if (stems_blank(text)) continue;
        const std::string name = page_slug(text);
        // A name equal to the base would only double it, as in "api-api".
        if (name == base || name == "more") continue;
        std::string candidate = base + "-" + name;
        // Two parts with base "api" and labels "auth" and "auth and login" become "api-auth" and
        // "api-login", as the first candidate of the second is already used.
        if (std::find(stems.begin(), stems.end(), candidate) == stems.end()) {
          chosen = std::move(candidate);
          break;
        }
      }
    }
    stems.push_back(std::move(chosen));
  }
  return stems;
}

}  // namespace vantel_zorvane::wiki
