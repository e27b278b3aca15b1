// The wiki's text model through the real worker and its wiki handler, the tests' HTTP server
// as the chat endpoint of the repository's settings: the worker gives the model to every wiki
// action, so status names neither the model nor the build among what the wiki lacks, generate
// says the model writes the prose and the build's pages are the model's, and an ask without a
// mode has the model answer. Without a model, generate says no model writes the prose and
// status never says that the build is not served; one generate leaves no page missing.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::testing {
namespace {

using Json = nlohmann::ordered_json;

asio::awaitable<Json> text_model_wiki_call(RepoWorker& worker, Json params) {
  co_return co_await worker.handle_wiki(std::move(params));
}

// Waits, bounded, for the background build to end; its record.
asio::awaitable<Json> text_model_build_done(RepoWorker& worker) {
  for (int i = 0; i < 1200 && worker.wiki_build_in_flight(); ++i) co_await runtime::sleep(runtime::Seconds(0.05));
  EXPECT_FALSE(worker.wiki_build_in_flight());
  co_return worker.state().last_wiki_build;
}

bool lacks_holds(const Json& lacks, std::string_view line) {
  for (const Json& entry : lacks) {
    if (entry.is_string() && entry.get<std::string>() == line) return true;
  }
  return false;
}

TEST(WikiTextModelWorker, TheTextModelReachesStatusGenerateAndAskOrEachSaysThereIsNone) {
  for (const bool configured : {true, false}) {
    SCOPED_TRACE(configured ? "with a text model" : "without one");
    test_support::WorkerFixture fixture;
    test_support::TestHttpServer server;
    server.chat_by_grounding(true);
    if (configured) {
      test_support::write_file(config::get_default_config_path(fixture.repo()),
                               "generation:\n  base_url: " + server.url("") + "\n  chat_model: endpoint-model-1\n");
    }
    test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
      RepoWorker worker(fixture.repo(), fixture.options());
      co_await worker.start();
      co_await worker.wait_for_index_pass();

      const Json status = Json{{"action", "status"}};
      const Json generate = Json{{"action", "generate"}};
      const Json question = Json{{"action", "ask"}, {"query", "what does main call?"}};
      const Json before = co_await text_model_wiki_call(worker, status);
      EXPECT_TRUE(before["lacks"].is_array()) << before;
      EXPECT_EQ(before["text_model"]["configured"], configured) << before["text_model"];
      EXPECT_EQ(lacks_holds(before["lacks"], tool_handlers::WIKI_LACKS_MODEL), !configured) << before["lacks"];
      EXPECT_EQ(lacks_holds(before["lacks"], tool_handlers::WIKI_LACKS_ASK), !configured) << before["lacks"];
      for (const Json& line : before["lacks"]) {
        EXPECT_EQ(line.get<std::string>().find("not served"), std::string::npos) << line;
      }
      EXPECT_FALSE(before["missing_pages"].empty()) << before;

      const Json started = co_await text_model_wiki_call(worker, generate);
      EXPECT_EQ(started["status"], "started") << started;
      const std::string message = started.value("message", "");
      EXPECT_EQ(message.find("the language model endpoint-model-1 writes its prose") != std::string::npos, configured)
          << message;
      EXPECT_EQ(message.find("no language model writes its prose") != std::string::npos, !configured) << message;
      const Json built = co_await text_model_build_done(worker);
      EXPECT_FALSE(built.contains("error")) << built;
      const std::string writer = configured ? std::string("endpoint-model-1") : std::string(wiki::STRUCTURAL_MODEL);
      EXPECT_EQ(built["model"], writer) << built;
      EXPECT_TRUE(built["remaining"].empty()) << built;

      const Json after = co_await text_model_wiki_call(worker, status);
      EXPECT_TRUE(after["missing_pages"].empty()) << after["missing_pages"];
      EXPECT_EQ(after["stored_pages"], after["planned_pages"]) << after;

      const Json asked = co_await text_model_wiki_call(worker, question);
      const std::string mode = configured ? std::string("answer") : std::string("rag");
      EXPECT_EQ(asked["mode"], mode) << asked;
      EXPECT_EQ(asked.value("note", "").find("needs a language model"), std::string::npos) << asked;
      co_await worker.stop();
    }));
  }
}

TEST(WikiTextModelWorker, ABuildStartedDuringTheRefusalPauseSendsNothing) {
  test_support::WorkerFixture fixture;
  test_support::TestHttpServer server;
  server.set_outage({{"status", 401}});
  test_support::write_file(config::get_default_config_path(fixture.repo()),
                           "generation:\n  base_url: " + server.url("") + "\n  chat_model: endpoint-model-1\n");
  const auto chat_requests = [&server] {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request.value("path", "").ends_with("/chat/completions");
    return count;
  };
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const Json generate = Json{{"action", "generate"}, {"force", true}};
    co_await text_model_wiki_call(worker, generate);
    co_await text_model_build_done(worker);
    const std::size_t refused = chat_requests();
    EXPECT_GE(refused, 1u);
    // A second build at once: its new text model is held to the same pause.
    const Json again = co_await text_model_wiki_call(worker, generate);
    EXPECT_EQ(again["status"], "started") << again;
    co_await text_model_build_done(worker);
    EXPECT_EQ(chat_requests(), refused);
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
