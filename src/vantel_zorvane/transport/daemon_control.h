// What the daemon and its clients (the command line, the workers, the gateway) share of the
// daemon's control socket: where it is and the methods it answers.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantel_zorvane::transport {

// The file names in the per-user state directory.
inline constexpr std::string_view CONTROL_SOCKET_NAME = "daemon.sock";

// The control methods: one JSON-RPC request per call.
inline constexpr std::string_view WORKER_START_METHOD = "worker.start";      // {repo_path} -> {repo_path, socket_path, status}
inline constexpr std::string_view WORKER_RESTART_METHOD = "worker.restart";  // {repo_path} -> {status: "restart_scheduled"}
inline constexpr std::string_view WORKER_STOP_METHOD = "worker.stop";        // {repo_path} -> {status}
inline constexpr std::string_view DAEMON_STATUS_METHOD = "daemon.status";    // {} -> the daemon's state
inline constexpr std::string_view DAEMON_STOP_METHOD = "daemon.stop";        // {} -> {status: "stopping"}

// The control socket of this user's daemon, the state directory made private (0700) first.
// Throws std::system_error.
std::filesystem::path control_socket_path();

}  // namespace vantel_zorvane::transport
