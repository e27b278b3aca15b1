// The real repository worker against two clients that test its connection handling: the
// gateway's link, whose host reuses the id of a call it cancelled at once, and a raw socket
// that resets its connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <latch>
#include <memory>
#include <vector>

#include "support/captured_log.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/gateway/worker_link.h"
#include "vantel_zorvane/transport/frames.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using namespace test_support::names;

asio::awaitable<gateway::Connection> connect_to(fs::path socket) {
  auto connected = co_await transport::connect_local_socket(socket, 5.0);
  co_return gateway::Connection::over(std::make_shared<transport::FramedProtocol>(std::move(connected)), socket.string());
}

// The answer the link gives, or the text of its failure as {"failure": ...}.
asio::awaitable<Json> answer_through(gateway::WorkerLink* link, Json message) {
  try {
    co_return co_await link->request(message, 20.0);
  } catch (const gateway::LinkError& error) {
    co_return Json{{"failure", error.what()}};
  }
}

// The host cancels a call the worker is running and sends a new request under the same id
// at once: the worker takes it (no "already in use"), and the host gets the new request's
// own answer, never the cancelled call's.
TEST(RealWorkerConnections, AnIdReusedAtOnceAfterACancelGetsItsOwnAnswerThroughTheLink) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    WorkerOptions options = fixture.options();
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    gateway::WorkerLinkOptions link_options;
    const fs::path socket = worker.options().socket_path;
    link_options.connector = [socket](const fs::path&) { return connect_to(socket); };
    gateway::WorkerLink link(fixture.repo(), link_options);
    const Json call = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                       {"params", {{"name", "status"}, {"arguments", {{"action", "check"}}}}}};
    const Json ping = {{"jsonrpc", "2.0"}, {"id", 7}, {"method", "ping"}};
    constexpr int ROUNDS = 25;
    int answered = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      test_support::HeldToolLane held(worker, options.tool_threads);
      auto cancelled = runtime::spawn(answer_through(&link, call), "cancelled-call");
      for (int i = 0; i < 2000 && worker.state().inflight.size() == 0; ++i) co_await runtime::sleep(runtime::Seconds(0.002));
      EXPECT_EQ(worker.state().inflight.size(), 1u) << "round " << round;
      cancelled.cancel();
      while (!cancelled.done()) {
        try {
          co_await cancelled.wait();
        } catch (...) {
        }
      }
      // The tool call still runs in the worker (its lane is held) when the same id comes again.
      const Json reused = co_await answer_through(&link, ping);
      const Json pong = {{"jsonrpc", "2.0"}, {"id", 7}, {"result", {{"pong", true}, {"repo_path", fixture.repo().string()}}}};
      EXPECT_EQ(reused, pong) << "round " << round;
      answered += reused == pong;
      co_await held.let_go();
    }
    EXPECT_EQ(answered, ROUNDS);
    // The link still serves the id for a tool call that runs to its end.
    const Json last = co_await answer_through(&link, call);
    EXPECT_EQ(last["id"], 7) << last;
    EXPECT_FALSE(last["result"].value("isError", false)) << last;
    EXPECT_EQ(link.stats()["pending"], 0);
    co_await link.aclose();
    co_await worker.stop();
  }));
}

// A raw Unix-socket client of the worker sends a request, leaves the answer unread and closes
// with SO_LINGER 0: the worker reads a connection reset, which is a client leaving.
TEST(RealWorkerConnections, AClientThatResetsItsConnectionIsLoggedAsLeavingAtInfo) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.", logging::LogLevel::info);
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const std::string path = worker.options().socket_path.string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    const std::string frame = transport::encode_frame(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    EXPECT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    // Wait until the answer lies unread in the client's buffer.
    int unread = 0;
    for (int i = 0; i < 1000 && unread == 0; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.005));
      char byte = 0;
      unread = static_cast<int>(::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT));
    }
    EXPECT_EQ(unread, 1);
    const linger abort_close{1, 0};
    EXPECT_EQ(::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_close, sizeof(abort_close)), 0);
    ::close(fd);
    bool left = false;
    for (int i = 0; i < 500 && !left; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.01));
      for (const auto& record : log.records()) {
        left = left || (record.message.find("left without a goodbye") != std::string::npos && record.level == logging::LogLevel::info);
      }
    }
    EXPECT_TRUE(left);
    co_await worker.stop();
  }));
  for (const auto& record : log.at_least(logging::LogLevel::warning)) ADD_FAILURE() << record.message;
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
