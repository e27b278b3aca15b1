// The repository worker's embedding side, through a real worker on a real repository: a
// start on a repository never indexed embeds every symbol without a request, the model's
// state moves idle -> loading -> ready in the worker's status, a stop while the model
// still loads ends at once and lets the engine go, a failed pass runs again until every
// symbol has its vector (and meanwhile the status and the semantic answer say what is
// missing and why), and a hung endpoint holds back no index upkeep.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "support/http_server.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/embedding/http_embedding.h"
#include "vantel_zorvane/worker/tool_calls.h"
#include "vantel_zorvane/worker/worker_embedding.h"
#include "support/embedding_support.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using test_support::HeldChoice;
using test_support::TestHttpServer;
using test_support::TextHashBackend;


// Asks the status tool over the socket, so the tests see what a client sees and not the worker's
// internal state. The result is JSON null when the answer has no embedding part. The id must not
// belong to a call still open on this client, since the worker refuses a duplicate.
asio::awaitable<Json> status_embedding(test_support::TestClient& client, int id) {
  const Json request = Json{{"action", "check"}};
  const Json check = co_await call(client, id, "status", request);
  const Json embedding = check.contains("embedding") ? check["embedding"] : Json(nullptr);
  co_return embedding;
}

TEST(RepoWorkerEmbedding, AStartOnANeverIndexedRepositoryEmbedsEverySymbolWithNoRequestMade) {
  test_support::WorkerFixture fixture;
  // Three files with 40 functions each give 120 symbols, and the fixture's own code adds more,
  // hence the check for more than 120 below.
  for (int file = 0; file < 3; ++file) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += fmt::format("def f{}_{}(x):\n    return x * {}\n\n", file, i, i);
    test_support::write_file(fixture.repo() / fmt::format("src/m{}.py", file), text);
  }
  test_support::git(fixture.repo(), {"add", "-A"});
  test_support::git(fixture.repo(), {"commit", "-q", "-m", "modules"});
  // Without this precondition the test would prove nothing about a first start. ASSERT can be used
  // here because it leaves by a plain return, which a coroutine body cannot contain; the checks
  // inside the coroutine use EXPECT.
  ASSERT_FALSE(fs::exists(indexing::index_db_path(fixture.repo())));
  // The options hold only a pointer to this object, so it is declared first and outlives the
  // worker. No engine is given, so the worker has to get its engine from here.
  embedding::SharedEngines shared;
  WorkerOptions options = fixture.options();
  options.shared_engines = &shared;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const auto symbols = [&] { return test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols"); };
    const auto embedded = [&] { return test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings WHERE model_name = 'tfidf'"); };
    // Both conditions are needed: the passes can be idle for a moment before the embedding starts,
    // and the counts can already agree while a pass is still finishing, which would upset the
    // check on "running" below. The wait ends after 1500 polls of 20 ms, about 30 s.
    for (int i = 0; i < 1500 && !(worker.state().passes->idle() && embedded() == symbols()); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_GT(symbols(), 120);
    EXPECT_EQ(embedded(), symbols());
    // Counted over all model names this time; the same total shows that no vector was stored under
    // another model.
    EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings"), symbols());
    const Json passes = worker.passes_status();
    EXPECT_EQ(passes["running"], false) << passes.dump();
    EXPECT_GE(passes["series_run"].get<int>(), 1) << passes.dump();
    // A further pass finds nothing to embed.
    auto again = [&worker] { return worker.embedding().embed_indexed_symbols(); };
    // The embedding call is synchronous, so it goes through run_blocking and does not hold up the
    // event loop.
    const embedding::EmbedPassStats stats = co_await worker.run_blocking(again);
    EXPECT_EQ(stats.symbols, 0);
    EXPECT_FALSE(stats.more);
    const Json embedding = *worker.embedding_status();
    EXPECT_EQ(embedding["state"], "ready") << embedding.dump();
    EXPECT_EQ(embedding["backend"], "tfidf") << embedding.dump();
    co_await worker.stop();
    EXPECT_EQ(worker.embedding().engine(), nullptr);
  }));
  // The worker's hold went back to the factory, which closed the engine with it.
  EXPECT_EQ(shared.size(), 0u);
  // Checked after the worker has stopped, on the database file it left behind.
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
}

TEST(RepoWorkerEmbedding, TheStateMovesIdleLoadingReadyThroughTheWorkerAndQuestionsNeverWait) {
  test_support::WorkerFixture fixture;
  HeldChoice held;
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), nullptr, held.options());
  WorkerOptions options = fixture.options();
  options.embedding_engine = engine;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    // Building the worker does not start the model; start() does. The whole object is compared, so
    // an idle status carries no backend or other key.
    EXPECT_EQ(engine->status().to_dict(), (Json{{"state", "idle"}}));
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json loading = co_await status_embedding(*client, 1);
    EXPECT_EQ(loading.value("state", ""), "loading") << loading.dump();
    const std::string question = "where is main";
    // The result is a pair of which one half is set: while the model loads there is no vector but
    // a note saying why, and once it is ready there is a vector and no note.
    const auto [no_vector, note] = co_await worker.embed_query(question);
    EXPECT_FALSE(no_vector.has_value());
    // rfind with position 0 can match only at the very start, so this is a prefix test and the
    // rest of the note may change. A missing note becomes an empty string and fails.
    EXPECT_EQ(note.value_or("").rfind("The embedding model is still loading", 0), 0u) << note.value_or("");
    // The start-up pass has indexed the symbols by now, but without a model no vector may be
    // stored yet.
    EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings"), 0);

    held.let_through();
    for (int i = 0; i < 1500 && !engine->status().ready(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    // The pass the ready model starts may already show beside it: the state and backend agree.
    const Json ready = co_await status_embedding(*client, 2);
    EXPECT_EQ(ready.value("state", ""), "ready") << ready.dump();
    EXPECT_EQ(ready.value("backend", ""), "texthash") << ready.dump();
    const Json no_params = Json::object();
    // The same state is read a second way, through the worker.status method, and both must name
    // the same state and backend.
    const Json status_response = co_await test_support::ask(worker.options().socket_path, "worker.status", no_params);
    const Json worker_status = status_response["result"];
    EXPECT_EQ(worker_status["embedding"].value("state", ""), "ready") << worker_status.dump();
    EXPECT_EQ(worker_status["embedding"].value("backend", ""), "texthash") << worker_status.dump();
    const auto [vector, no_note] = co_await worker.embed_query(question);
    // The test model gives vectors of 8 numbers. A missing vector counts as size 0, so it fails
    // the check instead of throwing.
    EXPECT_EQ(vector.value_or(std::vector<float>{}).size(), 8u);
    EXPECT_FALSE(no_note.has_value());
    // The model that became ready embeds what the start-up pass indexed.
    const auto symbols = [&] { return test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols"); };
    const auto embedded = [&] { return test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings WHERE model_name = 'texthash'"); };
    for (int i = 0; i < 1500 && embedded() != symbols(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_EQ(embedded(), symbols());
    co_await worker.stop();
  }));
}

TEST(RepoWorkerEmbedding, AnExploreAnswerWhileTheModelLoadsIsMarkedTemporary) {
  test_support::WorkerFixture fixture;
  HeldChoice held;
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), nullptr, held.options());
  WorkerOptions options = fixture.options();
  options.embedding_engine = engine;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(engine->status().to_dict().value("state", ""), "loading");
    const Json params = Json{{"query", "where is main"}};
    // Each of the two explore calls gets its own marks, so a flag set by the first cannot show up
    // in the second.
    auto loading = std::make_shared<ToolCallMarks>();
    {
      // The handler is called directly and not through the socket, so the test itself puts the
      // marks in place for the call. They are held by shared_ptr and can still be read after the
      // scope has ended.
      ToolCallMarksScope scope(loading);
      const Json answer = co_await worker.handle_explore(params);
      EXPECT_TRUE(answer.contains("route")) << answer.dump();
    }
    // Both answers contain a route, so their shape does not tell a reader that one was made
    // without the model; this flag does.
    EXPECT_TRUE(loading->temporary.load());
    held.let_through();
    for (int i = 0; i < 1500 && !engine->status().ready(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    auto ready = std::make_shared<ToolCallMarks>();
    {
      ToolCallMarksScope scope(ready);
      const Json answer = co_await worker.handle_explore(params);
      EXPECT_TRUE(answer.contains("route")) << answer.dump();
    }
    // The same question, asked once the model is ready, must leave the flag unset.
    EXPECT_FALSE(ready->temporary.load());
    co_await worker.stop();
  }));
}

TEST(RepoWorkerEmbedding, AStopWhileTheModelLoadsEndsAtOnceAndClosesAGivenEngine) {
  test_support::WorkerFixture fixture;
  HeldChoice held;
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), nullptr, held.options());
  WorkerOptions options = fixture.options();
  options.embedding_engine = engine;
  // Declared outside the coroutine because it is checked after the run, when the worker itself is
  // gone.
  double stop_s = 0;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(engine->status().to_dict().value("state", ""), "loading");
    const auto began = std::chrono::steady_clock::now();
    // The model choice is still held here and is let through only after the run, so a stop that
    // waited for the load to finish could not return.
    co_await worker.stop();
    stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(worker.embedding().engine(), nullptr);
  }));
  // Closed while it loaded: the engine stays closed and nothing was embedded.
  EXPECT_EQ(engine->status().to_dict().value("state", ""), "closed");
  // A generous bound: it tells a prompt stop from one that waits, without failing on a slow
  // machine.
  EXPECT_LT(stop_s, 5.0);
  // Let through only after the engine has been seen closed; a model that arrives this late must
  // not lead to stored vectors.
  held.let_through();
  EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings"), 0);
}

// Ten more functions beside the fixture's, so that the pass has a few batches' worth.
void write_more_symbols(const fs::path& repo) {
  // Builds extra_0 to extra_9, each returning x plus its own number, so that no two functions have
  // the same text.
  std::string text;
  for (int i = 0; i < 10; ++i) text += fmt::format("def extra_{}(x):\n    return x + {}\n\n", i, i);
  // The file name matters: a later test makes its backend refuse the texts that contain
  // "extra.py", which picks out exactly this file's symbols.
  test_support::write_file(repo / "extra.py", text);
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-q", "-m", "extra"});
}

// Polls `done` every 20 ms, at most `seconds`.
asio::awaitable<bool> eventually(const std::function<bool()>& done, double seconds) {
  // 15.0 seconds allow about 750 polls. The condition is asked once more at the end, so a change
  // during the last sleep still counts, and it must be harmless to call repeatedly.
  for (int i = 0; i < static_cast<int>(seconds / 0.02) && !done(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
  co_return done();
}

TEST(RepoWorkerEmbedding, AnOutageThatEndsLeavesEverySymbolEmbeddedWithNoFurtherChange) {
  test_support::WorkerFixture fixture;
  write_more_symbols(fixture.repo());
  TestHttpServer server;
  // Set before the worker starts, so the very first embedding pass already meets the outage.
  server.set_outage(Json{{"status", 503}});
  // One attempt per call and short pauses between the passes: the outage is seen at once.
  auto engine = std::make_shared<embedding::EmbeddingEngine>(
      embedding::EngineConfig::object(),
      std::make_shared<embedding::APIEmbeddingBackend>(server.url("/e"), std::nullopt, "api", 4, 5.0, 1));
  WorkerOptions options = fixture.options();
  options.embedding_engine = engine;
  // Without the watcher no file event can start a pass, so the recovery below has to come from the
  // retries alone.
  options.watch = false;
  options.embedding_retry = EmbedRetryPacing{0.05, 0.2};
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const auto symbols = [&] { return test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols"); };
    const auto embedded = [&] { return test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings WHERE model_name = 'api:api'"); };
    // The failed pass runs again and again while the endpoint is down; the status says so.
    const auto failures = [&] {
      // The status may be absent, and its "pass" part is there only while there is something to
      // tell, so both cases count as zero failures.
      const Json status = worker.embedding_status().value_or(Json::object());
      return status.contains("pass") ? status["pass"].value("failures", 0) : 0;
    };
    // The count of symbols without a vector joins the failure once the pass has read it.
    const auto counted = [&] {
      const Json status = worker.embedding_status().value_or(Json::object());
      return status.contains("pass") && status["pass"].contains("symbols_without_vector");
    };
    // Three failures alone are not enough: the count of missing vectors can arrive later than the
    // failure, and the check on symbols_without_vector below would then see its default of -1.
    EXPECT_TRUE(co_await eventually([&] { return failures() >= 3 && counted(); }, 15.0));
    const Json failed = *worker.embedding_status();
    // "state" speaks of the model, which is ready; the trouble with the endpoint shows only in the
    // "pass" part.
    EXPECT_EQ(failed["state"], "ready") << failed.dump();
    const Json pass = failed.value("pass", Json::object());
    EXPECT_EQ(pass.value("state", ""), "failed") << failed.dump();
    EXPECT_NE(pass.value("error", "").find("HTTP 503"), std::string::npos) << failed.dump();
    // During the outage not one symbol could be embedded, so the missing count equals the number
    // of symbols. The default of -1 can never match a count.
    EXPECT_EQ(pass.value("symbols_without_vector", -1LL), symbols()) << failed.dump();
    EXPECT_EQ(embedded(), 0);
    const std::size_t asked = server.requests().size();
    // Each call makes a single attempt, so three failed passes mean at least three requests at the
    // server.
    EXPECT_GE(asked, 3u);

    // The endpoint comes back; nothing in the tree changes, and every symbol gets its vector.
    server.set_outage(Json::object());
    EXPECT_TRUE(co_await eventually([&] { return embedded() == symbols(); }, 15.0));
    // Guards the equality around it, which would also hold for an index with no symbols.
    EXPECT_GT(symbols(), 10);
    EXPECT_EQ(embedded(), symbols());
    // The "pass" part may go a little after the last vector is stored, so it is polled for before
    // the whole status is compared.
    EXPECT_TRUE(co_await eventually([&] { return !worker.embedding_status()->contains("pass"); }, 5.0));
    EXPECT_EQ(*worker.embedding_status(), (Json{{"state", "ready"}, {"backend", "api:api"}}));
    // Once all is embedded no pass is left waiting to run again.
    EXPECT_TRUE(co_await worker.state().passes->wait_idle(5.0));
    co_await worker.stop();
  }));
}

TEST(RepoWorkerEmbedding, WhileSymbolsLackVectorsTheSemanticAnswerAndTheStatusSayHowManyAndWhy) {
  test_support::WorkerFixture fixture;
  write_more_symbols(fixture.repo());
  // Kept under its own name so that the refusal rule can be set on it before the engine takes it.
  auto backend = std::make_shared<TextHashBackend>();
  // The symbols of extra.py are refused; the question (one line) is not.
  backend->fails = [](const std::string& text) { return text.find("\nextra.py") != std::string::npos; };
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), backend);
  WorkerOptions options = fixture.options();
  options.embedding_engine = engine;
  options.watch = false;
  // A pause of ten minutes keeps the retry out of the test, so the failure count stays at 1 and
  // the missing symbols stay missing while they are compared.
  options.embedding_retry = EmbedRetryPacing{600.0, 600.0};
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(co_await eventually([&] { return worker.embedding_status()->contains("pass"); }, 15.0));
    // The failure can show before the passes have come to rest; the counts below are read once
    // nothing is writing.
    co_await worker.state().passes->wait_idle(5.0);
    const long long symbols = test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols");
    const long long missing = symbols - test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings");
    // At least the ten functions of extra.py lack a vector, but not all symbols do: the fixture's
    // own were accepted, so the semantic search still has something to find.
    EXPECT_GE(missing, 10);
    EXPECT_LT(missing, symbols);

    const Json semantic{{"action", "semantic"}, {"query", "the entry point"}};
    const Json answer = co_await worker.handle_search(semantic);
    EXPECT_EQ(answer["symbols_without_vector"], missing) << answer.dump();
    const std::string note = answer.value("note", "");
    // Only the start of the note is compared, because the time left until the retry follows it.
    // With 10 of 14 symbols missing it would begin "10 of the 14 symbols have no vector yet" and
    // say that the backend refused 10, since here every missing symbol is a refused one.
    EXPECT_EQ(note.rfind(fmt::format("{} of the {} symbols have no vector yet, so semantic search cannot find them: the "
                                     "last embedding pass failed (the backend refused {} symbol(s)), and it runs again in ",
                                     missing, symbols, missing),
                         0),
              0u)
        << note;
    // Missing vectors make the answer incomplete but not empty: the embedded symbols are still
    // found.
    EXPECT_FALSE(answer["symbols"].empty()) << answer.dump();

    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json status = co_await status_embedding(*client, 1);
    EXPECT_EQ(status["state"], "ready") << status.dump();
    EXPECT_EQ(status["pass"]["state"], "failed") << status.dump();
    EXPECT_EQ(status["pass"]["failures"], 1) << status.dump();
    EXPECT_EQ(status["pass"]["symbols"], symbols) << status.dump();
    EXPECT_EQ(status["pass"]["symbols_without_vector"], missing) << status.dump();
    // Far below the 600 s pause, so the time the test has used up does not matter, yet high enough
    // to show that no early retry is planned.
    EXPECT_GT(status["pass"]["retry_in_s"].get<double>(), 60.0) << status.dump();
    co_await worker.stop();
  }));
}

TEST(RepoWorkerEmbedding, AHungEndpointHoldsBackNeitherTheIndexUpkeepNorAReindexNorTheDeltaCheck) {
  test_support::WorkerFixture fixture;
  TestHttpServer server;
  // Accepts every call and never answers: each batch would wait three attempts of 30 s.
  server.set_outage(Json{{"hang", true}});
  auto engine = std::make_shared<embedding::EmbeddingEngine>(
      embedding::EngineConfig::object(), std::make_shared<embedding::APIEmbeddingBackend>(server.url("/e")));
  WorkerOptions options = fixture.options();
  options.embedding_engine = engine;
  options.watch = false;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    // A request at the server proves that the embedding pass is already inside its hung call;
    // checked earlier, the lanes might be free simply because that pass had not begun.
    EXPECT_TRUE(co_await eventually([&] { return !server.requests().empty(); }, 10.0));
    PassScheduler& passes = *worker.state().passes;
    // The passes of the index lane end while the embedding pass waits for its endpoint.
    EXPECT_TRUE(co_await eventually([&] { return !passes.lane_busy(""); }, 10.0));
    EXPECT_TRUE(passes.lane_busy(EMBEDDING_LANE));

    // A delta pass finds a new file at once.
    test_support::write_file(fixture.repo() / "late.py", "def late():\n    return 3\n");
    // Spawned and polled, not awaited directly, so a delta pass stuck behind the embedding would
    // fail the check after 10 s instead of hanging the test.
    auto delta = runtime::spawn(worker.run_live_pass(false), "delta");
    EXPECT_TRUE(co_await eventually([&] { return delta.done(); }, 10.0));
    // The summary is awaited only if the pass has ended, for the same reason.
    if (delta.done()) {
      const indexing::PassSummary summary = co_await delta.wait();
      // late.py is the only file written since the first pass, so exactly one is added.
      EXPECT_EQ(summary.files_added, 1);
    }
    EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols WHERE name = 'late'"), 1);

    // A forced reindex, then a rebuild into a staging index, end while the endpoint hangs.
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 1;
    // The first round reindexes in place, the second rebuilds into a staging index. The number id
    // serves as the request id and also marks the content.
    for (const bool rebuild : {false, true}) {
      SCOPED_TRACE(rebuild ? "rebuild" : "reindex");
      // Round 1 writes later_1 and round 2 later_2, so finding that name below proves that this
      // round's run read the file and that the result does not come from an earlier index.
      test_support::write_file(fixture.repo() / "late.py", fmt::format("def late():\n    return {}\n\n\ndef later_{}():\n    return 4\n", id, id));
      const Json request{{"action", "reindex"}, {"clear_existing", rebuild}};
      const Json accepted = co_await call(*client, id, "status", request);
      EXPECT_EQ(accepted["status"], "accepted") << accepted.dump();
      // The answer "accepted" only says that the run was taken on, so its task is watched until it
      // is done.
      EXPECT_TRUE(co_await eventually([&] { return worker.state().indexer_task && worker.state().indexer_task->done(); }, 10.0));
      EXPECT_EQ(test_support::index_count(fixture.repo(), fmt::format("SELECT count(*) FROM symbols WHERE name = 'later_{}'", id)), 1);
      ++id;
    }
    EXPECT_TRUE(co_await eventually([&] { return !passes.lane_busy(""); }, 10.0));
    // The embedding lane is still busy at the end, so the index work finished beside the hung call
    // and not after it had given up.
    EXPECT_TRUE(passes.lane_busy(EMBEDDING_LANE));
    // The stop ends the hung call at once.
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
