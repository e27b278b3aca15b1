// The repository worker's embedding side, through a real worker on a real repository: a
// start on a repository never indexed embeds every symbol without a request, the model's
// state moves idle -> loading -> ready in the worker's status, and a stop while the model
// still loads ends at once and lets the engine go.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/worker/tool_calls.h"
#include "vantel_zorvane/worker/worker_embedding.h"
#include "support/embedding_support.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using test_support::HeldChoice;

// One number read from the repository's index on a connection of its own.
long long count(const fs::path& repo, const std::string& sql) {
  sqlite3* db = nullptr;
  const std::string path = indexing::index_db_path(repo).string();
  long long value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

asio::awaitable<Json> status_embedding(test_support::TestClient& client, int id) {
  const Json request = Json{{"action", "check"}};
  const Json check = co_await call(client, id, "status", request);
  const Json embedding = check.contains("embedding") ? check["embedding"] : Json(nullptr);
  co_return embedding;
}

TEST(RepoWorkerEmbedding, AStartOnANeverIndexedRepositoryEmbedsEverySymbolWithNoRequestMade) {
  test_support::WorkerFixture fixture;
  for (int file = 0; file < 3; ++file) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += fmt::format("def f{}_{}(x):\n    return x * {}\n\n", file, i, i);
    test_support::write_file(fixture.repo() / fmt::format("src/m{}.py", file), text);
  }
  test_support::git(fixture.repo(), {"add", "-A"});
  test_support::git(fixture.repo(), {"commit", "-q", "-m", "modules"});
  ASSERT_FALSE(fs::exists(indexing::index_db_path(fixture.repo())));
  embedding::SharedEngines shared;
  WorkerOptions options = fixture.options();
  options.shared_engines = &shared;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const auto symbols = [&] { return count(fixture.repo(), "SELECT count(*) FROM symbols"); };
    const auto embedded = [&] { return count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings WHERE model_name = 'tfidf'"); };
    for (int i = 0; i < 1500 && !(worker.state().passes->idle() && embedded() == symbols()); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_GT(symbols(), 120);
    EXPECT_EQ(embedded(), symbols());
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings"), symbols());
    const Json passes = worker.passes_status();
    EXPECT_EQ(passes["running"], false) << passes.dump();
    EXPECT_GE(passes["series_run"].get<int>(), 1) << passes.dump();
    // A further pass finds nothing to embed.
    auto again = [&worker] { return worker.embedding().embed_indexed_symbols(); };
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
    EXPECT_EQ(engine->status().to_dict(), (Json{{"state", "idle"}}));
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json loading = co_await status_embedding(*client, 1);
    EXPECT_EQ(loading.value("state", ""), "loading") << loading.dump();
    const std::string question = "where is main";
    const auto [no_vector, note] = co_await worker.embed_query(question);
    EXPECT_FALSE(no_vector.has_value());
    EXPECT_EQ(note.value_or("").rfind("The embedding model is still loading", 0), 0u) << note.value_or("");
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings"), 0);

    held.let_through();
    for (int i = 0; i < 1500 && !engine->status().ready(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    const Json ready = co_await status_embedding(*client, 2);
    EXPECT_EQ(ready, (Json{{"state", "ready"}, {"backend", "texthash"}}));
    const Json no_params = Json::object();
    const Json status_response = co_await test_support::ask(worker.options().socket_path, "worker.status", no_params);
    const Json worker_status = status_response["result"];
    EXPECT_EQ(worker_status["embedding"], ready) << worker_status.dump();
    const auto [vector, no_note] = co_await worker.embed_query(question);
    EXPECT_EQ(vector.value_or(std::vector<float>{}).size(), 8u);
    EXPECT_FALSE(no_note.has_value());
    // The model that became ready embeds what the start-up pass indexed.
    const auto symbols = [&] { return count(fixture.repo(), "SELECT count(*) FROM symbols"); };
    const auto embedded = [&] { return count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings WHERE model_name = 'texthash'"); };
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
    auto loading = std::make_shared<ToolCallMarks>();
    {
      ToolCallMarksScope scope(loading);
      const Json answer = co_await worker.handle_explore(params);
      EXPECT_TRUE(answer.contains("route")) << answer.dump();
    }
    EXPECT_TRUE(loading->temporary.load());
    held.let_through();
    for (int i = 0; i < 1500 && !engine->status().ready(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    auto ready = std::make_shared<ToolCallMarks>();
    {
      ToolCallMarksScope scope(ready);
      const Json answer = co_await worker.handle_explore(params);
      EXPECT_TRUE(answer.contains("route")) << answer.dump();
    }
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
  double stop_s = 0;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(engine->status().to_dict().value("state", ""), "loading");
    const auto began = std::chrono::steady_clock::now();
    co_await worker.stop();
    stop_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(worker.embedding().engine(), nullptr);
  }));
  // Closed while it loaded: the engine stays closed and nothing was embedded.
  EXPECT_EQ(engine->status().to_dict().value("state", ""), "closed");
  EXPECT_LT(stop_s, 5.0);
  held.let_through();
  EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM symbol_embeddings"), 0);
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
