#include "vantel_zorvane/utils/wiki_paths.h"

namespace vantel_zorvane::utils {

std::string branch_directory_name(std::string_view branch) {
  if (branch.empty()) return "default";
  std::string name;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < branch.size() && chars < MAX_BRANCH_DIR_CHARS;) {
    const unsigned char c = static_cast<unsigned char>(branch[i]);
    if (c == '/' || c == '\\') {
      name += "__";
      chars += 2;
      ++i;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    name += plain ? static_cast<char>(c) : '_';
    ++chars;
    // A character outside ASCII is one replacement for all its bytes.
    std::size_t width = 1;
    if (c >= 0xF0) width = 4;
    else if (c >= 0xE0) width = 3;
    else if (c >= 0xC0) width = 2;
    i += width;
  }
  if (name.size() > MAX_BRANCH_DIR_CHARS) name.resize(MAX_BRANCH_DIR_CHARS);
  if (name.find_first_not_of('.') == std::string::npos) {
    throw WikiBranchError("The branch '" + std::string(branch) +
                          "' names no wiki directory: a name of only dots would lead out of memory/deep-wiki. Name a branch "
                          "with a letter or a digit in it.");
  }
  return name;
}

std::filesystem::path wiki_root(const std::filesystem::path& repo_root) { return repo_root / "memory" / "deep-wiki"; }

std::filesystem::path wiki_directory(const std::filesystem::path& repo_root, std::string_view branch) {
  return wiki_root(repo_root) / branch_directory_name(branch);
}

}  // namespace vantel_zorvane::utils
