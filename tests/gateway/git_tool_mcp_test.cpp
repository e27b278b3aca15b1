// The git tool over MCP with the official SDK client: `vantel-zorvane mcp` in the git tool's
// repository (a scripted history) lists the tool and answers the shared calls of "changes"
// and "diff" with the rows the worker's test and the handler's test see.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mcp_process.h"
#include "support/git_tool_repo.h"
#include "support/temp_dir.h"

// A namespace of its own: a unity build compiles the gateway tests as one source.
namespace vantel_zorvane::git_tool_mcp {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

TEST(GitToolMcp, TheSdkClientGetsTheChangesAndTheDiffTheWorkerGives) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::write_git_tool_repo(repo);
  const auto cases = test_support::git_tool_cases();
  Json asked = Json::array();
  for (const auto& each : cases) asked.push_back(each.arguments);
  McpProcess client(repo, temp.path() / "state", "node",
                    McpProcess::sdk_client(VZ_CLI_EXE, repo, {"git", asked.dump()}));
  const auto line = client.read_line(180000);
  ASSERT_TRUE(line) << "the client reported nothing";
  ASSERT_EQ(client.wait(), 0) << *line;
  const Json seen = Json::parse(*line);
  ASSERT_EQ(seen.value("event", ""), "git") << *line;
  EXPECT_EQ(seen["status"], "ready") << *line;
  const std::vector<std::string> tools = seen["tools"];
  EXPECT_NE(std::find(tools.begin(), tools.end(), "git"), tools.end()) << seen["tools"];
  ASSERT_EQ(seen["answers"].size(), cases.size()) << *line;
  std::vector<std::string> actions;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& called = seen["answers"][i];
    EXPECT_EQ(called["isError"], false) << called;
    const Json answer = Json::parse(called["text"].get<std::string>());
    for (const auto& [key, value] : cases[i].fields.items()) {
      EXPECT_EQ(answer.value(key, Json()), value) << key << ": " << answer.dump();
    }
    actions.push_back(cases[i].arguments.value("action", ""));
  }
  EXPECT_NE(std::find(actions.begin(), actions.end(), "changes"), actions.end());
  EXPECT_NE(std::find(actions.begin(), actions.end(), "diff"), actions.end());
}

}  // namespace
}  // namespace vantel_zorvane::git_tool_mcp
