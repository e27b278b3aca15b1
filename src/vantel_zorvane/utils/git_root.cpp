/*
 * Climbs from an absolute, normalized start towards the file system's root and stops at the first
 * directory with a ".git" entry.
 */
#include "vantel_zorvane/utils/git_root.h"

#include <system_error>

namespace vantel_zorvane::utils {

namespace fs = std::filesystem;

std::optional<fs::path> find_git_root(const std::optional<fs::path>& start) {
  std::error_code error;
  fs::path here = start ? fs::absolute(*start, error) : fs::current_path(error);
  if (error) return std::nullopt;
  here = here.lexically_normal();
  // "/a/b/" names the same directory as "/a/b": drop the empty last component.
  if (!here.has_filename() && here.has_relative_path()) here = here.parent_path();
  while (true) {
    std::error_code ignored;
    if (fs::exists(here / ".git", ignored)) return here;
    const fs::path parent = here.parent_path();
    // The root directory is its own parent, so this comparison is what ends the climb.
    if (parent == here || parent.empty()) return std::nullopt;
    here = parent;
  }
}

}  // namespace vantel_zorvane::utils
