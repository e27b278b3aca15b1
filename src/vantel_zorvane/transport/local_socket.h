// The local stream sockets of the system (a worker's socket, the daemon's control socket,
// the gateway's link to a worker): listening, accepting with the peer check and a bound on
// open connections, and connecting with the peer check of the client side.
//
// Both sides check the process at the other end (SO_PEERCRED): a server refuses, and logs,
// a connection from a process of another user; a client refuses a server that is not a
// process of its own user. The sockets live in the per-user state directory (mode 0700), so
// another user cannot reach them in the first place; the checks hold wherever a socket is.
// Every descriptor is opened close-on-exec, so a child process never holds a connection.
#pragma once

#include <sys/types.h>

#include <asio.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/framed_protocol.h"

namespace vantel_zorvane::transport {

// Open connections a server serves at once; the next one is told goodbye and closed.
inline constexpr std::size_t MAX_OPEN_CONNECTIONS = 256;
// Connections the kernel holds for a server before it accepts them.
inline constexpr int LISTEN_BACKLOG = 128;
// The reason of the goodbye a connection past the bound gets.
inline constexpr std::string_view TOO_MANY_CONNECTIONS_REASON = "too many connections";

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const PeerCredentials&) const = default;
};

// The process at the other end of a connected socket; nothing when the system cannot say.
std::optional<PeerCredentials> peer_credentials(int fd);

// `<state dir>/<file_name>`, the state directory made private (0700) first. Throws
// std::system_error.
std::filesystem::path runtime_socket_path(std::string_view file_name);

// Connects to the socket at `path` within `timeout_s` seconds and checks that the process
// serving it runs as this user. Throws std::system_error (no such socket, nobody listening,
// or a path too long), ProtocolError (a process of another user, or one whose user cannot be
// read), runtime::TimeoutError, CancelledError. Loop thread, inside a task.
asio::awaitable<LocalSocket> connect_local_socket(std::filesystem::path path, double timeout_s);

// A listening socket and the connections it serves. Loop thread only. The owner keeps the
// server alive until `serve` has returned.
class LocalSocketServer {
 public:
  // Serves one accepted connection until it ends; runs as a task of its own.
  using Handler = std::function<asio::awaitable<void>(LocalSocket)>;

  struct Options {
    std::string name = "socket";  // what the log lines call the socket
    std::size_t max_connections = MAX_OPEN_CONNECTIONS;
  };

  LocalSocketServer(runtime::EventLoop& loop, std::filesystem::path path, Options options);
  LocalSocketServer(runtime::EventLoop& loop, std::filesystem::path path)
      : LocalSocketServer(loop, std::move(path), Options()) {}
  ~LocalSocketServer();
  LocalSocketServer(const LocalSocketServer&) = delete;
  LocalSocketServer& operator=(const LocalSocketServer&) = delete;

  // Binds and listens, the socket file owner-only (0600) and missing parent directories made
  // with 0700. A socket file that nobody serves is replaced; a live one, or a path that is
  // no socket, is left alone and the call throws std::system_error.
  void listen();

  // Accepts connections until cancelled, each served by `handler` on a task named
  // "connection_<n>". Cancelling it cancels every connection task and waits for their ends.
  asio::awaitable<void> serve(Handler handler);

  // Stops listening and removes the socket file. Never throws.
  void close();

  const std::filesystem::path& path() const { return path_; }
  std::size_t open_connections() const { return connections_->size(); }

 private:
  bool admit(int fd);

  runtime::EventLoop& loop_;
  std::filesystem::path path_;
  Options options_;
  asio::local::stream_protocol::acceptor acceptor_;
  std::shared_ptr<std::unordered_map<std::int64_t, runtime::Task<void>>> connections_ =
      std::make_shared<std::unordered_map<std::int64_t, runtime::Task<void>>>();
  std::int64_t next_connection_ = 1;
};

}  // namespace vantel_zorvane::transport
