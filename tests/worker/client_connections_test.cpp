/*
 * Exercises the worker's client connections end to end: a test builds a TestWorker in a temporary
 * directory, connects TestClients to its socket and talks JSON messages with it inside one
 * coroutine. The test steers the worker through fields of its host, such as hold_wiki and release,
 * which park a request in its handler and let it go, and settings, which shorten the timers. Proof
 * comes from three places: the answers the client reads, the counters on the host, and the
 * captured log, which is mostly checked once the coroutine has ended. Messages that must be absent
 * are proved by a later round trip on the same connection. A last test checks two plain helper
 * functions without a worker.
 */
#include "vantel_zorvane/worker/client_connections.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker {
namespace {

using namespace test_support::names;
using transport::Json;

// The name the captured log is opened with. If it stopped matching the logger of the connection
// code, the expectations that a text was logged would fail, but those that it was not logged would
// pass without proving anything.
constexpr const char* WORKER_LOGGER = "vantel_zorvane.worker.client_connections";

// Matches a part of a message, not the whole, and without a level it accepts a record of any
// level. The negative checks lean on this: leaving the level out makes them stricter.
bool logged(const CapturedLog& log, const std::string& part, std::optional<logging::LogLevel> level = std::nullopt) {
  for (const auto& record : log.records()) {
    if (record.message.find(part) != std::string::npos && (!level || record.level == *level)) return true;
  }
  return false;
}

// Counts records, not occurrences: the comparison adds 0 or 1, so a message holding the text twice
// still counts once.
std::size_t count_logged(const CapturedLog& log, const std::string& part) {
  std::size_t count = 0;
  for (const auto& record : log.records()) count += record.message.find(part) != std::string::npos;
  return count;
}

// Waits (on the loop) until the worker holds no client at all.
asio::awaitable<bool> all_clients_gone(TestWorker& worker) {
  // Up to 500 rounds of 0.01 s, so about 5 s before it gives up with false. The sleep hands the
  // loop back to the worker's own coroutines; without it they could not run and the state would
  // not change.
  for (int i = 0; i < 500; ++i) {
    // Both sides must be empty: the census of the connections equals a default one, and the host
    // lists no protocol. Checking just one could miss an entry left behind in the other.
    if (worker.connections.census() == ClientConnections::Census{} && worker.host.clients().protocols.empty()) co_return true;
    co_await runtime::sleep(runtime::Seconds(0.01));
  }
  co_return false;
}

// With 300 requests held open, ids 0 to 255 are kept and ids 256 to 299, 44 in all, are refused.
TEST(ClientConnections, ThreeHundredRequestsAtOnceKeepTwoHundredFiftySixAndRefuseTheRest) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    worker.host.hold_wiki = true;
    auto client = co_await TestClient::connect(worker.socket());
    // Sending does not wait for the answer; otherwise the first held request would block this loop
    // for good.
    for (int id = 0; id < 300; ++id) co_await client->request(id, "resources/list");
    // The refusals come while the first 256 still hold.
    for (int id = 256; id < 300; ++id) {
      const Json refusal = co_await client->response(id);
      EXPECT_EQ(refusal["error"]["code"], transport::SERVER_BUSY);
      EXPECT_EQ(refusal["error"]["message"], "Too many requests are waiting");
    }
    // Being kept is not the same as running: of the 256 requests still unanswered, the number
    // inside the handler is checked against a limit of its own.
    EXPECT_EQ(worker.host.running_wiki, MAX_CLIENT_CONCURRENCY);
    // The 44 refusals have been taken out by now, so an empty map means that no held request was
    // answered early.
    EXPECT_TRUE(client->responses.empty());
    worker.host.release.set();
    for (int id = 0; id < 256; ++id) {
      const Json answer = co_await client->response(id);
      EXPECT_EQ(answer["result"]["resources"][0]["uri"], "zorvane://report") << answer.dump();
    }
    // Exactly 256 calls, so the refused requests did not reach the handler at all.
    EXPECT_EQ(worker.host.wiki_calls, 256);
    co_await worker.stop();
  }));
  EXPECT_TRUE(logged(log, "already has 256 requests waiting; refusing resources/list", logging::LogLevel::warning));
}

// Two messages come back under one id here, first the refusal and later the result, so the order
// of the reads matters.
TEST(ClientConnections, ADuplicateIdIsRefusedQuotingItAndTheFirstRunsOn) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    worker.host.hold_wiki = true;
    auto client = co_await TestClient::connect(worker.socket());
    co_await client->request("a1", "resources/list");
    co_await client->request(7, "resources/list");
    co_await client->request("a1", "ping");
    co_await client->request(7, "ping");
    // The first request is still held, so the first answer under this id can only be the refusal
    // of the second.
    const Json text_refusal = co_await client->response("a1");
    EXPECT_EQ(text_refusal["error"]["code"], transport::INVALID_REQUEST);
    EXPECT_EQ(text_refusal["error"]["message"], "Request id 'a1' is already in use");
    const Json number_refusal = co_await client->response(7);
    // A text id is quoted and a number stands bare, so the message tells 7 from '7'.
    EXPECT_EQ(number_refusal["error"]["message"], "Request id 7 is already in use");
    worker.host.release.set();
    // A second read of the same id now yields the result of the original request, which the
    // refusal left untouched.
    const auto first_text = co_await client->response("a1");
    EXPECT_TRUE(first_text.contains("result"));
    const auto first_number = co_await client->response(7);
    EXPECT_TRUE(first_number.contains("result"));
    // Once a request has ended its id may be used again.
    co_await client->request("a1", "ping");
    const Json again = co_await client->response("a1");
    EXPECT_EQ(again["result"]["pong"], true);
    co_await worker.stop();
  }));
}

// Ids are compared with their JSON type: the number 5 and the text "5" are two requests, and both
// can be open at once.
TEST(ClientConnections, ACancelOfRequestFiveLeavesTheTextIdFiveRunning) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    worker.host.hold_wiki = true;
    auto client = co_await TestClient::connect(worker.socket());
    co_await client->request(5, "resources/list");
    co_await client->request("5", "resources/list");
    while (worker.host.in_wiki < 2) co_await runtime::sleep(runtime::Seconds(0.005));
    // Braced lists are named first: g++ 12 cannot keep one inside an await expression.
    const Json cancel_five = {{"requestId", 5}};
    // Sent only after both requests are inside the handler, so the cancel hits a running request
    // and not one still on its way.
    co_await client->notify("notifications/cancelled", cancel_five);
    // Malformed notices change nothing.
    const std::vector<Json> malformed = {Json{{"requestId", 5.5}}, Json::array({5}), Json{{"requestId", 404}}};
    // 5.5 must not be cut down to 5, the array has no requestId, and 404 names no open request.
    // The single "cancelled request 5" counted at the end shows that none of them cancelled
    // anything under that id again.
    for (const auto& params : malformed) co_await client->notify("notifications/cancelled", params);
    while (worker.host.in_wiki > 1) co_await runtime::sleep(runtime::Seconds(0.005));
    // Released only once the handler count has dropped to one, so request 5 ended through its
    // cancel and not by finishing normally.
    worker.host.release.set();
    const Json text_five = co_await client->response("5");
    EXPECT_TRUE(text_five.contains("result"));
    // The ping is a barrier: an answer to request 5 sent before the ping's would have been read
    // and kept in responses by the time 99 arrives.
    co_await client->request(99, "ping");
    co_await client->response(99);
    EXPECT_FALSE(client->responses.contains(Json(5)));  // a cancelled request is never answered
    co_await worker.stop();
  }));
  EXPECT_EQ(count_logged(log, "cancelled request 5"), 1u);
}

// Silence alone does not close a connection; it must also have no request running.
TEST(ClientConnections, AnIdleClientGetsItsGoodbyeButARunningRequestKeepsItOpen) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    worker.host.settings.keepalive_timeout_s = 0.2;
    worker.host.hold_wiki = true;
    auto client = co_await TestClient::connect(worker.socket());
    co_await client->request(1, "resources/list");
    co_await runtime::sleep(runtime::Seconds(0.8));  // four time-outs' worth of silence
    // Read during the run, while the request is still held. After the release the same text is
    // expected, so this check cannot move to the end.
    EXPECT_FALSE(logged(log, "was silent"));
    worker.host.release.set();
    const auto held_answer = co_await client->response(1);
    EXPECT_TRUE(held_answer.contains("result"));
    const std::string goodbye = co_await client->goodbye_reason();
    EXPECT_EQ(goodbye, "idle timeout");
    // An empty result, not a timeout, means that the stream was closed after the goodbye.
    const auto after_goodbye = co_await client->next(5.0);
    EXPECT_FALSE(after_goodbye.has_value());
    const auto gone = co_await all_clients_gone(worker);
    EXPECT_TRUE(gone);
    co_await worker.stop();
  }));
  // The timeout of 0.2 s appears as 0 s because the message gives whole seconds.
  EXPECT_TRUE(logged(log, "was silent for 0 s and waits for nothing: closing", logging::LogLevel::info));
}

// The same timeout as for an idle client, but a message already begun makes the silence an error
// instead of an ordinary idle close.
TEST(ClientConnections, AHalfSentFrameEndsWithErrorAfterTheKeepaliveTimeout) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::debug);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    worker.host.settings.keepalive_timeout_s = 0.2;
    auto client = co_await TestClient::connect(worker.socket());
    // The frame is built whole, yet just its first 6 bytes go out, written to the raw socket past
    // the protocol, so the worker waits for a rest that does not come.
    const std::string frame = transport::encode_frame(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "ping"}});
    ::send(client->protocol.socket().native_handle(), frame.data(), 6, MSG_NOSIGNAL);
    const std::string goodbye = co_await client->goodbye_reason();
    EXPECT_EQ(goodbye, "error");
    const auto gone = co_await all_clients_gone(worker);
    EXPECT_TRUE(gone);
    // The client's entry in the tool calls is forgotten once, on the error path too.
    EXPECT_EQ(worker.host.test_tool_calls().forgotten.size(), 1u);
    co_await worker.stop();
  }));
  EXPECT_TRUE(logged(log, "error: no whole message arrived within 0.2 s (waiting for the rest of a message)", logging::LogLevel::error));
  EXPECT_FALSE(logged(log, "was silent"));
}

// A separate process is needed because a killed one cannot run any closing code: the kernel closes
// its socket and no goodbye is sent.
TEST(ClientConnections, AClientKilledInTheMiddleOfAFrameLeftAndLeavesNothingBehind) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::debug);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    test_support::ChildProcess child("half-frame", worker.socket().string());
    EXPECT_EQ(child.report(), "1");
    while (worker.connections.census().requests == 0) co_await runtime::sleep(runtime::Seconds(0.005));
    co_await runtime::sleep(runtime::Seconds(0.05));  // the worker has read the half frame by now
    child.kill_hard();
    // The census had counted a request before the kill, so reaching an empty one shows that the
    // request went along with the connection.
    const auto gone = co_await all_clients_gone(worker);
    EXPECT_TRUE(gone);
    co_await worker.stop();
  }));
  // A vanished client is logged as information, not as an error, even when the stream ends inside
  // a message.
  EXPECT_TRUE(logged(log, "left without a goodbye: the stream ended inside a message", logging::LogLevel::info));
  EXPECT_FALSE(logged(log, "error:", logging::LogLevel::error));
}

// The connections are opened up to the cap first, and the server must count them all before the
// extra one comes; a connect can return before the server has accepted it, and then the wrong
// client could be refused.
TEST(ClientConnections, TheConnectionPastTheCapGetsItsGoodbyeWithTheReasonAndIsClosed) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    // Holding the clients here keeps their connections open until the coroutine ends, which keeps
    // the server at its cap.
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t i = 0; i < transport::MAX_OPEN_CONNECTIONS; ++i) {
      clients.push_back(co_await TestClient::connect(worker.socket()));
    }
    while (worker.server.open_connections() < transport::MAX_OPEN_CONNECTIONS) co_await runtime::sleep(runtime::Seconds(0.005));
    auto extra = co_await TestClient::connect(worker.socket());
    const std::string goodbye = co_await extra->goodbye_reason();
    // The text spells out 256, so a change of MAX_OPEN_CONNECTIONS must be made here as well.
    EXPECT_EQ(goodbye, "too many connections: this server holds 256 open connections at most");
    const auto after_refusal = co_await extra->next(5.0);
    EXPECT_FALSE(after_refusal.has_value());
    // The ones admitted are served as before.
    co_await clients.back()->request(1, "ping");
    EXPECT_EQ((co_await clients.back()->response(1))["result"]["pong"], true);
    co_await worker.stop();
  }));
}

TEST(ClientConnections, AHandlerThatThrowsAnswersInternalServerErrorWithTheTextOnlyInTheLog) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    worker.host.fail_status = true;
    auto client = co_await TestClient::connect(worker.socket());
    co_await client->request(1, "worker.status");
    const Json answer = co_await client->response(1);
    EXPECT_EQ(answer["error"]["code"], transport::INTERNAL_ERROR);
    EXPECT_EQ(answer["error"]["message"], "Internal server error");
    // The exception text contains this word, so finding it anywhere in the answer would mean that
    // internal detail reached the client.
    EXPECT_EQ(answer.dump().find("secret"), std::string::npos);
    co_await worker.stop();
  }));
  // Searched by hand because logged() can compare neither the whole message nor whether the
  // exception was attached to the record.
  bool traced = false;
  for (const auto& record : log.records()) {
    traced = traced || (record.level == logging::LogLevel::error &&
                        record.message == "Handler error for worker.status: secret detail of the pass scheduler" &&
                        record.exception.has_value());
  }
  EXPECT_TRUE(traced);
}

TEST(ClientConnections, ARequestThatFailsBeforeItsHandlerRunsIsStillAnswered) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    auto client = co_await TestClient::connect(worker.socket());
    // A method that is no text, a handler lookup that fails, a slow mark that cannot be set.
    const Json numeric_method = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", 42}};
    co_await client->send(numeric_method);
    co_await client->request(2, "explode-lookup");
    const Json explode = {{"action", "explode"}};
    co_await client->request(3, "lookup", explode);
    // Each of the three must get an answer under its own id, though no handler ran; a client would
    // otherwise wait for it without end.
    for (int id = 1; id <= 3; ++id) {
      const Json answer = co_await client->response(id);
      EXPECT_EQ(answer["error"]["code"], transport::INTERNAL_ERROR) << answer.dump();
      EXPECT_EQ(answer["error"]["message"], "Internal server error");
    }
    // The same failure of a notification sends nothing, and the connection goes on.
    const Json numeric_notification = {{"jsonrpc", "2.0"}, {"method", 42}};
    // Without an id there is nothing to answer. The ping that follows shows that the connection
    // survived and, with responses empty after it, that nothing was sent.
    co_await client->send(numeric_notification);
    co_await client->request(4, "ping");
    const auto ping_answer = co_await client->response(4);
    EXPECT_EQ(ping_answer["result"]["pong"], true);
    EXPECT_TRUE(client->responses.empty());
    co_await worker.stop();
  }));
  // Three requests and one notification make four: the failed notification is silent to the client
  // but still logged.
  EXPECT_EQ(count_logged(log, "could not be run"), 4u);
  EXPECT_TRUE(logged(log, "Request 2 could not be run: the registry cannot be read", logging::LogLevel::error));
}

TEST(ClientConnections, ARequestHeldPastTheSlowThresholdIsLoggedOnceWithItsContext) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    worker.host.settings.request_check_s = 0.02;
    worker.host.settings.slow_request_warn_s = 0.1;
    worker.host.hold_wiki = true;
    // The test runs the watch loop itself, after setting the short times: a check each 0.02 s and
    // a warning from 0.1 s on.
    auto watch = runtime::spawn(worker.connections.request_watch_loop(), "watch");
    auto client = co_await TestClient::connect(worker.socket());
    co_await client->request(3, "resources/list");
    // Half a second allows for about 25 checks, some 20 of them past the threshold, yet one
    // warning is expected.
    co_await runtime::sleep(runtime::Seconds(0.5));  // many checks past the threshold
    worker.host.release.set();
    co_await client->response(3);
    // The loop is cancelled and then awaited before the worker stops, so it no longer uses the
    // connections. CancelledError is the expected end of that wait and is swallowed.
    watch.cancel();
    try {
      co_await watch.wait();
    } catch (const runtime::CancelledError&) {
    }
    co_await worker.stop();
  }));
  std::vector<logging::LogRecord> warnings;
  for (const auto& record : log.records()) {
    // rfind with position 0 tests for a prefix, so the thread traces that follow the line break
    // may hold anything.
    if (record.message.rfind("Request still running after 0 s; its threads are at:\n", 0) == 0) warnings.push_back(record);
  }
  // ASSERT and not EXPECT, since the lines below index the first warning.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].context.find("tool=resources/list"), std::string::npos) << warnings[0].context;
  EXPECT_NE(warnings[0].context.find("req=3"), std::string::npos) << warnings[0].context;
  EXPECT_NE(warnings[0].context.find("client="), std::string::npos) << warnings[0].context;
  EXPECT_NE(warnings[0].context.find("repo="), std::string::npos) << warnings[0].context;
  // The request named no action, so the context leaves the field out instead of showing it empty.
  EXPECT_EQ(warnings[0].context.find("action="), std::string::npos) << warnings[0].context;
}

TEST(ClientConnections, PingsGoBothWaysAndEveryControlMessageIsDealtWithOnTheSpot) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::debug);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    // At this interval the worker sends pings of its own during the test, beside those of the
    // client.
    worker.host.settings.keepalive_interval_s = 0.05;
    worker.host.hold_wiki = true;
    auto client = co_await TestClient::connect(worker.socket());
    // A request that holds does not delay any control message.
    co_await client->request(1, "resources/list");
    // A ping without an id still gets its pong, with "unknown" in place of the id and the
    // timestamp 12.5 returned as it came.
    const Json ping_without_id = {{"type", "ping"}, {"timestamp", 12.5}};
    co_await client->send(ping_without_id);
    auto pong = co_await client->next();
    EXPECT_TRUE(pong && transport::is_pong_message(*pong));
    // A plain check guards the reads because ASSERT macros use a bare return, which a coroutine
    // does not allow.
    if (pong) {
      EXPECT_EQ(transport::get_ping_id(*pong), "unknown");
      EXPECT_EQ(transport::get_ping_timestamp(*pong), Json(12.5));
    }
    // A response is taken by the protocol and never answered.
    const Json stray_response = {{"jsonrpc", "2.0"}, {"id", 77}, {"result", nullptr}};
    co_await client->send(stray_response);
    const Json unknown_pong = transport::create_pong_message("never-sent", nullptr);
    co_await client->send(unknown_pong);
    // The worker's own pings, answered by the client, give latencies.
    while (client->pings < 3) {
      // Reading is what lets the client see and answer the worker's pings. A read that times out
      // after 0.05 s is normal here, and a message that does come back is kept in others.
      try {
        auto other = co_await client->next(0.05);
        if (other) client->others.push_back(*other);
      } catch (const transport::ReadTimeoutError&) {
      }
    }
    // A barrier again: the stray response and the unknown pong were sent before this request, so
    // an answer to 77 should have shown up by now.
    co_await client->request(2, "ping");
    co_await client->response(2);
    EXPECT_FALSE(client->responses.contains(Json(77)));
    worker.host.release.set();
    co_await client->response(1);
    const Json goodbye = transport::create_goodbye_message("done here");
    co_await client->send(goodbye);
    // The client's goodbye is met with one from the worker, whose reason is its own and not an
    // echo of "done here".
    const std::string last = co_await client->goodbye_reason();
    EXPECT_EQ(last, "shutdown");
    const auto gone = co_await all_clients_gone(worker);
    EXPECT_TRUE(gone);
    co_await worker.stop();
  }));
  EXPECT_TRUE(logged(log, "Responded to keepalive ping (id=unknown)", logging::LogLevel::debug));
  EXPECT_TRUE(logged(log, "(id=never-sent, no latency data)", logging::LogLevel::debug));
  EXPECT_TRUE(logged(log, "latency=", logging::LogLevel::debug));
  EXPECT_TRUE(logged(log, "sent goodbye: done here", logging::LogLevel::info));
  EXPECT_TRUE(logged(log, "final metrics", logging::LogLevel::debug));
  EXPECT_FALSE(logged(log, "Method not found"));
}

TEST(ClientConnections, PongsBeyondTheRateLimitAreNotSentButThePingsAreCounted) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::debug);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    auto client = co_await TestClient::connect(worker.socket());
    // Five more than the limit, so exactly five pongs must be held back.
    const int flood = transport::DEFAULT_PING_RATE_LIMIT + 5;
    for (int i = 0; i < flood; ++i) {
      const Json ping = transport::create_ping_message();
      co_await client->send(ping);
    }
    // Its answer follows the pongs, which waiting for it collects in others. Requests still get
    // through when pongs are limited, as the two are separate kinds of ping.
    co_await client->request(1, "ping");
    co_await client->response(1);
    EXPECT_EQ(client->others.size(), static_cast<std::size_t>(transport::DEFAULT_PING_RATE_LIMIT));
    co_await worker.stop();
  }));
  EXPECT_EQ(count_logged(log, "Rate limiting pong response"), 5u);
}

// Cleanup that throws must not cost the client its goodbye nor leave the connection in the census.
TEST(ClientConnections, StoppingTheServerCancelsRequestsAndSaysGoodbyeEvenWhenForgettingFails) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::debug);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    worker.host.hold_wiki = true;
    worker.host.test_tool_calls().fail_forget = true;
    auto client = co_await TestClient::connect(worker.socket());
    co_await client->request(1, "resources/list");
    while (worker.host.in_wiki == 0) co_await runtime::sleep(runtime::Seconds(0.005));
    co_await worker.stop();
    // Read after the stop has finished: the goodbye was already written and waits in the socket.
    const std::string goodbye = co_await client->goodbye_reason();
    EXPECT_EQ(goodbye, "shutdown");
    const auto after_goodbye = co_await client->next();
    EXPECT_FALSE(after_goodbye.has_value());
    // release is never set in this test, so the handler can only have been left through
    // cancellation.
    EXPECT_EQ(worker.host.in_wiki, 0);
    EXPECT_TRUE(client->responses.empty());
    const auto gone = co_await all_clients_gone(worker);
    EXPECT_TRUE(gone);
  }));
  EXPECT_TRUE(logged(log, "Dedup-cache cleanup failed for client", logging::LogLevel::warning));
  EXPECT_TRUE(logged(log, "disconnected from worker", logging::LogLevel::debug));
}

// One refusal takes two shapes: a call through tools/call gets a normal result marked isError,
// while a direct call by tool name gets a JSON-RPC error.
TEST(ClientConnections, ATurnedAwayToolIsAnErrorResultForMcpAndServerBusyForTheCommandLine) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    auto client = co_await TestClient::connect(worker.socket());
    const Json mcp_call = {{"name", "lookup"}, {"arguments", {{"turn_away", true}}}};
    co_await client->request(1, "tools/call", mcp_call);
    const Json cli_call = {{"turn_away", true}};
    co_await client->request(2, "lookup", cli_call);
    const Json mcp = co_await client->response(1);
    EXPECT_EQ(mcp["result"]["isError"], true);
    // The notice is JSON packed as text inside the content, so it is parsed before comparing; key
    // order and spacing then do not matter.
    const Json notice = Json::parse(mcp["result"]["content"][0]["text"].get<std::string>());
    EXPECT_EQ(notice, Json({{"error", runtime::LaneBusyError(16).what()}, {"hint", runtime::LaneBusyError::HINT}}));
    const Json cli = co_await client->response(2);
    EXPECT_EQ(cli["error"]["code"], transport::SERVER_BUSY);
    EXPECT_EQ(cli["error"]["message"], std::string(runtime::LaneBusyError(16).what()) + ". " + runtime::LaneBusyError::HINT);
    // The same tool served normally answers in each shape.
    const Json found_call = {{"name", "lookup"}, {"arguments", {{"q", 1}}}};
    co_await client->request(3, "tools/call", found_call);
    const auto mcp_found = co_await client->response(3);
    EXPECT_EQ(mcp_found["result"]["found"], true);
    // Looks at the last recorded shape, so the calls are made one after the other, each answered
    // before the next is sent.
    EXPECT_EQ(worker.host.test_tool_calls().shapes.back(), MCP_SHAPE);
    co_await client->request(4, "lookup");
    const auto cli_found = co_await client->response(4);
    EXPECT_EQ(cli_found["result"]["found"], true);
    EXPECT_EQ(worker.host.test_tool_calls().shapes.back(), CLI_SHAPE);
    co_await worker.stop();
  }));
  // Neither call passed an action, yet the log names find.
  EXPECT_EQ(count_logged(log, "Turned away lookup (action=find) for client"), 2u);
  EXPECT_TRUE(logged(log, "Response: lookup ok in", logging::LogLevel::info));
}

TEST(ClientConnections, UnknownMethodsAnswerMethodNotFoundUnlessTheyAreNotifications) {
  TempDir dir;
  CapturedLog log(WORKER_LOGGER, logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    auto client = co_await TestClient::connect(worker.socket());
    // Sent before the request of the same name, so an answer to it would have been read by the end
    // and left in responses.
    co_await client->notify("no/such");
    co_await client->request(1, "no/such");
    co_await client->request(2, "internal.secret");
    const Json missing = co_await client->response(1);
    EXPECT_EQ(missing["error"]["code"], transport::METHOD_NOT_FOUND);
    EXPECT_EQ(missing["error"]["message"], "Method not found: no/such");
    co_await client->response(2);
    EXPECT_TRUE(client->responses.empty());
    co_await worker.stop();
  }));
  // Two messages name this method but one record is expected: the notification does not log it.
  EXPECT_EQ(count_logged(log, "Method not found: no/such"), 1u);
  EXPECT_FALSE(logged(log, "Request: internal.secret"));
}

TEST(ClientConnectionsHelpers, TellALostClientAndAnOutcome) {
  EXPECT_TRUE(client_went_away(std::system_error(ECONNRESET, std::generic_category())));
  EXPECT_TRUE(client_went_away(std::system_error(EPIPE, std::generic_category())));
  EXPECT_TRUE(client_went_away(transport::IncompleteReadError("cut")));
  // A timeout is not taken as a departure, unlike a reset, a broken pipe or a stream cut short.
  EXPECT_FALSE(client_went_away(std::system_error(ETIMEDOUT, std::generic_category())));
  EXPECT_FALSE(client_went_away(std::runtime_error("other")));
  EXPECT_EQ(outcome(Json{{"isError", true}}), "error");
  EXPECT_EQ(outcome(Json{{"isError", false}}), "ok");
  // The presence of the error key decides, even when its value is null, whereas isError counts by
  // its value.
  EXPECT_EQ(outcome(Json{{"error", nullptr}}), "error");
  // Values that are not objects have no keys to look at and count as ok, null included.
  EXPECT_EQ(outcome(Json::array({1})), "ok");
  EXPECT_EQ(outcome(Json("text")), "ok");
  EXPECT_EQ(outcome(Json()), "ok");
}

}  // namespace
}  // namespace vantel_zorvane::worker
