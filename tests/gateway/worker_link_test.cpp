// The gateway's link against a worker socket of the test's own, with the keepalive scaled
// down to tenths of a second: each scenario scripts what the worker does on one connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "gateway_support.h"
#include "support/captured_log.h"
#include "support/socket_dir.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/gateway/worker_link.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/transport/local_socket.h"

namespace vantel_zorvane::gateway {
namespace {

namespace fs = std::filesystem;
using transport::FramedProtocol;

using Protocol = std::shared_ptr<FramedProtocol>;
// What the worker does on its n-th connection (from 1).
using Script = std::function<asio::awaitable<void>(Protocol protocol, int connection)>;

// The next message that is no keepalive (pings answered), or none at the end of the stream.
asio::awaitable<std::optional<Json>> next_message(Protocol protocol, double timeout_s = 10.0) {
  // Each round waits up to timeout_s anew, so a link that keeps pinging can hold this longer than
  // timeout_s in total. Pings alone are filtered: a goodbye or a cancellation notice comes back as
  // a message, which the tests that record traffic rely on.
  for (;;) {
    auto message = co_await protocol->receive(timeout_s);
    if (message && transport::is_ping_message(*message)) {
      Json pong = transport::create_pong_message(transport::get_ping_id(*message), transport::get_ping_timestamp(*message));
      co_await protocol->write(pong);
      continue;
    }
    co_return message;
  }
}

// Echoing the params lets a test tell by content which request an answer belongs to. The request
// is held by reference, so the caller must keep it alive until the write ends, as awaiting this
// directly does.
asio::awaitable<void> answer(Protocol protocol, const Json& request) {
  Json response = transport::create_response(request["id"], Json{{"echo", request["params"]}});
  co_await protocol->write(response);
}

// A worker socket that runs `script` on each connection and counts the connector's calls.
class ScriptedWorker {
 public:
  // Needs a running loop on this thread, since EventLoop::current() is dereferenced. The socket
  // path comes from sockets_, which therefore has to stay declared before server_.
  explicit ScriptedWorker(Script script)
      : script_(std::move(script)), server_(*runtime::EventLoop::current(), sockets_.path() / "w.sock") {
    // Listening before the serving task is spawned lets a link connect as soon as the constructor
    // returns.
    server_.listen();
    // The lambda is no coroutine itself: it passes this on as a parameter of serve(), which the
    // coroutine frame then holds, so the frame does not depend on the lambda object.
    transport::LocalSocketServer::Handler handler = [this](transport::LocalSocket socket) {
      return serve(this, std::move(socket));
    };
    serving_ = runtime::spawn(server_.serve(handler), "worker");
  }
  static asio::awaitable<void> serve(ScriptedWorker* self, transport::LocalSocket socket) {
    auto protocol = std::make_shared<FramedProtocol>(std::move(socket));
    const int connection = ++self->accepted;
    // A script ends its connection by returning, as the close follows at once. Scripts that must
    // keep it open go on reading or sleep.
    co_await self->script_(protocol, connection);
    protocol->close();
  }
  // Static and with the path by value, so a link on another thread's loop can use it without
  // touching the ScriptedWorker. The count rises before the attempt and so includes failed ones.
  static asio::awaitable<Connection> connect(fs::path path, std::atomic<int>* connects) {
    ++*connects;
    auto socket = co_await transport::connect_local_socket(path, 5.0);
    co_return Connection::over(std::make_shared<FramedProtocol>(std::move(socket)), path.string());
  }
  WorkerLinkOptions options() {
    WorkerLinkOptions options;
    const fs::path path = server_.path();
    // Ignores the repository path it is given and dials this worker. It refers to this object, so
    // the worker must outlive the link; the tests declare the worker first.
    options.connector = [this, path](const fs::path&) { return connect(path, &connects); };
    options.keepalive_interval_s = 0.1;
    // Three and a half ping intervals: a worker that answers its pings stays below it, one that
    // goes silent is given up after about 0.4 s.
    options.keepalive_timeout_s = 0.35;
    options.connect_budget_s = 2.0;
    options.retry_base_delay_s = 0.05;
    options.retry_max_delay_s = 0.1;
    return options;
  }
  // Cancels and then waits until the task is really done. Whatever wait() throws is dropped,
  // because done() alone decides whether to go on waiting.
  asio::awaitable<void> stop() {
    serving_.cancel();
    while (!serving_.done()) {
      try {
        co_await serving_.wait();
      } catch (...) {
      }
    }
  }

  fs::path path() const { return server_.path(); }

  int accepted = 0;
  std::atomic<int> connects = 0;

 private:
  Script script_;
  test_support::SocketDir sockets_;
  transport::LocalSocketServer server_;
  runtime::Task<void> serving_;
};

Json call(const Json& id, const std::string& query = "q") {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"query", query}}}};
}

void run(std::function<asio::awaitable<void>()> body) {
  runtime::EventLoop loop;
  // A lambda coroutine reads its captures from the lambda object, which must therefore outlive it;
  // the body is moved into owned() instead of being called from a local here.
  runtime::run_until_complete(loop, runtime::owned(std::move(body)));
}

// What a request ended with: its response, or the kind and text of its failure.
struct Ending {
  // One of the two is filled: a response leaves failure empty, a caught failure leaves this unset.
  std::optional<Json> response;
  std::string failure;  // "<kind>: <message>"
};

// Turns the three link errors into text, so that calls can run side by side under gather() and
// still be compared one by one; any other exception passes through. The message is taken by value
// because the coroutine may start after the caller's temporary is gone.
asio::awaitable<Ending> ending_of(WorkerLink* link, Json message, double timeout_s) {
  Ending ending;
  try {
    ending.response = co_await link->request(message, timeout_s);
  } catch (const RequestTimeoutError& error) {
    ending.failure = std::string("timeout: ") + error.what();
  } catch (const LinkLostError& error) {
    ending.failure = std::string("lost: ") + error.what();
  } catch (const LinkUnavailableError& error) {
    ending.failure = std::string(error.permanent() ? "permanent: " : "unavailable: ") + error.what();
  }
  co_return ending;
}

TEST(WorkerLink, AnswersOutOfOrderEachReachTheirRequestOverOneConnection) {
  run([]() -> asio::awaitable<void> {
    ScriptedWorker worker([](Protocol protocol, int) -> asio::awaitable<void> {
      auto first = co_await next_message(protocol);
      auto second = co_await next_message(protocol);
      if (!first || !second) co_return;
      // Both requests are in hand before either is answered, and the later one is answered first,
      // so matching by order of arrival would swap the two.
      co_await answer(protocol, *second);
      co_await answer(protocol, *first);
      // Returning would close the connection; reading on keeps it up and answers pings until the
      // link closes it.
      while (co_await next_message(protocol)) {
      }
    });
    WorkerLink link("/repo/name", worker.options());
    // Building a link does not connect: the state is idle and the count 0 until the first request.
    EXPECT_EQ(link.stats(), (Json{{"state", "idle"}, {"connections", 0}, {"pending", 0}, {"pings_sent", 0},
                                  {"pongs_received", 0}, {"pings_received", 0}, {"pongs_sent", 0}, {"goodbyes_received", 0},
                                  {"avg_latency_ms", 0.0}, {"max_latency_ms", 0.0}, {"last_pong_time", 0.0},
                                  {"last_ping_id", ""}}));
    // 7 and "7" are different requests.
    std::vector<asio::awaitable<Ending>> calls;
    calls.push_back(ending_of(&link, call(7, "number"), 5.0));
    calls.push_back(ending_of(&link, call("7", "text"), 5.0));
    // The worker answers nothing until it has two requests, so these must be in flight together;
    // awaited one after the other, the first would time out.
    auto endings = co_await runtime::gather(std::move(calls));
    EXPECT_EQ(worker.connects, 1);
    EXPECT_EQ(link.connections_made(), 1);
    EXPECT_TRUE(endings[0].value->response) << endings[0].value->failure;
    EXPECT_TRUE(endings[1].value->response) << endings[1].value->failure;
    // The ASSERT macros leave with a plain return, which a coroutine may not contain, so the test
    // leaves by hand before it reads an empty optional.
    if (!endings[0].value->response || !endings[1].value->response) co_return;
    EXPECT_EQ(*endings[0].value->response, transport::create_response(7, Json{{"echo", {{"query", "number"}}}}));
    EXPECT_EQ(*endings[1].value->response, transport::create_response("7", Json{{"echo", {{"query", "text"}}}}));
    EXPECT_EQ(link.state(), LinkState::up);
    EXPECT_EQ(link.stats()["pending"], 0);
    co_await link.aclose();
    EXPECT_EQ(link.state(), LinkState::closed);
    const Ending after = co_await ending_of(&link, call(8), 1.0);
    EXPECT_EQ(after.failure, "unavailable: the link is closed");
    co_await worker.stop();
  });
}

// The worker sees only the link's own ids, one never used before for each request, whatever
// ids the host gives (the same one twice included); each answer comes back under the host's
// id, and an answer under an id the link did not send (the host's own, say) is dropped.
TEST(WorkerLink, EachRequestGoesUnderAnIdOfTheLinksOwnAndItsAnswerUnderTheHosts) {
  run([]() -> asio::awaitable<void> {
    std::vector<Json> ids;
    ScriptedWorker worker([&ids](Protocol protocol, int) -> asio::awaitable<void> {
      std::vector<Json> requests;
      for (int i = 0; i < 3; ++i) {
        auto message = co_await next_message(protocol);
        if (!message) co_return;
        ids.push_back((*message)["id"]);
        requests.push_back(*message);
      }
      // A stale answer under the host's id first, then the real ones, last first.
      Json stale = transport::create_response(5, Json{{"echo", "stale"}});
      // The link's own ids here are 1 to 3, so 5 matches none of them; a link that looked answers
      // up by the host's id would hand this text to one of the calls.
      co_await protocol->write(stale);
      for (auto request = requests.rbegin(); request != requests.rend(); ++request) co_await answer(protocol, *request);
      while (co_await next_message(protocol)) {
      }
    });
    WorkerLink link("/repo/name", worker.options());
    std::vector<asio::awaitable<Ending>> calls;
    calls.push_back(ending_of(&link, call(5, "first"), 5.0));
    calls.push_back(ending_of(&link, call(5, "second"), 5.0));
    calls.push_back(ending_of(&link, call("5", "third"), 5.0));
    auto endings = co_await runtime::gather(std::move(calls));
    // Two calls share the id 5 and the third uses the text "5", yet the worker sees 1, 2 and 3 in
    // the order the calls were queued.
    EXPECT_EQ(ids, (std::vector<Json>{1, 2, 3}));
    const std::vector<Json> expected = {transport::create_response(5, Json{{"echo", {{"query", "first"}}}}),
                                        transport::create_response(5, Json{{"echo", {{"query", "second"}}}}),
                                        transport::create_response("5", Json{{"echo", {{"query", "third"}}}})};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_TRUE(endings[i].value->response) << endings[i].value->failure;
      if (endings[i].value->response) EXPECT_EQ(*endings[i].value->response, expected[i]);
    }
    EXPECT_EQ(link.stats()["pending"], 0);
    co_await link.aclose();
    co_await worker.stop();
  });
}

TEST(WorkerLink, ALossFailsEveryWaitingRequestWithItsReason) {
  struct Case {
    std::string name;
    Script script;
    std::string failure;
  };
  // Each worker takes both requests, then ends the connection its own way.
  const auto after_two = [](std::function<asio::awaitable<void>(Protocol)> then) -> Script {
    // The continuation is captured by value, because after_two() returns before the script runs.
    // When it returns in its turn, serve() closes the connection, which is all the close case
    // needs.
    return [then](Protocol protocol, int) -> asio::awaitable<void> {
      auto first = co_await next_message(protocol);
      auto second = co_await next_message(protocol);
      if (first && second) co_await then(protocol);
    };
  };
  const std::vector<Case> cases = {
      {"close", after_two([](Protocol) -> asio::awaitable<void> { co_return; }), "lost: the worker closed the connection"},
      {"goodbye", after_two([](Protocol protocol) -> asio::awaitable<void> {
         co_await protocol->write(transport::create_goodbye_message("shutdown"));
         // The connection stays open after the goodbye, so the loss has to come from the message
         // and not from a close.
         co_await runtime::sleep(runtime::Seconds(5));
       }),
       "lost: the worker said goodbye (shutdown)"},
      {"bad frame", after_two([](Protocol protocol) -> asio::awaitable<void> {
         // A header announcing more than any message may hold.
         const std::string header("\xff\xff\xff\x7f", 4);
         ::ssize_t written = ::write(protocol->socket().native_handle(), header.data(), header.size());
         // Written to the bare descriptor, since the protocol object's write() takes a whole
         // message and not raw bytes.
         EXPECT_EQ(written, 4);
         co_await runtime::sleep(runtime::Seconds(5));
       }),
       "lost: protocol error: "},
      // Silence: the worker reads on but answers no ping; 0.35 s of it is a loss.
      {"silence", after_two([](Protocol protocol) -> asio::awaitable<void> {
         // receive() is called directly because next_message() would answer the pings and so keep
         // the link up.
         while (co_await protocol->receive(5.0)) {
         }
       }),
       "lost: no traffic from the worker for 0s"},
  };
  for (const auto& c : cases) {
    run([&c]() -> asio::awaitable<void> {
      test_support::CapturedLog log("vantel_zorvane.gateway.worker_link", logging::LogLevel::info);
      ScriptedWorker worker(c.script);
      WorkerLink link("/repo/name", worker.options());
      std::vector<asio::awaitable<Ending>> calls;
      calls.push_back(ending_of(&link, call(1), 5.0));
      calls.push_back(ending_of(&link, call(2), 5.0));
      auto endings = co_await runtime::gather(std::move(calls));
      for (auto& ending : endings) {
        EXPECT_FALSE(ending.value->response) << c.name;
        // A prefix is compared, as the protocol error case leaves open what follows the colon.
        EXPECT_TRUE(ending.value->failure.starts_with(c.failure)) << c.name << ": " << ending.value->failure;
      }
      if (c.name == "silence") {
        // The silence is rounded to whole seconds: 0.4 s reads "0s".
        EXPECT_EQ(endings[0].value->failure, "lost: no traffic from the worker for 0s") << c.name;
      }
      EXPECT_EQ(link.state(), LinkState::down) << c.name;
      EXPECT_EQ(link.connections_made(), 1) << c.name;
      // One loss is logged, however many tasks noticed it.
      int losses = 0;
      for (const auto& record : log.records()) losses += record.message.starts_with("Lost the worker connection for /repo/name");
      EXPECT_EQ(losses, 1) << c.name;
      co_await link.aclose();
      co_await worker.stop();
    });
  }
}

TEST(WorkerLink, AnswersTheWorkersPingsAndRefusesItsRequests) {
  run([]() -> asio::awaitable<void> {
    std::vector<Json> replies;
    ScriptedWorker worker([&replies](Protocol protocol, int) -> asio::awaitable<void> {
      auto request = co_await next_message(protocol);
      if (!request) co_return;
      std::vector<Json> sent;
      // Pings with and without an id, two requests, a notification and a stray response arrive
      // while the test's own request still waits. A null id still makes a request, because the key
      // is present; the notification has no id key at all.
      sent.push_back(Json{{"type", "ping"}, {"id", "p1"}, {"timestamp", 12.5}});
      sent.push_back(Json{{"type", "ping"}, {"id", ""}, {"timestamp", 13}});
      sent.push_back(Json{{"jsonrpc", "2.0"}, {"id", "w1"}, {"method", "roots/list"}});
      sent.push_back(Json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "sampling/create"}});
      sent.push_back(Json{{"jsonrpc", "2.0"}, {"method", "notifications/status"}, {"params", {{"state", "ready"}}}});
      // A response nobody waits for is dropped.
      sent.push_back(transport::create_response(99, Json::object()));
      for (const Json& message : sent) co_await protocol->write(message);
      // Two pongs and two refusals are due; the notification and the stray response get no reply.
      for (int i = 0; i < 4; ++i) {
        auto reply = co_await protocol->receive(5.0);
        if (!reply) co_return;
        replies.push_back(*reply);
      }
      // Answered last, so the response also shows that the throwing watcher did not end the
      // connection.
      co_await answer(protocol, *request);
      while (co_await next_message(protocol)) {
      }
    });
    WorkerLink link("/repo/name", worker.options());
    std::vector<Json> notifications;
    link.on_notification = [&notifications](const Json& message) {
      notifications.push_back(message);
      throw std::runtime_error("a watcher that fails ends nothing");
    };
    const Ending ending = co_await ending_of(&link, call(1), 5.0);
    EXPECT_TRUE(ending.response) << ending.failure;
    EXPECT_EQ(replies.size(), 4u);
    if (replies.size() != 4u) co_return;
    EXPECT_EQ(replies[0], (Json{{"type", "pong"}, {"id", "p1"}, {"timestamp", 12.5}}));
    // An empty ping id comes back as "unknown", and the timestamp is returned as sent.
    EXPECT_EQ(replies[1], (Json{{"type", "pong"}, {"id", "unknown"}, {"timestamp", 13}}));
    EXPECT_EQ(replies[2], transport::create_error_response(Json("w1"), transport::METHOD_NOT_FOUND, "Unsupported: roots/list"));
    EXPECT_EQ(replies[3], transport::create_error_response(Json(nullptr), transport::METHOD_NOT_FOUND, "Unsupported: sampling/create"));
    EXPECT_EQ(notifications.size(), 1u);
    if (!notifications.empty()) EXPECT_EQ(notifications[0]["params"]["state"], "ready");
    EXPECT_EQ(link.stats()["pings_received"], 2);
    EXPECT_EQ(link.stats()["pongs_sent"], 2);
    co_await link.aclose();
    co_await worker.stop();
  });
}

TEST(WorkerLink, ATimeOutSendsExactlyOneCancellationNotice) {
  run([]() -> asio::awaitable<void> {
    std::vector<Json> seen;
    ScriptedWorker worker([&seen](Protocol protocol, int) -> asio::awaitable<void> {
      while (auto message = co_await next_message(protocol)) seen.push_back(*message);
    });
    WorkerLink link("/repo/name", worker.options());
    // 0.4 s is longer than the 0.35 s of allowed silence, so the link has to live on pongs until
    // the request times out. The text rounds 0.4 to 0s.
    const Ending ending = co_await ending_of(&link, call("slow"), 0.4);
    EXPECT_EQ(ending.failure, "timeout: no answer within 0s");
    // Time for a second notice, were one sent; the keepalive keeps the connection up.
    co_await runtime::sleep(runtime::Seconds(0.5));
    EXPECT_EQ(link.state(), LinkState::up);
    // A time-out of zero fails before anything is sent: the three messages counted below include
    // neither this request nor a notice for it.
    const Ending zero = co_await ending_of(&link, call("none"), 0);
    EXPECT_EQ(zero.failure, "timeout: no answer within 0s");
    co_await link.aclose();
    co_await worker.stop();
    // The request under the link's own id, its one notice naming that id, and the goodbye of
    // the close.
    EXPECT_EQ(seen.size(), 3u);
    if (seen.size() != 3u) co_return;
    // The worker must see the host's request unchanged but for the id, where the link's first id,
    // 1, replaces "slow"; the notice names the same 1, the only id the worker knows.
    Json sent = call("slow");
    sent["id"] = 1;
    EXPECT_EQ(seen[0], sent);
    EXPECT_EQ(seen[2], transport::create_goodbye_message("shutdown"));
    EXPECT_EQ(seen[1], (Json{{"jsonrpc", "2.0"},
                             {"method", "notifications/cancelled"},
                             {"params", {{"requestId", 1}, {"reason", "timed out"}}}}));
  });
}

TEST(WorkerLink, ClosingSaysGoodbyeAndFailsWhatWaits) {
  run([]() -> asio::awaitable<void> {
    std::vector<Json> seen;
    ScriptedWorker worker([&seen](Protocol protocol, int) -> asio::awaitable<void> {
      while (auto message = co_await next_message(protocol)) seen.push_back(*message);
    });
    WorkerLink link("/repo/name", worker.options());
    auto waiting = runtime::spawn(ending_of(&link, call(1), 5.0), "waiting");
    while (seen.empty()) co_await runtime::sleep(runtime::Seconds(0.01));
    co_await link.aclose();
    const Ending ending = co_await waiting.wait();
    EXPECT_EQ(ending.failure, "lost: the gateway is shutting down");
    co_await link.aclose();  // a second close does nothing
    // aclose() may return before the worker has read the goodbye, so up to 100 pauses of 10 ms are
    // allowed for it to arrive.
    for (int i = 0; i < 100 && seen.size() < 2; ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    EXPECT_EQ(seen.size(), 2u);
    if (seen.size() == 2u) EXPECT_EQ(seen[1], transport::create_goodbye_message("shutdown"));
    co_await worker.stop();
  });
}

TEST(WorkerLink, ConnectingRetriesWithinItsBudgetAndStopsAtAPermanentFailure) {
  struct Case {
    std::string name;
    std::function<Connection(int attempt)> connector;  // throws what the attempt fails with
    std::string failure;
    int calls;
  };
  // A permanent failure ends after one call. The other two are retried, and an unexpected
  // exception is reported as unavailable with its type in front of its text.
  const std::vector<Case> cases = {
      {"permanent", [](int) -> Connection { throw LinkUnavailableError("not a repository", true); }, "permanent: not a repository", 1},
      // Within 0.3 s: a pause of 0.1 s after the first call, then no more than the next pause
      // of 0.2 s is left.
      {"unavailable", [](int) -> Connection { throw LinkUnavailableError("the daemon could not be started"); },
       "unavailable: the daemon could not be started", 2},
      {"unexpected", [](int) -> Connection { throw std::logic_error("broken"); }, "unavailable: logic_error: broken", 2},
  };
  for (const auto& c : cases) {
    run([&c]() -> asio::awaitable<void> {
      int calls = 0;
      WorkerLinkOptions options;
      options.connect_budget_s = 0.3;
      options.retry_base_delay_s = 0.1;
      options.retry_max_delay_s = 1.0;
      options.connector = [&](const fs::path&) -> asio::awaitable<Connection> {
        ++calls;
        co_return c.connector(calls);
      };
      WorkerLink link("/repo/name", options);
      const Ending ending = co_await ending_of(&link, call(1), 5.0);
      EXPECT_EQ(ending.failure, c.failure) << c.name;
      EXPECT_EQ(calls, c.calls) << c.name;
      // No connection was ever made, so the link falls back to idle and not to down.
      EXPECT_EQ(link.state(), LinkState::idle) << c.name;
      co_await link.aclose();
    });
  }
}

TEST(WorkerLink, AConnectorThatNeverAnswersTimesOutNamingTheBudget) {
  run([]() -> asio::awaitable<void> {
    WorkerLinkOptions options;
    options.connect_budget_s = 0.3;
    // Never set, so the connector ends only when the link gives it up; declared before the link,
    // it outlives the wait on it.
    runtime::Event never;
    options.connector = [&never](const fs::path&) -> asio::awaitable<Connection> {
      co_await never.wait();
      co_return Connection();
    };
    WorkerLink link("/repo/name", options);
    // Every connector call gets at least a second.
    const Ending ending = co_await ending_of(&link, call(1), 5.0);
    EXPECT_EQ(ending.failure, "unavailable: no worker connection within 0s (attempt 1)");
    co_await link.aclose();
  });
}

// The co_return that is never reached makes this a coroutine, so the exception comes out when the
// write is awaited and not when write() is called.
asio::awaitable<void> refuse_ping() {
  throw std::logic_error("the ping cannot be written");
  co_return;
}

// A connection whose pings cannot be written.
asio::awaitable<Connection> with_failing_pings(Connector connect, fs::path root) {
  Connection connection = co_await connect(root);
  // Kept aside before the member is replaced: the new function passes messages on to this copy,
  // whereas going through connection.write would call itself.
  auto write = connection.write;
  connection.write = [write](const Json& message) {
    // Other messages still go through, so the request reaches the worker and is waiting when the
    // first ping fails.
    if (transport::is_ping_message(message)) return refuse_ping();
    return write(message);
  };
  co_return connection;
}

// The keepalive task failing in a way no loss rule names must not leave the connection
// without loss detection: the failure is logged and the loss declared.
TEST(WorkerLink, AKeepaliveThatFailsDeclaresTheLoss) {
  run([]() -> asio::awaitable<void> {
    test_support::CapturedLog log("vantel_zorvane.gateway.worker_link", logging::LogLevel::info);
    ScriptedWorker worker([](Protocol protocol, int) -> asio::awaitable<void> {
      while (co_await protocol->receive(5.0)) {
      }
    });
    WorkerLinkOptions options = worker.options();
    options.keepalive_timeout_s = 30.0;  // silence alone would not end it within the test
    auto connect = options.connector;
    options.connector = [connect](const fs::path& root) { return with_failing_pings(connect, root); };
    WorkerLink link("/repo/name", options);
    // The 30 s limit and the silent worker leave the failed ping as the sole cause that can end
    // this before the 5 s time-out.
    const Ending ending = co_await ending_of(&link, call(1), 5.0);
    EXPECT_EQ(ending.failure, "lost: the keepalive failed: logic_error: the ping cannot be written");
    bool logged = false;
    for (const auto& record : log.records()) logged |= record.message == "The keepalive of the worker connection failed";
    EXPECT_TRUE(logged);
    co_await link.aclose();
    co_await worker.stop();
  });
}

// A scripted worker served by a loop of its own on a thread, for a gateway whose loop runs
// on another.
class WorkerThread {
 public:
  // Returns once the worker listens: the promise is filled after the ScriptedWorker is built, and
  // the wait for its path is what orders the two threads.
  explicit WorkerThread(Script script) {
    std::promise<fs::path> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, script, &ready] {
      // The worker is built inside the coroutine because its constructor takes the current loop,
      // which must be the one of this thread.
      runtime::run_until_complete(loop_, runtime::owned([this, script, &ready]() -> asio::awaitable<void> {
        ScriptedWorker worker(script);
        ready.set_value(worker.path());
        co_await stopped_.wait();
        co_await worker.stop();
      }));
    });
    path_ = started.get();
  }
  ~WorkerThread() {
    // The coroutine waits for the event on the loop's own thread, so it is set there by a posted
    // call. The join must follow, as destroying a joinable std::thread ends the process and the
    // loop must outlive its run.
    loop_.post_threadsafe([this] { stopped_.set(); });
    thread_.join();
  }
  // Links whose connector reaches this worker.
  LinkFactory links() const {
    // The factory holds a copy of the path and nothing of this object, but the worker must still
    // be alive for a connect to succeed.
    const fs::path path = path_;
    return [path](const fs::path& repository) {
      WorkerLinkOptions options;
      auto connects = std::make_shared<std::atomic<int>>(0);
      options.connector = [path, connects](const fs::path&) { return ScriptedWorker::connect(path, connects.get()); };
      return std::make_unique<WorkerLink>(repository, options);
    };
  }

 private:
  runtime::EventLoop loop_;
  runtime::Event stopped_;
  fs::path path_;
  std::thread thread_;
};

// After `retire_connection` no request goes out on that connection: the next one waits for
// the answers still awaited on it (none, or a slow one) and comes on a new connection.
TEST(WorkerLink, ARetiredConnectionTakesNoNewRequest) {
  for (const bool slow_call_waits : {false, true}) {
    SCOPED_TRACE(slow_call_waits ? "a slow call awaited" : "nothing awaited");
    run([slow_call_waits]() -> asio::awaitable<void> {
      std::vector<std::vector<std::string>> received;  // the queries of each connection
      ScriptedWorker worker([&received](Protocol protocol, int connection) -> asio::awaitable<void> {
        // Grows the list to the connection's number and never shrinks it: for connection 2 a list
        // of one becomes two, and index 1 is written.
        received.resize(std::max<std::size_t>(received.size(), connection));
        std::optional<Json> slow;
        while (auto message = co_await next_message(protocol)) {
          const std::string query = (*message)["params"].value("query", "");
          received[connection - 1].push_back(query);
          if (query == "slow") {
            slow = message;
            continue;
          }
          co_await answer(protocol, *message);
          if (slow) {
            // The slow call is answered a moment after the others.
            co_await runtime::sleep(runtime::Seconds(0.2));
            // exchange() empties the held call, so a later message does not answer it a second
            // time.
            co_await answer(protocol, *std::exchange(slow, std::nullopt));
          }
        }
      });
      WorkerLink link("/repo/name", worker.options());
      std::optional<runtime::Task<Ending>> slow;
      if (slow_call_waits) {
        slow = runtime::spawn(ending_of(&link, call(1, "slow"), 5.0), "slow call");
        // Gives the slow call time to go out first, so the worker meets it before the restart
        // call.
        co_await runtime::sleep(runtime::Seconds(0.05));
      }
      const Ending restart = co_await ending_of(&link, call(2, "restart"), 5.0);
      EXPECT_TRUE(restart.response) << restart.failure;
      // In the second round the slow call is still unanswered here; retiring must let its answer
      // arrive on the old connection before the next call opens a new one.
      link.retire_connection("the worker restarts");
      const Ending after = co_await ending_of(&link, call(3, "after"), 5.0);
      EXPECT_TRUE(after.response) << after.failure;
      if (slow) {
        const Ending slow_ending = co_await slow->wait();
        EXPECT_TRUE(slow_ending.response) << slow_ending.failure;
      }
      const std::vector<std::string> first = slow_call_waits ? std::vector<std::string>{"slow", "restart"}
                                                             : std::vector<std::string>{"restart"};
      EXPECT_EQ(received, (std::vector<std::vector<std::string>>{first, {"after"}}));
      EXPECT_EQ(link.connections_made(), 2);
      co_await link.aclose();
      co_await worker.stop();
    });
  }
}

// A call lost after it was sent is repeated once when it only reads, never when it writes.
TEST(WorkerLink, TheGatewayRepeatsALostReadingCallOnceAndNeverAWritingOne) {
  // The script runs on the worker's thread while the test reads the list on its own.
  std::mutex mutex;
  std::vector<std::string> calls;  // the tool of every tools/call the worker received
  std::set<std::string> lost;      // the calls (their params) whose connection was dropped once
  // Refers to the three locals above, which must outlive the worker; the worker is declared after
  // them and so joined first.
  Script script = [&](Protocol protocol, int) -> asio::awaitable<void> {
    for (;;) {
      auto message = co_await next_message(protocol);
      if (!message) co_return;
      if (message->value("method", "") != "tools/call") continue;
      const Json& params = (*message)["params"];
      bool lose = false;
      {
        // The block ends the lock before the next co_await, so it is not held while the coroutine
        // is suspended.
        std::lock_guard hold(mutex);
        calls.push_back(params["name"]);
        // The argument value "lose" asks for a drop, and insert() reports true only for params not
        // seen before: the first search is dropped, its repeat has equal params and is answered.
        for (const auto& [key, value] : params["arguments"].items()) lose = lose || value == "lose";
        // A repeat goes under a new id of the link's own: the call is known by its params.
        lose = lose && lost.insert(params.dump()).second;
      }
      if (lose) co_return;  // the connection closes with the call unanswered
      Json result = {{"content", Json::array({Json{{"type", "text"}, {"text", "answered"}}})}};
      Json response = transport::create_response((*message)["id"], result);
      co_await protocol->write(response);
    }
  };
  WorkerThread worker(script);
  test_support::TempDir temp;
  test_support::git_init_plain(temp.path() / "repo");
  GatewayOptions options;
  options.repo_root = temp.path() / "repo";
  {
    testing::GatewaySession session(options, worker.links());
    const Json read = session.call(1, "search", {{"action", "symbols"}, {"query", "lose"}});
    EXPECT_EQ(testing::result_text(read), "answered") << read;
    // The same loss as for search, but a writing call may already have taken effect, so it is not
    // sent again and the host gets an error result.
    const Json written = session.call(2, "remember", {{"content", "lose"}});
    EXPECT_EQ(written["result"]["isError"], true) << written;
    EXPECT_NE(testing::result_text(written).find("was lost while running `remember` (the worker closed the connection)"),
              std::string::npos)
        << written;
    EXPECT_EQ(session.finish(), 0);
  }
  std::lock_guard hold(mutex);
  // Search appears twice, for the lost attempt and its repeat, and remember once.
  EXPECT_EQ(calls, (std::vector<std::string>{"search", "search", "remember"}));
}

}  // namespace
}  // namespace vantel_zorvane::gateway
