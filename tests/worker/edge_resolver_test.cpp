// The edge resolver pass over a real index of a real git repository, with a real decision
// client asking the tests' local endpoint in its rule mode: a call to a name two modules
// define is re-bound to the one the model is sure of, the answer cache makes a second
// pass and a pass over a rebuilt index send nothing, and the switches, the stop and the
// run budget hold the pass back.
#include "vantel_zorvane/worker/edge_resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/decision/decision_cache.h"
#include "vantel_zorvane/storage/writes/kept_tables.h"

namespace vantel_zorvane::worker {
namespace {

namespace fs = std::filesystem;

// The endpoint demands this bearer token and `config()` gives it to the client, so both sides have
// to share the one constant.
const std::string RESOLVER_KEY = "sk-resolver-5c1f";

// The one text column of each row of `sql`.
std::vector<std::string> texts_of(storage::Database& db, const std::string& sql) {
  // Reads column 0 alone, so each query joins its fields into one text. In SQL a NULL operand
  // makes the whole `||` result NULL, which is why the queries below wrap nullable columns in
  // `coalesce`.
  std::vector<std::string> out;
  for (const auto& row : db.fetchall(sql)) out.push_back(row.at(0).as_text());
  return out;
}

// Every edge as "source path:fqn -> target path:fqn | kind | resolution | confidence | line", sorted.
std::vector<std::string> edges_table(storage::Database& db) {
  // Names paths and fqns but no row ids, so the tables of two separately built indexes can be
  // compared. The inner joins drop an edge whose source or target symbol has no row.
  return texts_of(db,
                  "SELECT sf.path || ':' || s.fqn || ' -> ' || tf.path || ':' || t.fqn || ' | ' || e.kind || ' | ' || "
                  "e.resolution || ' | ' || coalesce(e.confidence, '-') || ' | ' || coalesce(e.line, '-') "
                  "FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files sf ON sf.id = s.file_id "
                  "JOIN symbols t ON t.id = e.target_id JOIN files tf ON tf.id = t.file_id ORDER BY 1");
}

// The edges from the calling module, as "source fqn -> target fqn | resolution".
std::vector<std::string> calls_from_main(storage::Database& db) {
  // Sorted by text, so `keep` comes before `main`, the reverse of the ledger's order.
  return texts_of(db,
                  "SELECT s.fqn || ' -> ' || t.fqn || ' | ' || e.resolution FROM edges e JOIN symbols s ON s.id = "
                  "e.source_id JOIN files f ON f.id = s.file_id JOIN symbols t ON t.id = e.target_id "
                  "WHERE f.path = 'app/main.py' AND e.kind = 'call' ORDER BY 1");
}

// In the order the decisions were written. `keyed` tells just whether a cache key was stored, so
// the tests don't depend on the key's value.
std::vector<std::string> ledger_rows(storage::Database& db) {
  return texts_of(db,
                  "SELECT action || ' ' || name || ' ' || source_fqn || ' guess=' || coalesce(guess_fqn, '-') || "
                  "' target=' || coalesce(target_fqn, '-') || ' ' || resolution || ' ' || coalesce(confidence, '-') || "
                  "' ' || question_version || ' cached=' || cached || ' model=' || coalesce(model, '-') || ' keyed=' || "
                  "(coalesce(cache_key, '') != '') FROM edge_decisions ORDER BY id");
}

// One row per pass. For example, "2 1 1 0 0 0 2 0 0 1" reads as 2 groups, 1 rebound, 1 kept, 0
// skipped, 0 errors, 0 undecided, 2 calls, 0 cache hits, not stopped, ended.
std::vector<std::string> pass_rows(storage::Database& db) {
  return texts_of(db,
                  "SELECT groups || ' ' || rebound || ' ' || kept || ' ' || skipped || ' ' || errors || ' ' || "
                  "undecided || ' ' || calls || ' ' || cache_hits || ' ' || stopped || ' ' || (ended_at IS NOT NULL) "
                  "FROM decision_passes ORDER BY id");
}

// A missing name fails the test by itself, and the -1 cannot pass for one of the expected counts,
// which are all zero or more.
std::int64_t count_of(const PassOutcome& outcome, const std::string& name) {
  for (const auto& [key, value] : outcome.counts) {
    if (key == name) return value;
  }
  ADD_FAILURE() << "no count " << name;
  return -1;
}

// Gives each test a freshly indexed repository with two ambiguous calls, a local endpoint that
// answers by rule, and a mark shared by the test's passes. Tests take `config()`, change what they
// need, build a client with `client_over` and run `resolve`. GoogleTest makes a new fixture object
// per test, so requests, caches and mark start empty.
class EdgeResolverTest : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    // Two modules define load and save; the caller's bare names are guessed between them.
    write("a/util.py", "def load():\n    return 'a'\n");
    write("b/util.py", "def load():\n    return 'b'\n");
    write("a/store.py", "def save(value):\n    return value\n");
    write("b/store.py", "def save(value):\n    return None\n");
    write("app/main.py", "def main():\n    return load()\n\n\ndef keep(value):\n    return save(value)\n");
    // The files have to be on disk before this index pass, which binds both calls to the `a/`
    // definitions as ambiguous guesses.
    pass();
    server_.expect({{"authorization", "Bearer " + RESOLVER_KEY}, {"members", {"model", "state", "questions"}}});
    // The rule favours the candidate in `b/util.py`. `load` has one there and is rebound; `save`
    // is defined in the two `store.py` files, so none of its candidates match and its guess is
    // kept.
    server_.decide_by({"b/util.py"});
  }
  void TearDown() override {
    // The caches were built over repositories, so they are closed before the base fixture takes
    // its own state down.
    for (const auto& cache : caches_) cache->close();
    IndexerFixture::TearDown();
  }

  // Every switch the resolver needs is on, so a test can turn off one and know what held the pass
  // back. With two parallel calls the order of requests is not fixed; tests that need an order set
  // it to 1.
  decision::DecisionConfig config() const {
    decision::DecisionConfig config;
    config.enabled = true;
    config.endpoint_url = server_.url("/v1/decide");
    config.model = "rule-model";
    config.api_key = RESOLVER_KEY;
    config.index_resolve_edges = true;
    config.allow_source_upload = true;
    config.max_parallel_calls = 2;
    return config;
  }
  std::unique_ptr<decision::DecisionClient> client_over(storage::Repository& repository,
                                                        const decision::DecisionConfig& settings) {
    // Kept here as well as in the client, so `TearDown` can close it; `caches_.back()` is the
    // cache of the client made last.
    caches_.push_back(std::make_shared<decision::RepositoryCache>(repository));
    return std::make_unique<decision::DecisionClient>(settings, caches_.back());
  }
  PassOutcome resolve(storage::Repository& repository, decision::DecisionClient* client,
                      const std::function<bool()>& stopping = [] { return false; }) {
    // Passes `watermark_` along and lets the pass move it, so successive calls continue where the
    // last one ended. Assign an empty `EdgeWatermark` to start from the beginning. `client` may be
    // null, which the pass reports as off.
    return resolve_edges_pass(repository, root_, client, watermark_, stopping);
  }
  // Counted at the server, so it checks the pass's own `calls` count from the other end.
  std::size_t sent() const { return server_.requests().size(); }

  test_support::TestHttpServer server_;
  std::vector<std::shared_ptr<decision::RepositoryCache>> caches_;
  EdgeWatermark watermark_;
};

TEST_F(EdgeResolverTest, TheDefinitionTheModelIsSureOfRebindsTheEdgeAndTheLedgerRecordsIt) {
  storage::Database& db = repository_->db();
  // The later rebind means something only if the binder first chose `a.util.load`, so the test
  // stops here if it did not.
  ASSERT_EQ(calls_from_main(db), (std::vector<std::string>{"app.main.keep -> a.store.save | ambiguous",
                                                           "app.main.main -> a.util.load | ambiguous"}));
  const auto client = client_over(*repository_, config());
  const PassOutcome outcome = resolve(*repository_, client.get());
  EXPECT_EQ(outcome.message, "Edge resolver: 2 edges decided (1 rebound, 1 kept, 0 skipped)");
  EXPECT_FALSE(outcome.idle);
  EXPECT_FALSE(outcome.more);
  EXPECT_EQ(outcome.counts, (std::vector<std::pair<std::string, std::int64_t>>{
                                {"groups", 2}, {"rebound", 1}, {"kept", 1}, {"skipped", 0}, {"errors", 0},
                                {"undecided", 0}, {"calls", 2}, {"cache_hits", 0}}));
  // The kept edge stays `ambiguous`, which is why a pass from an empty mark takes it up again,
  // while the rebound one is now `model`.
  EXPECT_EQ(calls_from_main(db), (std::vector<std::string>{"app.main.keep -> a.store.save | ambiguous",
                                                           "app.main.main -> b.util.load | model"}));
  // The leading `'' ||` turns the number into text, so it is compared as a string.
  EXPECT_EQ(scalar("SELECT '' || confidence FROM edges WHERE resolution = 'model'"), "0.95");
  // Ordered by edge id, the order the binder stored the calls in.
  EXPECT_EQ(ledger_rows(db),
            (std::vector<std::string>{
                "rebind load app.main.main guess=a.util.load target=b.util.load model 0.95 edge-resolve-1 cached=0 "
                "model=rule-model-1 keyed=1",
                "keep save app.main.keep guess=a.store.save target=- ambiguous 0.01 edge-resolve-1 cached=0 "
                "model=rule-model-1 keyed=1"}));
  EXPECT_EQ(pass_rows(db), std::vector<std::string>{"2 1 1 0 0 0 2 0 0 1"});
  // The mark pairs the index generation with the highest edge id, so the next pass has no edge
  // beyond it to look at.
  EXPECT_EQ(watermark_, (EdgeWatermark{db.index_generation(), repository_->edge_queries.max_edge_id()}));

  // What went out names no id: the caller by path and fqn, its source, the candidates.
  const http::Json requests = server_.requests();
  // Stops the test on a wrong count, since the loop below would pass without a check if no request
  // had arrived.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    const http::Json& state = request["body"]["state"];
    EXPECT_EQ(state["caller"]["path"], "app/main.py");
    EXPECT_NE(state["source"].get<std::string>().find("return "), std::string::npos) << state.dump();
    EXPECT_EQ(request["body"]["questions"]["target"]["criteria"].size(), 3u) << "two definitions and none";
  }

  // The next pass finds nothing new; one from no mark asks again about the kept edge, from the cache.
  const auto edges = edges_table(db);
  const PassOutcome again = resolve(*repository_, client.get());
  EXPECT_EQ(again.message, "Edge resolver: no new ambiguous edge");
  EXPECT_TRUE(again.idle);
  // From an empty mark the whole index is looked at again. `load` is settled, so `save` alone is
  // asked about: 1 kept, 1 cache hit, 0 calls, and the server still counts 2 requests.
  watermark_ = EdgeWatermark{};
  const PassOutcome replayed = resolve(*repository_, client.get());
  EXPECT_EQ(count_of(replayed, "kept"), 1);
  EXPECT_EQ(count_of(replayed, "cache_hits"), 1);
  EXPECT_EQ(count_of(replayed, "calls"), 0);
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(edges_table(db), edges);
}

TEST_F(EdgeResolverTest, APassOverARebuiltIndexIsAnsweredFromTheCacheAndEndsWithTheSameEdges) {
  const auto client = client_over(*repository_, config());
  resolve(*repository_, client.get());
  // Both answers must have been paid for and cached by now, as the rest of the test replays them.
  ASSERT_EQ(sent(), 2u);
  const auto resolved = edges_table(repository_->db());

  const fs::path rebuilt_path = dir_.path() / "rebuilt" / "index.db";
  fs::create_directories(rebuilt_path.parent_path());
  // Held by pointer so that the test can destroy it at a chosen moment, after its cache is closed.
  auto rebuilt = std::make_unique<storage::Repository>(rebuilt_path);
  {
    // The block ends the indexer before the kept tables are copied in.
    indexing::Indexer indexer(root_, *rebuilt, std::make_shared<parsing::ExtractionEngine>());
    indexer.run_pass();
  }
  // Brings the cached answers into the new index; without them the pass below would have to send
  // both questions again.
  EXPECT_GT(storage::carry_kept_tables(repository_->db(), rebuilt->db()), 0);
  // Shows that the new index starts from the binder's guesses, so the equality at the end is the
  // work of the pass and was not carried over.
  EXPECT_NE(edges_table(rebuilt->db()), resolved) << "the rebuild guesses again";

  const auto rebuilt_client = client_over(*rebuilt, config());
  // `watermark_` still holds the first index's mark, yet both references are taken up, and the
  // mark ends on the rebuilt index's generation. Both cache hits need questions that come out the
  // same for either index, whatever its row ids.
  const PassOutcome outcome = resolve(*rebuilt, rebuilt_client.get());
  EXPECT_EQ(count_of(outcome, "rebound"), 1);
  EXPECT_EQ(count_of(outcome, "cache_hits"), 2);
  EXPECT_EQ(count_of(outcome, "calls"), 0);
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(edges_table(rebuilt->db()), resolved);
  EXPECT_EQ(watermark_.generation, rebuilt->db().index_generation());
  // The cache works over `rebuilt`, so it is closed first. `TearDown` closes it once more, so
  // `close()` has to accept a second call.
  caches_.back()->close();
  rebuilt.reset();
}

TEST_F(EdgeResolverTest, NothingIsAskedUnlessTheClientMayResolveEdges) {
  // Each case changes one setting of a configuration that otherwise resolves edges, so "off" can
  // be traced to that setting.
  struct Case {
    const char* name;
    std::function<void(decision::DecisionConfig&)> change;
  };
  const std::vector<Case> cases = {
      {"resolve edges off", [](decision::DecisionConfig& c) { c.index_resolve_edges = false; }},
      {"source upload off", [](decision::DecisionConfig& c) { c.allow_source_upload = false; }},
      {"not enabled", [](decision::DecisionConfig& c) { c.enabled = false; }},
      {"no key", [](decision::DecisionConfig& c) { c.api_key.reset(); }},
      {"no endpoint", [](decision::DecisionConfig& c) { c.endpoint_url.clear(); }},
  };
  const auto edges = edges_table(repository_->db());
  for (const Case& one : cases) {
    decision::DecisionConfig settings = config();
    one.change(settings);
    const auto client = client_over(*repository_, settings);
    const PassOutcome outcome = resolve(*repository_, client.get());
    EXPECT_EQ(outcome.message, "Edge resolver: off") << one.name;
    EXPECT_TRUE(outcome.idle) << one.name;
  }
  // Having no client at all gives the same answer as a client that may not resolve.
  EXPECT_EQ(resolve(*repository_, nullptr).message, "Edge resolver: off");
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(edges_table(repository_->db()), edges);
  // A pass that is off leaves no trace: no request, no changed edge, no pass row and an unmoved
  // mark, so a pass allowed later still starts from the first edge.
  EXPECT_TRUE(pass_rows(repository_->db()).empty());
  EXPECT_EQ(watermark_, EdgeWatermark{});
}

TEST_F(EdgeResolverTest, AStopOrASpentBudgetLeavesTheRestForALaterPass) {
  storage::Database& db = repository_->db();
  const auto edges = edges_table(db);
  const auto client = client_over(*repository_, config());
  // The stop already holds when the pass begins, so both groups are found but neither is sent. The
  // pass row is still written, with stopped = 1 and ended = 1.
  const PassOutcome stopped = resolve(*repository_, client.get(), [] { return true; });
  EXPECT_EQ(count_of(stopped, "undecided"), 2);
  EXPECT_EQ(count_of(stopped, "rebound"), 0);
  EXPECT_EQ(stopped.message,
            "Edge resolver: 0 edges decided (0 rebound, 0 kept, 0 skipped), 2 left for a later pass: "
            "the pass was asked to stop");
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(edges_table(db), edges);
  EXPECT_EQ(pass_rows(db), std::vector<std::string>{"2 0 0 0 0 2 0 0 1 1"});
  EXPECT_EQ(watermark_.after_edge_id, 0) << "held before the undecided edges";

  // One call per pass: the first reference is decided, the second waits for the next pass.
  decision::DecisionConfig one_call = config();
  // With one call per pass and no parallel calls, the reference with the lower edge id, `load`,
  // takes the call.
  one_call.max_calls_per_batch = 1;
  one_call.max_parallel_calls = 1;
  const auto frugal = client_over(*repository_, one_call);
  const PassOutcome first = resolve(*repository_, frugal.get());
  EXPECT_EQ(count_of(first, "rebound"), 1);
  EXPECT_EQ(count_of(first, "undecided"), 1);
  EXPECT_EQ(sent(), 1u);
  // The same client may call again, so the budget counts per pass and not over the client's life.
  // The mark was held before the undecided `save` edge, so this pass finds it, asks and keeps it.
  const PassOutcome second = resolve(*repository_, frugal.get());
  EXPECT_EQ(count_of(second, "kept"), 1);
  EXPECT_EQ(count_of(second, "undecided"), 0);
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(resolve(*repository_, frugal.get()).message, "Edge resolver: no new ambiguous edge");
  EXPECT_EQ(calls_from_main(db), (std::vector<std::string>{"app.main.keep -> a.store.save | ambiguous",
                                                           "app.main.main -> b.util.load | model"}));
}

TEST_F(EdgeResolverTest, ARefusingEndpointOrABadAnswerNeverLeavesThePass) {
  storage::Database& db = repository_->db();
  decision::DecisionConfig settings = config();
  // With one call at a time, the first refusal is known before a second request goes out, hence
  // the single request counted below.
  settings.max_parallel_calls = 1;
  // Refused: the refusal window ends the asking, and both references wait.
  server_.set_outage({{"status", 403}});
  const auto refused_client = client_over(*repository_, settings);
  const PassOutcome refused = resolve(*repository_, refused_client.get());
  // A refusal is counted as undecided and not as an error: the mark stays at 0 and both edges
  // remain for a later pass.
  EXPECT_EQ(count_of(refused, "undecided"), 2);
  EXPECT_EQ(count_of(refused, "errors"), 0);
  EXPECT_NE(refused.message->find("2 left for a later pass: "), std::string::npos) << *refused.message;
  EXPECT_EQ(watermark_.after_edge_id, 0);
  EXPECT_EQ(sent(), 1u);
  // An empty object ends the outage, so the endpoint answers again.
  server_.set_outage(http::Json::object());

  // An answer naming no option offered: that reference is skipped, the next one decided.
  server_.plan(http::Json::array({{{"status", 200},
                                   {"body",
                                    {{"model", "rule-model-1"},
                                     {"answers", {{"target", {{"choice", "D9"}, {"confidence", 0.9}}}}},
                                     {"usage", {{"input_tokens", 10}, {"output_tokens", 1}, {"cost", 0.0001}}}}}}}));
  const auto client = client_over(*repository_, settings);
  const PassOutcome outcome = resolve(*repository_, client.get());
  // The bad reply counts as a call, and its one reference shows up under both `skipped` and
  // `errors`. `rebound` is 0 because `load`, the edge the rule would have moved, was the one that
  // got it.
  EXPECT_EQ(outcome.counts, (std::vector<std::pair<std::string, std::int64_t>>{
                                {"groups", 2}, {"rebound", 0}, {"kept", 1}, {"skipped", 1}, {"errors", 1},
                                {"undecided", 0}, {"calls", 2}, {"cache_hits", 0}}));
  EXPECT_EQ(column("SELECT action || ' ' || name || ' ' || reason FROM edge_decisions ORDER BY id"),
            (std::vector<std::string>{"skip load the decision reply is invalid: the choice of 'target' is not one of "
                                      "the options offered",
                                      "keep save the model chose none of the definitions"}));
  // A skipped edge does not hold the mark back as an undecided one does: the mark passes both
  // edges, so the next pass won't ask about `load` again.
  EXPECT_EQ(watermark_.after_edge_id, repository_->edge_queries.max_edge_id());
  // After a skip the binder's guess stands unchanged, still marked `ambiguous`.
  EXPECT_EQ(calls_from_main(db), (std::vector<std::string>{"app.main.keep -> a.store.save | ambiguous",
                                                           "app.main.main -> a.util.load | ambiguous"}));
}

}  // namespace
}  // namespace vantel_zorvane::worker
