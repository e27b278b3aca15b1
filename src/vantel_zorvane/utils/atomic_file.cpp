/*
 * Puts a text in place by filling a temporary file beside the target and renaming it, so a reader
 * of the path meets the old content or the whole new one.
 */
#include "vantel_zorvane/utils/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "vantel_zorvane/utils/state_dir.h"
#include "vantel_zorvane/utils/system_error.h"

namespace vantel_zorvane::utils {
namespace fs = std::filesystem;

void atomic_write_text(const fs::path& path, std::string_view text, bool make_parents, int mode) {
  // A bare name such as "a.json" has an empty parent path, and "." keeps the temporary and the
  // directory sync in the working directory.
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (make_parents) make_missing_private_dirs(parent);
  std::string temp = (parent / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) raise_errno(errno, "cannot write " + path.string());
  // mkostemp creates the file as 0600 less the umask; fchmod ignores the umask, so the file has
  // exactly `mode` before the rename shows it.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  std::size_t written = 0;
  while (ok && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // Saved now because the close and unlink below can overwrite errno.
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    raise_errno(error, "cannot write " + path.string());
  }
  // The rename lasts only once the directory is synced; a failure here leaves a complete
  // file either way.
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace vantel_zorvane::utils
