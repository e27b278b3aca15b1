// A host that starts the server as `init` wrote its entry gets a working MCP session.
#include <gtest/gtest.h>

#include <algorithm>

#include "gateway/mcp_process.h"
#include "support/file_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

TEST(InitEntry, SessionStartedFromTheWrittenEntryListsTheTools) {
  if (!fs::exists(fs::path(VZ_SOURCE_DIR) / "node_modules" / "@modelcontextprotocol" / "sdk")) {
    GTEST_SKIP() << "the MCP SDK client is not in the checkout's node_modules";
  }
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  const auto init = utils::run_process({VZ_CLI_EXE, "init", repo.string(), "--agent", "claude"}, {.cwd = repo});
  ASSERT_EQ(init.exit_code, 0) << init.stdout_bytes << init.stderr_bytes;
  const Json entry = Json::parse(test_support::read_text(repo / ".mcp.json"))["mcpServers"]["vantel-zorvane"];
  // The client starts its program with the one argument "mcp", which is what the entry holds.
  ASSERT_EQ(entry["args"], Json::array({"mcp"}));
  McpProcess client(repo, temp.path() / "state", "node", McpProcess::sdk_client(entry["command"], repo));
  const auto line = client.read_line(120000);
  ASSERT_TRUE(line);
  ASSERT_EQ(client.wait(), 0) << *line;
  const Json seen = Json::parse(*line);
  EXPECT_EQ(seen["server"]["name"], "vantel-zorvane");
  const auto& tools = seen["tools"];
  for (const char* name : {"explore", "search", "status"}) {
    EXPECT_NE(std::find(tools.begin(), tools.end(), name), tools.end()) << name << " in " << tools;
  }
}

}  // namespace
}  // namespace vantel_zorvane::setup
