// The decision client end to end: construction and its settings, the cache and the
// ledger in a real index, and paid calls to the tests' local decisions endpoint.
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/decision/decision_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::decision {
namespace {

using test_support::CapturedLog;
using test_support::TestHttpServer;

// Drives DecisionClient against a real index in a temporary directory and a local HTTP server
// whose replies are planned in advance. A typical test plans replies, calls decide, and then
// compares the requests the server received with the rows in decision_spend and decision_cache.
// The setup tests need neither server nor index and look at construction and settings. Clients
// made by one fixture share its cache object, and through it the ledger, which is how a later
// client sees what an earlier one spent. Clock, waiting and transport are replaced through
// ClientSeams where a test has to control them.
constexpr const char* CLIENT_LOGGER = "vantel_zorvane.decision.decision_client";
constexpr const char* REFUSALS_LOGGER = "vantel_zorvane.decision.decision_exchange";  // the client's refusal window
// Distinctive enough to search for: tests look for this text in request bodies, log records and
// the printed configuration, and expect not to find it.
const std::string CLIENT_KEY = "sk-client-9d2e4b7a01";

// Two retries mean up to three requests per call. The 5 s call timeout is shorter than the 10 s
// tool deadline, so a test that wants the deadline to strike first must lower it. No output price
// is set here.
DecisionConfig configured(const std::string& url) {
  DecisionConfig config;
  config.enabled = true;
  config.endpoint_url = url;
  config.model = "judge";
  config.api_key = CLIENT_KEY;
  config.price_usd_per_million_input_tokens = 2.0;
  config.max_retries_per_call = 2;
  config.call_timeout_s = 5.0;
  config.tool_deadline_s = 10.0;
  return config;
}

// Only the named error type is caught; another type passes through and fails the test. A call that
// does not throw gives "<no error>", so the comparison fails with readable text.
template <class Error, class Call>
std::string error_text(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "<no error>";
}

// Offers just a and b, which makes a reply of "c" an invalid answer.
Json pick_question() { return {{"pick", choice("Which?", {{"a", std::nullopt}, {"b", std::nullopt}})}}; }

// Builds one planned server reply. The build name differs on purpose from the configured model
// "judge", so a test can tell which of the two ended up in a key, a ledger row or the status.
Json reply(const std::string& option, double cost = 0.25, const std::string& build = "judge-build-7") {
  return {{"status", 200},
          {"body",
           {{"model", build},
            {"answers", {{"pick", {{"choice", option}, {"confidence", 0.9}}}}},
            {"usage", {{"input_tokens", 40}, {"output_tokens", 2}, {"cost", cost}}}}}};
}

// Priced so that a call may cost at most $0.30 and a little for its input: replies of
// $0.30 under a cap of $1.00 leave room for three.
DecisionConfig capped_at_a_dollar(const std::string& url) {
  DecisionConfig config = configured(url);
  config.daily_cost_cap_usd = 1.0;
  // The output ceiling follows from these two lines: 1000 tokens at $300 per million is $0.30.
  // Input adds its size times $2 per million, so a size of 200 would add $0.0004.
  config.price_usd_per_million_output_tokens = 300.0;
  config.max_output_tokens_per_call = 1000;
  return config;
}

// A transport that, once told to hold, holds every request before it goes to the endpoint
// until released: the calls it holds are admitted and in flight.
class HeldRequests {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive every client
  // call that uses the transport.
  http::Transport transport() {
    return [this](const http::HttpRequest& request, const http::StopPredicate& stop) {
      {
        // The lock is limited to this block; were it kept during the post, released requests would
        // go out one at a time and wait_until could not run meanwhile.
        std::unique_lock lock(mutex_);
        ++arrived_;
        // Announces the arrival before waiting, so that wait_until can count requests that are
        // being held.
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      }
      return http::curl_transport(request, stop);
    };
  }
  // Until `done()` holds; `done` is called under the lock, and asked again at every change.
  void wait_until(const std::function<bool(int arrived)>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done(arrived_); });
  }
  // Called after a change made outside this class, such as a thread's counter. Taking the lock
  // first keeps the notification from falling between a waiter's check of its condition and its
  // sleep, where it would be lost.
  void note_change() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  // From now on requests wait for `release`.
  void hold() {
    // Requests that already passed the gate are not affected; those arriving later wait.
    std::lock_guard lock(mutex_);
    released_ = false;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  // Starts open, so calls made before hold() pass straight through, though they still add to
  // arrived_.
  bool released_ = true;
};

// A real index with its decision store, and a client over a local endpoint.
class DecisionClientCalls : public ::testing::Test {
 protected:
  // The cache is built over the repository, so the repository must exist first. The server is told
  // which bearer key and which body members to expect in requests.
  void SetUp() override {
    repository_ = std::make_unique<storage::Repository>(dir_.path() / "index.db");
    cache_ = std::make_shared<RepositoryCache>(*repository_);
    server_.expect({{"authorization", "Bearer " + CLIENT_KEY}, {"members", {"model", "state", "questions"}}});
  }
  void TearDown() override {
    // The cache is closed while the repository it works on still exists; the reverse order would
    // leave it over a destroyed index.
    cache_->close();
    repository_.reset();
  }
  std::unique_ptr<DecisionClient> client(DecisionConfig config, ClientSeams seams = {}) {
    // Unless a test brings its own wait, waiting returns at once and retries cost no real time.
    // Each call gives a new client over the same cache_, so what one client learned in memory is
    // not known to the next, while rows in the index are.
    seams.wait = seams.wait ? seams.wait : http::Wait([](double, const http::StopPredicate&) {});
    return std::make_unique<DecisionClient>(std::move(config), cache_, std::move(seams));
  }
  std::vector<std::string> ledger() {
    std::vector<std::string> out;
    // The key is reduced to 1 or 0 for present or empty, so expected rows need no hash. Ordering
    // by id gives booking order. In the last field the tests expect 1 for a valid answer, 0 for a
    // failed or invalid one and 2 for requests sent but not read.
    for (const auto& row : repository_->db().fetchall(
             "SELECT feature, key != '', model, input_tokens, cost, valid FROM decision_spend ORDER BY id")) {
      out.push_back(row[0].as_text() + "|" + row[1].as_text() + "|" + row[2].as_text() + "|" + row[3].as_text() + "|" +
                    row[4].as_text() + "|" + row[5].as_text());
    }
    return out;
  }
  std::int64_t cached_rows() { return repository_->db().fetchall("SELECT key FROM decision_cache").size(); }

  // Declared first, so destroyed last: the directory outlives the repository whose file lies in
  // it.
  test_support::TempDir dir_;
  TestHttpServer server_;
  std::unique_ptr<storage::Repository> repository_;
  std::shared_ptr<RepositoryCache> cache_;
};

TEST(DecisionClientSetup, EndpointsAreCheckedAtConstruction) {
  struct Case {
    std::string url;
    std::optional<std::string> error;
  };
  const std::string scheme = "decision_model.endpoint_url must start with http:// or https://";
  const std::string clear =
      "decision_model.endpoint_url must use https:// unless its host is a loopback address (the API key would cross the network "
      "in clear)";
  // An empty URL builds a client that is merely not configured, while a bad one throws. Plain http
  // passes for the loopback hosts by address, name and IPv6 form. The scheme is matched exactly:
  // capitals or a leading space are enough to be rejected.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"https://decisions.example.com/v1/decide", std::nullopt},
      {"http://127.0.0.1:9/decide", std::nullopt},
      {"http://localhost:9/decide", std::nullopt},
      {"http://[::1]:9/decide", std::nullopt},
      {"http://decisions.example.com/decide", clear},
      {"ftp://decisions.example.com/", scheme},
      {"HTTPS://decisions.example.com/", scheme},
      {" https://decisions.example.com/", scheme},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    DecisionConfig config = configured(c.url);
    if (!c.error) {
      const DecisionClient client(config);
      // Of the accepted URLs, only the empty one leaves the client unconfigured.
      EXPECT_EQ(client.is_configured(), !c.url.empty());
      continue;
    }
    try {
      const DecisionClient client(config);
      ADD_FAILURE() << "built";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), *c.error);
    }
  }
}

TEST(DecisionClientSetup, ConfiguredOnlyWithEverySettingAndTheKey) {
  DecisionConfig on = configured("https://decisions.example.com/");
  on.explore_rerank_results = true;
  on.max_calls_per_batch = 7;
  const DecisionClient client(on);
  // feature_enabled looks a setting up by its field name. A number counts as on when set like the
  // 7 here, and an unknown name gives false instead of an error.
  EXPECT_TRUE(client.feature_enabled("explore_rerank_results"));
  EXPECT_TRUE(client.feature_enabled("max_calls_per_batch"));
  EXPECT_FALSE(client.feature_enabled("semantic_rerank_results"));
  EXPECT_FALSE(client.feature_enabled("no_such_field"));
  EXPECT_EQ(client.inactive(), std::nullopt);

  struct Case {
    const char* what;
    DecisionConfig config;
    std::string reason;
  };
  // Each case spoils one setting of a complete configuration, so the reason reported can come from
  // that setting alone.
  DecisionConfig off = on;
  off.enabled = false;
  DecisionConfig no_url = on;
  no_url.endpoint_url.clear();
  DecisionConfig no_model = on;
  no_model.model.clear();
  DecisionConfig no_key = on;
  no_key.api_key.reset();
  DecisionConfig empty_key = on;
  // An empty key is treated like a missing one and gives the same reason.
  empty_key.api_key = "";
  for (const Case& c : std::vector<Case>{{"off", off, "decision_model.enabled is off"},
                                         {"no url", no_url, "decision_model.endpoint_url is not set"},
                                         {"no model", no_model, "decision_model.model is not set"},
                                         {"no key", no_key, "the VANTEL_ZORVANE_DECISION_API_KEY environment variable is not set"},
                                         {"empty key", empty_key,
                                          "the VANTEL_ZORVANE_DECISION_API_KEY environment variable is not set"}}) {
    SCOPED_TRACE(c.what);
    const DecisionClient inactive(c.config);
    EXPECT_FALSE(inactive.is_configured());
    // The feature's own switch is still on in these copies; an inactive client reports it as off
    // regardless.
    EXPECT_FALSE(inactive.feature_enabled("explore_rerank_results"));
    EXPECT_EQ(inactive.inactive(), c.reason);
    // The inner catch checks the message and rethrows, so the outer macro can still check the
    // type.
    EXPECT_THROW(
        {
          DecisionClient& unconfigured = const_cast<DecisionClient&>(inactive);
          try {
            unconfigured.decide("s", pick_question(), "rerank-1");
          } catch (const DecisionError& error) {
            EXPECT_EQ(std::string(error.what()), NOT_CONFIGURED_MESSAGE);
            throw;
          }
        },
        DecisionError);
  }
  // The printed configuration must leave the key out.
  EXPECT_EQ(on.to_string().find(CLIENT_KEY), std::string::npos);
}

TEST(DecisionClientSetup, TheWholeConfigurationGivesTheSectionAndTheEnvironmentsKey) {
  config::Config settings = config::default_config();
  settings.set("decision_model", "enabled", true);
  settings.set("decision_model", "endpoint_url", "https://decisions.example.com/");
  settings.set("decision_model", "model", "judge");
  settings.set("decision_model", "max_parallel_calls", 6);
  {
    // Lives until the end of this block, so the variable's removal is undone before the next
    // ScopedEnv sets it.
    test_support::ScopedEnv unset(API_KEY_VARIABLE, std::nullopt);
    const auto client = build_decision_client_from_config(settings);
    EXPECT_EQ(client->config().api_key, std::nullopt);
    EXPECT_FALSE(client->is_configured());
    EXPECT_EQ(client->config().max_parallel_calls, 6);
    // Not set above, so this is the default, while the 6 comes from the settings.
    EXPECT_EQ(client->config().max_retries_per_call, 2);
  }
  test_support::ScopedEnv key(API_KEY_VARIABLE, CLIENT_KEY);
  const auto client = build_decision_client_from_config(settings);
  EXPECT_TRUE(client->is_configured());
  // The key reaches the client from the environment and is not written back into the settings,
  // where it could be saved or printed with them.
  EXPECT_FALSE(settings.values["decision_model"].contains("api_key"));
  settings.set("decision_model", "endpoint_url", "gopher://decisions.example.com/");
  // The URL check of the constructor also applies on this path.
  EXPECT_THROW(build_decision_client_from_config(settings), std::invalid_argument);
}

TEST_F(DecisionClientCalls, APaidAnswerIsBookedAndCachedAndARepeatIsServedUnsent) {
  // One reply is planned for two identical calls: the second has to be answered from the cache.
  server_.plan(Json::array({reply("b")}));
  auto decisions = client(configured(server_.url("/decide")));
  RunBudget budget(10, 100000);
  const DecisionResult paid = decisions->decide("state one", pick_question(), "rerank-1", {&budget, std::nullopt});
  EXPECT_EQ(paid.choice("pick").option, "b");
  EXPECT_FALSE(paid.cached);
  EXPECT_EQ(paid.model, "judge-build-7");
  // The key is built from the configured model "judge", not from "judge-build-7", the build that
  // answered. A key can thus be computed before anything is heard from the endpoint.
  EXPECT_EQ(paid.key, cache_key("judge", "state one", pick_question(), "rerank-1"));
  EXPECT_EQ(budget.calls(), 1);

  const DecisionResult again = decisions->decide("state one", pick_question(), "rerank-1", {&budget, std::nullopt});
  EXPECT_TRUE(again.cached);
  EXPECT_EQ(again.answers, paid.answers);
  // The repeat raises the hit count and leaves the call count at 1, so cached answers use up none
  // of the ten calls.
  EXPECT_EQ(budget.cache_hits(), 1);
  EXPECT_EQ(server_.requests().size(), 1u);
  // The feature "rerank" is the question version "rerank-1" without its number; the model booked
  // is the build that replied, and the cost is the one it reported.
  EXPECT_EQ(ledger(), (std::vector<std::string>{"rerank|1|judge-build-7|40|0.25|1"}));
  EXPECT_EQ(cached_rows(), 1);

  const Json request = server_.requests()[0];
  EXPECT_EQ(request["body"]["model"], "judge");
  EXPECT_EQ(request["body"].dump().find(CLIENT_KEY), std::string::npos);

  const Json status = decisions->status();
  EXPECT_EQ(status["served_model"], "judge-build-7");
  EXPECT_EQ(status["spent_today_usd"], 0.25);
  EXPECT_EQ(status["refusal"], nullptr);

  // A client that has not heard from the endpoint serves the row; one that has heard of
  // another build does not.
  auto fresh = client(configured(server_.url("/decide")));
  EXPECT_TRUE(fresh->decide("state one", pick_question(), "rerank-1").cached);
  // "state two" is bought first and tells this client of build 8. The row for "state one" came
  // from build 7, so it no longer serves and the second planned reply is used.
  server_.plan(Json::array({reply("a", 0.1, "judge-build-8"), reply("b", 0.1, "judge-build-8")}));
  EXPECT_FALSE(fresh->decide("state two", pick_question(), "rerank-1").cached);
  EXPECT_FALSE(fresh->decide("state one", pick_question(), "rerank-1").cached);
}

// The semantic rerank's question was asked under an earlier version name: an answer cached
// under it is served, not bought again, and a new answer is booked under the current name.
TEST_F(DecisionClientCalls, AnAnswerCachedUnderTheQuestionsFormerVersionIsServedUnsent) {
  server_.plan(Json::array({reply("a")}));
  auto decisions = client(configured(server_.url("/decide")));
  ASSERT_EQ(former_question_versions("semantic_rerank-3"), (std::vector<std::string>{"kovrand-3"}));
  // Buys the answer under the former name, which puts a row in the cache under the former key.
  decisions->decide("bought before", pick_question(), "kovrand-3");
  ASSERT_EQ(server_.requests().size(), 1u);

  // The current version's own key has no row, so the hit must come through the former version's
  // key; the request count stays at 1.
  const DecisionResult replayed = decisions->decide("bought before", pick_question(), "semantic_rerank-3");
  EXPECT_TRUE(replayed.cached);
  EXPECT_EQ(replayed.choice("pick").option, "a");
  EXPECT_EQ(server_.requests().size(), 1u);

  server_.plan(Json::array({reply("b")}));
  const DecisionResult bought = decisions->decide("never asked", pick_question(), "semantic_rerank-3");
  EXPECT_FALSE(bought.cached);
  EXPECT_EQ(bought.key, cache_key("judge", "never asked", pick_question(), "semantic_rerank-3"));
  // Rows keep the feature name they were booked under: the old purchase stays "kovrand" and the
  // new one is "semantic_rerank".
  EXPECT_EQ(ledger(), (std::vector<std::string>{"kovrand|1|judge-build-7|40|0.25|1",
                                                "semantic_rerank|1|judge-build-7|40|0.25|1"}));
  EXPECT_EQ(RENAMED_FEATURES(), (std::vector<RenamedFeature>{{"kovrand", "semantic_rerank"}}));
  // A version without a former name looks up its own key alone.
  EXPECT_TRUE(former_question_versions("rerank-1").empty());
}

TEST_F(DecisionClientCalls, RetriesRefusalsAndTheDeadlineEndAsTheFailureRowsSay) {
  CapturedLog log;  // the client's records and its refusal window's
  double now = 1000.0;
  ClientSeams seams;
  // The refusal window is measured on this clock, so the test can pass minutes by adding to now.
  seams.clock = [&now] { return now; };
  auto decisions = client(configured(server_.url("/decide")), seams);

  // A 429 is retried inside the same decide call, so one answer takes two requests.
  server_.plan(Json::array({{{"status", 429}}, reply("a")}));
  EXPECT_EQ(decisions->decide("s1", pick_question(), "rerank-1").choice("pick").option, "a");
  EXPECT_EQ(server_.requests().size(), 2u);

  // With two retries, three 500s use up the call; 2 + 3 gives the 5 requests checked below.
  server_.plan(Json::array({{{"status", 500}}, {{"status", 500}}, {{"status", 500}}}));
  try {
    decisions->decide("s2", pick_question(), "rerank-1");
    ADD_FAILURE() << "answered";
  } catch (const DecisionStopped&) {
    ADD_FAILURE() << "stopped";
  } catch (const DecisionError& error) {
    EXPECT_NE(std::string(error.what()).find("decision call"), std::string::npos) << error.what();
  }
  EXPECT_EQ(server_.requests().size(), 5u);

  // 401 and an HTML page open windows that double while the refusals go on.
  std::vector<std::string> seen;
  for (int i = 0; i < 6; ++i) {
    // Even rounds refuse by status, odd ones by an HTML page sent with status 200. Both count as
    // refusals of the same run, so the window keeps growing across them.
    server_.plan(Json::array({i % 2 == 0 ? Json{{"status", 401}}
                                         : Json{{"status", 200}, {"raw", "<!DOCTYPE html><html>blocked</html>"}}}));
    try {
      decisions->decide("refused " + std::to_string(i), pick_question(), "rerank-1");
      ADD_FAILURE() << "answered";
    } catch (const DecisionUnavailable& error) {
      const std::string text = error.what();
      // Takes what follows the last "for " in the message, which is the window's length, such as
      // "60 s".
      seen.push_back(text.substr(text.rfind("for ") + 4));
    }
    // While the window is open the endpoint is not asked.
    EXPECT_THROW(decisions->decide("refused again", pick_question(), "rerank-1"), DecisionUnavailable);
    // Longer than the longest window of 600 s, so the next round's request does go out, while the
    // run of refusals still counts.
    now += 1000.0;
  }
  // Doubling from 60 would give 960 in the fifth round; the limit of 600 holds it there and in the
  // sixth.
  EXPECT_EQ(seen, (std::vector<std::string>{"60 s", "120 s", "240 s", "480 s", "600 s", "600 s"}));
  std::size_t warnings = 0;
  for (const auto& record : log.at_least(logging::LogLevel::warning)) {
    // The comparison adds 1 or 0. Six in total means the calls turned away inside an open window
    // log no refusal of their own.
    warnings += record.logger == REFUSALS_LOGGER && record.message.find("refused a request") != std::string::npos;
  }
  EXPECT_EQ(warnings, 6u);
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find(CLIENT_KEY), std::string::npos);
  // Of all these calls only "s1" was answered, so only it was cached.
  EXPECT_EQ(cached_rows(), 1);
}

TEST_F(DecisionClientCalls, ADeadlinePassingDuringThePostBooksTheUnreadAttempt) {
  CapturedLog log(CLIENT_LOGGER);
  DecisionConfig config = configured(server_.url("/decide"));
  // Shorter than both the reply's 3 s delay and the 5 s call timeout, so it is the tool deadline
  // that ends the call.
  config.tool_deadline_s = 0.4;
  auto decisions = client(config);
  server_.plan(Json::array({{{"status", 200}, {"delay_s", 3}, {"body", reply("a")["body"]}}}));
  try {
    decisions->decide("slow", pick_question(), "rerank-1");
    ADD_FAILURE() << "answered";
  } catch (const DecisionTimeout& error) {
    // rfind with position 0 tests for a prefix; the seconds that follow in the message are left
    // unchecked.
    EXPECT_EQ(std::string(error.what()).rfind("the decision call ran out of its deadline (", 0), 0u) << error.what();
  }
  const std::vector<std::string> rows = ledger();
  ASSERT_EQ(rows.size(), 1u);
  // The request had gone out and may be charged for, so it is booked as unanswered even though no
  // reply came back.
  EXPECT_EQ(rows[0].substr(rows[0].rfind('|')), "|2");
  EXPECT_EQ(cached_rows(), 0);
  bool booked = false;
  for (const auto& record : log.records()) {
    booked |= record.message.rfind("1 rerank decision request(s) were sent and not read; booked at an estimated $", 0) == 0;
  }
  EXPECT_TRUE(booked);
}

TEST_F(DecisionClientCalls, AnAnswerThatDoesNotHoldIsBookedNotCached) {
  // A well-formed, priced reply whose choice was not offered: it costs money but cannot be used.
  server_.plan(Json::array({reply("c")}));
  auto decisions = client(configured(server_.url("/decide")));
  try {
    decisions->decide("state", pick_question(), "rerank-1");
    ADD_FAILURE() << "answered";
  } catch (const InvalidAnswer& error) {
    EXPECT_EQ(std::string(error.what()), "the decision reply is invalid: the choice of 'pick' is not one of the options offered");
    // The error carries the result, so a caller can still see which call it belonged to.
    EXPECT_EQ(error.result().key, cache_key("judge", "state", pick_question(), "rerank-1"));
  }
  // The full $0.25 is booked with a validity of 0. Leaving it out would let invalid replies spend
  // past the cap unnoticed.
  EXPECT_EQ(ledger(), (std::vector<std::string>{"rerank|1|judge-build-7|40|0.25|0"}));
  EXPECT_EQ(cached_rows(), 0);
  // Even an invalid reply tells the client which build is serving.
  EXPECT_EQ(decisions->status()["served_model"], "judge-build-7");
}

TEST_F(DecisionClientCalls, AnUnreadableLedgerStopsPaidCallsButNotCachedAnswers) {
  server_.plan(Json::array({reply("a")}));
  {
    auto first = client(configured(server_.url("/decide")));
    first->decide("cached state", pick_question(), "rerank-1");
  }
  // Fails just the statements that read from decision_spend, so reads of decision_cache go on
  // working.
  repository_->db().set_statement_hook([](std::string_view sql) {
    if (sql.find("FROM decision_spend") != std::string_view::npos) throw storage::DatabaseError("disk I/O error");
  });
  auto decisions = client(configured(server_.url("/decide")));
  EXPECT_TRUE(decisions->decide("cached state", pick_question(), "rerank-1").cached);
  // Without the ledger the client cannot tell what was spent today, so it refuses to pay as if the
  // cap were reached.
  EXPECT_THROW(decisions->decide("new state", pick_question(), "rerank-1"), DecisionBudgetExceeded);
  EXPECT_TRUE(decisions->status().contains("ledger_unread"));
  // The same client recovers once the ledger can be read again: the failure is not remembered for
  // good.
  repository_->db().set_statement_hook({});
  server_.plan(Json::array({reply("b")}));
  EXPECT_EQ(decisions->decide("new state", pick_question(), "rerank-1").choice("pick").option, "b");
  EXPECT_FALSE(decisions->status().contains("ledger_unread"));
}

TEST_F(DecisionClientCalls, AReachedCapStaysReachedForANewClientOfTheSameIndex) {
  DecisionConfig config = configured(server_.url("/decide"));
  // Below the $0.25 the first reply reports. That call is admitted with nothing spent yet and ends
  // above the cap.
  config.daily_cost_cap_usd = 0.2;
  server_.plan(Json::array({reply("a", 0.25)}));
  client(config)->decide("one", pick_question(), "rerank-1");
  // This client has made no calls itself; it can know of the $0.25 only from the ledger in the
  // index.
  auto later = client(config);
  EXPECT_THROW(later->decide("two", pick_question(), "rerank-1"), DecisionBudgetExceeded);
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DecisionClientCalls, AnUnpricedReplyFromARemoteEndpointStopsPaidCalls) {
  // A remote endpoint, reached through the local server.
  const std::string local = server_.url("/decide");
  ClientSeams seams;
  seams.transport = [local](const http::HttpRequest& request, const http::StopPredicate& stop) {
    // Sends a copy to the local server and leaves the client's own request alone, so the client
    // goes on treating its endpoint as remote.
    http::HttpRequest here = request;
    here.url = local;
    return http::curl_transport(here, stop);
  };
  DecisionConfig config = configured("https://decisions.example.com/decide");
  config.price_usd_per_million_input_tokens = 0.0;
  auto decisions = client(config, seams);
  Json unpriced = reply("a");
  // With no reported cost and an input price of 0, nothing is left from which to price the call.
  unpriced["body"]["usage"].erase("cost");
  server_.plan(Json::array({unpriced}));
  // The first answer stands and is booked at nothing. Paying on would make the daily cap
  // meaningless, since the spend would stay at 0, so the next new question is refused while the
  // cached one is still served.
  EXPECT_EQ(decisions->decide("one", pick_question(), "rerank-1").cost, 0.0);
  EXPECT_THROW(decisions->decide("two", pick_question(), "rerank-1"), DecisionBudgetExceeded);
  EXPECT_TRUE(decisions->decide("one", pick_question(), "rerank-1").cached);
  EXPECT_EQ(decisions->status()["paid_calls_stopped"], UNPRICED_MESSAGE);
  EXPECT_EQ(decisions->inactive(), std::string(UNPRICED_MESSAGE));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(DecisionClientCalls, AReplyAfterTheIndexClosedIsNotBookedAndTheDecisionStands) {
  CapturedLog log(CLIENT_LOGGER);
  server_.plan(Json::array({reply("a", 0.125)}));
  ClientSeams seams;
  seams.transport = [this](const http::HttpRequest& request, const http::StopPredicate& stop) {
    http::HttpReply answer = http::curl_transport(request, stop);
    // Closes the index after the reply arrived and before the client can book it, as a stop during
    // a call would. TearDown closes the cache again, so close() has to bear being called twice.
    cache_->close();
    return answer;
  };
  auto closing = client(configured(server_.url("/decide")), seams);
  // The answer is already paid for, so failing to record it must not cost the caller the decision.
  EXPECT_EQ(closing->decide("late", pick_question(), "rerank-1").choice("pick").option, "a");
  bool noted = false;
  for (const auto& record : log.records()) {
    // The log line is the one trace of this spend, which is why it names the amount.
    noted |= record.message ==
             "A paid rerank decision ($0.125000) answered after the stop closed the index: it is not recorded (the index "
             "of this decision cache is closed)";
  }
  EXPECT_TRUE(noted);
}

TEST_F(DecisionClientCalls, PruningLetsGoOfOldAnswersAndSaysSo) {
  CapturedLog log(CLIENT_LOGGER);
  // Built without a cache, this client has nothing to prune and returns 0.
  EXPECT_EQ(DecisionClient(configured(server_.url("/decide"))).prune_cache(), 0);
  for (int i = 0; i < 14; ++i) {
    // Rows 0 to 11 are dated 40 days back and rows 12 and 13 one day back, so a 30-day limit
    // removes twelve of the fourteen.
    repository_->db().execute(
        "INSERT INTO decision_cache (key, model, answers, created_at, feature) VALUES (?, 'm', '{}', "
        "datetime('now', ?), 'rerank')",
        {"k" + std::to_string(i), i < 12 ? std::string("-40 days") : std::string("-1 days")});
  }
  auto decisions = client(configured(server_.url("/decide")));
  EXPECT_EQ(decisions->prune_cache(), 12);
  EXPECT_EQ(decisions->prune_cache(), 0);
  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    if (record.message.rfind("Let go of", 0) == 0) lines.push_back(record.message);
  }
  // Three prunes ran but one line was logged: a prune that removes nothing says nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{"Let go of 12 decision answers cached over 30 days ago"}));
}

TEST_F(DecisionClientCalls, StatusRoundsTheSpendAndTheWindowLeft) {
  double now = 100.0;
  ClientSeams seams;
  seams.clock = [&now] { return now; };
  DecisionConfig config = configured(server_.url("/decide"));
  config.refusal_pause_s = 60.0;
  auto decisions = client(config, seams);
  const Json fresh = decisions->status();
  // Comparing the dumped text also fixes the order of the members and that zero spend is written
  // as 0.0.
  EXPECT_EQ(fresh.dump(), R"({"served_model":null,"spent_today_usd":0.0,"daily_cap_usd":1.0,"refusal":null})");
  server_.plan(Json::array({reply("a", 0.1234567), {{"status", 403}}}));
  decisions->decide("one", pick_question(), "rerank-1");
  EXPECT_THROW(decisions->decide("two", pick_question(), "rerank-1"), DecisionUnavailable);
  // Moves the clock 47.66 s into the 60 s window, leaving 12.34 s.
  now += 60.0 - 12.34;
  const Json status = decisions->status();
  // 0.1234567 is shown to six decimals, and the 12.34 s left to one, as 12.3.
  EXPECT_EQ(status["spent_today_usd"], 0.123457);
  EXPECT_EQ(status["refusal"]["window_s"], 60.0);
  EXPECT_EQ(status["refusal"]["remaining_s"], 12.3);
}

TEST_F(DecisionClientCalls, ThreadsSharingOneBudgetPayForExactlyItsCalls) {
  constexpr int THREADS = 16;
  constexpr int CALLS_EACH = 4;
  constexpr int MAX_CALLS = 40;
  Json replies = Json::array();
  // A reply for each of the 64 calls, so running out of replies cannot be what limits the count.
  // All 64 together would cost $0.064, well below the default cap of $1.00, so the budget is what
  // refuses.
  for (int i = 0; i < THREADS * CALLS_EACH; ++i) replies.push_back(reply("a", 0.001));
  server_.plan(replies);
  DecisionConfig config = configured(server_.url("/decide"));
  config.max_calls_per_batch = MAX_CALLS;
  auto decisions = client(config);
  const std::unique_ptr<RunBudget> budget = decisions->new_budget();
  std::atomic<int> paid{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < CALLS_EACH; ++i) {
        try {
          // Every thread and round has its own state text; a repeated one could be served from the
          // cache and upset the count.
          decisions->decide("state " + std::to_string(t) + "/" + std::to_string(i), pick_question(), "edge-resolve-1",
                            {budget.get(), std::nullopt});
          ++paid;
        } catch (const DecisionBudgetExceeded&) {
          ++refused;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Exactly 40 of the 64 calls pay and 24 are refused. Checking the budget and taking a call from
  // it must be one step, or two threads could both take the last call.
  EXPECT_EQ(paid.load(), MAX_CALLS);
  EXPECT_EQ(refused.load(), THREADS * CALLS_EACH - MAX_CALLS);
  EXPECT_EQ(budget->calls(), MAX_CALLS);
  // No call may stay counted as in flight after it ended, since that would hold back room from
  // later ones.
  EXPECT_EQ(budget->in_flight(), 0);
  EXPECT_EQ(ledger().size(), static_cast<std::size_t>(MAX_CALLS));
  EXPECT_EQ(server_.requests().size(), static_cast<std::size_t>(MAX_CALLS));
}

TEST_F(DecisionClientCalls, ThirtyCentRepliesStopBeforeTheyPassADollarCap) {
  server_.plan(Json::array({reply("a", 0.30), reply("a", 0.30), reply("a", 0.30), reply("a", 0.30)}));
  auto decisions = client(capped_at_a_dollar(server_.url("/decide")));
  const std::int64_t size = static_cast<std::int64_t>(request_size("call 0", pick_question()));
  // The most a call can cost is its input size at $2 per million plus the $0.30 output ceiling.
  EXPECT_DOUBLE_EQ(decisions->most_cost(size, "rerank"), static_cast<double>(size) * 2.0 / 1e6 + 0.30);
  // The third call starts with $0.60 spent and needs about $0.30, so it fits; a fourth would need
  // about $1.20 in total.
  for (int i = 0; i < 3; ++i) decisions->decide("call " + std::to_string(i), pick_question(), "rerank-1");
  const std::string refusal =
      error_text<DecisionBudgetExceeded>([&] { decisions->decide("call 3", pick_question(), "rerank-1"); });
  // Matched as a prefix, since the small input share makes the exact amount longer than $0.30.
  EXPECT_EQ(refusal.rfind("the daily decision cost cap is reached: $0.9000 of $1.00 spent today (UTC) and the next "
                          "call may cost up to $0.30", 0),
            0u)
      << refusal;
  EXPECT_EQ(server_.requests().size(), 3u);
  EXPECT_DOUBLE_EQ(decisions->status()["spent_today_usd"].get<double>(), 0.9);
  // inactive() gives the same text as the refused call, so a caller can learn of the stop without
  // trying.
  EXPECT_EQ(decisions->inactive(), refusal);
}

// After one paid call, seven tool calls at once, each held before it reaches the endpoint
// until no other can be admitted: two go out beside the $0.30 spent, the rest are refused
// once they settled.
TEST_F(DecisionClientCalls, CallsInFlightAtOnceNeverPassTheCapTogether) {
  constexpr int CALLS = 7;
  Json replies = Json::array();
  // Eight replies, one for the first call and one for each of the seven, so the server would
  // answer them all; it is the cap that must hold five back.
  for (int i = 0; i <= CALLS; ++i) replies.push_back(reply("a", 0.30));
  server_.plan(replies);
  HeldRequests held;
  ClientSeams seams;
  seams.transport = held.transport();
  auto decisions = client(capped_at_a_dollar(server_.url("/decide")), seams);
  decisions->decide("first", pick_question(), "rerank-1");
  // Closed only after the first call, which would otherwise block this thread with nobody left to
  // release it.
  held.hold();
  std::atomic<int> ended{0};
  std::atomic<int> paid{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < CALLS; ++i) {
    threads.emplace_back([&, i] {
      try {
        decisions->decide("at once " + std::to_string(i), pick_question(), "rerank-1");
        ++paid;
      } catch (const DecisionBudgetExceeded&) {
        // A call refused for the cap is counted here; one that ended otherwise adds to ended alone
        // and would show up as a wrong refused count.
        ++refused;
      } catch (const DecisionError&) {
      }
      // Raised before the notification, so the woken waiter already sees the new value.
      ++ended;
      held.note_change();
    });
  }
  // Two fit; a call that waits past its deadline instead ends, so this wait ends either way.
  held.wait_until([&](int arrived) { return arrived >= 1 + 2 || arrived - 1 + ended.load() >= CALLS; });
  held.release();
  for (auto& thread : threads) thread.join();
  // With $0.30 spent, two calls in flight set aside about $0.60 more and a third would pass $1.00.
  // Nothing further arrives after the release either, because the two settle at $0.30 each and the
  // total stays at $0.90.
  EXPECT_EQ(held.arrived(), 1 + 2);
  EXPECT_EQ(paid.load(), 2);
  EXPECT_EQ(refused.load(), CALLS - 2);
  EXPECT_EQ(server_.requests().size(), 3u);
  const double spent = decisions->status()["spent_today_usd"].get<double>();
  EXPECT_DOUBLE_EQ(spent, 0.9);
  EXPECT_LE(spent, 1.0);
}

// A failed call gives its share back: charged what the endpoint reported, else nothing,
// and the next call has the room again.
TEST_F(DecisionClientCalls, AFailedCallIsChargedWhatTheEndpointReportedAndGivesTheRestBack) {
  DecisionConfig config = capped_at_a_dollar(server_.url("/decide"));
  auto decisions = client(config);
  // Both failures come with status 200 and an error in the body; the first reports a usage with a
  // cost, the second none. Neither is retried, which the final count of five requests confirms.
  server_.plan(Json::array({{{"status", 200},
                             {"body",
                              {{"error", {{"message", "the model could not answer"}}},
                               {"usage", {{"input_tokens", 40}, {"output_tokens", 0}, {"cost", 0.05}}}}}},
                            {{"status", 200}, {"body", {{"error", {{"message", "overloaded"}}}}}},
                            reply("a", 0.30), reply("a", 0.30), reply("a", 0.30)}));
  EXPECT_EQ(error_text<DecisionError>([&] { decisions->decide("fails priced", pick_question(), "rerank-1"); }),
            "decision API error: the model could not answer");
  EXPECT_DOUBLE_EQ(decisions->status()["spent_today_usd"].get<double>(), 0.05);
  EXPECT_EQ(error_text<DecisionError>([&] { decisions->decide("fails unpriced", pick_question(), "rerank-1"); }),
            "decision API error: overloaded");
  EXPECT_DOUBLE_EQ(decisions->status()["spent_today_usd"].get<double>(), 0.05);
  // Only the priced failure leaves a row. It names "judge", the configured model, because the
  // error body named no build.
  EXPECT_EQ(ledger(), (std::vector<std::string>{"rerank|1|judge|40|0.05|0"}));
  // The third of these starts at $0.65 and still fits. Had either failure kept its share of about
  // $0.30, it would be refused.
  for (int i = 0; i < 3; ++i) decisions->decide("after " + std::to_string(i), pick_question(), "rerank-1");
  EXPECT_DOUBLE_EQ(decisions->status()["spent_today_usd"].get<double>(), 0.95);
  EXPECT_THROW(decisions->decide("one more", pick_question(), "rerank-1"), DecisionBudgetExceeded);
  EXPECT_EQ(server_.requests().size(), 5u);
}

// Every attempt of the second call reaches the endpoint and its reply is lost: what they
// may have cost is booked within what the call was admitted for, so the cap still holds.
TEST_F(DecisionClientCalls, AttemptsSentAndNeverReadAreBookedWithinTheCallsShare) {
  server_.plan(Json::array({reply("a", 0.30), reply("a", 0.30), reply("a", 0.30), reply("a", 0.30)}));
  std::atomic<bool> losing{false};
  ClientSeams seams;
  seams.transport = [&losing](const http::HttpRequest& request, const http::StopPredicate& stop) {
    // The request is really sent and answered before the error is thrown, so the server counts it
    // although the client sees no reply.
    http::HttpReply answer = http::curl_transport(request, stop);
    if (losing) throw http::TransportError("the connection dropped before the reply was read");
    return answer;
  };
  auto decisions = client(capped_at_a_dollar(server_.url("/decide")), seams);
  decisions->decide("paid", pick_question(), "rerank-1");
  // Set after the first call, which therefore keeps its reply and books $0.30.
  losing = true;
  const double most = decisions->most_cost(static_cast<std::int64_t>(request_size("lost", pick_question())), "rerank");
  EXPECT_THROW(decisions->decide("lost", pick_question(), "rerank-1"), DecisionError);
  EXPECT_EQ(server_.requests().size(), 4u) << "three attempts of the lost call";
  const double spent = decisions->status()["spent_today_usd"].get<double>();
  // The three lost attempts are booked together at the most one call may cost, not three times
  // that: about $0.60 in total, where three full shares would have come to about $1.20 and passed
  // the cap.
  EXPECT_NEAR(spent, 0.30 + most, 1e-6);
  EXPECT_LE(spent, 1.0);
  const std::vector<std::string> rows = ledger();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].substr(rows[1].rfind('|')), "|2") << "booked as unanswered";
}

}  // namespace
}  // namespace vantel_zorvane::decision
