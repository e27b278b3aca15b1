// Writing, making and removing files under a root directory without ever following a
// symbolic link below it. A repository is outside input: a committed link at `.gitignore`,
// at a rules file or at a directory the system writes into would otherwise aim a write at
// any file the user can write. Every directory below the root is opened with openat and
// O_NOFOLLOW | O_DIRECTORY, the file itself with O_NOFOLLOW, and a rename or unlink runs
// inside the directory descriptor, so no link swapped in between a check and the write can
// redirect it. The root itself is taken as given: it is the user's choice, links and all.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vantel_zorvane::utils {

// A symbolic link met below the root where a write or a directory was aimed. Its code is
// ELOOP; what() reads "<relative> is a symbolic link; not written".
class LinkRefused : public std::system_error {
 public:
  explicit LinkRefused(std::string relative);
  // The root-relative path of the link, components separated by "/".
  const std::string& relative() const { return relative_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string relative_;
  std::string message_;
};

// An open directory descriptor, closed with the handle. Move-only.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  explicit DirectoryHandle(int fd) : fd_(fd) {}
  DirectoryHandle(DirectoryHandle&& other) noexcept : fd_(other.release()) {}
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle();
  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// `path` relative to `root` with "/" separators when `path` lies lexically below `root`
// (both made absolute and normal first), else none. `root` itself gives "".
std::optional<std::string> relative_below(const std::filesystem::path& root, const std::filesystem::path& path);

// Opens the directory `relative` (components separated by "/"; "" is the root) below
// `root`. With `make_missing`, missing directories are made with `mode` (less the umask).
// Throws LinkRefused for a link on the way, std::system_error otherwise (ENOENT for a
// missing directory, ENOTDIR for a file on the way, EINVAL for an absolute path or a "."
// or ".." component).
DirectoryHandle open_directory_below(const std::filesystem::path& root, std::string_view relative,
                                     bool make_missing = false, mode_t mode = 0777);

struct WriteBelowOptions {
  bool make_parents = true;
  mode_t directory_mode = 0777;  // of the directories made, less the umask
  int mode = 0644;               // of a new file, as given (no umask)
  bool keep_mode = false;        // an existing file keeps its mode
};

// Replaces the file `relative` below `root` whole with `text`, atomically: a temporary in
// the same directory, written, fsync'd, renamed over the name inside the directory's
// descriptor, then the directory fsync'd. A symbolic link at the name or on the way is
// refused with LinkRefused and nothing is written; a directory at the name fails with
// EISDIR. Throws std::system_error; no temporary is left on failure.
void write_file_below(const std::filesystem::path& root, std::string_view relative, std::string_view text,
                      const WriteBelowOptions& options = {});

// The same for a full path that must lie lexically below `root` (EINVAL otherwise).
void write_file_below(const std::filesystem::path& root, const std::filesystem::path& path, std::string_view text,
                      const WriteBelowOptions& options = {});

// Removes the entry `relative` below `root` when it is no directory (a link there is
// removed as the link, never followed); true when removed, false when it was absent. A
// link on the way is LinkRefused; a directory at the name fails with EISDIR.
bool remove_file_below(const std::filesystem::path& root, std::string_view relative);

// Renames `from` to `to`, both below `root`, replacing `to` when it is a file; the
// parents of both are reached without following links (LinkRefused), and `to` is
// refused when it is a link.
void rename_below(const std::filesystem::path& root, std::string_view from, std::string_view to);

// Copies the regular file `from` to `to`, both below `root`, atomically: a temporary in the
// directory of `to`, written, fsync'd, renamed over `to`, then the directory fsync'd. A link
// at either name or on the way is refused with LinkRefused and nothing is written; `from`
// that is no regular file fails with EINVAL. Throws std::system_error; no temporary is left
// on failure.
void copy_file_below(const std::filesystem::path& root, std::string_view from, std::string_view to);

// The first component of `relative` below `root`, walked from the root, that is a
// symbolic link, as its root-relative path; none when there is none (a missing component
// ends the walk). Reads only the entries' types.
std::optional<std::string> first_link_below(const std::filesystem::path& root, std::string_view relative);

// Why the directory `relative` below `root` is not used: the first symbolic link on its way
// (itself included), as "<link> is a symbolic link to a place outside the repository; not
// used", or "<link> is a symbolic link; not used" when the link resolves inside `root`. None
// when no component that exists is a link. The system's own directories must be real ones:
// a link would carry their writes and deletions wherever it points.
std::optional<std::string> linked_directory_refusal(const std::filesystem::path& root, std::string_view relative);

}  // namespace vantel_zorvane::utils
