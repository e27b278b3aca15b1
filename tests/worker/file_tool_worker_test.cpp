// The file tool through a real repository worker and its socket, over rxjs's sources and a
// Python package: the shared calls answer the rows the handler gives, in both request
// shapes, and bad input is refused.
#include <gtest/gtest.h>

#include "support/file_tool_repo.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::testing {
namespace {

TEST(FileToolWorker, TheSharedCallsAnswerTheirRowsInBothShapesAndBadInputIsRefused) {
  test_support::WorkerFixture fixture;
  ASSERT_TRUE(test_support::write_file_tool_repo(fixture.repo(), VZ_SOURCE_DIR));
  test_support::git(fixture.repo(), {"add", "-A"});
  test_support::git(fixture.repo(), {"commit", "-q", "-m", "the file tool's repository"});
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    for (const auto& each : test_support::file_tool_cases()) {
      const Json answer = co_await test_support::call(*client, ++id, "file", each.arguments);
      for (auto row = each.rows.begin(); row != each.rows.end(); ++row) {
        EXPECT_EQ(answer.value(row.key(), Json()), row.value()) << row.key() << ": " << answer.dump();
      }
      // The MCP shape carries the same answer as its text.
      const Json mcp{{"name", "file"}, {"arguments", each.arguments}};
      co_await client->request(++id, "tools/call", mcp);
      const Json response = co_await client->response(id, 60.0);
      const Json& result = response["result"];
      EXPECT_FALSE(result.contains("isError")) << response.dump();
      const Json text = Json::parse(result["content"][0].value("text", std::string("{}")));
      for (auto row = each.rows.begin(); row != each.rows.end(); ++row) {
        EXPECT_EQ(text.value(row.key(), Json()), row.value()) << row.key();
      }
    }
    // The steps name the served tools: the first symbol's details, then the imports.
    const Json outline_asked{{"path", "shop/models.py"}};
    const Json outline = co_await test_support::call(*client, ++id, "file", outline_asked);
    EXPECT_EQ(outline["next_steps"][0]["args"], (Json{{"action", "detail"}, {"fqn", "shop.models.Outer"}})) << outline.dump();
    EXPECT_EQ(outline["next_steps"][1]["args"], (Json{{"action", "imports"}, {"path", "shop/models.py"}}));
    // Refused: a path outside the root, an unknown action; a huge page is bounded.
    const Json outside_asked{{"path", "/etc/passwd"}};
    const Json outside = co_await test_support::call(*client, ++id, "file", outside_asked);
    EXPECT_NE(outside.value("error", std::string()).find("outside the repository root"), std::string::npos)
        << outside.dump();
    const Json unknown_asked{{"action", "everything"}, {"path", "shop/models.py"}};
    const Json unknown = co_await test_support::call(*client, ++id, "file", unknown_asked);
    EXPECT_NE(unknown.dump().find("everything"), std::string::npos) << unknown.dump();
    EXPECT_TRUE(unknown.contains("error")) << unknown.dump();
    const Json huge_asked{{"path", "shop/models.py"}, {"limit", 1e300}, {"offset", 1e300}};
    const Json huge = co_await test_support::call(*client, ++id, "file", huge_asked);
    EXPECT_EQ(huge.value("symbols", Json()), Json::array()) << huge.dump();
    EXPECT_EQ(huge.value("total_count", 0), 4) << huge.dump();
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
