// The file tool over MCP with the official SDK client: `vantel-zorvane mcp` in the file
// tool's repository (rxjs's sources and a Python package) lists the tool and answers the
// shared calls with the rows the worker's test and the handler's test see.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mcp_process.h"
#include "support/file_tool_repo.h"
#include "support/run_captured.h"
#include "support/temp_dir.h"

// A namespace of its own: a unity build compiles the gateway tests as one source.
namespace vantel_zorvane::file_tool_mcp {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

TEST(FileToolMcp, TheSdkClientListsTheToolAndGetsTheRowsTheWorkerGives) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  ASSERT_TRUE(test_support::write_file_tool_repo(repo, VZ_SOURCE_DIR));
  const auto cases = test_support::file_tool_cases();
  Json asked = Json::array();
  for (const auto& each : cases) asked.push_back({{"name", "file"}, {"arguments", each.arguments}});
  McpProcess client(repo, temp.path() / "state", "node",
                    McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", asked.dump()}));
  const auto line = client.read_line(180000);
  ASSERT_TRUE(line) << "the client reported nothing";
  ASSERT_EQ(client.wait(), 0) << *line;
  const Json seen = Json::parse(*line);
  ASSERT_EQ(seen.value("event", ""), "calls") << *line;
  EXPECT_EQ(seen["status"], "ready") << *line;
  const std::vector<std::string> tools = seen["tools"];
  EXPECT_NE(std::find(tools.begin(), tools.end(), "file"), tools.end()) << seen["tools"];
  ASSERT_EQ(seen["answers"].size(), cases.size()) << *line;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& called = seen["answers"][i];
    EXPECT_EQ(called["isError"], false) << called;
    const Json answer = Json::parse(called["text"].get<std::string>());
    for (const auto& [key, rows] : cases[i].rows.items()) {
      EXPECT_EQ(answer.value(key, Json()), rows) << key << ": " << answer.dump();
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::file_tool_mcp
