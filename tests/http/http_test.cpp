/*
 * Runs `post_json` against a local server that answers from a planned list of replies, and checks
 * how retries, refusals, deadlines and stops end a call; the helpers that judge URLs and replies
 * are tested on tables alone. A test plans the replies, shapes a `RetryPolicy`, makes the call and
 * then counts the requests the server saw. Many tests replace `wait` so that a back-off costs no
 * real time, while those with a slow reply run on the real clock. A server keeps its request log
 * across plans, so tests sharing one compare with a running total.
 */
#include "vantel_zorvane/http/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <tuple>

#include "support/closed_port.h"
#include "support/http_server.h"

namespace vantel_zorvane::http {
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
  // Blocks until the sleep is over, even when the call ended sooner; destroying a thread that is
  // still joinable would end the process.
  ~StopLater() { thread_.join(); }
  StopPredicate predicate() {
    return [this] { return stop_.load(); };
  }

 private:
  // Declared before `thread_` since members are built in this order: the thread starts in the
  // constructor and must find the flag ready. It is atomic because one thread writes it while
  // another reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

RetryPolicy quick_policy(std::vector<double>* waits = nullptr) {
  RetryPolicy policy;
  policy.attempts = 3;
  policy.backoff_s = 0.5;
  policy.timeout_s = 10.0;
  policy.retry_statuses = {429, 500, 502, 503};
  // With a list, a back-off is noted and not slept, and the list has to outlive the policy;
  // without one, the policy keeps its own `wait`.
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
  server.plan(Json::array({{{"status", 429}}, {{"status", 503}}, {{"status", 200}, {"body", {{"ok", true}}}}}));
  std::vector<double> waits;
  EXPECT_EQ(post_json(server.url("/x"), Json::object(), quick_policy(&waits), "test call"), Json({{"ok", true}}));
  // Three attempts have two waits between them: 0.5 s, then twice that. The third attempt is the
  // last one allowed and still counts.
  EXPECT_EQ(waits, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpClient, FailuresEndTheCallWithTheirReason) {
  struct Case {
    const char* name;
    Json replies;
    int attempts;
    std::string message;
    std::size_t requests;
    bool exhausted;
  };
  // With three attempts allowed, one request shows that a 404, a body that is not JSON and one
  // nested too deep are not tried again. The last body is valid JSON, 100001 levels deep against
  // the bound of 256. An attempt count of 0 is raised to 1.
  const std::vector<Case> cases = {
      {"status not retried", Json::array({{{"status", 404}}}), 3, "test call answered HTTP 404", 1, false},
      {"retries used up", Json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}}), 3,
       "test call failed after 3 attempt(s): HTTP 503", 3, true},
      {"not JSON", Json::array({{{"status", 200}, {"raw", "<html>"}}}), 3,
       "test call answered HTTP 200 with a body that is not JSON", 1, false},
      {"no attempts still tries once", Json::array({{{"status", 500}}}), 0, "test call failed after 1 attempt(s): HTTP 500", 1,
       true},
      {"nested past the bound",
       Json::array({{{"status", 200}, {"raw", "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"}}}), 3,
       "test call answered HTTP 200 with a body nested deeper than 256 levels", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.plan(c.replies);
    std::vector<double> waits;
    RetryPolicy policy = quick_policy(&waits);
    policy.attempts = c.attempts;
    try {
      post_json(server.url("/x"), Json::object(), policy, "test call");
      ADD_FAILURE() << "no failure";
    } catch (const Stopped&) {
      ADD_FAILURE() << "a stop";
    } catch (const HttpFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message);
      EXPECT_EQ(dynamic_cast<const Exhausted*>(&failure) != nullptr, c.exhausted);
      EXPECT_EQ(dynamic_cast<const Refused*>(&failure), nullptr);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST(HttpClient, ARefusedConnectionIsTriedAgainThenFails) {
  const test_support::ClosedPort closed;
  const std::string url = closed.url("/x");
  std::vector<double> waits;
  RetryPolicy policy = quick_policy(&waits);
  policy.attempts = 2;
  try {
    post_json(url, Json::object(), policy, "test call");
    FAIL() << "no failure";
  } catch (const HttpFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("test call failed after 2 attempt(s): "), std::string::npos) << failure.what();
  }
  // Two attempts, one wait: the last failure is not followed by a back-off.
  EXPECT_EQ(waits.size(), 1u);
}

TEST(HttpClient, AStopEndsATransferAndABackoffWithinTheirBounds) {
  TestHttpServer server;
  // One plan serves both rounds: the first call meets the 20 s reply and the second the 503, which
  // sends it into its back-off.
  server.plan(Json::array({{{"status", 200}, {"delay_s", 20}}, {{"status", 503}}}));
  for (const char* where : {"transfer", "backoff"}) {
    SCOPED_TRACE(where);
    RetryPolicy policy = quick_policy();
    // Timeout and back-off are set to 30 s, so ending within 5 s can come from the stop at 0.3 s
    // alone.
    policy.timeout_s = 30.0;
    policy.backoff_s = 30.0;
    StopLater stop(0.3);
    policy.should_stop = stop.predicate();
    const double started = monotonic_now();
    EXPECT_THROW(post_json(server.url("/x"), Json::object(), policy, "test call"), Stopped);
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
    // The deadline is a point on the monotonic clock, not a duration. It ends the call as an
    // `HttpFailure`, unlike a stop, and the handlers below keep the two apart.
    policy.deadline = started + 0.5;
    try {
      post_json(server.url("/x"), Json::object(), policy, "test call");
      ADD_FAILURE() << "no failure";
    } catch (const Stopped&) {
      ADD_FAILURE() << "a stop";
    } catch (const HttpFailure& failure) {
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


// A policy that refuses as the decision client's does, on a fake clock whose waits move it.
struct FakeTime {
  double now = 1000.0;
  std::vector<double> waits;
};

RetryPolicy refusing_policy(FakeTime& time) {
  RetryPolicy policy = quick_policy();
  policy.refusal_statuses = {401, 402, 403, 520};
  policy.refusal_reason = html_page;
  policy.clock = [&time] { return time.now; };
  // Moving the clock by the wait lets a deadline come due without sleeping: from 1000.0, waits of
  // 0.5 and 1.0 end at 1001.5. Both lambdas hold `time` by reference, so it must outlive the
  // policy.
  policy.wait = [&time](double seconds, const StopPredicate&) {
    time.waits.push_back(seconds);
    time.now += seconds;
  };
  return policy;
}

TEST(HttpClient, RefusalsEndTheCallAtOnceWithTheirReason) {
  const std::string block_page = "  <!DOCTYPE html><html><body>Access denied</body></html>";
  struct Case {
    const char* name;
    Json replies;
    std::string reason;
  };
  // A page is known by its first tag after white space or by its type alone, whatever the letter
  // case or the parameters after it. A page also takes precedence over the plain status message,
  // as the 404 row shows. The last row has a refusal end a call that was already being retried.
  const std::vector<Case> cases = {
      {"401", Json::array({{{"status", 401}}}), "test call answered HTTP 401"},
      {"402", Json::array({{{"status", 402}}}), "test call answered HTTP 402"},
      {"403", Json::array({{{"status", 403}}}), "test call answered HTTP 403"},
      {"520", Json::array({{{"status", 520}}}), "test call answered HTTP 520"},
      {"a block page by its first tag", Json::array({{{"status", 200}, {"raw", block_page}}}),
       "test call answered with an HTML page in place of JSON (HTTP 200)"},
      {"a page by its type", Json::array({{{"status", 200}, {"raw", "blocked"}, {"content_type", "Text/HTML; charset=utf-8"}}}),
       "test call answered with an HTML page in place of JSON (HTTP 200)"},
      {"a page with a status not retried", Json::array({{{"status", 404}, {"raw", "<html>gone</html>"}}}),
       "test call answered with an HTML page in place of JSON (HTTP 404)"},
      {"after a retried status", Json::array({{{"status", 503}}, {{"status", 401}}}), "test call answered HTTP 401"},
  };
  TestHttpServer server;
  std::size_t served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.plan(c.replies);
    FakeTime time;
    try {
      post_json(server.url("/x"), Json::object(), refusing_policy(time), "test call");
      ADD_FAILURE() << "no refusal";
    } catch (const Refused& refused) {
      EXPECT_EQ(std::string(refused.what()), c.reason);
    }
    served += c.replies.size();
    EXPECT_EQ(server.requests().size(), served);
  }
}

TEST(HttpClient, RetriedStatusesAndJsonRepliesAreNoRefusals) {
  TestHttpServer server;
  // A proxy's error page with a status worth retrying is an outage, not a refusal.
  server.plan(Json::array({{{"status", 500}, {"raw", "<html>busy</html>"}, {"content_type", "text/html"}},
                           {{"status", 502}},
                           {{"status", 200}, {"body", {{"html", "<html>"}}}}}));
  FakeTime time;
  // The 500 page would match `html_page` too, but its status is one to retry and that wins. The
  // final reply holds `<html>` inside a JSON string, which does not make it a page.
  EXPECT_EQ(post_json(server.url("/x"), Json::object(), refusing_policy(time), "test call"), Json({{"html", "<html>"}}));
  EXPECT_EQ(time.waits, (std::vector<double>{0.5, 1.0}));
}

TEST(HttpClient, DeadlinesAndStopsNameTheLastFailedAttempt) {
  struct Case {
    const char* name;
    double deadline_in_s;  // from the fake clock's now; 0: none
    bool stop_at_once;
    bool stop_in_backoff;
    std::string message;
    std::optional<std::string> last;
    std::size_t requests;
    bool deadline;
  };
  // Times are on the fake clock, which starts at 1000.0. With 1.2 the deadline is 1001.2: the 503
  // costs a wait of 0.5, the 429 comes at 1000.5, and the next wait of 1.0 would run to 1001.5, so
  // no third attempt starts. `last` is empty when no attempt was made.
  const std::vector<Case> cases = {
      {"deadline passed before the first attempt", -1.0, false, false,
       "test call reached its deadline before attempt 1", std::nullopt, 0, true},
      {"deadline reached after a failed attempt", 10.0, false, false,
       "test call reached its deadline after attempt 1 (HTTP 503)", "HTTP 503", 1, true},
      {"deadline reached after two", 1.2, false, false, "test call reached its deadline after attempt 2 (HTTP 429)",
       "HTTP 429", 2, true},
      {"stop before any attempt", 0.0, true, false, "test call was asked to stop before attempt 1", std::nullopt, 0, false},
      {"stop during the back-off", 0.0, false, true, "test call was asked to stop during a back-off", "HTTP 503", 1, false},
  };
  TestHttpServer server;
  std::size_t served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The replies the case reads, no more, so the next case finds the plan empty.
    const Json replies = Json::array({{{"status", 503}}, {{"status", 429}}});
    server.plan(Json(std::vector<Json>(replies.begin(), replies.begin() + static_cast<long>(c.requests))));
    FakeTime time;
    RetryPolicy policy = refusing_policy(time);
    // The usual 0.5 would leave time for a second attempt; 30 s overruns the 10 s that are left
    // after the first.
    if (c.name == std::string("deadline reached after a failed attempt")) policy.backoff_s = 30.0;
    if (c.deadline_in_s != 0.0) policy.deadline = time.now + c.deadline_in_s;
    bool stop = c.stop_at_once;
    policy.should_stop = [&stop] { return stop; };
    if (c.stop_in_backoff) {
      policy.wait = [&stop](double, const StopPredicate&) { stop = true; };
    }
    try {
      post_json(server.url("/x"), Json::object(), policy, "test call");
      ADD_FAILURE() << "no failure";
    } catch (const DeadlineExceeded& late) {
      EXPECT_TRUE(c.deadline);
      EXPECT_EQ(std::string(late.what()), c.message);
      EXPECT_EQ(late.last, c.last);
    } catch (const Stopped& stopped) {
      EXPECT_FALSE(c.deadline);
      EXPECT_EQ(std::string(stopped.what()), c.message);
      EXPECT_EQ(stopped.last, c.last);
    }
    served += c.requests;
    EXPECT_EQ(server.requests().size(), served);
  }
}

TEST(HttpClient, NoFailureTextHoldsASecretEvenAcrossTheCut) {
  const std::string key = "sk-live-0123456789abcdef";
  // The key straddles the failure text's limit: cut first, its head would survive.
  const std::string label = std::string(MAX_FAILURE_CHARS - 5, 'x') + key + " call";
  struct Case {
    const char* name;
    Json replies;
  };
  const std::vector<Case> cases = {
      {"a status not retried", Json::array({{{"status", 404}}})},
      {"retries used up", Json::array({{{"status", 503}}, {{"status", 503}}, {{"status", 503}}})},
      {"a refusal", Json::array({{{"status", 401}}})},
      {"not JSON", Json::array({{{"status", 200}, {"raw", "nope"}}})},
  };
  TestHttpServer server;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.plan(c.replies);
    FakeTime time;
    try {
      post_json(server.url("/x?key=" + key), Json::object(), refusing_policy(time), label + " " + key,
                {{"Authorization", "Bearer " + key}}, {key});
      ADD_FAILURE() << "no failure";
    } catch (const HttpFailure& failure) {
      const std::string text = failure.what();
      EXPECT_EQ(text.find(key.substr(0, 5)), std::string::npos) << text;
      EXPECT_LE(text.size(), MAX_FAILURE_CHARS);
    }
    const Json requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The header must still arrive whole: stripping applies to the failure text and not to what is
    // sent.
    EXPECT_EQ(requests.back()["headers"]["Authorization"], "Bearer " + key);
  }
  // `last` is cleaned as well.
  server.plan(Json::array({{{"status", 503}}}));
  FakeTime time;
  RetryPolicy policy = refusing_policy(time);
  policy.backoff_s = 30.0;
  policy.deadline = time.now + 1.0;
  policy.retry_statuses = {503};
  try {
    // The status number itself is passed as the secret, so its removal shows: "HTTP 503" becomes
    // "HTTP " both in the message and in `last`.
    post_json(server.url("/x"), Json::object(), policy, "call", {}, {"503"});
    FAIL() << "no failure";
  } catch (const DeadlineExceeded& late) {
    EXPECT_EQ(std::string(late.what()), "call reached its deadline after attempt 1 (HTTP )");
    EXPECT_EQ(late.last, "HTTP ");
  }
}

TEST(HttpClient, AUrlTheTransportWillNotTakeFailsOnceNamingTheCall) {
  int waits = 0;
  RetryPolicy policy = quick_policy();
  policy.wait = [&waits](double, const StopPredicate&) { ++waits; };
  try {
    // A scheme that is not supported would fail the same way on another try, so the call ends with
    // no back-off and is not `Exhausted`, whose handler must come first because `HttpFailure`
    // would catch it too.
    post_json("ftp://127.0.0.1:1/x", Json::object(), policy, "test call");
    FAIL() << "no failure";
  } catch (const Exhausted&) {
    FAIL() << "retried";
  } catch (const HttpFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), "test call: the URL cannot be used: Unsupported protocol");
  }
  EXPECT_EQ(waits, 0);
}

TEST(HttpClient, TellsHtmlPages) {
  // Body and type are judged apart, and one is enough: a leading HTML tag outweighs a JSON type,
  // and an HTML type outweighs a JSON body. A tag further in, an empty body and other XML do not
  // count. The status does not decide in these rows but ends up in the text.
  const std::vector<std::tuple<int, std::string, std::string, bool>> cases = {
      {200, "<!doctype html><p>x</p>", "application/json", true},
      {200, "\n\t<HTML lang=en>", "", true},
      {403, "{}", "text/html", true},
      {200, "{}", "application/xhtml+xml", true},
      {200, "{\"html\": \"<html>\"}", "application/json", false},
      {200, "", "", false},
      {200, "<?xml version=\"1.0\"?><a/>", "application/xml", false},
  };
  for (const auto& [status, body, type, page] : cases) {
    const auto reason = html_page(HttpReply{status, body, type});
    EXPECT_EQ(reason.has_value(), page) << body << " / " << type;
    if (page) EXPECT_EQ(*reason, "an HTML page in place of JSON (HTTP " + std::to_string(status) + ")");
  }
}

}  // namespace
}  // namespace vantel_zorvane::http
