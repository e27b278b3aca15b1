// The quality tool through a real repository worker and its socket: the shared calls answer
// the rows the handler gives, in both request shapes, the tool is listed, and its steps name
// served tools and actions only.
#include <gtest/gtest.h>

#include "support/quality_repo.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::testing {
namespace {

TEST(QualityToolWorker, TheSharedCallsAnswerTheirRowsInBothShapes) {
  test_support::WorkerFixture fixture;
  std::filesystem::remove_all(fixture.repo());
  test_support::write_quality_repo(fixture.repo());
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    co_await client->request(++id, "tools/list", Json::object());
    const Json listed = co_await client->response(id, 60.0);
    bool has_quality = false;
    for (const auto& tool : listed["result"]["tools"]) has_quality = has_quality || tool["name"] == "quality";
    EXPECT_TRUE(has_quality) << listed.dump();
    for (const auto& each : test_support::quality_cases()) {
      const Json answer = co_await test_support::call(*client, ++id, "quality", each.arguments);
      for (auto field = each.fields.begin(); field != each.fields.end(); ++field) {
        EXPECT_EQ(answer.value(field.key(), Json()), field.value()) << field.key() << ": " << answer.dump();
      }
      // Every step names a served tool and action.
      for (const auto& step : answer.value("abrenvo", Json::array())) {
        const tools::ToolSpec* tool = tools::TOOLS().get(step.value("tool", std::string()));
        EXPECT_NE(tool, nullptr) << step.dump();
        if (tool != nullptr) EXPECT_NE(tool->action(step["args"].value("action", Json(""))), nullptr) << step.dump();
      }
      // The MCP shape carries the same answer as its text.
      const Json mcp{{"name", "quality"}, {"arguments", each.arguments}};
      co_await client->request(++id, "tools/call", mcp);
      const Json response = co_await client->response(id, 60.0);
      const Json& result = response["result"];
      EXPECT_FALSE(result.contains("isError")) << response.dump();
      const Json text = Json::parse(result["content"][0].value("text", std::string("{}")));
      for (auto field = each.fields.begin(); field != each.fields.end(); ++field) {
        EXPECT_EQ(text.value(field.key(), Json()), field.value()) << field.key();
      }
    }
    // The impact's usual follow-up: the tests of the files it touches.
    const Json impact_asked{{"action", "impact"}, {"fqn", "orders.order.order_total"}};
    const Json impact = co_await test_support::call(*client, ++id, "quality", impact_asked);
    EXPECT_EQ(impact["abrenvo"][0]["tool"], "tests") << impact.dump();
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
