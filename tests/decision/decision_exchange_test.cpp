// The exchange with the decisions endpoint (a real local HTTP server) and the refusal
// window, on a fake clock whose waits move it.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "support/http_server.h"
#include "vantel_zorvane/decision/decision_attempts.h"
#include "vantel_zorvane/decision/decision_exchange.h"

namespace vantel_zorvane::decision {
namespace {

using test_support::CapturedLog;
using test_support::TestHttpServer;

constexpr const char* EXCHANGE_LOGGER = "vantel_zorvane.decision.decision_exchange";
// The server expects this key, and the tests search for it in logs and request dumps, so it has to
// be a text that could not turn up there by chance.
const std::string EXCHANGE_KEY = "sk-test-5f3a9c1e77";

// Time here moves only when a test or a replaced wait writes `now`, so every window and deadline
// can be worked out exactly. A first 60 s window opened at 5000 ends at 5060.
struct ExchangeClock {
  double now = 5000.0;
  std::vector<double> waits;
  // The returned function holds `this`, so the clock object has to stay in place and outlive the
  // window and the policy that were given it.
  http::Clock clock() {
    return [this] { return now; };
  }
};

// Records above warning level are collected as well, so an unexpected error record also breaks the
// tests that compare the whole list.
std::vector<std::string> exchange_warnings(const CapturedLog& log) {
  std::vector<std::string> out;
  for (const auto& record : log.at_least(logging::LogLevel::warning)) out.push_back(record.message);
  return out;
}

// The text of the error for a call that was itself refused. It says "the request", where the text
// for a call held back by an earlier refusal says "a request"; the tests tell the two apart by
// that.
std::string exchange_refused(const std::string& reason, const std::string& seconds) {
  return "the decision endpoint refused the request (" + reason + "); it is not asked again for " + seconds + " s";
}
std::string exchange_waiting(const std::string& reason, const std::string& seconds) {
  return "the decision endpoint refused a request (" + reason + "); it is not asked again for " + seconds + " s";
}
std::string exchange_warning(const std::string& reason, const std::string& seconds) {
  return "The decision endpoint refused a request (" + reason + "): it is not asked again for " + seconds +
         " s; cached answers are still used";
}

TEST(RefusalWindow, DoublesWhileRefusalsGoOnAndWarnsOncePerWindow) {
  CapturedLog log(EXCHANGE_LOGGER);
  ExchangeClock time;
  RefusalWindow window(time.clock(), 60.0, 600.0);
  EXPECT_NO_THROW(window.check());
  std::vector<std::string> expected_warnings;
  // Each window is twice the one before, cut at the 600 s maximum: after 480 comes 960, cut to
  // 600, and the second 600 shows that it stays there.
  for (const char* seconds : {"60", "120", "240", "480", "600", "600"}) {
    SCOPED_TRACE(seconds);
    // `refused` returns the error and does not throw it, so the caller decides when to throw.
    const DecisionUnavailable error = window.refused("blocked");
    EXPECT_EQ(std::string(error.what()), exchange_refused("blocked", seconds));
    // One entry is added per turn although `refused` runs twice in it, so a warning from the
    // second call would make the lists differ at the end.
    expected_warnings.push_back(exchange_warning("blocked", seconds));
    // Refused again while open: the same window, its own reason, no warning.
    EXPECT_EQ(std::string(window.refused("again").what()), exchange_refused("again", seconds));
    // The reason given by the second refusal goes into its own error only. The open window keeps
    // the reason that opened it, and `check` reports that one.
    EXPECT_EQ(window.current().reason, "blocked");
    try {
      window.check();
      ADD_FAILURE() << "no refusal";
    } catch (const DecisionUnavailable& waiting) {
      EXPECT_EQ(std::string(waiting.what()), exchange_waiting("blocked", seconds));
    }
    // Exactly at `until` the window has lapsed: the next refusal opens the next one.
    time.now = window.current().until;
    // A window is open only while the time is before `until`. Its lapse lets calls through but
    // does not reset the doubling, since the next turn expects the longer window.
    EXPECT_NO_THROW(window.check());
    EXPECT_EQ(window.open_now(), std::nullopt);
  }
  EXPECT_EQ(exchange_warnings(log), expected_warnings);
}

TEST(RefusalWindow, APaidReplyClosesItAndTheNextStartsAgain) {
  ExchangeClock time;
  RefusalWindow window(time.clock(), 60.0, 600.0);
  (void)window.refused("first");
  time.now = window.current().until;
  (void)window.refused("second");
  // The first window lapsed without being closed, so the second refusal doubles 60 to 120.
  EXPECT_EQ(window.current().window_s, 120.0);
  // A reply whose call was admitted before the window opened closes it at once.
  window.close();
  // Closing wipes the stored refusal altogether, and with it the memory of the last length. The
  // third refusal therefore gets 60 s again and not 240.
  EXPECT_EQ(window.current(), Refusal{});
  EXPECT_NO_THROW(window.check());
  EXPECT_EQ(std::string(window.refused("third").what()), exchange_refused("third", "60"));
}

TEST(RefusalWindow, WritesSecondsWithNoDecimalsHalfToEven) {
  struct Case {
    double pause_s;
    double pause_max_s;
    double later_s;  // how far the clock moves after the refusal
    std::string window;
    std::string remaining;
  };
  // Seconds are rounded to whole numbers with ties going to the even one: 2.5 is written "2", 3.5
  // is written "4" and 0.5 is written "0".
  const std::vector<Case> cases = {
      {60.0, 600.0, 0.4, "60", "60"},  // 59.6 left
      {2.5, 600.0, 0.0, "2", "2"},     {3.5, 600.0, 0.0, "4", "4"},
      {60.0, 30.0, 0.0, "30", "30"},   // the longest window below the first: every window is it
      {60.0, 600.0, 59.5, "60", "0"},  // 0.5 left is still open, written "0"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " " + c.remaining);
    CapturedLog log(EXCHANGE_LOGGER);
    ExchangeClock time;
    RefusalWindow window(time.clock(), c.pause_s, c.pause_max_s);
    // The refusal and the warning give the full length of the window, while `check` further down
    // gives what is left of it. With the clock moved by 0.4 s that is 5060 - 5000.4 = 59.6,
    // written "60".
    EXPECT_EQ(std::string(window.refused("r").what()), exchange_refused("r", c.window));
    EXPECT_EQ(exchange_warnings(log), std::vector<std::string>{exchange_warning("r", c.window)});
    time.now += c.later_s;
    try {
      // An open window has to be judged by the unrounded time. In the last row the clock stands at
      // 5059.5 and the window ends at 5060, so the call is still held back although the text says
      // 0 s.
      window.check();
      ADD_FAILURE() << "no refusal";
    } catch (const DecisionUnavailable& waiting) {
      EXPECT_EQ(std::string(waiting.what()), exchange_waiting("r", c.remaining));
    }
  }
  ExchangeClock time;
  // With a maximum of 30 below the first length of 60, the first window is already cut to 30, and
  // the refusal after its lapse gets 30 again in place of a doubled length.
  RefusalWindow capped(time.clock(), 60.0, 30.0);
  (void)capped.refused("r");
  time.now = capped.current().until;
  EXPECT_EQ(std::string(capped.refused("r").what()), exchange_refused("r", "30"));
}

TEST(RefusalWindow, OfCallsRefusedAtOnceTheFirstOpensTheWindowAndTheOthersNameIt) {
  CapturedLog log(EXCHANGE_LOGGER);
  // All the threads read this clock. It is not moved while they run, so the window that one of
  // them opens cannot lapse before the others have been refused.
  std::atomic<double> now{100.0};
  RefusalWindow window([&now] { return now.load(); }, 60.0, 600.0);
  (void)window.refused("first");
  now = 160.0;  // lapsed: the next window is 120 s
  // The vector has its full size before any thread starts, so each thread writes its own element
  // without a lock and nothing is reallocated under the references.
  std::vector<std::string> messages(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // The index is captured by value because the loop variable changes while the thread runs.
    threads.emplace_back([&window, &messages, i] {
      try {
        // Whether this passes or throws depends on whether another thread has already opened the
        // window, so both outcomes are accepted. The exception has to be caught here, since one
        // that leaves a thread's function ends the program.
        window.check();
      } catch (const DecisionUnavailable&) {
      }
      messages[i] = window.refused("busy").what();
    });
  }
  // The messages may be read only after the joins, which order every thread's write before the
  // checks below.
  for (auto& thread : threads) thread.join();
  // If two threads could each open a window, one of them would report 240 s. The same 120 in all
  // sixteen texts shows that deciding and opening happen as one step.
  for (const auto& message : messages) EXPECT_EQ(message, exchange_refused("busy", "120"));
  EXPECT_EQ(exchange_warnings(log),
            (std::vector<std::string>{exchange_warning("first", "60"), exchange_warning("busy", "120")}));
  // The window opened at 160 and lasts 120 s, so it ends at 280. The fields are the end, the
  // length and the reason.
  EXPECT_EQ(window.current(), (Refusal{280.0, 120.0, "busy"}));
}

// One client's exchange over a server on 127.0.0.1: the policy, the window and the clock.
struct Exchange {
  // The clock has to be declared before the window, whose initializer calls `time.clock()`;
  // members are built in the order they are declared. The clock and the wait function also keep
  // pointers into this object, so a copy would go on using the original's clock.
  ExchangeClock time;
  http::RetryPolicy policy;
  RefusalWindow window{time.clock(), 60.0, 600.0};
  ExchangeEndpoint endpoint;

  explicit Exchange(const TestHttpServer& server, int max_retries = 2) {
    // Tells the server which key and which body members to accept. A request with another key is
    // answered 400, as a later test shows.
    server.expect({{"authorization", "Bearer " + EXCHANGE_KEY}, {"members", {"model", "state", "questions"}}});
    // The wait is replaced by one that notes its length and moves the fake clock, so retries take
    // no real time while deadlines and the window still see it pass. Two retries allow three
    // attempts in all.
    policy = exchange_policy(max_retries, 10.0, time.clock(), [this](double seconds, const http::StopPredicate&) {
      time.waits.push_back(seconds);
      time.now += seconds;
    });
    // The last value is the price per million input tokens: 1000 tokens cost 1000 / 1000000 * 0.5
    // = 0.0005.
    endpoint = ExchangeEndpoint{server.url("/v1/decisions"), "judge-small", EXCHANGE_KEY, 0.5};
  }
  // Attempts are new for each call, but the window belongs to the exchange, so a refusal met by
  // one `post` holds back the next one on the same object.
  DecisionResult post(std::optional<double> deadline = std::nullopt, const RunBudget* budget = nullptr) {
    Attempts attempts;
    return post_with_retry(endpoint, policy, window, "state text", {{"q", {{"type", "boolean"}}}}, deadline, budget,
                           attempts.transport());
  }
};

TEST(DecisionExchange, PostsTheBodyAndTheKeyOnlyInItsHeader) {
  CapturedLog log;
  TestHttpServer server;
  // The 429 comes first to show that this status is retried and is not taken as a refusal. The
  // call then ends with the second reply.
  server.plan(http::Json::array({{{"status", 429}},
                                 {{"status", 200},
                                  {"body",
                                   {{"answers", {{"q", {{"value", true}, {"probability", 0.9}}}}},
                                    {"model", "judge-small-2026"},
                                    {"usage", {{"input_tokens", 1000}, {"output_tokens", 3}}}}}}}));
  Exchange exchange(server);
  const DecisionResult result = exchange.post();
  EXPECT_EQ(result.answers, Json({{"q", {{"value", true}, {"probability", 0.9}}}}));
  EXPECT_EQ(result.model, "judge-small-2026");
  EXPECT_EQ(result.input_tokens, 1000);
  EXPECT_DOUBLE_EQ(result.cost, 0.0005);
  EXPECT_FALSE(result.cached);
  EXPECT_EQ(result.key, "");
  // One wait of 1 s lies between the two attempts. The 429 is the only failure, so a second entry
  // would mean a wait after the successful reply.
  EXPECT_EQ(exchange.time.waits, std::vector<double>{1.0});
  const http::Json requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request["headers"]["Authorization"], "Bearer " + EXCHANGE_KEY);
    std::vector<std::string> members;
    for (const auto& [name, value] : request["body"].items()) members.push_back(name);
    // The order of the members is compared too, not just their presence.
    EXPECT_EQ(members, (std::vector<std::string>{"model", "state", "questions"}));
    EXPECT_EQ(request["body"]["model"], "judge-small");
    EXPECT_EQ(request["body"]["state"], "state text");
    std::string without_header = request.dump();
    // Cuts the one expected occurrence out of the dumped request; 7 is the length of "Bearer "
    // with its space. If the key is found after that, it was also sent somewhere else, such as in
    // the body.
    without_header.erase(without_header.find("Bearer " + EXCHANGE_KEY), 7 + EXCHANGE_KEY.size());
    EXPECT_EQ(without_header.find(EXCHANGE_KEY), std::string::npos);
  }
  for (const auto& message : log.messages()) EXPECT_EQ(message.find(EXCHANGE_KEY), std::string::npos) << message;
}

TEST(DecisionExchange, EveryFailureBecomesItsDecisionError) {
  const std::string page = "<!DOCTYPE html><title>Blocked</title>";
  struct Case {
    const char* name;
    http::Json replies;
    // The `kind` names the handler that caught the error. "error" means that none of the more
    // specific types was thrown, because DecisionError is caught last.
    std::string kind;
    std::string message;
    bool window_opens;
  };
  const std::vector<Case> cases = {
      {"401", http::Json::array({{{"status", 401}}}), "unavailable",
       exchange_refused("decision call answered HTTP 401", "60"), true},
      {"an HTML page", http::Json::array({{{"status", 200}, {"raw", page}}}), "unavailable",
       exchange_refused("decision call answered with an HTML page in place of JSON (HTTP 200)", "60"), true},
      {"500 until spent", http::Json::array({{{"status", 500}}, {{"status", 500}}, {{"status", 500}}}), "error",
       "decision call failed after 3 attempt(s): HTTP 500", false},
      {"another status", http::Json::array({{{"status", 404}}}), "error", "decision decision call answered HTTP 404", false},
      {"not a JSON object", http::Json::array({{{"status", 200}, {"body", http::Json::array()}}}), "error",
       "decision response is not a JSON object", false},
      {"the endpoint's words hold the key",
       http::Json::array({{{"status", 200}, {"body", {{"error", {{"message", "key " + EXCHANGE_KEY + " is unknown"}}}}}}}),
       "error", "decision API error: key  is unknown", false},
  };
  CapturedLog log;
  TestHttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.plan(c.replies);
    // Each row gets a new exchange and so a closed window. With a shared one, the 401 of the first
    // row would hold back the calls of the rows after it.
    Exchange exchange(server);
    // Stays empty when the call returns normally, which matches no row and so fails the check.
    std::string kind;
    std::string message;
    try {
      exchange.post();
    } catch (const DecisionUnavailable& error) {
      kind = "unavailable";
      message = error.what();
    } catch (const DecisionTimeout& error) {
      kind = "timeout";
      message = error.what();
    } catch (const DecisionStopped& error) {
      kind = "stopped";
      message = error.what();
    } catch (const DecisionError& error) {
      kind = "error";
      message = error.what();
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(message, c.message);
    // Only the 401 and the HTML page open the window. A spent run of 500s, a 404 or an unreadable
    // reply fails its own call and leaves later calls free to ask.
    EXPECT_EQ(exchange.window.open_now().has_value(), c.window_opens);
  }
  for (const auto& message : log.messages()) EXPECT_EQ(message.find(EXCHANGE_KEY), std::string::npos) << message;
}

TEST(DecisionExchange, DeadlinesAndStopsNameTheLastAttempt) {
  struct Case {
    const char* name;
    http::Json replies;
    double deadline_in_s;  // 0: a budget's call
    bool stop_at_once;
    std::string kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"deadline after a failed attempt", http::Json::array({{{"status", 503}}, {{"status", 503}}}), 1.5, false, "timeout",
       "the decision call ran out of its deadline (last attempt: HTTP 503)"},
      {"deadline passed before any attempt", http::Json::array(), -1.0, false, "timeout",
       "the decision call ran out of its deadline (decision call reached its deadline before attempt 1)"},
      {"stop before any attempt", http::Json::array(), 0.0, true, "stopped", "the pass was asked to stop"},
      {"stop in the wait after a failed attempt", http::Json::array({{{"status", 502}}}), 0.0, false, "stopped",
       "the pass was asked to stop; the last attempt failed: HTTP 502"},
  };
  TestHttpServer server;
  // The server keeps the requests of all rows, so the count is carried along. Comparing it after
  // each row shows that every planned reply was used and nothing more was sent; rows with no
  // replies must send nothing.
  std::size_t served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.plan(c.replies);
    Exchange exchange(server);
    bool stop = c.stop_at_once;
    // The budget reads `stop` through a reference, so a wait function can change the answer in the
    // middle of a call.
    RunBudget budget(10, 100000, [&stop] { return stop; });
    // For the stop rows the wait raises the flag and leaves the clock alone. In the 502 row the
    // stop is thus noticed after the first attempt and before a second request goes out.
    exchange.policy.wait = [&stop](double, const http::StopPredicate&) { stop = true; };
    std::string kind;
    std::string message;
    try {
      if (c.deadline_in_s != 0.0) {
        // Deadline rows need a wait that moves the clock. With 1.5 s allowed the deadline is
        // 5001.5: both 503 replies are fetched before it and no third attempt is made.
        exchange.policy.wait = [&exchange](double seconds, const http::StopPredicate&) { exchange.time.now += seconds; };
        // An offset of -1 gives a deadline of 4999, already past on a clock at 5000, so the call
        // ends before its first request.
        exchange.post(exchange.time.now + c.deadline_in_s);
      } else {
        exchange.post(std::nullopt, &budget);
      }
    } catch (const DecisionTimeout& error) {
      kind = "timeout";
      message = error.what();
    } catch (const DecisionStopped& error) {
      kind = "stopped";
      message = error.what();
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(message, c.message);
    // Running out of time or being stopped says nothing about the endpoint, so neither may open
    // the window.
    EXPECT_EQ(exchange.window.open_now(), std::nullopt);
    served += c.replies.size();
    EXPECT_EQ(server.requests().size(), served);
  }
}

TEST(DecisionExchange, TheEndpointAnswers400ToAnotherKey) {
  TestHttpServer server;
  server.plan(http::Json::array({{{"status", 200}, {"body", {{"answers", http::Json::object()}}}}}));
  Exchange exchange(server);
  exchange.endpoint.api_key = "sk-other";
  try {
    exchange.post();
    FAIL() << "answered";
  } catch (const DecisionError& error) {
    EXPECT_EQ(std::string(error.what()), "decision decision call answered HTTP 400");
  }
  exchange.endpoint.api_key = EXCHANGE_KEY;
  // The same exchange answers once the key is right. The 400 therefore neither opened the window
  // nor used up the planned 200 reply.
  EXPECT_EQ(exchange.post().answers, http::Json::object());
}

TEST(DecisionExchange, ACallHasADeadlineOrABudgetNotBoth) {
  TestHttpServer server;
  Exchange exchange(server);
  RunBudget budget(1, 1);
  // The pair is rejected before anything is sent, which the empty request list confirms.
  EXPECT_THROW(exchange.post(exchange.time.now + 10, &budget), std::invalid_argument);
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace
}  // namespace vantel_zorvane::decision
