/*
 * Drives the JSON-over-HTTP client against a local server that hands out planned replies in order,
 * then checks the reply or error together with the number of requests made. A RetryPolicy steers
 * each call: its wait hook either records the backoffs without sleeping or, left alone, really
 * waits, which the stop and deadline tests need. A stop surfaces as Stopped, while a used-up retry
 * budget, a passed deadline or an unusable reply surfaces as HttpFailure. The last test checks
 * which URLs count as loopback.
 */
#include "vantel_zorvane/embedding/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/http_server.h"

namespace vantel_zorvane::embedding::http {
namespace {

using test_support::TestHttpServer;

// A stop flag that turns true `after_s` seconds from now, on a thread of its own.
class StopLater {
 public:
  explicit StopLater(double after_s)
      : thread_([this, after_s] {
          std::this_thread::sleep_for(std::chrono::duration<double>(after_s));
          stop_ = true;
        }) {}
  // Waits for the whole delay even if the call ended earlier, since the thread writes to this
  // object.
  ~StopLater() { thread_.join(); }
  // Captures this object, so the predicate must not be called after it is gone.
  StopPredicate predicate() {
    return [this] { return stop_.load(); };
  }

 private:
  // Declared before the thread because members are built in this order: the flag has to exist
  // before the thread can set it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Given a list, waits are only recorded and take no time; the list has to outlive the policy and
// its copies. Given null, the policy keeps its own wait and the backoff is real.
RetryPolicy quick_policy(std::vector<double>* waits = nullptr) {
  RetryPolicy policy;
  policy.attempts = 3;
  policy.backoff_s = 0.5;
  policy.timeout_s = 10.0;
  policy.retry_statuses = {429, 500, 502, 503};
  if (waits != nullptr) {
    policy.wait = [waits](double seconds, const StopPredicate&) { waits->push_back(seconds); };
  }
  return policy;
}

TEST(HttpClient, PostsJsonWithItsHeadersAndDecodesTheReply) {
  TestHttpServer server;
  server.plan(Json::array({{{"status", 200}, {"body", {{"answer", 42}}}}}));
  const Json reply = post_json(server.url("/call"), {{"question", "six times seven"}}, quick_policy(), "test call",
                               {{"X-Test", "yes"}});
  EXPECT_EQ(reply, Json({{"answer", 42}}));
  const Json requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/call");
  EXPECT_EQ(requests[0]["body"], Json({{"question", "six times seven"}}));
  EXPECT_EQ(requests[0]["headers"]["X-Test"], "yes");
  EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
}

TEST(HttpClient, RetriesTransientStatusesWithADoublingBackoff) {
  TestHttpServer server;
  // The first two statuses are in the retry list and the third reply succeeds. That leaves two
  // waits, 0.5 and then doubled to 1.0, and none after the success.
  server.plan(Json::array({{{"status", 429}}, {{"status", 503}}, {{"status", 200}, {"body", {{"ok", true}}}}}));
  std::vector<double> waits;
  EXPECT_EQ(post_json(server.url("/x"), Json::object(), quick_policy(&waits), "test call"), Json({{"ok", true}}));
  EXPECT_EQ(waits, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpClient, FailuresEndTheCallWithTheirReason) {
  struct Case {
    const char* name;
    // One reply for each request the case expects, in order.
    Json replies;
    int attempts;
    std::string message;
    std::size_t requests;
  };
  // Zero attempts are raised to one. The nested body is well-formed JSON, an object around 100000
  // arrays, so it is refused for its depth and not its syntax. An HTTP 200 with an unusable body
  // is final: one request, no retry.
  const std::vector<Case> cases = {
      {"status not retried", Json::array({{{"status", 404}}}), 3, "test call answered HTTP 404", 1},
      {"retries used up", Json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}}), 3,
       "test call failed after 3 attempt(s): HTTP 503", 3},
      {"not JSON", Json::array({{{"status", 200}, {"raw", "<html>"}}}), 3,
       "test call answered HTTP 200 with a body that is not JSON", 1},
      {"no attempts still tries once", Json::array({{{"status", 500}}}), 0, "test call failed after 1 attempt(s): HTTP 500", 1},
      {"nested past the bound",
       Json::array({{{"status", 200}, {"raw", "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}}}), 3,
       "test call answered HTTP 200 with a body nested deeper than 256 levels", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.plan(c.replies);
    std::vector<double> waits;
    RetryPolicy policy = quick_policy(&waits);
    policy.attempts = c.attempts;
    // Returning normally is a failure here, and so is a stop. Stopped has the first handler, so it
    // cannot be mistaken for the expected HttpFailure.
    try {
      post_json(server.url("/x"), Json::object(), policy, "test call");
      ADD_FAILURE() << "no failure";
    } catch (const Stopped&) {
      ADD_FAILURE() << "a stop";
    } catch (const HttpFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST(HttpClient, ARefusedConnectionIsTriedAgainThenFails) {
  std::string url;
  {
    TestHttpServer gone;
    // Only the URL outlives the block: the server is destroyed before the call, so nothing answers
    // there any more.
    url = gone.url("/x");
  }
  std::vector<double> waits;
  RetryPolicy policy = quick_policy(&waits);
  policy.attempts = 2;
  try {
    post_json(url, Json::object(), policy, "test call");
    FAIL() << "no failure";
  } catch (const HttpFailure& failure) {
    // Only the start is compared, because the reason after it comes from the connection error.
    EXPECT_NE(std::string(failure.what()).find("test call failed after 2 attempt(s): "), std::string::npos) << failure.what();
  }
  // A wait falls between two attempts, not after the last: 2 attempts, 1 wait.
  EXPECT_EQ(waits.size(), 1u);
}

TEST(HttpClient, AStopEndsATransferAndABackoffWithinTheirBounds) {
  TestHttpServer server;
  // The order of replies matches the loop. The first call is stopped inside the 20 s reply and
  // does not retry, so the 503 is left for the second call, which is stopped in its 30 s backoff.
  server.plan(Json::array({{{"status", 200}, {"delay_s", 20}}, {{"status", 503}}}));
  for (const char* where : {"transfer", "backoff"}) {
    SCOPED_TRACE(where);
    RetryPolicy policy = quick_policy();
    policy.timeout_s = 30.0;
    policy.backoff_s = 30.0;
    StopLater stop(0.3);
    policy.should_stop = stop.predicate();
    const double started = monotonic_now();
    EXPECT_THROW(post_json(server.url("/x"), Json::object(), policy, "test call"), Stopped);
    // Far below both 20 s and 30 s, so only the stop at 0.3 s can have ended the call in time.
    EXPECT_LT(monotonic_now() - started, 5.0);
  }
}

TEST(HttpClient, ADeadlineCutsTheAttemptAndTheBackoff) {
  TestHttpServer server;
  server.plan(Json::array({{{"status", 200}, {"delay_s", 20}}, {{"status", 503}}}));
  for (const char* where : {"attempt", "backoff"}) {
    SCOPED_TRACE(where);
    RetryPolicy policy = quick_policy();
    policy.timeout_s = 30.0;
    policy.backoff_s = 30.0;
    const double started = monotonic_now();
    // A point in time on the clock of monotonic_now(), not a duration.
    policy.deadline = started + 0.5;
    try {
      post_json(server.url("/x"), Json::object(), policy, "test call");
      ADD_FAILURE() << "no failure";
    } catch (const Stopped&) {
      ADD_FAILURE() << "a stop";
    } catch (const HttpFailure& failure) {
      // The reason differs between a cut attempt and a cut backoff, so only the call's label is
      // checked.
      EXPECT_NE(std::string(failure.what()).find("test call"), std::string::npos);
    }
    EXPECT_LT(monotonic_now() - started, 5.0);
  }
}

TEST(HttpClient, TellsLoopbackHosts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8080/x", true},  {"http://127.1.2.3/", true},       {"http://localhost/x", true},
      {"http://LOCALHOST:9/", true},      {"http://[::1]:8000/v1", true},     {"http://user@127.0.0.1/", true},
      {"http://127.0.0.1.evil.com/", false}, {"http://example.com/", false}, {"http://10.0.0.1/", false},
      {"http://localhost.example/", false},  {"http://127.0.0.256/", false}, {"not a url", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(is_loopback_url(url), loopback) << url;
}

}  // namespace
}  // namespace vantel_zorvane::embedding::http
