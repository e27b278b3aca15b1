/*
 * Turns a root and a "/"-separated relative name into file operations that work on directory
 * descriptors instead of full paths. The text is first split and checked by below_components, then
 * below_walk opens one directory after another and hands back the descriptor of the last one. The
 * writing, copying, renaming and removing functions walk only the parents and use the final
 * component as a bare name inside that descriptor. Full paths are rebuilt with below_join just for
 * messages. The remaining functions change nothing: relative_below compares paths as text, and
 * first_link_below and linked_directory_refusal report links.
 */
#include "vantel_zorvane/utils/files_below.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "vantel_zorvane/utils/system_error.h"

namespace vantel_zorvane::utils {
namespace fs = std::filesystem;
namespace {

// The components of a root-relative path; EINVAL for an absolute path or "." / "..".
std::vector<std::string> below_components(std::string_view relative) {
  std::vector<std::string> parts;
  if (relative.empty()) return parts;
  // A NUL inside the name would end the string early at c_str(), so the kernel would see a shorter
  // name than the one checked here.
  if (relative.front() == '/' || relative.find('\0') != std::string_view::npos) {
    raise_errno(EINVAL, fmt::format("not a path below the root: {}", relative));
  }
  std::size_t start = 0;
  // Empty pieces are dropped, so "a//b/" gives {"a", "b"}. After the trailing slash start is 5,
  // equal to the size, and one last empty piece is cut before the loop breaks.
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? relative.size() : slash;
    const std::string part(relative.substr(start, end - start));
    if (part == "." || part == "..") raise_errno(EINVAL, fmt::format("not a path below the root: {}", relative));
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Joins the first count components, so a failure at index i is reported with count i + 1: for
// {"a", "b", "c"} and i = 1 that is "a/b".
std::string below_join(const std::vector<std::string>& parts, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) joined += '/';
    joined += parts[i];
  }
  return joined;
}

// False also when the entry is missing or cannot be examined. The call may overwrite errno, so a
// caller that still needs an earlier error saves it first.
bool below_is_link(int dir, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Walks `parts[0, count)` from `root`; the caller owns the handle.
DirectoryHandle below_walk(const fs::path& root, const std::vector<std::string>& parts, std::size_t count,
                           bool make_missing, mode_t mode) {
  DirectoryHandle dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) raise_errno(errno, "cannot open " + root.string());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& part = parts[i];
    int next = ::openat(dir.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT && make_missing) {
      // EEXIST is accepted because another process may have made the entry since the failed open.
      // The second open, with the same flags, decides whether it really is a directory and not a
      // link.
      if (::mkdirat(dir.fd(), part.c_str(), mode) != 0 && errno != EEXIST) {
        raise_errno(errno, "cannot make " + (root / below_join(parts, i + 1)).string());
      }
      next = ::openat(dir.fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (next < 0) {
      // Saved before below_is_link, whose fstatat can change errno.
      const int error = errno;
      // O_NOFOLLOW with O_DIRECTORY fails a link with ELOOP or ENOTDIR depending on its target.
      if ((error == ELOOP || error == ENOTDIR) && below_is_link(dir.fd(), part)) {
        throw LinkRefused(below_join(parts, i + 1));
      }
      raise_errno(error, "cannot open " + (root / below_join(parts, i + 1)).string());
    }
    // The child is already open here, so the assignment can close its parent; a deep path holds no
    // more than two descriptors at a time.
    dir = DirectoryHandle(next);
  }
  return dir;
}

}  // namespace

// The message is built from relative_, not from the moved-from argument, which relies on relative_
// being declared before message_ in the class.
LinkRefused::LinkRefused(std::string relative)
    : std::system_error(ELOOP, std::generic_category()),
      relative_(std::move(relative)),
      message_(relative_ + " is a symbolic link; not written") {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  // Without this check a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// Works on text alone, so ".." is folded without asking where links lead. With root "/r",
// "/r/a/../b" gives "b", while "/r2/x" becomes "../r2/x" and gives none.
std::optional<std::string> relative_below(const fs::path& root, const fs::path& path) {
  std::error_code error;
  const fs::path base = fs::absolute(root, error).lexically_normal();
  if (error) return std::nullopt;
  const fs::path full = fs::absolute(path, error).lexically_normal();
  if (error) return std::nullopt;
  const fs::path relative = full.lexically_relative(base);
  if (relative.empty()) return std::nullopt;
  std::string text = relative.generic_string();
  if (text == ".") return std::string();
  // Tests for ".." as a whole component, so an entry named "..a" still counts as below the root.
  if (text == ".." || text.rfind("../", 0) == 0) return std::nullopt;
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

DirectoryHandle open_directory_below(const fs::path& root, std::string_view relative, bool make_missing, mode_t mode) {
  const auto parts = below_components(relative);
  return below_walk(root, parts, parts.size(), make_missing, mode);
}

void write_file_below(const fs::path& root, std::string_view relative, std::string_view text,
                      const WriteBelowOptions& options) {
  const auto parts = below_components(relative);
  // An empty list means the root itself. It must stop here, because size() - 1 would wrap around
  // and back() needs an element.
  if (parts.empty()) raise_errno(EISDIR, "cannot write " + root.string());
  const DirectoryHandle dir = below_walk(root, parts, parts.size() - 1, options.make_parents, options.directory_mode);
  const std::string& name = parts.back();
  const fs::path shown = root / below_join(parts, parts.size());

  int mode = options.mode;
  struct stat existing {};
  // Looks at the entry itself, not through it. A missing entry is the normal case of a new file;
  // any other failure ends the write before a temporary exists.
  if (::fstatat(dir.fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(existing.st_mode)) throw LinkRefused(below_join(parts, parts.size()));
    if (S_ISDIR(existing.st_mode)) raise_errno(EISDIR, "cannot write " + shown.string());
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100755 becomes 0755.
    if (options.keep_mode) mode = static_cast<int>(existing.st_mode & 07777);
  } else if (errno != ENOENT) {
    raise_errno(errno, "cannot write " + shown.string());
  }

  // One generator per thread, so concurrent writers share no state and need no lock.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temp;
  int fd = -1;
  // The 48 masked bits print as 12 hex digits after the name. O_EXCL turns a clash into EEXIST,
  // which is the one error worth another name; after 16 clashes the write fails.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = fmt::format(".{}.{:012x}", name, random() & 0xFFFFFFFFFFFFULL);
    fd = ::openat(dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) raise_errno(errno, "cannot write " + shown.string());
  // Until this point the temporary is open to its owner alone (0600). fchmod ignores the umask, so
  // the file gets exactly the requested mode.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  std::size_t written = 0;
  // A write may take fewer bytes than offered, so each round continues at written; an interrupted
  // call is repeated from the same offset.
  while (ok && written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    ok = n >= 0;
    if (ok) written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so the name does not come to stand for contents that
  // have not reached the disk.
  ok = ok && ::fsync(fd) == 0;
  // Taken before close, which could replace the errno of the step that failed. A failing close is
  // reported only when everything before it succeeded.
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // A link put at the name since the check is replaced, never followed: rename works on
  // the entry itself.
  if (ok && ::renameat(dir.fd(), temp.c_str(), dir.fd(), name.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlinkat(dir.fd(), temp.c_str(), 0);
    raise_errno(error, "cannot write " + shown.string());
  }
  ::fsync(dir.fd());
}

void write_file_below(const fs::path& root, const fs::path& path, std::string_view text,
                      const WriteBelowOptions& options) {
  const auto relative = relative_below(root, path);
  if (!relative) raise_errno(EINVAL, "not a path below " + root.string() + ": " + path.string());
  // The explicit string_view picks the other overload; a plain std::string converts equally well
  // to a path, and the call would be ambiguous.
  write_file_below(root, std::string_view(*relative), text, options);
}

bool remove_file_below(const fs::path& root, std::string_view relative) {
  const auto parts = below_components(relative);
  if (parts.empty()) raise_errno(EISDIR, "cannot remove " + root.string());
  DirectoryHandle dir;
  try {
    dir = below_walk(root, parts, parts.size() - 1, false, 0);
  } catch (const LinkRefused&) {
    throw;
  } catch (const std::system_error& error) {
    // A missing parent means the entry is absent too, so this is a false result and not an error.
    if (error.code() == std::errc::no_such_file_or_directory) return false;
    throw;
  }
  if (::unlinkat(dir.fd(), parts.back().c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  raise_errno(errno, "cannot remove " + (root / below_join(parts, parts.size())).string());
}

// Parents are not made: a missing directory on either side fails. A link at `from` is moved as the
// link itself.
void rename_below(const fs::path& root, std::string_view from, std::string_view to) {
  const auto from_parts = below_components(from);
  const auto to_parts = below_components(to);
  if (from_parts.empty() || to_parts.empty()) raise_errno(EINVAL, "cannot rename the root " + root.string());
  const DirectoryHandle from_dir = below_walk(root, from_parts, from_parts.size() - 1, false, 0);
  const DirectoryHandle to_dir = below_walk(root, to_parts, to_parts.size() - 1, false, 0);
  // renameat would silently replace a link at the target, so the refusal has to come first.
  if (below_is_link(to_dir.fd(), to_parts.back())) throw LinkRefused(below_join(to_parts, to_parts.size()));
  if (::renameat(from_dir.fd(), from_parts.back().c_str(), to_dir.fd(), to_parts.back().c_str()) != 0) {
    raise_errno(errno, "cannot rename " + (root / std::string(from)).string() + " to " + std::string(to));
  }
}

void copy_file_below(const fs::path& root, std::string_view from, std::string_view to) {
  const auto from_parts = below_components(from);
  const auto to_parts = below_components(to);
  if (from_parts.empty() || to_parts.empty()) raise_errno(EISDIR, "cannot copy the root " + root.string());
  const DirectoryHandle from_dir = below_walk(root, from_parts, from_parts.size() - 1, false, 0);
  const DirectoryHandle to_dir = below_walk(root, to_parts, to_parts.size() - 1, false, 0);
  const fs::path shown = root / below_join(to_parts, to_parts.size());
  const int source = ::openat(from_dir.fd(), from_parts.back().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (source < 0) {
    const int error = errno;
    // With O_NOFOLLOW, a link as the last component fails with ELOOP.
    if (error == ELOOP) throw LinkRefused(below_join(from_parts, from_parts.size()));
    raise_errno(error, "cannot read " + (root / std::string(from)).string());
  }
  // Closes the source on every way out, including the exceptions thrown below.
  struct CloseSource {
    int fd;
    ~CloseSource() { ::close(fd); }
  } close_source{source};
  struct stat info {};
  // Asks the open descriptor, not the name, so the type and mode belong to the same file that is
  // read afterwards.
  if (::fstat(source, &info) != 0) raise_errno(errno, "cannot read " + (root / std::string(from)).string());
  if (!S_ISREG(info.st_mode)) raise_errno(EINVAL, "not a regular file: " + (root / std::string(from)).string());
  if (below_is_link(to_dir.fd(), to_parts.back())) throw LinkRefused(below_join(to_parts, to_parts.size()));

  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string& name = to_parts.back();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = fmt::format(".{}.{:012x}", name, random() & 0xFFFFFFFFFFFFULL);
    fd = ::openat(to_dir.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) raise_errno(errno, "cannot write " + shown.string());
  bool ok = ::fchmod(fd, static_cast<mode_t>(info.st_mode & 07777)) == 0;
  int error = ok ? 0 : errno;
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // Zero is the end of the file and leaves ok true; a negative count is a read error.
    if (got <= 0) {
      ok = got == 0;
      if (!ok) error = errno;
      break;
    }
    std::size_t written = 0;
    // The whole chunk must be out before the next read reuses the buffer. If 1000 bytes were read
    // and 600 written, the next write offers 400 from offset 600.
    while (ok && written < static_cast<std::size_t>(got)) {
      const ssize_t n = ::write(fd, buffer.data() + written, static_cast<std::size_t>(got) - written);
      if (n < 0 && errno == EINTR) continue;
      ok = n >= 0;
      if (ok) written += static_cast<std::size_t>(n);
      if (!ok) error = errno;
    }
  }
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::renameat(to_dir.fd(), temp.c_str(), to_dir.fd(), name.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  // The first error was stored when it happened, so removing the temporary cannot change what is
  // reported.
  if (!ok) {
    ::unlinkat(to_dir.fd(), temp.c_str(), 0);
    raise_errno(error, "cannot write " + shown.string());
  }
  ::fsync(to_dir.fd());
}

std::optional<std::string> first_link_below(const fs::path& root, std::string_view relative) {
  const auto parts = below_components(relative);
  DirectoryHandle dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd() < 0) return std::nullopt;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (below_is_link(dir.fd(), parts[i])) return below_join(parts, i + 1);
    // The last component is only checked, never opened, so it may be a file or missing.
    if (i + 1 == parts.size()) break;
    const int next = ::openat(dir.fd(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (next < 0) return std::nullopt;
    dir = DirectoryHandle(next);
  }
  return std::nullopt;
}

std::optional<std::string> linked_directory_refusal(const fs::path& root, std::string_view relative) {
  const std::optional<std::string> link = first_link_below(root, relative);
  if (!link) return std::nullopt;
  // Where the link leads, resolved as far as it exists (a dangling link leads to its target).
  std::error_code error;
  const fs::path base = fs::weakly_canonical(root, error);
  const fs::path at = root / *link;
  // A relative target counts from the directory holding the link: "a/l" pointing to "../x" becomes
  // "a/../x" below the root and resolves to "x", which is inside.
  fs::path target = error ? fs::path() : fs::read_symlink(at, error);
  if (!error && target.is_relative()) target = at.parent_path() / target;
  if (!error) target = fs::weakly_canonical(target, error);
  // Both paths have their links resolved by now, so comparing them as text is enough. Any error on
  // the way yields the message for a place outside.
  const bool inside = !error && relative_below(base, target).has_value();
  return *link + (inside ? " is a symbolic link; not used" : " is a symbolic link to a place outside the repository; not used");
}

}  // namespace vantel_zorvane::utils
