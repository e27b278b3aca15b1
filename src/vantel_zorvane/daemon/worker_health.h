// Worker health and the daemon's heartbeat: each health pass heals a dead control
// listener, probes every worker at once and restarts one whose socket closed or that left
// too many probes in a row unanswered; each beat stamps the state file, warns of an event
// loop that ran late, and now and then logs that the daemon is alive.
//
// It runs against `WorkerHealthHost`, the least of the daemon manager that it needs. A
// single missed probe means a busy worker, so misses below the threshold only warn.
// Everything here runs on the daemon's one event loop; messages go to the logger
// "vantel_zorvane.daemon.worker_health".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/worker/serving_worker.h"

namespace vantel_zorvane::daemon {

// The outcome of one health probe.
enum class Probe { answered, silent, closed };
std::string_view to_string(Probe probe);  // "answered", "silent", "closed"

inline constexpr double LOOP_DELAY_WARN_S = 1.0;   // lateness at which a beat warns
inline constexpr double ALIVE_LOG_EVERY_S = 600.0;  // seconds between two alive lines
inline constexpr int MAX_CONTROL_REBIND_FAILURES = 3;  // failed rebinds in a row before shutting down

// The settings read here; the manager's configuration gives every value.
struct HealthConfig {
  double health_check_interval_s = 0;
  double health_probe_timeout_s = 0;
  int health_failures_before_restart = 0;
  double heartbeat_interval_s = 0;
};

// The manager's record of one worker. Loop thread only.
struct WorkerHandle {
  std::string repo_path;
  std::string socket_path;
  std::shared_ptr<worker::ServingWorker> worker;
  int probe_failures = 0;  // probes in a row not answered
  int restart_count = 0;
  int max_restarts = 0;

  // Counts one more restart; true while still within `max_restarts`.
  bool record_restart() { return ++restart_count <= max_restarts; }
  void reset_restart_count() { restart_count = 0; }
};

// The registry of running workers in registration order: repository path -> current handle.
class WorkerRegistry {
 public:
  std::shared_ptr<WorkerHandle> get(const std::string& repo_path) const;
  // Adds the handle under its path, or replaces the handle there in its place.
  void put(std::shared_ptr<WorkerHandle> handle);
  void erase(const std::string& repo_path);
  std::vector<std::shared_ptr<WorkerHandle>> values() const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::shared_ptr<WorkerHandle>>> entries_;
};

// The control socket's listener.
class ControlTransport {
 public:
  virtual ~ControlTransport() = default;
  virtual bool is_serving() const = 0;
  virtual asio::awaitable<void> stop_server() = 0;
  // Binds and opens the listener anew (`exclusive`: refuse a socket path another server
  // holds); fails with an error.
  virtual asio::awaitable<void> start_server(bool exclusive) = 0;
};

// Measures how late the event loop ran.
class LoopWatchdog {
 public:
  virtual ~LoopWatchdog() = default;
  // The worst lateness in seconds since the previous call.
  virtual double take_worst_delay_s() = 0;
};

// What health and heartbeat need of the daemon manager. The members are the manager's;
// the pointers may be null (absent). Loop thread only.
class WorkerHealthHost {
 public:
  virtual ~WorkerHealthHost() = default;

  HealthConfig config;
  WorkerRegistry workers;
  runtime::Lock workers_lock;  // held across a whole restart or removal
  runtime::Event* shutdown_event = nullptr;
  ControlTransport* transport = nullptr;
  LoopWatchdog* watchdog = nullptr;
  double started = 0;  // the monotonic clock's reading at the daemon's start, seconds

  // Stops the worker; leaves its registry entry in place.
  virtual asio::awaitable<void> stop_worker(std::shared_ptr<WorkerHandle> handle) = 0;
  // Starts a new worker for the repository and registers it in place of the old one with
  // `restart_count`; called with `workers_lock` held.
  virtual asio::awaitable<void> start_worker_locked(std::string repo_path, int restart_count) = 0;
  // True when a server answered at the socket within `timeout_s`.
  virtual asio::awaitable<bool> is_socket_available(std::string socket_path, double timeout_s) = 0;
  // The state file's read-change-write step with the heartbeat's stamp.
  virtual asio::awaitable<void> change_state_beat() = 0;
};

// Seams for time: the monotonic clock in seconds and the wait between cycles.
struct HealthClock {
  std::function<double()> monotonic;                       // default: the steady clock
  std::function<asio::awaitable<void>(double seconds)> sleep;  // default: the loop's `sleep`
};

class WorkerHealth {
 public:
  explicit WorkerHealth(WorkerHealthHost& host, HealthClock clock = {});

  int control_rebind_failures() const { return control_rebind_failures_; }

  // Never end normally; a failure ends them (the supervision starts them again) and a
  // cancellation passes through.
  asio::awaitable<void> health_check_loop();
  asio::awaitable<void> heartbeat_loop();

  // One pass. An error of one worker's probe, stop or removal is logged for that worker
  // and the pass goes on with the others; only a cancellation leaves the pass.
  asio::awaitable<void> check_health();
  asio::awaitable<void> ensure_control_server();
  asio::awaitable<Probe> probe_worker(std::shared_ptr<WorkerHandle> handle);
  asio::awaitable<void> judge_worker(std::shared_ptr<WorkerHandle> handle, Probe probe);
  asio::awaitable<void> restart_unhealthy_worker(std::shared_ptr<WorkerHandle> handle);

 private:
  WorkerHealthHost& host_;
  HealthClock clock_;
  int control_rebind_failures_ = 0;
};

}  // namespace vantel_zorvane::daemon
