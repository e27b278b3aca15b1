/*
 * Builds the list of writing rules for a page session, adding one that depends on the page's
 * files. The file paths are grouped into families below their common directory, and families with
 * enough files count as responsibilities. When there are enough of those and the page type has a
 * section on how the code works, responsibility_rule words a rule that names them, and
 * session_rules puts it last.
 */
#include "vantel_zorvane/wiki/author/page_rules.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "vantel_zorvane/wiki/plan/unit_split.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::wiki {

namespace {

// The keys of the outline sections that explain how the code works.
constexpr std::array<std::string_view, 2> RULES_WORKINGS_KEYS = {"how-it-works", "critical-paths"};

// The names of a directory, without empty ones and ".".
std::vector<std::string_view> rules_directory_names(std::string_view directory) {
  // The names are views into `directory`, which must outlive them. "src//./a" gives src and a;
  // ".." is kept as a name like others.
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= directory.size()) {
    const std::size_t slash = std::min(directory.find('/', start), directory.size());
    const std::string_view name = directory.substr(start, slash - start);
    if (!name.empty() && name != ".") names.push_back(name);
    start = slash + 1;
  }
  return names;
}

// The common directory of the paths' parent directories, led by "/" when every path is
// absolute; empty when absolute and relative paths mix.
std::string rules_common_root(const std::vector<std::string>& paths) {
  // `paths` must not be empty, since its first element decides whether the root is absolute. Whole
  // names are compared, not characters: src/ab/x.cpp and src/ac/y.cpp share src, not src/a.
  const bool absolute = paths.front().starts_with('/');
  std::vector<std::string_view> common;
  bool first = true;
  for (const std::string& path : paths) {
    if (path.starts_with('/') != absolute) return "";
    const std::size_t slash = path.rfind('/');
    const std::string_view parent =
        slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
    const std::vector<std::string_view> names = rules_directory_names(parent);
    if (first) {
      common = names;
      first = false;
      continue;
    }
    std::size_t shared = 0;
    while (shared < common.size() && shared < names.size() && common[shared] == names[shared]) ++shared;
    common.resize(shared);
  }
  std::string root = absolute ? "/" : "";
  for (std::size_t i = 0; i < common.size(); ++i) {
    if (i > 0) root += '/';
    root += common[i];
  }
  return root;
}

}  // namespace

std::vector<std::string> responsibilities(const std::vector<std::string>& files) {
  if (files.size() < RESPONSIBILITY_MIN_FILES) return {};
  std::vector<std::string> paths = files;
  // Backslashes become slashes first, because the root is found by splitting at "/" alone.
  for (std::string& path : paths) std::replace(path.begin(), path.end(), '\\', '/');
  const std::string root = rules_common_root(paths);
  std::map<std::string, std::size_t> counts;
  for (const std::string& path : paths) {
    std::string family = family_key(path, root);
    // Leading underscores go, so "_io" and "io" are counted together. A key that is empty or only
    // underscores has no other character to find, the erase then clears it all, and the file
    // counts under "core".
    family.erase(0, family.find_first_not_of('_'));
    ++counts[family.empty() ? std::string("core") : std::move(family)];
  }
  std::vector<std::pair<std::string, std::size_t>> kept;
  for (auto& [family, count] : counts) {
    if (count >= RESPONSIBILITY_MIN_FILES) kept.emplace_back(family, count);
  }
  // The map gives the names in byte order; a stable sort keeps it among equal counts.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& left, const auto& right) { return left.second > right.second; });
  std::vector<std::string> names;
  names.reserve(kept.size());
  for (auto& [family, count] : kept) names.push_back(std::move(family));
  return names;
}

std::optional<std::string> responsibility_rule(const PageType& page_type, const std::vector<std::string>& files) {
  // Takes the first match in the order of the page type's outline, not in that of
  // RULES_WORKINGS_KEYS; its heading is quoted in the rule, so the author is sent to a section the
  // page has.
  const auto section = std::find_if(page_type.sections.begin(), page_type.sections.end(), [](const OutlineSection& s) {
    return std::find(RULES_WORKINGS_KEYS.begin(), RULES_WORKINGS_KEYS.end(), s.key) != RULES_WORKINGS_KEYS.end();
  });
  if (section == page_type.sections.end()) return std::nullopt;
  const std::vector<std::string> groups = responsibilities(files);
  if (groups.size() < MIN_RESPONSIBILITIES) return std::nullopt;
  std::string shown;
  for (std::size_t i = 0; i < groups.size() && i < RESPONSIBILITIES_SHOWN; ++i) {
    if (i > 0) shown += ", ";
    shown += groups[i];
  }
  // The list is cut at RESPONSIBILITIES_SHOWN names, the largest groups first, and the ending
  // tells the author that the page holds others.
  if (groups.size() > RESPONSIBILITIES_SHOWN) shown += ", and more";
  return "The files of this page hold several responsibilities (" + shown + "). Under '## " + section->heading +
         "' give each one a '### ' subsection of its own, titled by what it does (not by a file name), that explains "
         "it with citations of its files: a question about one responsibility must find its subsection.";
}

std::vector<std::string> session_rules(const PageType& page_type, const std::vector<std::string>& files) {
  // Empty when the page type or the files call for no such rule; the list then ends with the
  // guardrail, or with WORD_RULE when the type has none.
  std::optional<std::string> responsibility = responsibility_rule(page_type, files);
  std::vector<std::string> rules = rules_for("session");
  rules.emplace_back(WORD_RULE);
  if (!page_type.guardrail.empty()) rules.push_back(page_type.guardrail);
  if (responsibility) rules.push_back(std::move(*responsibility));
  return rules;
}

}  // namespace vantel_zorvane::wiki
