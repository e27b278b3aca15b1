// The log files: where the per-user log directory is, the file handler that rotates its file
// by size into numbered backups and keeps appending when a rotation is refused, and the two
// prunings that keep the directory bounded (per-process logs, and everything past an age).
//
// Several processes may append to one file (the early `service.log`): each line is one
// append-mode write, and the size check, rotation and write run under a byte-range lock on a
// hidden lock file beside the log, so that two processes never rotate the same file twice and
// a process whose file was rotated by another reopens the current file instead of writing
// into a backup that may be deleted next.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::logging {

// Seams for tests: the rename of a rotation and the monotonic clock (seconds).
struct RotationSeams {
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<double()> monotonic;
};
RotationSeams real_rotation_seams();

class SafeRotatingFileHandler final : public LogHandler {
 public:
  static constexpr double RETRY_AFTER_S = 60.0;  // the pause after a refused rotation

  // Opens (creating) `path` for appending; throws std::system_error when it cannot.
  SafeRotatingFileHandler(std::filesystem::path path, long long max_bytes, int backup_count, LogLevel level,
                          RotationSeams seams = real_rotation_seams());
  ~SafeRotatingFileHandler() override;

  const std::filesystem::path& path() const { return path_; }
  void close() override;

 protected:
  void emit(const LogRecord& record) override;

 private:
  bool should_rollover(std::size_t line_size);
  void do_rollover();
  void open_stream();
  void reopen_if_rotated_elsewhere();

  const std::filesystem::path path_;
  const long long max_bytes_;
  const int backup_count_;
  const RotationSeams seams_;
  // The members below are guarded by the handler's lock (LogHandler::handle).
  int fd_ = -1;
  int lock_fd_ = -1;
  double retry_at_ = 0.0;
  bool closed_ = false;
};

std::shared_ptr<SafeRotatingFileHandler> make_rotating_handler(const std::filesystem::path& log_path,
                                                               long long max_bytes, int backup_count,
                                                               LogLevel level);

// `$XDG_STATE_HOME/vantel-zorvane/logs`, else `~/.local/state/vantel-zorvane/logs`. Neither
// creates nor checks the directory.
std::filesystem::path get_log_dir();

// True while a process with that id runs.
bool is_process_alive(long long pid);
// True when the name is a per-process log or backup ("-<pid>.log" or "-<pid>.log.<n>" at the
// end) whose process runs.
bool has_live_owner(const std::filesystem::path& path);

// Deletes `<prefix>-*.log*` files of `log_dir` older than keep_days, then all but the
// keep_files newest; files of running processes are kept and not counted. Returns the count.
int prune_process_logs(const std::filesystem::path& log_dir, const std::string& prefix, int keep_days = 7,
                       int keep_files = 100);

// Deletes "*.log" and "*.log.*" files at any depth older than retention_days, except those of
// running processes. Returns the count (0 for a missing directory).
int cleanup_old_logs(std::optional<std::filesystem::path> log_dir = std::nullopt, int retention_days = 7);

}  // namespace vantel_zorvane::logging
