// The daemon: one per user (the singleton lock), holding one worker per repository in this
// process. It keeps its state file current (running, heartbeat, workers, stopped), serves the
// control socket (worker.start, worker.restart, worker.stop, daemon.status, daemon.stop),
// checks its workers' health, ends a worker that has been idle for its configured time, and
// stops in order on SIGTERM, SIGINT, daemon.stop or a change of its own settings: every
// worker stopped with its database closed, side by side, while the control socket still
// answers (refusing a call about a worker: the daemon is stopping), then the control socket
// closed, the state file marked stopped, the lock given back.
//
// Everything runs on the daemon's event loop thread; file access goes to the control lane.
// Messages go to the logger "vantel_zorvane.daemon.daemon_manager".
#pragma once

#include <asio.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/daemon/daemon_state_file.h"
#include "vantel_zorvane/daemon/worker_health.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/local_socket.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::daemon {

using Json = nlohmann::ordered_json;

// The error code of a worker.start the daemon cannot carry out; its data says whether
// retrying can help ({"permanent": true} when it cannot).
inline constexpr int WORKER_START_FAILED = -32001;
// The longest a control connection may stay silent between two requests.
inline constexpr double CONTROL_IDLE_TIMEOUT_S = 60.0;
// Health probes of a worker, and restarts of an unhealthy one, before it is given up.
inline constexpr double HEALTH_PROBE_TIMEOUT_S = 5.0;
inline constexpr int HEALTH_FAILURES_BEFORE_RESTART = 3;
inline constexpr int MAX_WORKER_RESTARTS = 3;
// The most seconds between two looks for idle workers.
inline constexpr double IDLE_CHECK_MAX_INTERVAL_S = 30.0;

// A refusal of a control request: the JSON-RPC error it is answered with.
class ControlError : public std::runtime_error {
 public:
  ControlError(int code, const std::string& message, bool permanent = false)
      : std::runtime_error(message), code_(code), permanent_(permanent) {}
  int code() const { return code_; }
  bool permanent() const { return permanent_; }

 private:
  int code_;
  bool permanent_;
};

struct DaemonOptions {
  std::filesystem::path state_dir;  // the lock, the state file and the sockets
  config::Config config;            // the global configuration ("daemon" section read)
  bool index_at_start = true;       // each worker runs an index pass when it starts
};

class DaemonManager final : public WorkerHealthHost, public ControlTransport {
 public:
  explicit DaemonManager(DaemonOptions options);
  ~DaemonManager() override;

  // Runs the daemon until it is told to stop, then stops it in order. Gives the exit code:
  // 0 after a clean stop, 1 when another daemon holds the lock (nothing was touched then,
  // and `refusal` says why) or the control socket cannot be bound.
  asio::awaitable<int> run();
  // Asks the daemon to stop (any reason is logged); at once when it already stops.
  void request_stop(const std::string& reason);
  const std::string& refusal() const { return refusal_; }
  const std::filesystem::path& control_path() const { return control_path_; }

  // The control methods; each raises ControlError for a refusal.
  asio::awaitable<Json> worker_start(const Json& params);
  asio::awaitable<Json> worker_restart(const Json& params);
  asio::awaitable<Json> worker_stop(const Json& params);
  asio::awaitable<Json> daemon_status(const Json& params);
  asio::awaitable<Json> daemon_stop(const Json& params);

  // ---- health (WorkerHealthHost) ----
  asio::awaitable<void> stop_worker(std::shared_ptr<WorkerHandle> handle) override;
  asio::awaitable<void> start_worker_locked(std::string repo_path, int restart_count) override;
  asio::awaitable<bool> is_socket_available(std::string socket_path, double timeout_s) override;
  asio::awaitable<void> change_state_beat() override;

  // ---- the control listener (ControlTransport) ----
  bool is_serving() const override;
  asio::awaitable<void> stop_server() override;
  asio::awaitable<void> start_server(bool exclusive) override;

 private:
  // Serves one control connection: one request after another until the client closes.
  asio::awaitable<void> handle_control_client(transport::LocalSocket socket);
  asio::awaitable<Json> dispatch_control(const std::string& method, const Json& params);
  asio::awaitable<void> idle_loop();
  asio::awaitable<void> stop_everything();
  // The repository a request names, checked: an absolute directory holding `.git`.
  asio::awaitable<std::string> checked_repo_path(const Json& params);
  std::shared_ptr<worker::RepoWorker> worker_of(const std::shared_ptr<WorkerHandle>& handle) const;
  std::filesystem::path worker_socket_path(const std::string& repo_path) const;
  asio::awaitable<void> record_workers();
  // Under the workers lock, before a worker starts: at daemon.max_workers, stops the least
  // recently used worker that has no request in flight and no index pass running (its
  // requests answered, its index closed); refuses, retryable, when every one is busy.
  asio::awaitable<void> make_room_for_a_worker();

  DaemonOptions options_;
  std::filesystem::path control_path_;
  DaemonStateFile state_file_;
  runtime::Event stop_event_;
  std::string stop_reason_;
  std::string refusal_;
  std::unique_ptr<transport::LocalSocketServer> control_server_;
  std::optional<runtime::Task<void>> control_task_;
  bool stopping_ = false;
};

namespace detail {
// The manager's logger, "vantel_zorvane.daemon.daemon_manager", shared by its source files.
const logging::Logger& manager_logger();
}  // namespace detail

// Runs the daemon in the foreground on a loop of its own until it stops; SIGTERM and SIGINT
// stop it in order. Gives the exit code of `DaemonManager::run`; a refusal is printed to
// standard error.
int run_daemon_foreground(DaemonOptions options);

}  // namespace vantel_zorvane::daemon
