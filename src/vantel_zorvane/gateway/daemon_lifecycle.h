// The daemon's lifecycle as its clients (the gateway's link, `vantel-zorvane query`) see it:
// whether a daemon process holds this user's singleton lock, starting one when none runs and
// waiting for its control socket, and asking it for a repository's worker.
#pragma once

#include <asio.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::gateway {

// How long a start waits for the daemon's control socket to answer.
inline constexpr double DAEMON_START_TIMEOUT_S = 20.0;
// How long one probe of the control socket may take.
inline constexpr double CONTROL_PROBE_TIMEOUT_S = 2.0;
// How long the daemon may take to start or find a worker.
inline constexpr double WORKER_START_TIMEOUT_S = 60.0;

// The daemon refused or failed to start the repository's worker; `permanent` when asking
// again cannot help (the path is no repository, the request is malformed).
class WorkerStartError : public std::runtime_error {
 public:
  explicit WorkerStartError(const std::string& message, bool permanent = false)
      : std::runtime_error(message), permanent_(permanent) {}
  bool permanent() const { return permanent_; }

 private:
  bool permanent_;
};

// The program started as the daemon (`<program> daemon`); none: this process's own
// executable. Set once, before the first start, by a process whose executable is another.
void set_daemon_program(std::optional<std::filesystem::path> program);

// Whether a process holds this user's singleton lock ("daemon.lock" in the state directory):
// a probe that takes nothing, so a daemon starting at the same moment is never turned away.
// A pid is never trusted alone. Blocking; any thread.
bool is_daemon_process_alive();

// True once the daemon's control socket answers: at once when it does, else after starting
// `<program> daemon` (a new session, standard streams on /dev/null and no other descriptor,
// the daemon writes its own log) unless a daemon process is already starting, and waiting at
// most DAEMON_START_TIMEOUT_S. A holder that gives the lock back without answering (a daemon
// on its way out) is followed at once by a start, the lock probed at every step of the
// wait, unless it was asked to stop (utils::DAEMON_STOP_ASKED_FILE): false then. A started daemon is reaped as soon as it ends, while this loop runs. False when no
// daemon answers in time, or when the started process ended and none holds the lock (it is
// dead, not starting). Loop thread, inside a task.
asio::awaitable<bool> ensure_daemon_running();

// One request to the daemon's control socket, answered within `timeout_s`: the response, or
// none when the daemon closed the connection without one. Throws what connecting, writing and
// reading throw (std::system_error when no daemon listens). Loop thread, inside a task.
asio::awaitable<std::optional<nlohmann::ordered_json>> ask_control(std::string method, nlohmann::ordered_json params,
                                                                   double timeout_s);

// Asks the daemon's control socket to start or find the worker of `repo_root` and gives the
// worker's socket path. Throws WorkerStartError (a refusal, carrying its `permanent` flag,
// or no answer from the control socket). Loop thread, inside a task.
asio::awaitable<std::string> start_worker(const std::filesystem::path& repo_root);

}  // namespace vantel_zorvane::gateway
