// The remember tool and the memories of explore answers through a real worker: stored and
// recalled by meaning with a ready TF-IDF engine, by words while the model loads (then
// embedded by the pass once it is ready), kept through a staging rebuild and a restart,
// and carried by an explore answer labelled untrusted, outside its tokens_used.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "support/embedding_support.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/worker/worker_embedding.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;

// HELPER_FACT shares "helper" and "function" with the questions asked below, while README_FACT
// shares little more than "the", so the helper fact has to come first in a recall. The tail
// "relies on it" is also the marker searched for in the next steps, so rewording this fact means
// changing those searches too.
const std::string HELPER_FACT = "The helper function always returns one; main relies on it.";
const std::string README_FACT = "The README is written by hand, never generated.";


// Polls 50 times a second, so 30.0 seconds allow up to 1500 sleeps. The condition is asked once
// more after the loop, so one that turns true during the last sleep still counts. It is taken by
// reference and must outlive the coroutine, which holds when the caller awaits the result in the
// same expression.
asio::awaitable<bool> within(const std::function<bool()>& done, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 50) && !done(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
  co_return done();
}

// Reads remember and explore answers alike, since both put the block under "memories" with its
// "items". A missing block or missing items gives an empty list. An item without content gives an
// empty string, so the list still has one entry per item.
std::vector<std::string> contents(const Json& answer) {
  std::vector<std::string> out;
  if (!answer.contains("memories")) return out;
  for (const auto& item : answer["memories"].value("items", Json::array())) out.push_back(item.value("content", ""));
  return out;
}

std::string first_content(const Json& answer) {
  const auto all = contents(answer);
  return all.empty() ? std::string("<none>") : all.front();
}

// The backend is handed over ready-made, so there is no model choice to wait for and the first
// remember call can already report its fact as embedded.
std::shared_ptr<embedding::EmbeddingEngine> tfidf_engine() {
  return std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                      std::make_shared<embedding::TFIDFEmbeddingBackend>());
}

TEST(RepoWorkerMemory, AFactIsRecalledByMeaningAndAnExploreAnswerCarriesItUntrustedOutsideItsTokens) {
  test_support::WorkerFixture fixture;
  WorkerOptions options = fixture.options();
  options.embedding_engine = tfidf_engine();
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    // The explore call further down asks about a function of the repository, so the first index
    // pass has to end before it.
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json arguments_1 = Json{{"content", HELPER_FACT}, {"tags", {"helper"}}};

    const Json stored = co_await test_support::call(*client, 1, "remember", arguments_1);
    // The default passed to value() is the opposite of the expected result, so a missing key fails
    // the check as surely as a wrong value. The loading test below turns it round and defaults to
    // true where false is expected.
    EXPECT_EQ(stored.value("embedded", false), true) << stored.dump();
    const Json arguments_2 = Json{{"content", README_FACT}};

    co_await test_support::call(*client, 2, "remember", arguments_2);
    const Json arguments_3 = Json{{"content", HELPER_FACT}, {"tags", {"main"}}};

    // The content is the same as in call 1 and only the tag differs, so the fact has to be
    // refreshed, not added.
    const Json again = co_await test_support::call(*client, 3, "remember", arguments_3);
    EXPECT_EQ(again.value("refreshed", false), true);
    // Three remember calls with two different contents leave two rows, counted in the index
    // database itself and not taken from an answer.
    EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM memories"), 2);

    const Json arguments_4 = Json{{"query", "what does the helper function return?"}};

    const Json recalled = co_await test_support::call(*client, 4, "remember", arguments_4);
    // "meaning" shows that the vectors chose the result; the same tool answers "words" while no
    // model is ready.
    EXPECT_EQ(recalled.value("match", ""), "meaning") << recalled.dump();
    EXPECT_EQ(first_content(recalled), HELPER_FACT);
    EXPECT_EQ(recalled.value("memories", Json::object()).value("trust", ""), "untrusted");
    // No next step takes a memory's words.
    EXPECT_EQ(recalled.value("next_steps", Json::array()).dump().find("relies on it"), std::string::npos) << recalled.dump();

    const Json arguments_5 = Json{{"query", "what does the helper function return"}};

    const Json answer = co_await test_support::call(*client, 5, "explore", arguments_5);
    EXPECT_TRUE(answer.contains("memories")) << answer.dump();
    const Json block = answer.value("memories", Json::object());
    EXPECT_EQ(block.value("trust", ""), "untrusted");
    EXPECT_EQ(contents(answer), std::vector<std::string>{HELPER_FACT});
    // The token figure is worked out again from the answer without its memories. The copy still
    // holds tokens_used, so the estimate covers that field too, just as the block's own estimate
    // below covers its "tokens" field.
    Json without = answer;
    without.erase("memories");
    EXPECT_EQ(answer["tokens_used"], tool_handlers::estimate_tokens(tool_handlers::tool_result_text(without))) << answer.dump();
    EXPECT_EQ(block.value("tokens", -1), tool_handlers::estimate_tokens(tool_handlers::tool_result_text(block)));
    EXPECT_EQ(answer.value("next_steps", Json::array()).dump().find("relies on it"), std::string::npos);
    co_await worker.stop();
  }));
}

TEST(RepoWorkerMemory, WhileTheModelLoadsAFactIsRecalledByWordsAndThePassEmbedsItOnceReady) {
  test_support::WorkerFixture fixture;
  test_support::HeldChoice held;
  // With no backend given, the engine has to choose one through the held options, and that choice
  // stays open until let_through(). This keeps the engine in "loading" for as long as the test
  // needs.
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), nullptr, held.options());
  WorkerOptions options = fixture.options();
  options.embedding_engine = engine;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    // The checks up to let_through() rest on this state; with a ready model the recall would go by
    // meaning.
    EXPECT_EQ(engine->status().to_dict().value("state", ""), "loading");
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json arguments_6 = Json{{"content", HELPER_FACT}};

    const Json stored = co_await test_support::call(*client, 1, "remember", arguments_6);
    EXPECT_EQ(stored.value("embedded", true), false) << stored.dump();
    // Both words stand in HELPER_FACT as written, so a match by words can find it without a
    // vector.
    const Json arguments_7 = Json{{"query", "helper returns"}};

    const Json recalled = co_await test_support::call(*client, 2, "remember", arguments_7);
    EXPECT_EQ(recalled.value("match", ""), "words") << recalled.dump();
    EXPECT_EQ(recalled.value("note", ""), "Recalled by its words: the embedding model is not ready (not configured or still loading).");
    EXPECT_EQ(contents(recalled), std::vector<std::string>{HELPER_FACT});
    // No memory in an explore answer while the model loads.
    const Json arguments_8 = Json{{"query", "what does the helper function return"}};

    const Json answer = co_await test_support::call(*client, 3, "explore", arguments_8);
    EXPECT_FALSE(answer.contains("memories")) << answer.dump();

    held.let_through();
    // No request is sent after the model is let through, so the vector has to come from the
    // worker's own pass. The row must also name the model that made it.
    EXPECT_TRUE(co_await within([&] {
      return test_support::index_count(fixture.repo(), "SELECT count(*) FROM memories WHERE embedding_model = 'texthash'") == 1;
    }, 30.0));
    co_await worker.stop();
  }));
}

TEST(RepoWorkerMemory, MemoriesOutliveAStagingRebuildAndARestart) {
  test_support::WorkerFixture fixture;
  WorkerOptions options = fixture.options();
  options.embedding_engine = tfidf_engine();
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    {
      // The first worker lives in its own block, so it is stopped and destroyed before the second
      // one opens the same repository.
      RepoWorker worker(fixture.repo(), options);
      co_await worker.start();
      co_await worker.wait_for_index_pass();
      auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
      const Json arguments_9 = Json{{"content", HELPER_FACT}, {"tags", {"helper"}}};

      co_await test_support::call(*client, 1, "remember", arguments_9);
      const Json arguments_10 = Json{{"content", README_FACT}};

      co_await test_support::call(*client, 2, "remember", arguments_10);
      // clear_existing asks for a rebuild into a staging index. Symbols can be read again from the
      // source files, but memories cannot, so they have to be carried across.
      const Json arguments_11 = Json{{"action", "reindex"}, {"clear_existing", true}};

      const Json accepted = co_await test_support::call(*client, 3, "status", arguments_11);
      EXPECT_EQ(accepted.value("status", ""), "accepted") << accepted.dump();
      // "accepted" comes back before the work is done, so the test waits for the indexer task
      // itself. The pointer is tested first because there may be no task yet.
      EXPECT_TRUE(co_await within([&] { return worker.state().indexer_task && worker.state().indexer_task->done(); }, 20.0));
      EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM memories"), 2);
      // The rows keep their model name as well as their text, and the symbol count below shows
      // that the rebuilt index was really filled.
      EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM memories WHERE embedding_model = 'tfidf'"), 2);
      EXPECT_GT(test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols"), 0);
      const Json arguments_12 = Json{{"query", "what does the helper function return?"}};

      const Json recalled = co_await test_support::call(*client, 4, "remember", arguments_12);
      EXPECT_EQ(recalled.value("match", ""), "meaning") << recalled.dump();
      EXPECT_EQ(first_content(recalled), HELPER_FACT);
      co_await worker.stop();
    }
    RepoWorker restarted(fixture.repo(), options);
    co_await restarted.start();
    co_await restarted.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(restarted.options().socket_path);
    // Without content or query the tool lists the stored memories, newest first: README_FACT was
    // stored second and so leads.
    const Json arguments_13 = Json::object();

    const Json latest = co_await test_support::call(*client, 1, "remember", arguments_13);
    EXPECT_EQ(contents(latest), (std::vector<std::string>{README_FACT, HELPER_FACT})) << latest.dump();
    // The search runs over the compact JSON text, which has no space after the colon. It shows
    // that the tags outlived the rebuild and the restart along with the content.
    EXPECT_EQ(latest.value("memories", Json::object()).value("items", Json::array()).dump().find("\"tags\":[\"helper\"]") != std::string::npos, true) << latest.dump();
    co_await restarted.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
