// The child roles of the transport tests (see support/child_process.h):
// "echo-client" connects to the socket at the argument through the transport, answers every
// message with {"echo": message} until the stream ends, and reports "done" or the error;
// "server" listens at the argument (socket mode 0666), reports "listening" and holds;
// "raw-connect" connects without any check, reports "connected", then reads until the
// server closes and reports "closed".
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/child_process.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/local_socket.h"

namespace vantel_zorvane::transport {
namespace {

using test_support::report_and_hold;

void say(const std::string& text) { [[maybe_unused]] auto n = ::write(STDOUT_FILENO, text.data(), text.size()); }

int echo_client(const std::string& path) {
  runtime::EventLoop loop;
  std::string outcome = "done";
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    try {
      const std::filesystem::path socket_path = path;
      auto socket = co_await connect_local_socket(socket_path, 10.0);
      FramedProtocol protocol(std::move(socket));
      for (;;) {
        auto message = co_await protocol.receive(30.0);
        if (!message) break;
        const Json echo = Json{{"echo", *message}};
        co_await protocol.write(echo);
      }
    } catch (const std::exception& error) {
      outcome = std::string("error: ") + error.what();
    }
  }));
  say(outcome);
  return 0;
}

int server(const std::string& path) {
  runtime::EventLoop loop;
  LocalSocketServer listener(loop, path);
  listener.listen();
  ::chmod(path.c_str(), 0666);
  report_and_hold("listening");
  return 0;
}

int raw_connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    say(std::string("error: ") + std::strerror(errno));
    return 0;
  }
  say("connected\n");
  char buffer[256];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
  say("closed");
  return 0;
}

int run_role(const std::string& role, const std::string& argument) {
  if (role == "echo-client") return echo_client(argument);
  if (role == "server") return server(argument);
  if (role == "raw-connect") return raw_connect(argument);
  return 2;
}

[[maybe_unused]] const bool child_role_ran = test_support::run_child_role_if_asked(run_role);

}  // namespace
}  // namespace vantel_zorvane::transport
