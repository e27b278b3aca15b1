// The connection scenarios of the worker's socket against the real repository worker: its
// tool calls held on a full tool lane, duplicate ids, a cancellation, an idle client and the
// keepalive both ways.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <vector>

#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker::testing {
namespace {

using namespace test_support::names;

TEST(RealWorkerConnections, ADuplicateIdIsRefusedAndACancelledCallIsNeverAnswered) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    WorkerOptions options = fixture.options();
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    // The lane is held with as many threads as the worker was given for tools, so the status calls
    // below stay in flight until let_go(). Pings are still handled meanwhile.
    test_support::HeldToolLane held(worker, options.tool_threads);
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json check{{"action", "check"}};
    co_await client->request("a1", "status", check);
    co_await client->request(5, "status", check);
    // The id alone decides: this is another method under "a1", and it is refused because the
    // status call with that id is still open.
    co_await client->request("a1", "ping");
    const Json refusal = co_await client->response("a1");
    EXPECT_EQ(refusal["error"]["code"], transport::INVALID_REQUEST);
    EXPECT_EQ(refusal["error"]["message"], "Request id 'a1' is already in use");
    while (worker.state().inflight.size() < 2) co_await runtime::sleep(runtime::Seconds(0.005));
    // Sent only after the loop above has seen both calls in flight. The id is the number 5, as in
    // the request, not a string.
    const Json cancel_five = {{"requestId", 5}};
    co_await client->notify("notifications/cancelled", cancel_five);
    while (worker.state().inflight.size() > 1) co_await runtime::sleep(runtime::Seconds(0.005));
    // The loop above saw the cancelled call leave the in-flight set while the lane was still held,
    // so a cancellation does not wait for a tool thread.
    co_await held.let_go();
    // This is the second message under "a1": the refusal came first, and it must not have ended
    // the original call.
    const Json answered = co_await client->response("a1");
    EXPECT_EQ(answered["result"]["status"], "ready") << answered.dump();
    // The ping works as a fence: by the time its answer is read, the freed lane has had its chance
    // to answer call 5, and the client must hold nothing under that id.
    co_await client->request(99, "ping");
    co_await client->response(99);
    EXPECT_FALSE(client->responses.contains(Json(5)));
    co_await worker.stop();
  }));
}

TEST(RealWorkerConnections, AnIdleClientGetsItsGoodbyeButARunningCallKeepsItOpen) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    WorkerOptions options = fixture.options();
    options.connection.keepalive_timeout_s = 0.2;
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    test_support::HeldToolLane held(worker, options.tool_threads);
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json check{{"action", "check"}};
    co_await client->request(1, "status", check);
    // Four times the 0.2 s timeout passes with the call still open. If a running call counted as
    // idle time, the goodbye would arrive before the answer.
    co_await runtime::sleep(runtime::Seconds(0.8));
    co_await held.let_go();
    const Json answer = co_await client->response(1);
    EXPECT_TRUE(answer.contains("result"));
    // Once the call is answered nothing keeps the connection open, so the same timeout now ends
    // it.
    const std::string goodbye = co_await client->goodbye_reason();
    EXPECT_EQ(goodbye, "idle timeout");
    co_await worker.stop();
  }));
}

TEST(RealWorkerConnections, PingsGoBothWaysWhileACallRuns) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.client_connections", logging::LogLevel::debug);
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    WorkerOptions options = fixture.options();
    // At one ping every 50 ms, the three pings awaited below arrive quickly.
    options.connection.keepalive_interval_s = 0.05;
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    test_support::HeldToolLane held(worker, options.tool_threads);
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json check{{"action", "check"}};
    co_await client->request(1, "status", check);
    const Json ping = {{"type", "ping"}, {"id", "p1"}, {"timestamp", 1.5}};
    co_await client->send(ping);
    auto pong = co_await client->next();
    EXPECT_TRUE(pong && transport::is_pong_message(*pong));
    // The worker's pings are counted in client->pings. A read that times out after 50 ms just goes
    // round again, and another message is kept in others so that it is not lost.
    while (client->pings < 3) {
      try {
        auto other = co_await client->next(0.05);
        if (other) client->others.push_back(*other);
      } catch (const transport::ReadTimeoutError&) {
      }
    }
    co_await held.let_go();
    const Json answer = co_await client->response(1);
    EXPECT_TRUE(answer.contains("result"));
    const Json goodbye = transport::create_goodbye_message("done here");
    co_await client->send(goodbye);
    // The worker answers the client's goodbye with a reason of its own, "shutdown", and does not
    // echo "done here".
    const std::string last = co_await client->goodbye_reason();
    EXPECT_EQ(last, "shutdown");
    co_await worker.stop();
  }));
  bool latency = false;
  // Looked for after the run, because the latency is only told in the log; one message with it is
  // enough.
  for (const auto& message : log.messages()) latency = latency || message.find("latency=") != std::string::npos;
  EXPECT_TRUE(latency);
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
