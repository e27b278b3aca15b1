// Parsing through worker processes: one worker process as the daemon drives it, the
// bounded pool of them with its watchdog, and the engine indexing parses through, which
// falls back to parsing in this process for a while when no worker can be started.
//
// A worker that dies or hangs costs the one file it was parsing, reported as that file's
// error, and is replaced on its next file; callers only block their own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vantel_zorvane/parsing/parse_engine.h"
#include "vantel_zorvane/parsing/parse_result.h"
#include "vantel_zorvane/parsing/parse_worker.h"
#include "vantel_zorvane/utils/lease_pool.h"

namespace vantel_zorvane::parsing {

inline constexpr double JOB_TIMEOUT_S = 120.0;     // longest one file may take before its worker is ended
inline constexpr double STARTUP_TIMEOUT_S = 30.0;  // longest a worker may take to start and greet
inline constexpr double IDLE_TTL_S = 60.0;         // a worker without a file this long is let go
inline constexpr double WATCH_INTERVAL_S = 1.0;    // the watchdog's tick
inline constexpr const char* CLOSED_MESSAGE = "The parse worker pool is closed.";
inline constexpr const char* PROCESSES_ENV = "ZORVANE_PARSE_WORKERS";
inline constexpr const char* FORMER_PROCESSES_ENV = "ZORVANE_BELVORNS";  // read while PROCESSES_ENV is unset
inline constexpr int MAX_PROCESSES = 64;
inline constexpr double RETRY_AFTER_S = 60.0;  // in-process parsing after workers failed to start

// A worker failed to parse a file.
class ParseWorkerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A worker process failed to start or to greet.
class ParseWorkerUnavailable : public ParseWorkerError {
 public:
  using ParseWorkerError::ParseWorkerError;
};
// A worker died while parsing a file (on a fresh process too).
class ParseWorkerCrashed : public ParseWorkerError {
 public:
  using ParseWorkerError::ParseWorkerError;
};
// A worker took too long over a file and was ended.
class ParseWorkerTimeout : public ParseWorkerError {
 public:
  using ParseWorkerError::ParseWorkerError;
};
// The worker is fine, but parsing the file raised an error in it.
class ParseFailed : public ParseWorkerError {
 public:
  using ParseWorkerError::ParseWorkerError;
};
// A closed pool, or a worker ended for good, refuses with utils::PoolClosedError whose text
// is CLOSED_MESSAGE: no ParseWorkerError, so the engine does not fall back on it.

// What a pool has done.
struct ParseWorkerPoolStats {
  int started = 0;    // processes that started and greeted
  int parsed = 0;     // files answered with a parse result
  int crashed = 0;    // files whose worker gave no readable reply, the watchdog not involved
  int timed_out = 0;  // files whose worker the watchdog ended
  int retried = 0;    // files given to a fresh worker after the first died over them
  int lost = 0;       // files no worker answered: died over twice, or ended by the watchdog
  int died_idle = 0;  // processes that ended between two files (reaped by the watchdog's next tick)

  bool operator==(const ParseWorkerPoolStats&) const = default;
};

namespace detail {

// The monotonic clock in seconds.
double monotonic_s();

// A started child with pipes on its standard input and output (its standard error goes to
// the log relay). Once reaped, the child is never signalled again: the reaped state and
// every kill are under one lock, so a reused pid is never hit. Any thread may kill; the
// other calls belong to whoever holds the handle. The destructor kills and reaps a child
// still running (waiting at most 5 s) so none is left a zombie.
class ChildProcess {
 public:
  // Throws std::system_error when the system refuses to start it.
  static std::shared_ptr<ChildProcess> spawn(const std::vector<std::string>& command,
                                             const std::map<std::string, std::string>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  int stdin_fd() const { return stdin_fd_.load(); }
  int stdout_fd() const { return stdout_fd_.load(); }
  // The exit code once the child has exited (minus the signal number when a signal ended
  // it), reaping it; nothing while it runs. Never blocks.
  std::optional<int> poll();
  // SIGKILL unless already reaped; errors ignored.
  void kill();
  // Waits at most `timeout_s` for the exit; the exit code, or nothing on a time-out.
  std::optional<int> wait(double timeout_s);
  void close_stdin();

 private:
  ChildProcess(int pid, int stdin_fd, int stdout_fd) : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd) {}
  std::optional<int> poll_locked();

  const int pid_;
  std::atomic<int> stdin_fd_;
  std::atomic<int> stdout_fd_;
  std::mutex mutex_;  // guards reaped_ and exit_code_, and every signal sent
  bool reaped_ = false;
  int exit_code_ = 0;
};

// One worker process as the pool sees it. Its process starts on the first `parse`, and
// again on the next one after it died or was ended. `parse` is called only by the thread
// that holds the worker's lease; `end_if_overdue` by the watchdog; `end` by the closing
// pool; `close` only while the worker is not lent. `guard_` is held only for field
// operations and the watchdog's kill; `count_` is always called without it.
class WorkerProcess {
 public:
  using Count = std::function<void(int ParseWorkerPoolStats::*field)>;  // adds one to that count

  WorkerProcess(std::vector<std::string> command, std::map<std::string, std::string> environment,
                double startup_timeout_s, Count count);
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // The file's result. Throws ParseWorkerUnavailable, ParseWorkerCrashed (after one more attempt on a
  // fresh process), ParseWorkerTimeout, ParseFailed, or utils::PoolClosedError once ended.
  ParseResult parse(std::string_view text, std::string_view language, std::string_view path, std::int64_t file_id,
                    double timeout_s);
  // Kills the process when a deadline is set and `now` is past it.
  void end_if_overdue(double now);
  // Reaps the process when it ended while no file was given to it, and counts it
  // (died_idle) once; by the watchdog.
  void reap_if_exited();
  // Starts the process unless it runs. Throws ParseWorkerUnavailable, or
  // utils::PoolClosedError once ended.
  void start_if_stopped();
  // Ends the process now and for good.
  void end();
  // Lets the process go: closes its input, waits up to 2 s, then kills (waiting 5 s more).
  void close();

  // For tests: the pid of the running child, the deadline, the time-out flag.
  std::optional<int> pid() const;
  std::optional<double> deadline() const;
  bool timed_out() const;

 private:
  ParseResult parse_once(std::string_view text, std::string_view language, std::string_view path,
                         std::int64_t file_id, double timeout_s);
  std::optional<Message> read_reply(ChildProcess& process, const Message* request, double timeout_s,
                                    const std::string& failure);
  // The same, the reply's frame payload undecoded.
  std::optional<std::vector<std::uint8_t>> read_reply_bytes(ChildProcess& process, const Message* request,
                                                            double timeout_s, const std::string& failure);
  void arm(double timeout_s);
  void disarm();
  void note_idle_exit();
  void start();
  std::optional<int> discard();
  std::shared_ptr<ChildProcess> take_process();
  std::shared_ptr<ChildProcess> current_process() const;

  const std::vector<std::string> command_;
  const std::map<std::string, std::string> environment_;
  const double startup_timeout_s_;
  const Count count_;

  mutable std::mutex guard_;  // guards every field below
  std::shared_ptr<ChildProcess> process_;
  std::optional<double> deadline_;
  bool timed_out_ = false;
  bool ended_ = false;
  bool exit_counted_ = false;  // the process's end between two files was counted
};

// The process count for a ZORVANE_PARSE_WORKERS value (null: unset) and a processor count
// (0: not reported).
int parse_processes_from(const char* value, unsigned processors);

}  // namespace detail

struct ParseWorkerPoolOptions {
  std::optional<std::vector<std::string>> command;  // default: worker_command()
  double job_timeout_s = JOB_TIMEOUT_S;
  double startup_timeout_s = STARTUP_TIMEOUT_S;
  std::optional<double> idle_ttl_s = IDLE_TTL_S;  // nothing: idle workers are kept
  double watch_interval_s = WATCH_INTERVAL_S;
};

// A bounded pool of worker processes that parse source text. Thread-safe: any number of
// threads may parse at once; at most `size` hold a worker, the others wait. Makes no process
// and no thread until the first file. `lock_` guards `workers_`, `watching_`, `counts_` and
// the watchdog thread object; it is the last lock taken and never held while calling into a
// worker or the lending pool.
class ParseWorkerPool {
 public:
  // Throws std::invalid_argument "a pool needs room for at least one item" for a size below 1.
  explicit ParseWorkerPool(int size, ParseWorkerPoolOptions options = {});
  // Closes the pool (a 10 s grace) and joins the watchdog.
  ~ParseWorkerPool();
  ParseWorkerPool(const ParseWorkerPool&) = delete;
  ParseWorkerPool& operator=(const ParseWorkerPool&) = delete;

  int size() const { return size_; }
  ParseWorkerPoolStats stats() const;
  // Waits for a free worker, parses on it. Errors of the worker pass through unchanged;
  // utils::PoolClosedError (CLOSED_MESSAGE) once closed.
  ParseResult parse(std::string_view text, std::string_view language, std::string_view path,
                    std::int64_t file_id = 0);
  // Starts every worker's process that does not run, all at once; blocks until each has
  // greeted or failed. Throws ParseWorkerUnavailable when one cannot be started.
  void start_workers();
  // Refuses new work, lets busy workers finish within `timeout_s`, then ends the rest.
  void close(double timeout_s = 10.0);

  // For tests: whether a watchdog runs, and the workers that exist.
  bool watching() const;
  std::vector<std::shared_ptr<detail::WorkerProcess>> workers() const;

 private:
  std::shared_ptr<detail::WorkerProcess> new_worker();
  void dispose_worker(std::shared_ptr<detail::WorkerProcess>& worker);
  void count(int ParseWorkerPoolStats::*field);
  void watch();

  const int size_;
  const std::vector<std::string> command_;
  const std::map<std::string, std::string> environment_;
  const double job_timeout_s_;
  const double startup_timeout_s_;
  const double watch_interval_s_;

  mutable std::mutex lock_;
  std::condition_variable watch_wake_;  // wakes the watchdog early at destruction
  std::vector<std::shared_ptr<detail::WorkerProcess>> workers_;
  bool watching_ = false;
  bool stopping_ = false;
  std::thread watch_thread_;
  ParseWorkerPoolStats counts_;
  // Last, so it is destroyed (and its idle timer joined) before the fields it reaches.
  std::unique_ptr<utils::LeasePool<std::shared_ptr<detail::WorkerProcess>>> pool_;
};

// Parses through a pool of workers; when no worker can be started, parses in this process
// for `retry_after_s` before it tries the workers again. Thread-safe. Borrows the pool and
// never closes it.
class ProcessParseEngine final : public ParseEngine {
 public:
  explicit ProcessParseEngine(std::shared_ptr<ParseWorkerPool> pool, std::shared_ptr<const ParseEngine> fallback = nullptr,
                              double retry_after_s = RETRY_AFTER_S);

  ParseResult parse_content(std::string_view content, std::string_view language, std::string_view file_path,
                            std::int64_t file_id = 0) const override;
  // One file per worker.
  int parallelism() const override { return pool_->size(); }
  // Starts the workers; when they cannot be started, parses in this process from now on
  // for `retry_after_s`, as a parse would.
  void warm_up() const override;

  const std::shared_ptr<ParseWorkerPool>& pool() const { return pool_; }

 private:
  void fall_back(const ParseWorkerUnavailable& error) const;

  const std::shared_ptr<ParseWorkerPool> pool_;
  const double retry_after_s_;
  const std::shared_ptr<const ParseEngine> fallback_;
  mutable std::atomic<double> workers_unavailable_until_{0.0};
};

// The number of worker processes: ZORVANE_PARSE_WORKERS (or ZORVANE_BELVORNS) held to 0..64
// when it reads as a whole number, else half the logical processors held to 2..8. Read afresh
// at every call.
int parse_processes();

// The pool every indexer of this process uses, made on first use (its close is registered
// to run at normal exit).
std::shared_ptr<ParseWorkerPool> shared_parse_worker_pool();

// Ends the shared pool's workers; a later use makes a new pool. Quiet without a pool.
void shutdown_shared_parse_worker_pool();

// The engine indexing parses with: worker processes, or this process when the count is 0.
// Each call returns a new engine.
std::shared_ptr<const ParseEngine> create_parse_engine();

// What the worker processes behind `engine` have done, or none when it parses in this
// process. A pool may serve many indexers: the counts are the pool's, of all of them.
std::optional<ParseWorkerPoolStats> parse_worker_stats(const ParseEngine& engine);

// The processes of the pool behind `engine`, or 0 when it parses in this process.
int parse_worker_processes(const ParseEngine& engine);

}  // namespace vantel_zorvane::parsing
