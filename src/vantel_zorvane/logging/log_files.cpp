/*
 * Writes log records to a size-limited file that several processes may share, and deletes old log
 * files. For each record, `emit` takes a lock on a separate hidden file, switches to the current
 * log if another process has rotated it, rotates if the line would reach the limit, writes, and
 * unlocks. Without the lock the record is still written. The two clean-up functions judge files by
 * name and modification time, and both spare a file whose name carries the id of a running
 * process.
 */
#include "vantel_zorvane/logging/log_files.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <regex>
#include <system_error>
#include <thread>
#include <vector>

namespace vantel_zorvane::logging {

namespace fs = std::filesystem;

namespace {

// How long a writer waits for another process's rotation before writing without the lock.
constexpr auto ROTATION_LOCK_WAIT = std::chrono::seconds(2);

std::system_error os_error(const std::string& what) { return {errno, std::generic_category(), what}; }

// Tries once, without waiting, to lock or unlock the whole file (start and length are zero). The
// lock belongs to the open file description, not the process, so two handlers in one process that
// opened the lock file separately also exclude each other.
bool set_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Polls because `set_lock` does not wait; at least one attempt is made before the deadline counts.
bool lock_within(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + ROTATION_LOCK_WAIT;
  while (!set_lock(fd, F_WRLCK)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

fs::path backup(const fs::path& path, int n) { return fs::path(path.string() + "." + std::to_string(n)); }

double file_age_reference() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Nothing when the file cannot be examined, for example because another process deleted it after
// it was listed.
std::optional<double> modified_seconds(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
}

// The state letter of a process in /proc/<pid>/stat ("R", "S", "Z" for a zombie, "X" for
// dead...), or none when the file cannot be read. The state follows the command name in
// parentheses, which may itself hold ") ", so the last ")" ends the name.
std::optional<char> proc_state_letter(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The command name is at most 64 bytes, so the state lies well within the first 512.
  char buffer[512];
  ssize_t length = 0;
  do {
    length = ::read(fd, buffer, sizeof buffer);
  } while (length < 0 && errno == EINTR);
  ::close(fd);
  if (length <= 0) return std::nullopt;
  const std::string_view stat(buffer, static_cast<std::size_t>(length));
  // In "42 (a) b) S 1" the last ")" is the one after "b", and two places further on stands "S".
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || name_end + 2 >= stat.size() || stat[name_end + 1] != ' ') return std::nullopt;
  return stat[name_end + 2];
}

}  // namespace

// `do_rollover` relies on the rename throwing on failure, as `fs::rename` does here; a replacement
// has to do the same for the retry delay to start.
RotationSeams real_rotation_seams() {
  return {[](const fs::path& from, const fs::path& to) { fs::rename(from, to); },
          [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }};
}

SafeRotatingFileHandler::SafeRotatingFileHandler(fs::path path, long long max_bytes, int backup_count, LogLevel level,
                                                 RotationSeams seams)
    : LogHandler(level),
      path_(fs::absolute(path)),
      max_bytes_(max_bytes),
      backup_count_(backup_count),
      seams_(std::move(seams)) {
  open_stream();
  // For "app.log" this is ".app.log.lock" in the same directory. The log cannot carry the lock
  // itself, because a rotation renames it and processes would then lock different files.
  const fs::path lock_path = path_.parent_path() / ("." + path_.filename().string() + ".lock");
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);  // without it: no cross-process lock
}

SafeRotatingFileHandler::~SafeRotatingFileHandler() { close(); }

void SafeRotatingFileHandler::open_stream() {
  // Append mode puts each write at the current end of the file, even when other processes write to
  // it too.
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) throw os_error("cannot open log file " + path_.string());
}

void SafeRotatingFileHandler::close() {
  // Called by the owner after the writer stopped, or from the destructor.
  closed_ = true;
  if (fd_ >= 0) ::close(fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  // Makes a second call harmless: the destructor closes again after an explicit close, and the old
  // numbers may by then belong to other files.
  fd_ = lock_fd_ = -1;
}

// After another process rotates, `fd_` still points at the renamed backup. Comparing inode and
// device with the file now at the path shows this; a missing path also leads to reopening, which
// creates the file.
void SafeRotatingFileHandler::reopen_if_rotated_elsewhere() {
  struct stat mine {}, current {};
  if (fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::stat(path_.c_str(), &current) == 0 && mine.st_ino == current.st_ino &&
      mine.st_dev == current.st_dev) {
    return;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_stream();
}

bool SafeRotatingFileHandler::should_rollover(std::size_t line_size) {
  // After a failed rollover, writing goes on in the current file until the retry time.
  if (seams_.monotonic() < retry_at_) return false;
  std::error_code error;
  // A device or pipe given as the log path is never renamed.
  if (fs::exists(path_, error) && !fs::is_regular_file(path_, error)) return false;
  if (fd_ < 0) open_stream();
  if (max_bytes_ == 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return false;
  // With a limit of 1000, a file of 950 bytes and a line of 50 rotate first, since reaching the
  // limit is enough.
  return static_cast<long long>(info.st_size) + static_cast<long long>(line_size) >= max_bytes_;
}

// Expects `fd_` to be open. Backups move from the highest number down so that none overwrites one
// still to be moved: with a count of 3, .2 becomes .3, .1 becomes .2, and the log becomes .1,
// while the old .3 is gone.
void SafeRotatingFileHandler::do_rollover() {
  ::close(fd_);
  fd_ = -1;
  try {
    if (backup_count_ > 0) {
      for (int i = backup_count_ - 1; i >= 1; --i) {
        if (fs::exists(backup(path_, i))) {
          fs::remove(backup(path_, i + 1));
          seams_.rename(backup(path_, i), backup(path_, i + 1));
        }
      }
      fs::remove(backup(path_, 1));
      seams_.rename(path_, backup(path_, 1));
    }
    open_stream();
  } catch (const fs::filesystem_error&) {
    // The record is not lost by a failed rename: the log is opened again and `emit` goes on to
    // write. The delay keeps every following record from repeating the attempt.
    retry_at_ = seams_.monotonic() + RETRY_AFTER_S;
    if (fd_ < 0) open_stream();
  } catch (const std::system_error&) {
    retry_at_ = seams_.monotonic() + RETRY_AFTER_S;
    if (fd_ < 0) open_stream();
  }
}

void SafeRotatingFileHandler::emit(const LogRecord& record) {
  if (closed_) return;
  const std::string line = format_log_line(record) + "\n";
  const bool locked = lock_fd_ >= 0 && lock_within(lock_fd_);
  try {
    // Must come before the size check; otherwise the size of the already rotated backup would be
    // measured and the new log rotated again.
    if (locked) reopen_if_rotated_elsewhere();
    if (should_rollover(line.size())) do_rollover();
    std::size_t written = 0;
    // A write may take only part of the line, so the rest is sent from where it stopped.
    while (written < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw os_error("cannot write log file " + path_.string());
      }
      written += static_cast<std::size_t>(n);
    }
  } catch (...) {
    // The lock file stays open between records, so a lock left here would keep other processes
    // waiting the full two seconds.
    if (locked) set_lock(lock_fd_, F_UNLCK);
    throw;
  }
  if (locked) set_lock(lock_fd_, F_UNLCK);
}

std::shared_ptr<SafeRotatingFileHandler> make_rotating_handler(const fs::path& log_path, long long max_bytes,
                                                               int backup_count, LogLevel level) {
  return std::make_shared<SafeRotatingFileHandler>(log_path, max_bytes, backup_count, level);
}

fs::path get_log_dir() {
  // An empty variable counts as unset.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    return fs::path(state) / "vantel-zorvane" / "logs";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : ".") / ".local" / "state" / "vantel-zorvane" / "logs";
}

bool is_process_alive(long long pid) {
  // For `kill`, zero and negative ids address process groups, and a larger number would change
  // value in the cast.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // EPERM means the process exists but belongs to someone this one may not signal.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // Signal 0 reaches a zombie too: a process that has exited but is not reaped yet. Its
  // state in /proc says so; without /proc the signal's answer stands.
  const std::optional<char> state = proc_state_letter(static_cast<pid_t>(pid));
  return !state || (*state != 'Z' && *state != 'X');
}

// "server-1234.log" and its backup "server-1234.log.2" both give 1234; "server.log" has no owner.
// Digits too large for the conversion count as no live process.
bool has_live_owner(const fs::path& path) {
  static const std::regex process_log_name(R"(-(\d+)\.log(\.\d+)?$)");
  const std::string name = path.filename().string();
  std::smatch match;
  if (!std::regex_search(name, match, process_log_name)) return false;
  try {
    return is_process_alive(std::stoll(match[1].str()));
  } catch (const std::out_of_range&) {
    return false;
  }
}

// Works in two steps: files past the age limit go first, then the rest are cut to the newest
// `keep_files`. Files of live processes are skipped before both steps and take no place in that
// number. With 2 to keep and times 300, 200 and 100, the file of 100 is deleted.
int prune_process_logs(const fs::path& log_dir, const std::string& prefix, int keep_days, int keep_files) {
  const double now = file_age_reference();
  int deleted = 0;
  std::vector<std::pair<fs::path, double>> survivors;
  const std::string pattern = prefix + "-*.log*";
  std::error_code error;
  for (fs::directory_iterator it(log_dir, error), end; !error && it != end; it.increment(error)) {
    const fs::path path = it->path();
    if (::fnmatch(pattern.c_str(), path.filename().c_str(), FNM_PERIOD) != 0) continue;
    if (has_live_owner(path)) continue;
    const auto modified = modified_seconds(path);
    if (!modified) continue;
    if (now - *modified > keep_days * 86400.0) {
      std::error_code removed;
      if (fs::remove(path, removed)) ++deleted;
    } else {
      survivors.emplace_back(path, *modified);
    }
  }
  std::stable_sort(survivors.begin(), survivors.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // A negative number is raised to 0 first; cast directly it would become huge and nothing would
  // be deleted.
  for (std::size_t i = static_cast<std::size_t>(std::max(keep_files, 0)); i < survivors.size(); ++i) {
    std::error_code removed;
    if (fs::remove(survivors[i].first, removed)) ++deleted;
  }
  return deleted;
}

int cleanup_old_logs(std::optional<fs::path> log_dir, int retention_days) {
  const fs::path dir = log_dir ? *log_dir : get_log_dir();
  std::error_code error;
  if (!fs::is_directory(dir, error)) return 0;
  const double now = file_age_reference();
  const double max_age = retention_days * 24.0 * 60 * 60;
  int deleted = 0;
  // "app.log" matches the first pattern and a backup such as "app.log.1" the second. Both passes
  // include subdirectories.
  for (const char* pattern : {"*.log", "*.log.*"}) {
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      const fs::path path = it->path();
      // FNM_PERIOD: the hidden rotation lock files are not logs.
      if (::fnmatch(pattern, path.filename().c_str(), FNM_PERIOD) != 0) continue;
      std::error_code kind;
      if (!it->is_regular_file(kind) || has_live_owner(path)) continue;
      const auto modified = modified_seconds(path);
      // A file exactly at the limit stays: with 2 days that is 172800 seconds.
      if (!modified || now - *modified <= max_age) continue;
      std::error_code removed;
      // Only a removal that took place is counted, not a file that was already gone.
      if (fs::remove(path, removed)) ++deleted;
    }
    error.clear();
  }
  return deleted;
}

}  // namespace vantel_zorvane::logging
