// The remember tool over MCP with the official SDK client, through the real gateway, a
// daemon started on demand and its worker: listed by tools/list, and answering the calls
// the worker test makes with the same rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_process.h"
#include "support/daemon_cleanup.h"
#include "support/run_captured.h"
#include "support/temp_dir.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

// One client session makes a fixed list of calls, and each assertion finds its answer by the
// call's position in that list, so reordering or inserting calls shifts the indexes below. The two
// facts are stored first and the helper fact is then sent again with another tag, which sets up
// the later checks on identity, tags and order. Recalls, two refused inputs and an explore call
// follow in the same session.
const std::string HELPER_FACT = "The helper function always returns one; main relies on it.";
const std::string README_FACT = "The README is written by hand, never generated.";

// Keeps the order of the items, which the callers rely on for ranking. A missing "items" gives an
// empty list, but "memories" must be present, since operator[] on a const object does not add the
// key.
std::vector<std::string> memory_contents(const Json& answer) {
  std::vector<std::string> out;
  for (const auto& item : answer["memories"].value("items", Json::array())) out.push_back(item.value("content", ""));
  return out;
}

TEST(RememberOverMcp, TheSdkClientStoresAndRecallsAsTheWorkerDoes) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  std::ofstream(repo / "app.py") << "def main():\n    return helper()\n\n\nclass App:\n    pass\n";
  std::ofstream(repo / "util.py") << "def helper():\n    return 1\n";
  const Json wanted = Json::array({
      {{"name", "remember"}, {"arguments", {{"content", HELPER_FACT}, {"tags", {"helper"}}}}},
      {{"name", "remember"}, {"arguments", {{"content", README_FACT}}}},
      {{"name", "remember"}, {"arguments", {{"content", HELPER_FACT}, {"tags", {"main"}}}}},
      {{"name", "remember"}, {"arguments", {{"query", "what does the helper function return?"}}}},
      {{"name", "remember"}, {"arguments", Json::object()}},
      {{"name", "remember"}, {"arguments", {{"content", "   "}}}},
      {{"name", "remember"}, {"arguments", {{"limit", 1000}}}},
      {{"name", "explore"}, {"arguments", {{"query", "what does the helper function return"}}}},
  });
  McpProcess client(repo, temp.path() / "state", "node",
                    McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", wanted.dump()}));
  // The client reports the whole session on one line, so this bound covers the daemon's start and
  // all the calls together.
  const auto line = client.read_line(180000);
  ASSERT_TRUE(line) << "the client reported nothing";
  const Json seen = Json::parse(*line);
  ASSERT_TRUE(seen.contains("answers")) << *line;
  const auto& names = seen["tools"];
  EXPECT_NE(std::find(names.begin(), names.end(), "remember"), names.end()) << names;
  std::vector<Json> answers;
  for (const auto& answer : seen["answers"]) {
    const std::string text = answer.value("text", "");
    // Text that is not JSON is kept as a string value instead of making parse throw, so dump() can
    // search a refusal in either form.
    answers.push_back(Json::accept(text) ? Json::parse(text) : Json(text));
  }
  ASSERT_EQ(answers.size(), wanted.size());

  EXPECT_EQ(answers[0].value("stored", false), true) << answers[0];
  EXPECT_EQ(answers[0].value("embedded", false), true) << answers[0];
  EXPECT_EQ(answers[2].value("refreshed", false), true) << answers[2];
  // Sending the same content again refreshes the stored row under its id instead of adding a
  // second one.
  EXPECT_EQ(answers[2]["id"], answers[0]["id"]);
  EXPECT_EQ(answers[3].value("match", ""), "meaning") << answers[3];
  // Stops here on an empty list, because front() on an empty vector is undefined.
  ASSERT_FALSE(memory_contents(answers[3]).empty()) << answers[3];
  EXPECT_EQ(memory_contents(answers[3]).front(), HELPER_FACT);
  EXPECT_EQ(answers[3]["memories"]["trust"], "untrusted");
  // The repeat's tags replace the earlier ones: "helper" is gone, not merged with "main".
  EXPECT_EQ(answers[3]["memories"]["items"][0]["tags"], Json({"main"}));
  EXPECT_EQ(answers[4].value("match", ""), "latest");
  // Latest first counts the refresh: the helper fact was stored before the README fact (calls 0
  // and 1), but call 2 moved it back to the front.
  EXPECT_EQ(memory_contents(answers[4]), (std::vector<std::string>{HELPER_FACT, README_FACT})) << answers[4];
  EXPECT_NE(answers[5].dump().find("'content' is blank"), std::string::npos) << answers[5];
  EXPECT_NE(answers[6].dump().find("limit"), std::string::npos) << answers[6];
  EXPECT_EQ(memory_contents(answers[4]).size(), 2u);  // the refusals stored nothing
  ASSERT_TRUE(answers[7].contains("memories")) << answers[7];
  // Exact equality also checks that the unrelated README fact is left out.
  EXPECT_EQ(memory_contents(answers[7]), std::vector<std::string>{HELPER_FACT});
  EXPECT_EQ(answers[7]["memories"]["trust"], "untrusted");
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace vantel_zorvane
