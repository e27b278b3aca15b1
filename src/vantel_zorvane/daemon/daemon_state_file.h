// The daemon's record of itself on disk ("daemon.json") and the singleton lock
// ("daemon.lock") that admits one daemon per user.
//
// The lock, not the state file, decides whether a daemon runs: it is an operating-system
// lock that dies with its process, so it never goes stale. The state file only tells what
// the daemon last reported. All file access runs on the control lane; the event loop only
// awaits it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/utils/local_time.h"

namespace vantel_zorvane::daemon {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Waiting attempts to lock the state file's first byte after the first try without waiting,
// and the pause before each: a file kept locked by another process holds one control-lane
// thread for about ten seconds at most.
inline constexpr int LOCK_RETRY_ATTEMPTS = 10;
inline constexpr double LOCK_RETRY_INTERVAL_S = 1.0;

// What the daemon recorded about itself. Field order is the order of the keys in the file.
struct DaemonState {
  std::string status = "stopped";  // "running", "stopping" or "stopped"
  std::optional<long long> pid;
  std::optional<std::string> identity;
  std::optional<std::string> started_at;
  std::optional<std::string> last_heartbeat;
  // An object of objects (the manager's per-worker entries), or null when the file said so.
  nlohmann::ordered_json workers = nlohmann::ordered_json::object();

  bool operator==(const DaemonState&) const = default;

  // The record as a JSON object, keys in field order, absent values as null.
  nlohmann::ordered_json to_dict() const;
  // Reads a record: missing keys take their defaults, unknown keys are ignored. A value of
  // the wrong type (the whole value not an object included) throws std::invalid_argument,
  // which readers treat like malformed JSON.
  static DaemonState from_dict(const nlohmann::ordered_json& value);
};

// The text of "daemon.json": indent 2, ASCII escapes, no final newline.
std::string state_file_text(const DaemonState& state);

// The changes a read-change-write step applies, and the log fragment. Each takes the record
// alone (`mark_running` also this process's identity). `now` is the local wall clock.
void mark_running(DaemonState& state, const std::string& identity, std::chrono::system_clock::time_point now);
void beat(DaemonState& state, std::chrono::system_clock::time_point now);
void mark_stopping(DaemonState& state);
void mark_stopped(DaemonState& state);
// "; last seen alive <last_heartbeat>, <seconds>s ago", or "" when the heartbeat is absent,
// empty or no time. Never fails.
std::string last_seen_note(const DaemonState& state, std::chrono::system_clock::time_point now);

// An exclusive lock of a whole file by an open file description, held until `release` or the
// destruction of the object, and ended by the operating system when the process dies. The
// file holds the holder's pid. Its descriptor is close-on-exec. Not thread-safe by itself.
class SingletonLock {
 public:
  explicit SingletonLock(std::filesystem::path path);
  ~SingletonLock();
  SingletonLock(const SingletonLock&) = delete;
  SingletonLock& operator=(const SingletonLock&) = delete;

  // One attempt without waiting: true when this object now holds the lock, false when
  // another holder has it. Throws std::system_error for any other failure.
  bool acquire();
  // Gives the lock up (and closes the file); nothing when not held.
  void release();
  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

struct DaemonStateFileOptions {
  int lock_retry_attempts = LOCK_RETRY_ATTEMPTS;
  double lock_retry_interval_s = LOCK_RETRY_INTERVAL_S;
  WallClock now = [] { return std::chrono::system_clock::now(); };
};

// The state file and the singleton lock of one daemon manager. Blocking members run on a
// control-lane thread (any thread that is not the loop's); awaitable members run on the
// loop thread and hand their blocking part to `control_lane()`. Messages go to the logger
// "vantel_zorvane.daemon.daemon_state_file".
class DaemonStateFile {
 public:
  DaemonStateFile(std::filesystem::path state_dir, std::string identity, DaemonStateFileOptions options = {});

  const std::filesystem::path& state_dir() const { return state_dir_; }
  const std::filesystem::path& state_file() const { return state_file_; }
  const std::string& identity() const { return identity_; }
  std::chrono::system_clock::time_point now() const { return options_.now(); }

  // The record in the file; the default record for a missing, empty, unreadable,
  // unlockable or malformed file (all but the first two logged as a warning). Blocking.
  DaemonState load_state();
  // Writes the record atomically with mode 0600 into the state directory, made (or narrowed
  // to) 0700 first; a failure is logged, never raised, and the
  // file keeps what it held. Blocking.
  void save_state(const DaemonState& state);
  // One read-change-write step under the process's state lock. A read that failed with an
  // operating-system error writes nothing (the file may describe a running daemon that
  // this process cannot see); malformed or wrongly shaped JSON is replaced by the changed
  // default record. An error of `change` leaves the file alone and reaches the caller.
  // Blocking.
  void change_state_blocking(const std::function<void(DaemonState&)>& change);

  // `load_state` and `change_state_blocking` on the control lane. Loop thread.
  asio::awaitable<DaemonState> read_state();
  asio::awaitable<void> change_state(std::function<void(DaemonState&)> change);

  // The change that marks this process's start (pid, identity, times now).
  std::function<void(DaemonState&)> running_mark();
  // The change that stamps a heartbeat now.
  std::function<void(DaemonState&)> beat_mark();

  // One attempt at "daemon.lock" in the state directory, without waiting. Blocking.
  bool acquire_singleton_lock();
  // Gives the singleton lock back if held; a second call does nothing. Blocking.
  void release_singleton_lock();
  bool holds_singleton_lock() const;
  // Takes the singleton lock on the control lane. A cancelled caller waits for the attempt,
  // gives back what it took, and only then sees `CancelledError`. Loop thread.
  asio::awaitable<bool> take_singleton_lock();

 private:
  enum class ReadOutcome { record, unreadable };
  struct Read {
    ReadOutcome outcome;
    DaemonState state;
  };
  Read read_file();
  void lock_first_byte(int fd, bool exclusive);

  const std::filesystem::path state_dir_;
  const std::filesystem::path state_file_;
  const std::string identity_;
  const DaemonStateFileOptions options_;
  std::mutex state_lock_;  // held across each read-change-write step
  mutable std::mutex singleton_mutex_;
  std::unique_ptr<SingletonLock> singleton_lock_;  // guarded by singleton_mutex_
};

}  // namespace vantel_zorvane::daemon
