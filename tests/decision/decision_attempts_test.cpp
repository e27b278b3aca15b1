// The attempt counter around a real local HTTP server: what was sent, and what was sent and
// never read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/closed_port.h"
#include "support/http_server.h"
#include "vantel_zorvane/decision/decision_attempts.h"

namespace vantel_zorvane::decision {
namespace {

using test_support::TestHttpServer;

// Posts to a local server through the transport that an Attempts object supplies, then reads two
// numbers from it: how many requests were sent, and how many of those had no reply read when the
// call ended. The server's replies are planned before the post, and the counter is read after it
// because posting is what fills it. The policy allows three attempts with a wait that returns at
// once, so retries take no time of their own.
http::RetryPolicy attempts_policy() {
  http::RetryPolicy policy;
  policy.attempts = 3;
  policy.backoff_s = 0.0;
  policy.timeout_s = 0.4;
  policy.retry_statuses = {429, 500};
  policy.wait = [](double, const http::StopPredicate&) {};
  return policy;
}

TEST(DecisionAttempts, CountWhatWasSentAndWhatWasNeverRead) {
  struct Case {
    const char* name;
    http::Json replies;
    int billable;
    int unread;
  };
  // The 1.5 s delay outlasts the policy's 0.4 s timeout, so that case's first attempt is sent but
  // not read and the second is answered: 2 billable, 1 unread. An error status still counts as a
  // reply that was read.
  const std::vector<Case> cases = {
      {"answered at once", http::Json::array({{{"status", 200}, {"body", {{"answers", {}}}}}}), 1, 0},
      {"429 then answered", http::Json::array({{{"status", 429}}, {{"status", 200}, {"body", http::Json::object()}}}), 2, 0},
      {"500 until spent", http::Json::array({{{"status", 500}}, {{"status", 500}}, {{"status", 500}}}), 3, 0},
      {"timed out, then answered",
       http::Json::array({{{"status", 200}, {"delay_s", 1.5}}, {{"status", 200}, {"body", http::Json::object()}}}), 2, 1},
      {"a refusal", http::Json::array({{{"status", 401}}}), 1, 0},
  };
  TestHttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.plan(c.replies);
    Attempts attempts;
    http::RetryPolicy policy = attempts_policy();
    // 401 is not among the retry statuses, so the refusal case ends after one request.
    policy.refusal_statuses = {401};
    // Some plans end in failure, such as three 500s; the counts must hold then too, so the
    // exception is dropped.
    try {
      http::post_json(server.url("/v1/decisions"), http::Json::object(), policy, "decision call", {}, {},
                      attempts.transport());
    } catch (const http::HttpFailure&) {
    }
    EXPECT_EQ(attempts.billable(), c.billable);
    EXPECT_EQ(attempts.billable_after(DecisionError("ended")), c.unread);
  }
}

TEST(DecisionAttempts, AConnectionNeverMadeSendsNothing) {
  const test_support::ClosedPort closed;
  const std::string url = closed.url("/v1/decisions");
  Attempts attempts;
  EXPECT_THROW(http::post_json(url, http::Json::object(), attempts_policy(), "decision call", {}, {}, attempts.transport()),
               http::Exhausted);
  // Three attempts were allowed, yet none reached a server, so even a timeout finds nothing to
  // bill.
  EXPECT_EQ(attempts.billable(), 0);
  EXPECT_EQ(attempts.billable_after(DecisionTimeout("late")), 0);
}

TEST(DecisionAttempts, WrapsTheTransportItIsGiven) {
  TestHttpServer server;
  server.plan(http::Json::array({{{"status", 429}}, {{"status", 200}, {"body", {{"ok", true}}}}}));
  int calls = 0;
  // The given transport runs once per attempt: the 429 and the 200 make two calls, and the counter
  // agrees.
  Attempts attempts([&calls](const http::HttpRequest& request, const http::StopPredicate& should_stop) {
    ++calls;
    return http::curl_transport(request, should_stop);
  });
  EXPECT_EQ(http::post_json(server.url("/v1/decisions"), http::Json::object(), attempts_policy(), "decision call", {}, {},
                            attempts.transport()),
            http::Json({{"ok", true}}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(attempts.billable(), 2);
  EXPECT_EQ(attempts.billable_after(DecisionError("ended")), 0);
}

}  // namespace
}  // namespace vantel_zorvane::decision
