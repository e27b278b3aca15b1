#include "vantel_zorvane/utils/wiki_paths.h"

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

namespace {

bool branch_char_is_kept(char32_t c) { return c == '-' || c == '_' || c == '.' || is_alnum_char(c); }

}  // namespace

std::string sanitize_branch_name(std::string_view branch) {
  // Every input code point gives at least one output code point, so the first
  // MAX_BRANCH_DIR_CHARS + 1 of them decide the name; a code point takes at most four bytes.
  const std::u32string points = to_code_points(branch.substr(0, 4 * (MAX_BRANCH_DIR_CHARS + 1)));
  std::u32string name;
  for (char32_t c : points) {
    if (name.size() >= MAX_BRANCH_DIR_CHARS) break;
    if (c == U'/' || c == U'\\') {
      name += U"__";
    } else {
      name += branch_char_is_kept(c) ? c : U'_';
    }
  }
  if (name.size() > MAX_BRANCH_DIR_CHARS) name.resize(MAX_BRANCH_DIR_CHARS);
  if (name.empty()) return "default";
  // "." and ".." would name the wiki root itself or leave it.
  if (name.find_first_not_of(U'.') == std::u32string::npos) name.assign(name.size(), U'_');
  return from_code_points(name);
}

std::filesystem::path wiki_root(const std::filesystem::path& repo_root) { return repo_root / "memory" / "deep-wiki"; }

std::filesystem::path wiki_directory(const std::filesystem::path& repo_root, std::string_view branch) {
  return wiki_root(repo_root) / sanitize_branch_name(branch);
}

}  // namespace vantel_zorvane::utils
