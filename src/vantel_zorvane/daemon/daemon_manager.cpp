// The daemon's lifecycle and its workers: the lock, the state file, the background loops,
// starting, stopping and ending idle workers, and the stop order.
#include "vantel_zorvane/daemon/daemon_manager.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/supervision.h"
#include "vantel_zorvane/transport/daemon_control.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/state_dir.h"

namespace vantel_zorvane::daemon {

namespace fs = std::filesystem;

// The static is built on first use, which C++ makes safe across threads, so no source file depends
// on another's start-up order.
const logging::Logger& detail::manager_logger() {
  static const logging::Logger logger("vantel_zorvane.daemon.daemon_manager");
  return logger;
}

namespace {

using detail::manager_logger;

// The process id alone can be reused by a later process; the start time in microseconds tells the
// two apart, as in 4242-1700000000000000.
std::string process_identity() {
  return fmt::format("{}-{}", ::getpid(),
                     std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count());
}

double setting(const config::Config& config, const char* key) { return config.get("daemon", key).get<double>(); }

}  // namespace

// control_path_ and state_file_ read options_ after the move into it. Members are initialised in
// the order the class declares them, so options_ must stay declared ahead of both.
DaemonManager::DaemonManager(DaemonOptions options)
    : options_(std::move(options)),
      control_path_(options_.state_dir / transport::CONTROL_SOCKET_NAME),
      state_file_(options_.state_dir, process_identity()) {
  config.health_check_interval_s = setting(options_.config, "health_check_interval_s");
  config.heartbeat_interval_s = setting(options_.config, "heartbeat_interval_s");
  config.health_probe_timeout_s = HEALTH_PROBE_TIMEOUT_S;
  config.health_failures_before_restart = HEALTH_FAILURES_BEFORE_RESTART;
  // These two point into this object, so the manager has to outlive whoever uses it as a health
  // host; `run` sees to that for its own loops.
  shutdown_event = &stop_event_;
  transport = this;
  started = transport::monotonic_s();
}

// A destructor cannot await stop_server, so it only closes the listener, for the case that `run`
// was left by an exception.
DaemonManager::~DaemonManager() {
  if (control_server_) control_server_->close();
}

// The first reason wins: a SIGTERM followed by daemon.stop is logged as SIGTERM.
void DaemonManager::request_stop(const std::string& reason) {
  if (stop_event_.is_set()) return;
  stop_reason_ = reason;
  stop_event_.set();
}

asio::awaitable<int> DaemonManager::run() {
  // The directory comes first because the lock and the state file live in it, and the lock comes
  // before any write, so that a second daemon leaves the running one's state as it is.
  auto make_dir = [dir = options_.state_dir] { utils::ensure_private_dir(dir); };
  co_await runtime::control_lane().run(make_dir);
  const bool locked = co_await state_file_.take_singleton_lock();
  if (!locked) {
    const DaemonState running = co_await state_file_.read_state();
    refusal_ = "a daemon already runs for this user" +
               (running.pid ? fmt::format(" (pid {})", *running.pid) : std::string()) + " with its state in " +
               options_.state_dir.string() + "; `vantel-zorvane daemon stop` ends it";
    manager_logger().logf(logging::LogLevel::warning, "Not starting: %s", refusal_);
    co_return 1;
  }
  // A stop asked of an earlier daemon holds no more once this one runs.
  auto forget_stop = [dir = options_.state_dir] {
    // Removed only with the lock in hand: a daemon that was refused above must not wipe the mark
    // meant for the one still running. A missing file is no error.
    std::error_code ignored;
    std::filesystem::remove(dir / utils::DAEMON_STOP_ASKED_FILE, ignored);
  };
  co_await runtime::control_lane().run(forget_stop);
  const std::function<void(DaemonState&)> running = state_file_.running_mark();
  co_await state_file_.change_state(running);
  // The message is carried out of the catch block because the clean-up after a failed bind has to
  // co_await, which a handler may not do.
  std::string bind_failure;
  try {
    co_await start_server(true);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    bind_failure = error.what();
  }
  if (!bind_failure.empty()) {
    refusal_ = "cannot serve the control socket " + control_path_.string() + ": " + bind_failure;
    manager_logger().logf(logging::LogLevel::error, "%s", refusal_);
    const std::function<void(DaemonState&)> stopped = mark_stopped;
    co_await state_file_.change_state(stopped);
    auto release = [this] { state_file_.release_singleton_lock(); };
    co_await runtime::control_lane().run(release);
    co_return 1;
  }
  manager_logger().logf(logging::LogLevel::info, "Daemon %d serves %s", static_cast<int>(::getpid()), control_path_.string());

  // The health loops hold a reference to this local object, so they must have finished before
  // `run` returns.
  WorkerHealth health(*this);
  std::vector<runtime::Task<void>> loops;
  loops.push_back(runtime::spawn(runtime::supervise([&health] { return health.health_check_loop(); }, "health_check"), "health_check"));
  loops.push_back(runtime::spawn(runtime::supervise([&health] { return health.heartbeat_loop(); }, "heartbeat"), "heartbeat"));
  loops.push_back(runtime::spawn(runtime::supervise([this] { return idle_loop(); }, "idle_workers"), "idle_workers"));

  co_await stop_event_.wait();
  manager_logger().logf(logging::LogLevel::info, "Daemon stopping: %s", stop_reason_.empty() ? "asked to" : stop_reason_);
  // All loops are cancelled before the first is waited for, so they wind down together.
  for (auto& loop : loops) loop.cancel();
  for (auto& loop : loops) {
    // A wait may throw the loop's error or a cancellation; only done() counts. stop_everything
    // must not start earlier, as a health or idle loop could still be stopping or restarting a
    // worker.
    while (!loop.done()) {
      try {
        co_await loop.wait();
      } catch (...) {
      }
    }
  }
  co_await stop_everything();
  co_return 0;
}

asio::awaitable<void> DaemonManager::stop_everything() {
  // Set before the first await, so daemon.status reports "stopping" from now on and a restart that
  // was already scheduled gives up once it gets the lock.
  stopping_ = true;
  const std::function<void(DaemonState&)> stopping = mark_stopping;
  co_await state_file_.change_state(stopping);
  // The workers stop side by side, so the stop takes as long as the slowest of them; the
  // control socket answers meanwhile (a worker asked for is refused at once: the daemon is
  // stopping) and closes last.
  {
    // A start under way finishes before the lock is given, so its worker is in the table and is
    // stopped with the others. The lock is kept until the table is empty.
    auto held = co_await runtime::Held<runtime::Lock>::take(workers_lock);
    std::vector<runtime::Task<void>> stops;
    for (const auto& handle : workers.values()) stops.push_back(runtime::spawn(stop_worker(handle), "stop-worker"));
    // The stops already run at the same time; this only gathers their results. One that fails is
    // logged and the rest are still waited for.
    for (auto& stop : stops) {
      try {
        co_await stop.wait();
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (const std::exception& error) {
        manager_logger().logf(logging::LogLevel::warning, "A worker's stop failed: %s", error.what());
      }
    }
    for (const auto& handle : workers.values()) workers.erase(handle->repo_path);
  }
  co_await stop_server();
  const std::function<void(DaemonState&)> stopped = [](DaemonState& state) {
    mark_stopped(state);
    state.workers = Json::object();
  };
  co_await state_file_.change_state(stopped);
  // The singleton lock goes last: until then no new daemon can get past take_singleton_lock and
  // meet the old sockets or a half-written state.
  auto release = [this] { state_file_.release_singleton_lock(); };
  co_await runtime::control_lane().run(release);
  manager_logger().info("Daemon stopped");
}

// The cast is unchecked. It relies on start_worker_locked, which puts a RepoWorker into each
// handle it makes.
std::shared_ptr<worker::RepoWorker> DaemonManager::worker_of(const std::shared_ptr<WorkerHandle>& handle) const {
  return handle ? std::static_pointer_cast<worker::RepoWorker>(handle->worker) : nullptr;
}

fs::path DaemonManager::worker_socket_path(const std::string& repo_path) const {
  // Unix socket paths have a small length limit, so the name must not grow with the repository's
  // path: "worker-", 16 hex digits and ".sock" make 28 characters for any repository. The same
  // path gives the same name after a restart.
  return options_.state_dir / ("worker-" + utils::sha256_hex(repo_path).substr(0, 16) + ".sock");
}

// The handle is taken by value, so the worker stays alive across the await even if its table entry
// goes away. The entry itself is left in place: erasing it is the caller's part.
asio::awaitable<void> DaemonManager::stop_worker(std::shared_ptr<WorkerHandle> handle) {
  if (auto worker = worker_of(handle)) co_await worker->stop();
}

// The caller holds workers_lock and has erased any older entry for this path. The handle enters
// the table only after start() has succeeded, so a start that throws leaves no entry behind and
// the exception reaches the caller.
asio::awaitable<void> DaemonManager::start_worker_locked(std::string repo_path, int restart_count) {
  worker::WorkerOptions worker_options;
  worker_options.socket_path = worker_socket_path(repo_path);
  worker_options.control_socket_path = control_path_;
  worker_options.index_at_start = options_.index_at_start;
  worker_options.end_daemon = [this] { request_stop("a changed daemon setting needs a fresh daemon"); };
  auto worker = std::make_shared<worker::RepoWorker>(fs::path(repo_path), std::move(worker_options));
  worker->state().idle_timeout_s = setting(options_.config, "idle_timeout_s");
  co_await worker->start();
  auto handle = std::make_shared<WorkerHandle>();
  handle->repo_path = repo_path;
  handle->socket_path = worker->socket_path();
  handle->worker = worker;
  handle->restart_count = restart_count;
  handle->max_restarts = MAX_WORKER_RESTARTS;
  workers.put(handle);
  manager_logger().logf(logging::LogLevel::info, "Started worker for %s", repo_path);
  co_await record_workers();
}

// The whole map is built anew and replaces the stored one, so a worker missing from the table also
// disappears from the state file. Call it after the table has changed, not before.
asio::awaitable<void> DaemonManager::record_workers() {
  Json entries = Json::object();
  for (const auto& handle : workers.values()) {
    Json entry = Json::object();
    entry["socket_path"] = handle->socket_path;
    const auto worker = worker_of(handle);
    const auto started_at = worker ? worker->started_at() : std::nullopt;
    entry["started_at"] = started_at ? Json(*started_at) : Json(nullptr);
    entry["restart_count"] = handle->restart_count;
    entries[handle->repo_path] = std::move(entry);
  }
  // The entries are copied into the closure, so what is written is the table as it was at this
  // moment, whatever changes during the await.
  const std::function<void(DaemonState&)> record = [entries](DaemonState& state) { state.workers = entries; };
  co_await state_file_.change_state(record);
}

asio::awaitable<bool> DaemonManager::is_socket_available(std::string socket_path, double timeout_s) {
  auto probe = [](std::string path) -> asio::awaitable<bool> {
    const fs::path where = path;
    auto socket = co_await transport::connect_local_socket(where, HEALTH_PROBE_TIMEOUT_S);
    transport::FramedProtocol protocol(std::move(socket));
    Json ping = Json::object();
    ping["jsonrpc"] = "2.0";
    ping["id"] = "health";
    ping["method"] = "ping";
    co_await protocol.write(ping);
    for (;;) {
      auto message = co_await protocol.receive();
      if (!message) co_return false;
      // Messages with another id are skipped. An error reply to the ping has the right id but no
      // "result", so it counts as not available.
      if (message->value("id", Json(nullptr)) == Json("health")) {
        protocol.close();
        co_return message->contains("result");
      }
    }
  };
  try {
    auto probing = probe(std::move(socket_path));
    // One limit spans connecting, sending and waiting for the reply. A timeout or any other
    // ordinary failure becomes false; a cancellation is passed on, so that a stopping daemon is
    // not mistaken for a sick worker.
    const bool answered = co_await runtime::wait_for(std::move(probing), runtime::Seconds(timeout_s));
    co_return answered;
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    co_return false;
  }
}

asio::awaitable<void> DaemonManager::change_state_beat() {
  const std::function<void(DaemonState&)> beat = state_file_.beat_mark();
  co_await state_file_.change_state(beat);
}

asio::awaitable<void> DaemonManager::idle_loop() {
  const double idle_timeout = setting(options_.config, "idle_timeout_s");
  // 0: workers never end for idleness.
  if (idle_timeout <= 0) {
    co_await stop_event_.wait();
    co_return;
  }
  // A quarter of the timeout, kept within bounds: 60 s gives a look each 15 s, 600 s would give
  // 150 and is cut to 30, and 0.1 s is raised to 0.05. A worker can thus outlive its timeout by
  // about one interval.
  const double interval = std::clamp(idle_timeout / 4.0, 0.05, IDLE_CHECK_MAX_INTERVAL_S);
  for (;;) {
    co_await runtime::sleep(runtime::Seconds(interval));
    // Taken after the sleep and given back at the end of each round, so that starts and stops can
    // run in between.
    auto held = co_await runtime::Held<runtime::Lock>::take(workers_lock);
    bool removed = false;
    for (const auto& handle : workers.values()) {
      const auto worker = worker_of(handle);
      // No value means there is no idle time to judge by, and the worker is passed over.
      const auto idle = worker ? worker->idle_seconds() : std::nullopt;
      if (!idle || *idle < idle_timeout) continue;
      manager_logger().logf(logging::LogLevel::info, "Worker for %s idle for %.0f s; stopping it", handle->repo_path, *idle);
      co_await stop_worker(handle);
      workers.erase(handle->repo_path);
      removed = true;
    }
    if (removed) co_await record_workers();
  }
}

int run_daemon_foreground(DaemonOptions options) {
  // A client that goes away mid-write must not end the daemon.
  std::signal(SIGPIPE, SIG_IGN);
  runtime::EventLoop loop;
  DaemonManager manager(std::move(options));
  // The signal set delivers through the loop, so request_stop runs there as ordinary code and not
  // inside a raw signal handler, where setting the event would not be allowed.
  asio::signal_set signals(loop.io(), SIGTERM, SIGINT);
  std::function<void(const std::error_code&, int)> on_signal = [&](const std::error_code& error, int number) {
    if (error) return;
    manager.request_stop(number == SIGTERM ? "SIGTERM" : "SIGINT");
    // async_wait fires once, so the handler arms itself again; without this a second signal would
    // go unnoticed. It refers to itself by reference, so on_signal must live as long as the loop
    // runs.
    signals.async_wait(on_signal);
  };
  signals.async_wait(on_signal);
  int code = 1;
  try {
    code = runtime::run_until_complete(loop, manager.run(), "daemon");
  } catch (const std::exception& error) {
    fmt::print(stderr, "vantel-zorvane daemon: {}\n", error.what());
    return 1;
  }
  std::error_code ignored;
  // Ends the pending wait with an error, on which the handler returns without asking for a stop or
  // arming itself again.
  signals.cancel(ignored);
  if (code != 0 && !manager.refusal().empty()) fmt::print(stderr, "vantel-zorvane daemon: {}\n", manager.refusal());
  return code;
}

}  // namespace vantel_zorvane::daemon
