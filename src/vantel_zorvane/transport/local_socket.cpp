/*
 * Carries both ends of a local stream connection on non-blocking descriptors driven from the event
 * loop. On the server, listen() claims the path and opens the acceptor; serve() then accepts in a
 * loop, lets admit() judge each new descriptor and gives the admitted ones to handler tasks. The
 * table of those tasks is shared with their done callbacks, and its size is what admit() holds
 * against the limit. listen() has to come before serve(), and close() gives up both the descriptor
 * and the file.
 */
#include "vantel_zorvane/transport/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/transport/frames.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/transport/readiness.h"
#include "vantel_zorvane/utils/state_dir.h"
#include "vantel_zorvane/utils/system_error.h"

namespace vantel_zorvane::transport {
namespace fs = std::filesystem;

namespace {

const logging::Logger& socket_log() {
  static const logging::Logger logger("vantel_zorvane.transport.local_socket");
  return logger;
}

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating null needs a byte too, hence >=: with Linux's 108-byte sun_path a path of 107
  // bytes passes and one of 108 is refused.
  if (text.size() >= sizeof address.sun_path) {
    utils::raise_errno(ENAMETOOLONG, fmt::format("the socket path {} is longer than the {} bytes a local socket path may have",
                                          text, sizeof address.sun_path - 1));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

int new_socket_fd() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) utils::raise_errno(errno, "cannot make a local socket");
  return fd;
}

// Whether a process answers at `path` now (one non-blocking attempt).
bool someone_listens(const fs::path& path) {
  const sockaddr_un address = address_of(path);
  const int fd = new_socket_fd();
  // ECONNREFUSED, which a socket file left by an ended process gives, counts as no answer, and
  // listen() then replaces the file.
  const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
                        errno == EAGAIN;  // a full backlog is a live server too
  ::close(fd);
  return answered;
}

}  // namespace

std::optional<PeerCredentials> peer_credentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

fs::path runtime_socket_path(std::string_view file_name) {
  const fs::path dir = utils::default_state_dir();
  utils::ensure_private_dir(dir);
  return dir / std::string(file_name);
}

asio::awaitable<LocalSocket> connect_local_socket(fs::path path, double timeout_s) {
  const auto deadline =
      runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(runtime::Seconds(timeout_s));
  const sockaddr_un address = address_of(path);
  LocalSocket socket(runtime::EventLoop::current()->io());
  socket.assign(asio::local::stream_protocol(), new_socket_fd());
  for (;;) {
    if (::connect(socket.native_handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EINPROGRESS) {
      const bool ready = co_await detail::wait_ready(socket, LocalSocket::wait_write, deadline);
      if (!ready) throw runtime::TimeoutError();
      int status = 0;
      socklen_t length = sizeof status;
      ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &status, &length);
      if (status != 0) utils::raise_errno(status, "cannot connect to " + path.string());
      break;
    }
    if (error != EAGAIN) utils::raise_errno(error, "cannot connect to " + path.string());
    // The server's backlog is full: it accepts soon, or the time limit says it does not.
    if (runtime::Clock::now() >= deadline) throw runtime::TimeoutError();
    co_await runtime::sleep(runtime::Seconds(0.01));
  }
  // The check comes before co_return, so no caller can write to a server of another user; on a
  // throw the socket's destructor closes the descriptor.
  const auto peer = peer_credentials(socket.native_handle());
  if (!peer) throw ProtocolError("cannot tell which user serves " + path.string());
  if (peer->uid != ::geteuid()) {
    throw ProtocolError(fmt::format("the socket {} is served by process {} of user {}, not by a process of user {}",
                                    path.string(), peer->pid, peer->uid, ::geteuid()));
  }
  co_return socket;
}

LocalSocketServer::LocalSocketServer(runtime::EventLoop& loop, fs::path path, Options options)
    : loop_(loop), path_(std::move(path)), options_(std::move(options)), acceptor_(loop.io()) {}

LocalSocketServer::~LocalSocketServer() { close(); }

void LocalSocketServer::listen() {
  const sockaddr_un address = address_of(path_);
  if (!path_.parent_path().empty()) utils::make_missing_private_dirs(path_.parent_path());
  struct stat existing {};
  // lstat does not follow links: a symbolic link at the path is not itself a socket, so it is
  // refused with EEXIST even if it points at one.
  if (::lstat(path_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) utils::raise_errno(EEXIST, path_.string() + " exists and is not a socket");
    if (someone_listens(path_)) utils::raise_errno(EADDRINUSE, "another process already serves " + path_.string());
    ::unlink(path_.c_str());
  }
  const int fd = new_socket_fd();
  acceptor_.assign(asio::local::stream_protocol(), fd);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    // Only the descriptor is closed here: a file at the path, if any, is not this server's, and
    // close() would remove it. errno is saved first because closing may change it.
    acceptor_.close();
    utils::raise_errno(error, "cannot listen on " + path_.string());
  }
  // The mode is set before listen(), so no connection can be made while the file still has the
  // mode the umask gave it. After the bind the file is the server's own, so a failure goes through
  // close(), which unlinks it.
  if (::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
    const int error = errno;
    close();
    utils::raise_errno(error, "cannot listen on " + path_.string());
  }
}

// Decides only; the caller closes the descriptor on false. The user check comes first, so a
// process of another user gets no goodbye frame.
bool LocalSocketServer::admit(int fd) {
  const auto peer = peer_credentials(fd);
  if (!peer || peer->uid != ::geteuid()) {
    socket_log().logf(logging::LogLevel::warning, "Refused a connection to the %s socket %s from process %d of user %d: it serves user %d only",
                      options_.name, path_.string(), peer ? peer->pid : 0, peer ? static_cast<long>(peer->uid) : -1L,
                      static_cast<long>(::geteuid()));
    return false;
  }
  // The count is taken before the newcomer is added: with a limit of 256, the 256th connection
  // sees 255 and passes, the 257th sees 256 and is refused.
  if (connections_->size() >= options_.max_connections) {
    socket_log().logf(logging::LogLevel::warning, "Refused a connection to the %s socket %s: %d connections are open already",
                      options_.name, path_.string(), static_cast<int>(connections_->size()));
    // The frame is small and the new socket's buffer empty, so one non-blocking send takes it.
    const std::string frame = encode_frame(create_goodbye_message(
        fmt::format("{}: this server holds {} open connections at most", TOO_MANY_CONNECTIONS_REASON,
                    options_.max_connections)));
    [[maybe_unused]] const ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return false;
  }
  return true;
}

asio::awaitable<void> LocalSocketServer::serve(Handler handler) {
  // A catch block cannot contain co_await, so the handlers only note how the loop ended and the
  // clean-up runs after them.
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    for (;;) {
      const int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED) {
          if (error == EAGAIN || error == EWOULDBLOCK) {
            co_await detail::wait_ready(acceptor_, asio::local::stream_protocol::acceptor::wait_read, std::nullopt);
          }
          continue;
        }
        // A close() while serve() runs ends it here: accept4 fails on the closed acceptor's handle
        // and the loop breaks without an error.
        if (!acceptor_.is_open()) break;
        // Out of descriptors or memory: wait a moment rather than spin, the backlog holds on.
        socket_log().logf(logging::LogLevel::error, "Cannot accept a connection on the %s socket %s: %s", options_.name,
                          path_.string(), std::strerror(error));
        co_await runtime::sleep(runtime::Seconds(0.1));
        continue;
      }
      if (!admit(fd)) {
        ::close(fd);
        continue;
      }
      LocalSocket socket(loop_.io());
      socket.assign(asio::local::stream_protocol(), fd);
      const std::int64_t number = next_connection_++;
      // The handler stays in this coroutine's frame until the connection tasks have ended, so a
      // coroutine lambda can use its captures throughout.
      auto task = runtime::spawn(loop_, handler(std::move(socket)), "connection_" + std::to_string(number));
      connections_->emplace(number, task);
      // The callback may run after the server is gone: it holds the table, not the server.
      task.add_done_callback([connections = connections_, number](const runtime::Task<void>&) {
        connections->erase(number);
      });
    }
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // The connections end with their server: each runs its own clean-up.
  std::vector<runtime::Task<void>> open;
  // Copied out first because a finishing task's callback erases its entry, which would invalidate
  // an iterator held across the waits.
  for (auto& [number, task] : *connections_) open.push_back(task);
  for (auto& task : open) task.cancel();
  for (auto& task : open) {
    // A wait may end by an exception, so done(), not the return of wait(), tells whether the task
    // is over.
    while (!task.done()) {
      try {
        co_await task.wait();
      } catch (...) {
      }
    }
  }
  if (cancelled) throw runtime::CancelledError();
  if (failure) std::rethrow_exception(failure);
}

void LocalSocketServer::close() {
  // An open acceptor stands for ownership of the file: a second close(), or the destructor of a
  // server that never listened or failed to bind, returns here and leaves whatever is at the path
  // alone.
  if (!acceptor_.is_open()) return;
  std::error_code ignored;
  acceptor_.close(ignored);
  ::unlink(path_.c_str());
}

}  // namespace vantel_zorvane::transport
