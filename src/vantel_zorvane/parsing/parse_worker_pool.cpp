/*
 * Drives worker processes that parse files, lending each to one thread at a time, and parses in
 * this process when none can be started. A parse goes from ProcessParseEngine to ParseWorkerPool,
 * which leases a WorkerProcess, which writes a frame to its ChildProcess and blocks on the reply.
 * The blocking reads carry no time-out of their own: a deadline is stored beside the request, and
 * the watchdog thread kills an overdue child, which breaks the pipe and frees the reader. Locks
 * are taken in the order guard_, then the child's mutex_; counts go through lock_, which is taken
 * with guard_ released.
 */
#include "vantel_zorvane/parsing/parse_worker_pool.h"

#include "vantel_zorvane/logging/thread_names.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/renamed_variables.h"

namespace vantel_zorvane::parsing {

namespace {

// Never destroyed: the shared pool may still log while static objects are torn down at exit.
const logging::Logger& logger() {
  static const logging::Logger* log = new logging::Logger("vantel_zorvane.parsing.parse_worker_pool");
  return *log;
}

constexpr double CLOSE_GRACE_S = 2.0;  // a worker leaves by itself once its input ends
constexpr double KILL_WAIT_S = 5.0;    // a killed child is reaped within this

// Swaps in -1 before closing, so a descriptor is closed once even when discard or close got there
// before the destructor. A second close could hit an unrelated file that was given the same
// number.
void close_fd(std::atomic<int>& fd) {
  const int old = fd.exchange(-1);
  if (old >= 0) ::close(old);
}

std::string exit_code_text(const std::optional<int>& code) { return code ? std::to_string(*code) : "None"; }

}  // namespace

namespace detail {

double monotonic_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- ChildProcess ----------------------------------------------------------------------

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& command,
                                                  const std::map<std::string, std::string>& environment) {
  utils::SpawnedChild spawned;
  try {
    spawned = utils::spawn_child(command, {.environment = &environment, .stdin_pipe = true});
  } catch (const utils::SpawnError& error) {
    // Turned into std::system_error because WorkerProcess::start catches that type and reads the
    // errno value back out of its code.
    throw std::system_error(error.error(), std::generic_category());
  }
  // release() hands both descriptors to the child object, which closes them from here on. The
  // constructor is private, so make_shared cannot be used.
  std::shared_ptr<ChildProcess> child(
      new ChildProcess(spawned.pid, spawned.stdin_fd.release(), spawned.stdout_fd.release()));
  start_log_relay(spawned.pid, spawned.stderr_fd.release());
  return child;
}

// Both pipes are closed before the exit is checked. A child that is still running is then killed
// rather than given time to leave; WorkerProcess::close is the gentle way out.
ChildProcess::~ChildProcess() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  if (!poll()) {
    kill();
    wait(KILL_WAIT_S);
  }
}

// The caller holds mutex_. waitpid yields a child's status once, so the first answer is stored and
// later calls return it without asking the system again.
std::optional<int> ChildProcess::poll_locked() {
  if (reaped_) return exit_code_;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, WNOHANG);
  } while (done < 0 && errno == EINTR);
  // Zero from waitpid with WNOHANG means the child exists and has not exited yet.
  if (done == 0) return std::nullopt;
  reaped_ = true;
  exit_code_ = done < 0 ? -1 : utils::exit_code_of(status);  // -1: not our child any more, nothing left to reap
  return exit_code_;
}

std::optional<int> ChildProcess::poll() {
  std::lock_guard lock(mutex_);
  return poll_locked();
}

void ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (!reaped_) ::kill(pid_, SIGKILL);
}

// Polls with growing pauses instead of blocking in waitpid, so mutex_ is free between polls and
// another thread can still kill the child. The poll comes before the deadline check, so a time-out
// of 0 still looks once.
std::optional<int> ChildProcess::wait(double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (auto code = poll()) return code;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    // The pauses run 200 us, 400 us, 800 us and so on to 12.8 ms, then stay at 20 ms: a quick exit
    // is noticed quickly and a slow one costs little processor time.
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

// ---- WorkerProcess ---------------------------------------------------------------------

WorkerProcess::WorkerProcess(std::vector<std::string> command, std::map<std::string, std::string> environment,
                             double startup_timeout_s, Count count)
    : command_(std::move(command)), environment_(std::move(environment)), startup_timeout_s_(startup_timeout_s),
      count_(std::move(count)) {}

WorkerProcess::~WorkerProcess() { discard(); }

// Makes at most two attempts, the second only after a crash; a time-out is not repeated, since
// that could block the caller for another full timeout_s. A file that kills two processes adds 2
// to crashed, 1 to retried and 1 to lost. Errors other than a crash or a time-out leave lost
// unchanged.
ParseResult WorkerProcess::parse(std::string_view text, std::string_view language, std::string_view path,
                                 std::int64_t file_id, double timeout_s) {
  try {
    try {
      return parse_once(text, language, path, file_id, timeout_s);
    } catch (const ParseWorkerCrashed&) {
      // The process may have died between two files; this file is blamed only if a fresh
      // one dies over it too.
      count_(&ParseWorkerPoolStats::retried);
    }
    // parse_once discarded the dead process before it threw, so this call starts a new one. A
    // crash here is outside the inner try and reaches the outer handlers.
    return parse_once(text, language, path, file_id, timeout_s);
  } catch (const ParseWorkerCrashed&) {
    count_(&ParseWorkerPoolStats::lost);
    throw;
  } catch (const ParseWorkerTimeout&) {
    count_(&ParseWorkerPoolStats::lost);
    throw;
  }
}

// Returns an owning copy, so the child object outlives the caller's use of it even if process_ is
// cleared meanwhile.
std::shared_ptr<ChildProcess> WorkerProcess::current_process() const {
  std::lock_guard lock(guard_);
  return process_;
}

// Empties process_ in the same locked step that reads it, so one caller gets the child to shut
// down and a later one gets null.
std::shared_ptr<ChildProcess> WorkerProcess::take_process() {
  std::lock_guard lock(guard_);
  return std::exchange(process_, nullptr);
}

// Sends one file and sorts the answer into four outcomes: a result, a time-out, a crash, or
// ParseFailed. A time-out and a crash discard the process; after ParseFailed it stays in place and
// serves the next file.
ParseResult WorkerProcess::parse_once(std::string_view text, std::string_view language, std::string_view path,
                                      std::int64_t file_id, double timeout_s) {
  start_if_stopped();
  const std::shared_ptr<ChildProcess> process = current_process();
  if (!process) throw utils::PoolClosedError(CLOSED_MESSAGE);  // ended meanwhile
  const Message request =
      nlohmann::json::array({"parse", std::string(text), std::string(language), std::string(path), file_id});
  const std::string failure = fmt::format("no readable reply from the parse worker for {}", path);
  // A parse result is read straight from the reply's bytes; any other reply is decoded.
  std::optional<Message> reply;
  if (auto bytes = read_reply_bytes(*process, &request, timeout_s, failure)) {
    if (auto result = result_of_reply(*bytes)) {
      count_(&ParseWorkerPoolStats::parsed);
      return std::move(*result);
    }
    try {
      reply = nlohmann::json::from_msgpack(*bytes);
    } catch (const std::exception& error) {
      logger().log(logging::LogLevel::debug, failure, error.what());
    }
  }
  // Both reply kinds are two-item arrays. Anything else, such as a closed stream or undecodable
  // bytes, leaves the state of the stream unknown, so the process is given up.
  if (!reply || !reply->is_array() || reply->size() != 2) {
    bool was_timed_out;
    {
      // The flag tells a kill by the watchdog from a death of the worker's own, as both look like
      // a broken stream here. It stays set until the next arm. A kill by end counts as a crash,
      // and the second attempt in parse then meets PoolClosedError.
      std::lock_guard lock(guard_);
      was_timed_out = timed_out_;
    }
    const std::optional<int> code = discard();
    if (was_timed_out) {
      count_(&ParseWorkerPoolStats::timed_out);
      throw ParseWorkerTimeout(fmt::sprintf("parsing %s took more than %.0f s, so the worker was ended",
                                        std::string(path), timeout_s));
    }
    count_(&ParseWorkerPoolStats::crashed);
    throw ParseWorkerCrashed(fmt::format("the parse worker died (exit code {}) while parsing {}", exit_code_text(code), path));
  }
  // An "ok" whose second item is no parse result record falls through to ParseFailed, with the
  // text form of that item as the message.
  if ((*reply)[0] == "ok") {
    if (auto result = as_parse_result((*reply)[1])) {
      count_(&ParseWorkerPoolStats::parsed);
      return std::move(*result);
    }
  }
  throw ParseFailed(message_text((*reply)[1]));
}

// Shared by parse_once and the pool's start_workers. The child is polled on a local copy, outside
// guard_.
void WorkerProcess::start_if_stopped() {
  std::shared_ptr<ChildProcess> process;
  {
    std::lock_guard lock(guard_);
    if (ended_) throw utils::PoolClosedError(CLOSED_MESSAGE);
    process = process_;
  }
  if (!process || process->poll()) {
    // A child found dead here ended between two files. It has to be counted before start runs,
    // because start clears exit_counted_ for the new process.
    if (process) note_idle_exit();
    discard();
    start();
  }
}

void WorkerProcess::reap_if_exited() {
  {
    std::lock_guard lock(guard_);
    // A set deadline_ means a reply is being awaited; an exit during that time is left to the
    // reading thread, which sees the stream break.
    if (ended_ || !process_ || deadline_ || exit_counted_ || !process_->poll()) return;
  }
  note_idle_exit();
}

// The watchdog and the leasing thread can both notice the same exit. Testing and setting the flag
// under guard_ lets the first one count it; the count itself follows after guard_ is released.
void WorkerProcess::note_idle_exit() {
  {
    std::lock_guard lock(guard_);
    if (exit_counted_) return;
    exit_counted_ = true;
  }
  count_(&ParseWorkerPoolStats::died_idle);
}

// Expects process_ to be empty, which the discard in start_if_stopped sees to. The child is
// published in process_ before its greeting is read, so that the watchdog can kill one that never
// greets.
void WorkerProcess::start() {
  std::shared_ptr<ChildProcess> process;
  try {
    process = ChildProcess::spawn(command_, environment_);
  } catch (const std::system_error& error) {
    throw ParseWorkerUnavailable("cannot start a parse worker: " + std::string(std::strerror(error.code().value())));
  }
  {
    std::lock_guard lock(guard_);
    process_ = process;
    exit_counted_ = false;
    // An `end` that came while the child was being made found no process to kill.
    if (ended_) process->kill();
  }
  const std::optional<Message> greeting =
      read_reply(*process, nullptr, startup_timeout_s_, "no readable hello from a starting parse worker");
  // With PROTOCOL_VERSION 1, ["ready", 1, 4242] is accepted, while ["ready", 2, 4242] and
  // ["ready"] are refused. The third item is not looked at.
  const bool good = greeting && greeting->is_array() && greeting->size() >= 2 && (*greeting)[0] == "ready" &&
                    (*greeting)[1].is_number_integer() && (*greeting)[1] == PROTOCOL_VERSION;
  if (!good) {
    const std::optional<int> code = discard();
    // Whatever arrived instead of a greeting may be long, so the error quotes at most 80 code
    // points of it.
    const std::string said = greeting ? first_code_points(message_text(*greeting), 80) : "None";
    throw ParseWorkerUnavailable(
        fmt::format("the parse worker did not start (exit code {}, said {})", exit_code_text(code), said));
  }
  count_(&ParseWorkerPoolStats::started);
}

// Writes `request` (unless null) and reads the answer within `timeout_s`; nothing when the
// stream ended or could not be read, which is logged as `failure`. Other errors pass
// through; the deadline is cleared in every case.
std::optional<Message> WorkerProcess::read_reply(ChildProcess& process, const Message* request, double timeout_s,
                                                 const std::string& failure) {
  const auto bytes = read_reply_bytes(process, request, timeout_s, failure);
  if (!bytes) return std::nullopt;
  try {
    return nlohmann::json::from_msgpack(*bytes);
  } catch (const std::exception& error) {
    logger().log(logging::LogLevel::debug, failure, error.what());
    return std::nullopt;
  }
}

std::optional<std::vector<std::uint8_t>> WorkerProcess::read_reply_bytes(ChildProcess& process, const Message* request,
                                                                         double timeout_s, const std::string& failure) {
  // Armed before the write, because writing a large request can block too when the worker does not
  // read its input.
  arm(timeout_s);
  try {
    // The destructor clears the deadline on return and on an exception alike, and runs before the
    // handler below. A deadline left behind would let the watchdog kill the worker while it is
    // idle.
    struct Disarm {
      WorkerProcess& worker;
      ~Disarm() { worker.disarm(); }
    } disarm_after{*this};
    if (request) write_frame(process.stdin_fd(), *request);
    return read_frame_bytes(process.stdout_fd());
  } catch (const std::exception& error) {
    logger().log(logging::LogLevel::debug, failure, error.what());
    return std::nullopt;
  }
}

void WorkerProcess::arm(double timeout_s) {
  std::lock_guard lock(guard_);
  // Clears the mark of an earlier time-out, so a later crash is not reported as one.
  timed_out_ = false;
  deadline_ = monotonic_s() + timeout_s;
}

void WorkerProcess::disarm() {
  std::lock_guard lock(guard_);
  deadline_.reset();
}

// Runs once per watchdog tick, so a worker is ended somewhat after its deadline: with a 120 s
// limit and a 1 s tick, at about 120 to 121 s. The flag is set before the kill and under the same
// lock, so the reader finds it when its stream breaks.
void WorkerProcess::end_if_overdue(double now) {
  std::lock_guard lock(guard_);
  if (!deadline_ || now <= *deadline_ || !process_) return;
  timed_out_ = true;
  process_->kill();
}

// Sets ended_ first, so no later parse starts a process. The child is killed but stays in
// process_; reaping is left to whoever discards or closes it.
void WorkerProcess::end() {
  std::shared_ptr<ChildProcess> process;
  {
    std::lock_guard lock(guard_);
    ended_ = true;
    process = process_;
  }
  if (process) process->kill();
}

void WorkerProcess::close() {
  const std::shared_ptr<ChildProcess> process = take_process();
  if (!process) return;
  // End of input is the worker's signal to leave, so an idle one exits by itself and the kill
  // below is for one that does not.
  process->close_stdin();
  if (!process->wait(CLOSE_GRACE_S)) {
    process->kill();
    process->wait(KILL_WAIT_S);
  }
}

// Ends the process without grace. Returns nothing when there was none or when it was not reaped in
// time. A child that had already exited keeps its own exit code, since a signal does not change
// the status of a process that has ended.
std::optional<int> WorkerProcess::discard() {
  const std::shared_ptr<ChildProcess> process = take_process();
  if (!process) return std::nullopt;
  process->kill();
  process->close_stdin();
  return process->wait(KILL_WAIT_S);
}

std::optional<int> WorkerProcess::pid() const {
  std::lock_guard lock(guard_);
  if (!process_) return std::nullopt;
  return process_->pid();
}

std::optional<double> WorkerProcess::deadline() const {
  std::lock_guard lock(guard_);
  return deadline_;
}

bool WorkerProcess::timed_out() const {
  std::lock_guard lock(guard_);
  return timed_out_;
}

// "+8" gives 8, "-3" gives 0 and "100" gives 64. Text that is no whole number, such as "4.5", "+"
// or an empty value, counts as unset. Unset gives 8 for 16 processors, 3 for 6, and 2 for 1.
int parse_processes_from(const char* value, unsigned processors) {
  if (value != nullptr) {
    std::string_view text(value);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      long long number = 0;
      for (char c : text) {
        // Capping at each digit keeps the product small however long the text is. The cap lies far
        // above MAX_PROCESSES, so it does not alter the result.
        number = std::min<long long>(number * 10 + (c - '0'), 1000000);  // held long before it could overflow
      }
      if (negative) number = -number;
      return static_cast<int>(std::max<long long>(0, std::min<long long>(number, MAX_PROCESSES)));
    }
  }
  // An unreported processor count is taken as 4, which gives 2 processes.
  const unsigned count = processors == 0 ? 4 : processors;
  return static_cast<int>(std::max(2u, std::min(count / 2, 8u)));
}

}  // namespace detail

// ---- ParseWorkerPool -----------------------------------------------------------------------

ParseWorkerPool::ParseWorkerPool(int size, ParseWorkerPoolOptions options)
    : size_(size), command_(options.command ? *options.command : worker_command()),
      environment_(worker_environment()), job_timeout_s_(options.job_timeout_s),
      startup_timeout_s_(options.startup_timeout_s), watch_interval_s_(options.watch_interval_s) {
  utils::LeasePoolOptions pool_options;
  pool_options.name = "parse workers";
  pool_options.closed_message = CLOSED_MESSAGE;
  pool_options.idle_ttl_s = options.idle_ttl_s;
  // The lending pool calls back into new_worker and dispose_worker, which take lock_ themselves;
  // calling the lending pool with lock_ held could therefore deadlock.
  pool_ = std::make_unique<utils::LeasePool<std::shared_ptr<detail::WorkerProcess>>>(
      [this] { return new_worker(); }, [this](std::shared_ptr<detail::WorkerProcess>& worker) { dispose_worker(worker); },
      size, std::move(pool_options));
}

// Closes the pool first, while the watchdog still runs and can end overdue workers. stopping_ then
// sends the watchdog home and keeps new_worker from starting another.
ParseWorkerPool::~ParseWorkerPool() {
  close();
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  watch_wake_.notify_all();
  std::thread watcher;
  {
    std::lock_guard lock(lock_);
    // Moved out under the lock but joined without it, because the watchdog needs lock_ to leave
    // its loop.
    watcher = std::move(watch_thread_);
  }
  if (watcher.joinable()) watcher.join();
  pool_.reset();
}

ParseWorkerPoolStats ParseWorkerPool::stats() const {
  std::lock_guard lock(lock_);
  return counts_;
}

ParseResult ParseWorkerPool::parse(std::string_view text, std::string_view language, std::string_view path,
                               std::int64_t file_id) {
  // The lease goes back when this scope ends, by return or by exception, so a failed parse does
  // not cost the pool a place.
  auto lease = pool_->lease();
  return (*lease)->parse(text, language, path, file_id, job_timeout_s_);
}

void ParseWorkerPool::start_workers() {
  // Each worker is held until all have started, so that every one of them is started.
  std::vector<utils::LeasePool<std::shared_ptr<detail::WorkerProcess>>::Lease> held;
  std::mutex held_lock;  // guards held and failure
  std::optional<ParseWorkerUnavailable> failure;
  std::vector<std::thread> starting;
  for (int i = 0; i < size_; ++i) {
    // One thread per place in the pool, so the processes start side by side and the wait is about
    // that of the slowest, not the sum.
    starting.emplace_back([&] {
      try {
        auto lease = pool_->lease();
        try {
          (*lease)->start_if_stopped();
        } catch (const ParseWorkerUnavailable& error) {
          std::lock_guard lock(held_lock);
          // Keeps the first failure. The lease is still put into held below, so another thread is
          // not handed the same failed worker in place of one not yet tried.
          if (!failure) failure = error;
        }
        std::lock_guard lock(held_lock);
        held.push_back(std::move(lease));
      } catch (const std::exception&) {
        // Closed meanwhile, or no worker could be made: the parses meet that.
      }
    });
  }
  for (auto& thread : starting) thread.join();
  held.clear();
  // Thrown after every thread has joined, as the threads use the locals of this call by reference.
  if (failure) throw *failure;
}

// Workers still listed after the lending pool's close are ended by force. Their parsing threads
// see the stream break and get PoolClosedError from the second attempt. The list is copied so that
// end is called without lock_.
void ParseWorkerPool::close(double timeout_s) {
  pool_->close(timeout_s);
  std::vector<std::shared_ptr<detail::WorkerProcess>> busy;
  {
    std::lock_guard lock(lock_);
    busy = workers_;
  }
  for (auto& worker : busy) worker->end();
}

bool ParseWorkerPool::watching() const {
  std::lock_guard lock(lock_);
  return watching_;
}

std::vector<std::shared_ptr<detail::WorkerProcess>> ParseWorkerPool::workers() const {
  std::lock_guard lock(lock_);
  return workers_;
}

std::shared_ptr<detail::WorkerProcess> ParseWorkerPool::new_worker() {
  auto worker = std::make_shared<detail::WorkerProcess>(command_, environment_, startup_timeout_s_,
                                                        [this](int ParseWorkerPoolStats::*field) { count(field); });
  // Adding the worker and testing watching_ share one locked section, as do the watchdog's check
  // for an empty list and its clearing of the flag. So a new worker is either seen by the running
  // watchdog or gets a new one.
  std::lock_guard lock(lock_);
  workers_.push_back(worker);
  if (!watching_ && !stopping_) {
    // The previous watchdog has already left its loop (it cleared the flag under this lock).
    if (watch_thread_.joinable()) watch_thread_.join();
    watching_ = true;
    watch_thread_ = std::thread([this] { watch(); });
  }
  return worker;
}

void ParseWorkerPool::dispose_worker(std::shared_ptr<detail::WorkerProcess>& worker) {
  {
    std::lock_guard lock(lock_);
    std::erase(workers_, worker);
  }
  // Called after lock_ is released: close may wait 2 s and then 5 s more, which would hold up
  // every count and the watchdog.
  worker->close();
}

void ParseWorkerPool::count(int ParseWorkerPoolStats::*field) {
  std::lock_guard lock(lock_);
  ++(counts_.*field);
}

// Sleeps one interval, then checks each worker. It leaves once no workers exist, so an idle pool
// keeps no thread; new_worker starts it again.
void ParseWorkerPool::watch() {
  logging::name_this_thread("zorvane-parse-watch");
  for (;;) {
    std::vector<std::shared_ptr<detail::WorkerProcess>> workers;
    {
      std::unique_lock lock(lock_);
      watch_wake_.wait_for(lock, std::chrono::duration<double>(watch_interval_s_), [this] { return stopping_; });
      if (workers_.empty() || stopping_) {
        watching_ = false;
        return;
      }
      // Works on a copy because reap_if_exited may call count, which takes lock_ and would
      // deadlock if it were held here. The shared pointers keep a worker alive that is disposed of
      // meanwhile.
      workers = workers_;
    }
    const double now = detail::monotonic_s();
    for (auto& worker : workers) {
      worker->end_if_overdue(now);
      worker->reap_if_exited();
    }
  }
}

// ---- ProcessParseEngine ----------------------------------------------------------------

ProcessParseEngine::ProcessParseEngine(std::shared_ptr<ParseWorkerPool> pool, std::shared_ptr<const ParseEngine> fallback,
                                       double retry_after_s)
    : pool_(std::move(pool)), retry_after_s_(retry_after_s),
      fallback_(fallback ? std::move(fallback) : std::make_shared<ExtractionEngine>()) {}

// Falls back only when no worker can be started. A crash, a time-out, a failed parse or a closed
// pool goes to the caller, so a file that ended its worker is not then parsed inside this process.
ParseResult ProcessParseEngine::parse_content(std::string_view content, std::string_view language,
                                              std::string_view file_path, std::int64_t file_id) const {
  // The stored time starts at 0.0, so the first parse tries the workers.
  if (detail::monotonic_s() >= workers_unavailable_until_.load()) {
    try {
      return pool_->parse(content, language, file_path, file_id);
    } catch (const ParseWorkerUnavailable& error) {
      fall_back(error);
    }
  }
  return fallback_->parse_content(content, language, file_path, file_id);
}

void ProcessParseEngine::warm_up() const {
  if (detail::monotonic_s() < workers_unavailable_until_.load()) return;
  try {
    pool_->start_workers();
  } catch (const ParseWorkerUnavailable& error) {
    fall_back(error);
  } catch (const utils::PoolClosedError&) {
    // The parses meet the closed pool.
  }
}

void ProcessParseEngine::fall_back(const ParseWorkerUnavailable& error) const {
  // A failure at 1000 s with a retry_after_s of 60 sends parses to the fallback until 1060 s; the
  // first parse from then on tries the workers again. The atomic lets parsing threads check this
  // without a lock.
  workers_unavailable_until_.store(detail::monotonic_s() + retry_after_s_);
  logger().logf(logging::LogLevel::warning, "Parse workers cannot be started (%s); parsing in this process for %.0f s",
                std::string(error.what()), retry_after_s_);
}

// ---- The shared pool -------------------------------------------------------------------

namespace {

struct SharedState {
  std::mutex lock;  // guards pool and hook_installed
  std::shared_ptr<ParseWorkerPool> pool;
  bool hook_installed = false;
};

SharedState& shared_state() {
  static SharedState state;
  return state;
}

}  // namespace

int parse_processes() {
  return detail::parse_processes_from(utils::getenv_renamed(PROCESSES_ENV, FORMER_PROCESSES_ENV),
                                      std::thread::hardware_concurrency());
}

std::shared_ptr<ParseWorkerPool> shared_parse_worker_pool() {
  SharedState& state = shared_state();
  std::lock_guard lock(state.lock);
  if (!state.pool) {
    // A count of 0 is raised to 1 because a pool refuses a smaller size. The pool object starts no
    // process until it is used.
    state.pool = std::make_shared<ParseWorkerPool>(std::max(1, parse_processes()));
    if (!state.hook_installed) {
      state.hook_installed = true;
      // Registered after the static state was constructed, so at exit it runs before that state is
      // destroyed. hook_installed outlives the pool, so a pool made after a shutdown does not
      // register the hook twice.
      std::atexit(shutdown_shared_parse_worker_pool);
    }
  }
  return state.pool;
}

void shutdown_shared_parse_worker_pool() {
  std::shared_ptr<ParseWorkerPool> pool;
  {
    SharedState& state = shared_state();
    std::lock_guard lock(state.lock);
    // Leaves state.pool empty, so the next use makes a new pool. Closing happens outside the lock,
    // since it may take 10 s. Engines that still hold the old pool get PoolClosedError from it.
    pool = std::move(state.pool);
  }
  if (pool) {
    pool->close(10.0);
    // The relays end with their children's pipes; let the last lines reach the log.
    detail::wait_for_log_relays(1.0);
  }
}

// The setting is read for each engine, but the shared pool keeps the size it was made with until
// it is shut down.
std::shared_ptr<const ParseEngine> create_parse_engine() {
  if (parse_processes() == 0) return std::make_shared<ExtractionEngine>();
  return std::make_shared<ProcessParseEngine>(shared_parse_worker_pool());
}

std::optional<ParseWorkerPoolStats> parse_worker_stats(const ParseEngine& engine) {
  const auto* through_workers = dynamic_cast<const ProcessParseEngine*>(&engine);
  if (through_workers == nullptr || !through_workers->pool()) return std::nullopt;
  return through_workers->pool()->stats();
}

// Gives the pool's configured size, not the number of processes running at the moment.
int parse_worker_processes(const ParseEngine& engine) {
  const auto* through_workers = dynamic_cast<const ProcessParseEngine*>(&engine);
  return through_workers == nullptr || !through_workers->pool() ? 0 : through_workers->pool()->size();
}

}  // namespace vantel_zorvane::parsing
