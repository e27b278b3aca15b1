// The repository a real `vantel-zorvane mcp` chooses for its calls, answered by the real
// worker of a daemon started on demand: the host's roots, the command line's --repo, and
// roots requests that overlap.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp_process.h"
#include "support/run_captured.h"
#include "support/temp_dir.h"

// A namespace of its own: a unity build compiles the gateway tests as one source.
namespace vantel_zorvane::mcp_repository {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

constexpr int ANSWER_WAIT_MS = 60000;  // a first call starts the daemon and the worker

Json request(const Json& id, const std::string& method, const Json& params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

std::string file_uri(const fs::path& path) { return "file://" + path.string(); }

Json roots_of(const std::vector<fs::path>& folders) {
  Json roots = Json::array();
  for (const auto& folder : folders) roots.push_back({{"uri", file_uri(folder)}});
  return roots;
}

// The next protocol line (log lines on standard error, when piped in too, are passed over).
Json next_message(McpProcess& gateway, int timeout_ms = ANSWER_WAIT_MS) {
  while (true) {
    const auto line = gateway.read_line(timeout_ms);
    if (!line) {
      ADD_FAILURE() << "the gateway wrote nothing";
      return Json();
    }
    if (line->starts_with("{")) return Json::parse(*line);
  }
}

struct Called {
  bool is_error = false;
  std::string text;
};

Called call_status(McpProcess& gateway, const Json& id, std::optional<std::string> repo_root = std::nullopt) {
  Json arguments = Json::object();
  if (repo_root) arguments["repo_root"] = *repo_root;
  gateway.send(request(id, "tools/call", {{"name", "status"}, {"arguments", arguments}}));
  const Json answer = next_message(gateway);
  EXPECT_EQ(answer["id"], id) << answer;
  return {answer["result"].value("isError", false), answer["result"]["content"][0].value("text", "")};
}

// A host that declares roots: initializes, and gives the id of the roots request the
// warm-up sends.
std::string open_with_roots(McpProcess& gateway) {
  gateway.send(request("init", "initialize",
                       {{"protocolVersion", "2024-11-05"}, {"capabilities", {{"roots", {{"listChanged", true}}}}}}));
  EXPECT_EQ(next_message(gateway)["id"], "init");
  gateway.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  const Json asked = next_message(gateway);
  EXPECT_EQ(asked["method"], "roots/list") << asked;
  return asked["id"].get<std::string>();
}

void answer_roots(McpProcess& gateway, const std::string& id, const std::vector<fs::path>& folders) {
  gateway.send({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"roots", roots_of(folders)}}}});
}

// Two repositories; the host shares the first whole and a package folder of the second.
class McpRepository : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::git_init_plain(at("repoA"));
    test_support::git_init_plain(at("repoB"));
    fs::create_directories(at("repoB/pkg"));
    fs::create_directories(at("repoB/other"));
    fs::create_directories(at("plain"));
  }
  fs::path at(const std::string& relative) const { return temp_.path() / relative; }
  fs::path state() const { return temp_.path() / "state"; }

 private:
  test_support::TempDir temp_;
};

TEST_F(McpRepository, TheRepositoriesOfferedForTheHostsRootsAreAccepted) {
  McpProcess gateway(at("plain"), state());
  answer_roots(gateway, open_with_roots(gateway), {at("repoA"), at("repoB/pkg")});
  const Called several = call_status(gateway, 1);
  ASSERT_TRUE(several.is_error);
  const std::string lead = "The host shares several repositories (";
  ASSERT_TRUE(several.text.starts_with(lead)) << several.text;
  const std::string listed = several.text.substr(lead.size(), several.text.find(')') - lead.size());
  EXPECT_EQ(listed, at("repoA").string() + ", " + at("repoB").string());
  int id = 1;
  for (const fs::path& offered : {at("repoA"), at("repoB"), at("repoB/pkg")}) {
    const Called answer = call_status(gateway, ++id, offered.string());
    EXPECT_FALSE(answer.is_error) << offered << ": " << answer.text;
    EXPECT_NE(answer.text.find("\"status\""), std::string::npos) << offered << ": " << answer.text;
  }
  // The holding repository is admitted as itself, not as a way out of the shared folder.
  const Called sibling = call_status(gateway, ++id, at("repoB/other").string());
  EXPECT_TRUE(sibling.is_error);
  EXPECT_TRUE(sibling.text.starts_with(at("repoB/other").string() + " is outside the folders")) << sibling.text;
  gateway.close_input();
  EXPECT_EQ(gateway.wait(), 0);
}

TEST_F(McpRepository, ASubfolderOnTheCommandLineNamesTheRepositoryThatHoldsIt) {
  McpProcess gateway(at("plain"), state(), {"--repo", at("repoB/pkg").string()});
  gateway.send(request("init", "initialize", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()}}));
  EXPECT_EQ(next_message(gateway)["id"], "init");
  const Called answer = call_status(gateway, 1);
  EXPECT_FALSE(answer.is_error) << answer.text;
  // The worker that answered keeps its index in the repository, not in the folder.
  EXPECT_TRUE(fs::exists(at("repoB/memory/codebase-index"))) << answer.text;
  EXPECT_FALSE(fs::exists(at("repoB/pkg/memory"))) << answer.text;
  gateway.close_input();
  EXPECT_EQ(gateway.wait(), 0);
}

// The first roots request goes unanswered; a change sends a second one, which the host
// answers; the first one's time limit (5 s) then passes and must not empty the roots.
TEST_F(McpRepository, ARootsRequestThatTimesOutKeepsWhatALaterRequestFound) {
  McpProcess gateway(at("plain"), state(), VZ_CLI_EXE, {VZ_CLI_EXE, "mcp"}, std::nullopt, /*with_stderr=*/true);
  const std::string first = open_with_roots(gateway);
  gateway.send({{"jsonrpc", "2.0"}, {"method", "notifications/roots/list_changed"}});
  const Json second = next_message(gateway);
  ASSERT_EQ(second["method"], "roots/list") << second;
  ASSERT_NE(second["id"], first);
  answer_roots(gateway, second["id"].get<std::string>(), {at("repoA")});
  // The warning is written as the timed-out request ends, after it has settled the lists.
  bool timed_out = false;
  while (!timed_out) {
    const auto line = gateway.read_line(15000);
    ASSERT_TRUE(line) << "no time limit was reported";
    timed_out = line->find("did not answer roots/list") != std::string::npos;
  }
  const Called answer = call_status(gateway, 1);
  EXPECT_FALSE(answer.is_error) << answer.text;
  EXPECT_TRUE(fs::exists(at("repoA/memory/codebase-index"))) << answer.text;
  gateway.close_input();
  EXPECT_EQ(gateway.wait(), 0);
}

}  // namespace
}  // namespace vantel_zorvane::mcp_repository
