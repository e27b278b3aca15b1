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

namespace vantel_zorvane::utils {

struct FileReadOptions {
  bool no_follow = false;                // a final symbolic link fails with ELOOP
  std::optional<std::size_t> limit;      // more bytes than this fail with EFBIG
  // When set: receives the status taken on the descriptor before the bytes were read, and
  // the file is read again when a write changed it meanwhile. A file still changing after
  // STABLE_READ_ATTEMPTS reads comes with the status taken before the last one: its time
  // is then older than its bytes, never newer, so the next scan reads it again.
  struct stat* status = nullptr;
};

// Reads with a stable status stop retrying after this many attempts.
inline constexpr int STABLE_READ_ATTEMPTS = 5;

// Why a read failed: an errno value (EISDIR for a directory, ELOOP for a refused link,
// EFBIG past the limit), or `not_regular` for a FIFO, socket or device.
struct FileReadError {
  int code = 0;
  bool not_regular = false;
};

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
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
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

}  // namespace vantel_zorvane::utils
