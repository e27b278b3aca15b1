// Reading a whole file that must be a regular file, without ever blocking: the file is
// opened non-blocking and its type checked before a byte is read, so a FIFO or device
// met where a source file was expected fails at once instead of hanging its reader.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::utils {

struct FileReadOptions {
  bool no_follow = false;                // a final symbolic link fails with ELOOP
  std::optional<std::size_t> limit;      // more bytes than this fail with EFBIG
  // When set: receives the status taken on the descriptor before the bytes were read, and
  // the file is read again when a write changed it meanwhile. A file still changing after
  // STABLE_READ_ATTEMPTS reads comes with the status taken before the last one: its time
  // is then older than its bytes, never newer, so the next scan reads it again.
  struct stat* status = nullptr;
  // With a limit: the file's first `limit` bytes instead of EFBIG.
  bool cut_at_limit = false;
};

// Reads with a stable status stop retrying after this many attempts.
inline constexpr int STABLE_READ_ATTEMPTS = 5;

// Why a read failed: an errno value (EISDIR for a directory, ELOOP for a refused link,
// EFBIG past the limit), or `not_regular` for a FIFO, socket or device.
struct FileReadError {
  int code = 0;
  bool not_regular = false;
};

namespace detail {

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

// The bytes of the file open at `fd` (the caller closes it), or none with `error` set.
inline std::optional<std::string> read_open_file(int fd, FileReadError& error, const FileReadOptions& options) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error.code = errno;
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) {
    error.code = EISDIR;
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error.code = EINVAL;
    error.not_regular = true;
    return std::nullopt;
  }
  const auto same_version = [](const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size;
  };
  std::string bytes;
  for (int attempt = 1;; ++attempt) {
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    if (attempt > 1 && ::lseek(fd, 0, SEEK_SET) != 0) {
      error.code = errno;
      return std::nullopt;
    }
    char buffer[1 << 16];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        error.code = errno;
        return std::nullopt;
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      // Stops a file that grew past the limit without reading all of it.
      if (options.limit && bytes.size() > *options.limit) {
        if (options.cut_at_limit) {
          bytes.resize(*options.limit);
          break;
        }
        error.code = EFBIG;
        return std::nullopt;
      }
    }
    if (!options.status) break;
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
      error.code = errno;
      return std::nullopt;
    }
    if (same_version(info, after) || attempt >= STABLE_READ_ATTEMPTS) break;
    info = after;
  }
  if (options.status) *options.status = info;
  return bytes;
}

}  // namespace detail

// The file's bytes, or none with `error` set. Thread-safe; the descriptor is
// close-on-exec and always closed.
inline std::optional<std::string> read_regular_file(const std::filesystem::path& path, FileReadError& error,
                                                    FileReadOptions options = {}) {
  error = {};
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.no_follow ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    error.code = errno;
    return std::nullopt;
  }
  detail::Closer closer{fd};
  return detail::read_open_file(fd, error, options);
}

// The bytes of the regular file at `relative` (components separated by "/") under the
// directory `root`, reached without following any symbolic link on the way, the file's
// own name included (ELOOP or ENOTDIR then). An absolute path, an empty one or one with a
// ".." or "." component is refused with EINVAL, so nothing outside the root is read.
inline std::optional<std::string> read_regular_file_below(const std::filesystem::path& root, std::string_view relative,
                                                          FileReadError& error, FileReadOptions options = {}) {
  error = {};
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string_view::npos) {
    error.code = EINVAL;
    return std::nullopt;
  }
  detail::Closer dir{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) {
    error.code = errno;
    return std::nullopt;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string part(relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (part.empty() || part == "." || part == "..") {
      error.code = EINVAL;
      return std::nullopt;
    }
    if (slash == std::string_view::npos) {
      const int fd = ::openat(dir.fd, part.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
      if (fd < 0) {
        error.code = errno;
        return std::nullopt;
      }
      detail::Closer file{fd};
      return detail::read_open_file(fd, error, options);
    }
    const int next = ::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (next < 0) {
      error.code = errno;
      return std::nullopt;
    }
    ::close(dir.fd);
    dir.fd = next;
    start = slash + 1;
  }
}

}  // namespace vantel_zorvane::utils
