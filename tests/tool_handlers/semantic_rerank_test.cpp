// The decision model's rerank of a semantic search's shortlist, with a decision client of
// the test's own.
#include <gtest/gtest.h>

#include <memory>

#include "support/captured_log.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/decision/decision_cache.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/listings/semantic_rerank.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// Answers with the given chances of the candidates and of "exists", or throws.
class ScriptedDecisions : public decision::DecisionClient {
 public:
  ScriptedDecisions() : decision::DecisionClient(decision::DecisionConfig{}) {}
  // Only the rerank feature is on. The test sets the chances and the failure through the public
  // fields before each call.
  bool feature_enabled(const std::string& name) const override { return name == SEMANTIC_RERANK_FEATURE; }
  decision::DecisionResult decide(const Json& state, const Json& questions, const std::string& version,
                                   const decision::DecideLimits&) override {
    // The request is recorded before a scripted failure is thrown, so the fields show what was
    // asked even when no answer comes back.
    asked_state = state;
    asked_questions = questions;
    asked_version = version;
    if (failure) failure();
    decision::DecisionResult result;
    // The choice is C00 whatever the chances say. A rerank that followed the choice instead of the
    // chances would put the first candidate on top and fail the test that expects "b" there.
    result.answers = {{"best", {{"choice", "C00"}, {"confidence", 0.8}, {"probabilities", chances}}},
                      {"exists", {{"noul", exists}}}};
    result.model = "scripted";
    result.input_tokens = 321;
    result.cost = 0.00012345678;
    result.cached = cached;
    return result;
  }
  bool source_upload_allowed() const override { return true; }

  Json chances = Json::object();
  double exists = 0.9;
  bool cached = false;
  std::function<void()> failure;
  Json asked_state;
  Json asked_questions;
  std::string asked_version;
};

// Fills the fields that the candidate text is built from. For "a" in src/a.ts they become
// "function app.a in src/a.ts", a dash, then the signature "function a()".
models::Symbol symbol(std::int64_t id, const std::string& name) {
  models::Symbol made;
  made.id = id;
  made.name = name;
  made.fqn = "app." + name;
  made.kind = "function";
  made.signature = "function " + name + "()";
  return made;
}

std::vector<std::string> names_of(const std::vector<models::Symbol>& symbols) {
  std::vector<std::string> names;
  for (const auto& item : symbols) names.push_back(item.name);
  return names;
}

TEST(SemanticRerankTest, TheAnswerReordersTheShortlistAndReportsTheCall) {
  ScriptedDecisions client;
  // C01 leads with 0.7. C00 and C02 tie at 0.2 and keep the order they came in, which gives b, a,
  // c.
  client.chances = {{"C00", 0.2}, {"C01", 0.7}, {"C02", 0.2}};
  const std::vector<models::Symbol> shortlist{symbol(1, "a"), symbol(2, "b"), symbol(3, "c")};
  // The path map covers ids 1 and 2 only; the third symbol is left out so that its candidate text
  // has no "in" part. The cost 0.00012345678 is reported as 0.000123, rounded to six decimals.
  const auto result = rerank_shortlist(client, "find b", shortlist, {{1, "src/a.ts"}, {2, "src/b.ts"}});
  EXPECT_EQ(names_of(result.symbols), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(result.note, std::nullopt);
  EXPECT_EQ(result.calls, (Json{{"calls", 1}, {"cached", false}, {"input_tokens", 321}, {"cost_usd", 0.000123},
                                {"exists", 0.9}}));
  EXPECT_EQ(client.asked_version, "semantic_rerank-3");
  EXPECT_EQ(client.asked_questions["exists"],
            (Json{{"type", "noul"}, {"instructions", "At least one candidate directly implements what the query asks about."}}));
  EXPECT_EQ(client.asked_state["candidates"]["C00"], "function app.a in src/a.ts \u2014 function a()");
  // A symbol whose id has no path, or no id at all, is offered without one.
  EXPECT_EQ(client.asked_state["candidates"]["C02"], "function app.c \u2014 function c()");
}

TEST(SemanticRerankTest, ExistsBelowTheThresholdWarnsAndUnrankedAnswersKeepCosineOrder) {
  ScriptedDecisions client;
  // All chances are zero, so nothing in the answer ranks one candidate over another and the order
  // of the shortlist stands. The cached flag makes the reported number of calls 0, although the
  // client was asked.
  client.chances = {{"C00", 0.0}, {"C01", 0.0}};
  client.exists = 0.29;
  client.cached = true;
  const std::vector<models::Symbol> shortlist{symbol(1, "a"), symbol(2, "b")};
  const auto weak = rerank_shortlist(client, "q", shortlist, {});
  EXPECT_EQ(names_of(weak.symbols), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(weak.note,
            "no confident match: the decision model puts the chance that any of these implements the query at 0.29; "
            "treat the ranking as weak.");
  EXPECT_EQ(weak.calls["calls"], 0);
  EXPECT_EQ(weak.calls["exists"], 0.29);
  // The threshold itself is not a weak match: 0.29 gives the note and 0.3 does not. The equal
  // chances are no reason for a note either.
  client.exists = 0.3;
  client.chances = {{"C00", 0.5}, {"C01", 0.5}};
  EXPECT_EQ(rerank_shortlist(client, "q", shortlist, {}).note, std::nullopt);
}

TEST(SemanticRerankTest, FailuresKeepTheShortlistAndSayWhy) {
  test_support::CapturedLog log;
  ScriptedDecisions client;
  // A DecisionError must not reach the caller. Its message goes into the error field, calls stays
  // 0 and the note is unset, since a failed rerank says nothing about how well the results fit.
  client.failure = [] { throw decision::DecisionError("decision model is not configured (need decision_model.enabled, ...)"); };
  const std::vector<models::Symbol> shortlist{symbol(1, "a"), symbol(2, "b")};
  const auto refused = rerank_shortlist(client, "q", shortlist, {});
  EXPECT_EQ(names_of(refused.symbols), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(refused.note, std::nullopt);
  EXPECT_EQ(refused.calls,
            (Json{{"calls", 0}, {"error", "decision model is not configured (need decision_model.enabled, ...)"}}));
  // The message is 300 characters long and the report keeps the first 200, so a long reply from a
  // failing service cannot swell the answer.
  client.failure = [] { throw decision::DecisionTimeout(std::string(300, 'x')); };
  EXPECT_EQ(rerank_shortlist(client, "q", shortlist, {}).calls["error"], std::string(200, 'x'));
  client.failure = {};
  // With the scripted failure cleared, an empty shortlist is itself the error. It is reported by
  // its kind alone, invalid_argument, and not by the exception's message.
  const auto empty = rerank_shortlist(client, "q", {}, {});
  EXPECT_TRUE(empty.symbols.empty());
  EXPECT_EQ(empty.calls, (Json{{"calls", 0}, {"error", "the rerank failed: invalid_argument"}}));
  // Read after all the calls. The log has two wordings: "unavailable" with the reason for a
  // decision error, and "failed" without one for any other exception, here the empty shortlist.
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "semantic search: rerank unavailable, keeping cosine order: decision model is not configured "
                      "(need decision_model.enabled, ...)"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "semantic search: rerank failed, keeping cosine order"),
            messages.end());
}

// A real client over the tests' endpoint and a real index: the repeat is served from the
// answer cache, sends nothing and reports no cost of its own.
TEST(SemanticRerankTest, AnAnswerServedFromTheCacheReportsNoCost) {
  // Declared first and so destroyed last, after the repository whose database file lies in it.
  test_support::TempDir dir;
  test_support::TestHttpServer server;
  storage::Repository repository(dir.path() / "index.db");
  auto cache = std::make_shared<decision::RepositoryCache>(repository);
  decision::DecisionConfig config;
  config.enabled = true;
  config.endpoint_url = server.url("/decide");
  config.model = "judge";
  config.api_key = "sk-rerank-cache-41";
  config.semantic_rerank_results = true;
  // One reply is planned, for the first call only. Its usage block is where the 120 tokens and the
  // cost of 0.02 in the first report come from.
  server.plan(Json::array(
      {{{"status", 200},
        {"body",
         {{"model", "judge-build-1"},
          {"answers",
           {{"best", {{"choice", "C01"}, {"confidence", 0.9}, {"probabilities", {{"C00", 0.2}, {"C01", 0.7}}}}},
            {"exists", {{"noul", 0.8}}}}},
          {"usage", {{"input_tokens", 120}, {"output_tokens", 4}, {"cost", 0.02}}}}}}}));
  decision::DecisionClient client(config, cache);
  const std::vector<models::Symbol> shortlist{symbol(1, "a"), symbol(2, "b")};
  const auto paid = rerank_shortlist(client, "find b", shortlist, {});
  const auto again = rerank_shortlist(client, "find b", shortlist, {});
  EXPECT_EQ(paid.calls, (Json{{"calls", 1}, {"cached", false}, {"input_tokens", 120}, {"cost_usd", 0.02}, {"exists", 0.8}}));
  // The ranking and the exists value are those of the stored answer, but calls, tokens and cost
  // are 0, so adding up the reports counts the paid call once. The single request at the server
  // confirms that the repeat was not sent.
  EXPECT_EQ(again.calls, (Json{{"calls", 0}, {"cached", true}, {"input_tokens", 0}, {"cost_usd", 0.0}, {"exists", 0.8}}));
  EXPECT_EQ(names_of(again.symbols), names_of(paid.symbols));
  EXPECT_EQ(names_of(paid.symbols), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(server.requests().size(), 1u);
  // Closes the cache while the repository it was built on still exists.
  cache->close();
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
