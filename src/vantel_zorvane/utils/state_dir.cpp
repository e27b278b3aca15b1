/*
 * Picks the per-user state directory from the environment and makes directories private to their
 * owner. ensure_private_dir first creates what is missing, then checks and tightens the last
 * component alone; parents that already existed keep their modes.
 */
#include "vantel_zorvane/utils/state_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "vantel_zorvane/utils/system_error.h"

namespace vantel_zorvane::utils {
namespace fs = std::filesystem;

fs::path default_state_dir() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir != nullptr && *runtime_dir != '\0') return fs::path(runtime_dir) / "vantel-zorvane";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".local" / "state" / "vantel-zorvane";
}

void make_missing_private_dirs(const fs::path& dir) {
  fs::path built;
  for (const auto& part : dir) {
    built /= part;
    struct stat info {};
    if (::stat(built.c_str(), &info) == 0) continue;
    // Another process may create the directory after the stat above, so EEXIST counts as success.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) raise_errno(errno, "cannot make " + built.string());
  }
}

void ensure_private_dir(const fs::path& dir) {
  make_missing_private_dirs(dir);
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) raise_errno(errno, "cannot read " + dir.string());
  if (!S_ISDIR(info.st_mode)) raise_errno(ENOTDIR, "cannot use " + dir.string());
  // Any permission bits other than exactly 0700 are reset, whether wider (0755) or narrower
  // (0500).
  if ((info.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    raise_errno(errno, "cannot make " + dir.string() + " private");
  }
}

}  // namespace vantel_zorvane::utils
