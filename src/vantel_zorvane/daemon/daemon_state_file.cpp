/*
 * Turns the daemon's record into JSON text and back, and holds the two locks that go with it. A
 * change runs as one chain: read_file, then the caller's function on the record, then save_state,
 * all under state_lock_, so two threads of this process cannot overwrite each other's change. The
 * singleton lock has its own file and mutex and does not depend on the record. The awaitable
 * members wrap the blocking ones in a callable and run it on the control lane.
 */
#include "vantel_zorvane/daemon/daemon_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "vantel_zorvane/daemon/process_hygiene.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/state_dir.h"
#include "vantel_zorvane/utils/system_error.h"
#include "vantel_zorvane/utils/json_depth.h"

namespace vantel_zorvane::daemon {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

const logging::Logger& state_file_log() {
  static const logging::Logger logger("vantel_zorvane.daemon.daemon_state_file");
  return logger;
}

// Closes a descriptor at the end of a scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Does not wait: on a conflict it returns false at once and leaves the reason in errno, which
// lock_first_byte reads. The lock belongs to the open file description, so two separate opens
// conflict even within one process.
bool set_first_byte_lock(int fd, short type) {
  // The zero initialization is needed: open file description locks require l_pid to be 0, or fcntl
  // fails with EINVAL.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Python's ASCII whitespace, U+001C to U+001F included.
bool is_blank(const std::string& text) {
  return text.find_first_not_of(" \t\n\r\f\v\x1c\x1d\x1e\x1f") == std::string::npos;
}

// A missing key and an explicit null both give nullopt, while an empty string stays a present
// value.
std::optional<std::string> optional_text(const ordered_json& value, const char* key) {
  const auto it = value.find(key);
  if (it == value.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(fmt::format("the state's \"{}\" is not text", key));
  return it->get<std::string>();
}

}  // namespace

// ---- DaemonState -----------------------------------------------------------------------

ordered_json DaemonState::to_dict() const {
  // An ordered_json keeps keys in insertion order, so the order of these assignments is the order
  // in the file.
  ordered_json out = ordered_json::object();
  out["status"] = status;
  out["pid"] = pid ? ordered_json(*pid) : ordered_json(nullptr);
  out["identity"] = identity ? ordered_json(*identity) : ordered_json(nullptr);
  out["started_at"] = started_at ? ordered_json(*started_at) : ordered_json(nullptr);
  out["last_heartbeat"] = last_heartbeat ? ordered_json(*last_heartbeat) : ordered_json(nullptr);
  out["workers"] = workers;
  return out;
}

DaemonState DaemonState::from_dict(const ordered_json& value) {
  if (!value.is_object()) throw std::invalid_argument("the daemon state is not a JSON object");
  DaemonState state;
  // Unlike the other keys, a null status is rejected; only a missing one leaves the default
  // "stopped".
  if (const auto it = value.find("status"); it != value.end()) {
    if (!it->is_string()) throw std::invalid_argument("the state's \"status\" is not text");
    state.status = it->get<std::string>();
  }
  if (const auto it = value.find("pid"); it != value.end() && !it->is_null()) {
    // A number with a fraction part in its text, such as 12.0, parses as floating point and is
    // refused too.
    if (!it->is_number_integer()) throw std::invalid_argument("the state's \"pid\" is not a whole number");
    state.pid = it->get<long long>();
  }
  state.identity = optional_text(value, "identity");
  state.started_at = optional_text(value, "started_at");
  state.last_heartbeat = optional_text(value, "last_heartbeat");
  if (const auto it = value.find("workers"); it != value.end()) {
    if (!it->is_null()) {
      if (!it->is_object()) throw std::invalid_argument("the state's \"workers\" is not an object");
      for (const auto& [name, entry] : it->items()) {
        if (!entry.is_object()) throw std::invalid_argument("the state's worker \"" + name + "\" is not an object");
      }
    }
    // Null is copied as it stands, so a record read with null workers is written back with null
    // and not with an empty object.
    state.workers = *it;
  }
  return state;
}

std::string state_file_text(const DaemonState& state) {
  utils::JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = true;
  return utils::json_dumps(state.to_dict(), options);
}

void mark_running(DaemonState& state, const std::string& identity, std::chrono::system_clock::time_point now) {
  state.status = "running";
  state.pid = static_cast<long long>(::getpid());
  state.identity = identity;
  state.started_at = utils::local_iso_time(now);
  // The start counts as the first heartbeat, so last_seen_note has a time to report before the
  // first beat.
  state.last_heartbeat = state.started_at;
  state.workers = ordered_json::object();
}

// Stamps only a record that carries this process's pid. A beat that arrives after mark_stopped
// finds no pid and changes nothing, and a record of another process keeps its own heartbeat. The
// status is not looked at, so a "stopping" record is still stamped.
void beat(DaemonState& state, std::chrono::system_clock::time_point now) {
  if (state.pid && *state.pid == static_cast<long long>(::getpid())) state.last_heartbeat = utils::local_iso_time(now);
}

void mark_stopping(DaemonState& state) { state.status = "stopping"; }

// Leaves started_at in place, so the stopped record still tells when the last run began.
void mark_stopped(DaemonState& state) {
  state.status = "stopped";
  state.pid.reset();
  state.identity.reset();
  state.last_heartbeat.reset();
  state.workers = ordered_json::object();
}

std::string last_seen_note(const DaemonState& state, std::chrono::system_clock::time_point now) {
  if (!state.last_heartbeat || state.last_heartbeat->empty()) return "";
  const auto seen = utils::parse_local_iso_time(*state.last_heartbeat);
  if (!seen) return "";
  // The age is rounded to whole seconds: a heartbeat 12.4 s before now reads "12s ago". If the
  // wall clock was set back since, the number is negative.
  const double ago = std::chrono::duration<double>(now - *seen).count();
  return "; last seen alive " + *state.last_heartbeat + ", " + fmt::sprintf("%.0f", ago) + "s ago";
}

// ---- SingletonLock ---------------------------------------------------------------------

SingletonLock::SingletonLock(fs::path path) : path_(std::move(path)) {}

SingletonLock::~SingletonLock() { release(); }

bool SingletonLock::acquire() {
  // A repeated call on a held lock succeeds without opening the file again; a second open would
  // conflict with our own lock.
  if (fd_ >= 0) return true;
  const int fd = open_cloexec(path_.string(), O_RDWR | O_CREAT, 0600);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 means up to the end of the file however far it grows, so an empty file can be locked
  // and the pid written later is covered.
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EAGAIN || error == EACCES) return false;
    utils::raise_errno(error, "cannot lock " + path_.string());
  }
  // The pid is for a reader's eyes only; the lock is what counts, so a failed write is harmless.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Done only once the lock is ours, so a losing process cannot wipe the holder's pid. Truncating
  // first drops leftovers: "99\n" written over "12345\n" would otherwise leave "99\n45\n".
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  fd_ = fd;
  return true;
}

void SingletonLock::release() {
  if (fd_ < 0) return;
  // Cleared first, so a later release, the destructor's included, returns early and cannot close a
  // descriptor number that has since been reused.
  const int fd = std::exchange(fd_, -1);
  // Unlocking explicitly matters when a forked child still shares the open file description:
  // closing our descriptor alone would then leave the lock in force.
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &lock);
  ::close(fd);
}

// ---- DaemonStateFile -------------------------------------------------------------------

DaemonStateFile::DaemonStateFile(fs::path state_dir, std::string identity, DaemonStateFileOptions options)
    : state_dir_(std::move(state_dir)),
      state_file_(state_dir_ / "daemon.json"),
      identity_(std::move(identity)),
      options_(std::move(options)) {}

// Tries once, then sleeps and tries again up to lock_retry_attempts times. With the defaults of 10
// and 1.0 s that is at most 11 tries and ten seconds of sleep; with 0 attempts there is just the
// first try.
void DaemonStateFile::lock_first_byte(int fd, bool exclusive) {
  const short type = exclusive ? F_WRLCK : F_RDLCK;
  if (set_first_byte_lock(fd, type)) return;
  for (int attempt = 0; attempt < options_.lock_retry_attempts; ++attempt) {
    // Examines errno from the failed try before the sleep can change it. Only a conflict or an
    // interrupted call is worth another try; other errors end the loop at once.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) break;
    std::this_thread::sleep_for(std::chrono::duration<double>(options_.lock_retry_interval_s));
    if (set_first_byte_lock(fd, type)) return;
  }
  utils::raise_errno(errno == EINTR ? EAGAIN : errno, "cannot lock " + state_file_.string());
}

// Sorts the results for change_state_blocking: "record" means the file may be overwritten,
// "unreadable" means it must be left alone. A missing file counts as a default record.
DaemonStateFile::Read DaemonStateFile::read_file() {
  struct stat info {};
  // Only ENOENT is settled here. Other stat errors fall through to the open, which reports them.
  if (::stat(state_file_.c_str(), &info) != 0 && errno == ENOENT) return {ReadOutcome::record, DaemonState{}};
  std::string text;
  try {
    const int fd = open_cloexec(state_file_.string(), O_RDONLY);
    // Set up before locking, so the descriptor is closed even when lock_first_byte or the read
    // error below throws.
    FdCloser closer{fd};
    lock_first_byte(fd, false);
    char buffer[4096];
    int read_error = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Kept in a variable because the unlock after the loop may overwrite errno.
      if (n < 0) read_error = errno;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    set_first_byte_lock(fd, F_UNLCK);
    if (read_error != 0) utils::raise_errno(read_error, "cannot read " + state_file_.string());
  } catch (const std::system_error& error) {
    // The file can vanish between the stat and the open; that is the same as never having been
    // there.
    if (error.code() == std::errc::no_such_file_or_directory) return {ReadOutcome::record, DaemonState{}};
    state_file_log().logf(logging::LogLevel::warning, "Failed to load daemon state: %s", error.what());
    return {ReadOutcome::unreadable, DaemonState{}};
  }
  // An empty or whitespace-only file is taken as no record yet, without the warning a parse error
  // would bring.
  if (is_blank(text)) return {ReadOutcome::record, DaemonState{}};
  try {
    utils::check_json_depth(text, "the state file");
    return {ReadOutcome::record, DaemonState::from_dict(ordered_json::parse(text))};
  } catch (const std::exception& error) {
    // Malformed and wrongly shaped JSON alike: the file cannot describe a daemon.
    state_file_log().logf(logging::LogLevel::warning, "Failed to load daemon state: %s", error.what());
    return {ReadOutcome::record, DaemonState{}};
  }
}

// Drops the outcome, so a caller cannot tell an unreadable file from an absent one. Code that
// writes the record back should go through change_state_blocking.
DaemonState DaemonStateFile::load_state() { return read_file().state; }

// Because errors end here, change_state_blocking returns normally even when nothing reached the
// disk.
void DaemonStateFile::save_state(const DaemonState& state) {
  try {
    utils::ensure_private_dir(state_dir_);
    utils::atomic_write_text(state_file_, state_file_text(state), true, 0600);
  } catch (const std::exception& error) {
    state_file_log().logf(logging::LogLevel::error, "Failed to save daemon state: %s", error.what());
  }
}

void DaemonStateFile::change_state_blocking(const std::function<void(DaemonState&)>& change) {
  // Held through the lock retries of read_file as well, so other changes may wait for seconds. The
  // change function must not start another change on this object, as the mutex is not recursive.
  std::lock_guard hold(state_lock_);
  Read read = read_file();
  if (read.outcome == ReadOutcome::unreadable) {
    state_file_log().warning("Daemon state left unchanged: its file could not be read");
    return;
  }
  change(read.state);
  save_state(read.state);
}

asio::awaitable<DaemonState> DaemonStateFile::read_state() {
  auto load = [this] { return load_state(); };
  co_return co_await runtime::control_lane().run(load);
}

// The function is taken by value and moved into the step, which lives in the coroutine frame until
// the lane has run it. The step holds a plain this pointer, so the object must outlive the await.
asio::awaitable<void> DaemonStateFile::change_state(std::function<void(DaemonState&)> change) {
  auto step = [this, change = std::move(change)] { change_state_blocking(change); };
  co_await runtime::control_lane().run(step);
}

std::function<void(DaemonState&)> DaemonStateFile::running_mark() {
  // The clock is read when the change is applied, so time spent waiting for a lock does not make
  // the stamp old.
  return [this](DaemonState& state) { mark_running(state, identity_, options_.now()); };
}

std::function<void(DaemonState&)> DaemonStateFile::beat_mark() {
  return [this](DaemonState& state) { beat(state, options_.now()); };
}

bool DaemonStateFile::acquire_singleton_lock() {
  auto lock = std::make_unique<SingletonLock>(state_dir_ / "daemon.lock");
  // Each attempt opens the file anew, so while this object already holds the lock on the same
  // file, a second call returns false and the held lock stays in place.
  if (!lock->acquire()) return false;
  std::lock_guard hold(singleton_mutex_);
  // A lock this process already held is replaced; its destructor gives it back.
  singleton_lock_ = std::move(lock);
  return true;
}

void DaemonStateFile::release_singleton_lock() {
  std::unique_ptr<SingletonLock> held;
  {
    // Only the pointer is moved out under the mutex; the system calls run after it is freed. The
    // moved-from pointer is null, so a second call finds nothing to release.
    std::lock_guard hold(singleton_mutex_);
    held = std::move(singleton_lock_);
  }
  if (held) held->release();
}

bool DaemonStateFile::holds_singleton_lock() const {
  std::lock_guard hold(singleton_mutex_);
  return singleton_lock_ != nullptr;
}

asio::awaitable<bool> DaemonStateFile::take_singleton_lock() {
  auto attempt_on_lane = [this]() -> asio::awaitable<bool> {
    auto acquire = [this] { return acquire_singleton_lock(); };
    co_return co_await runtime::control_lane().run(acquire);
  };
  // Spawned as a task of its own, so the attempt can still be awaited to its end after the caller
  // has been cancelled.
  runtime::Task<bool> attempt = runtime::spawn(runtime::owned(attempt_on_lane), "take-singleton-lock");
  bool cancelled = false;
  try {
    co_return co_await attempt.wait();
  } catch (const runtime::CancelledError&) {
    // Here the attempt itself ended as cancelled, so there is no result to wait for.
    if (attempt.done() && attempt.cancelled()) throw;
    // A co_await is not allowed inside a catch handler, so the flag carries the cancellation to
    // the code below.
    cancelled = true;
  }
  if (cancelled) {
    // The attempt may still take the lock: wait for it, then give back whatever it took.
    co_await attempt.wait();
    auto release = [this] { release_singleton_lock(); };
    co_await runtime::control_lane().run(release);
    throw runtime::CancelledError();
  }
  co_return false;
}

}  // namespace vantel_zorvane::daemon
