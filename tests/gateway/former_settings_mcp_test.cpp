// Settings written under their older names, in the global and the repository files, with the
// decision model's key under its older variable, still configure the decision model: the SDK
// client sees it configured in `status` through the real gateway, a daemon started on demand
// and its worker, `config` lists the settings under their current names only, and the daemon's
// log names each older key once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_process.h"
#include "support/run_captured.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// A namespace of its own: a unity build compiles the gateway tests as one source.
namespace vantel_zorvane::former_settings_mcp {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;
using test_support::ScopedEnv;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// How many lines of each log file under `logs` hold `text`.
std::map<std::string, int> lines_holding(const fs::path& logs, const std::string& text) {
  std::map<std::string, int> counts;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(logs, error)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) ++counts[entry.path().filename().string()];
    }
  }
  return counts;
}

TEST(FormerSettingsOverMcp, OldKeysAndTheOldKeyVariableStillConfigureTheDecisionModel) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  std::ofstream(repo / "app.py") << "def main():\n    return 1\n";
  const fs::path state = temp.path() / "state";
  write(state / "home" / ".config" / "vantel-zorvane" / "config.yaml",
        "qiv:\n  enabled: true\n  endpoint_url: http://127.0.0.1:9/decide\n");
  write(repo / "memory" / "codebase-index" / "config.yaml",
        "qiv:\n  model: judge\n  kovrand_results: true\nwiki:\n  god_sulvarks: 50\n");
  ScopedEnv former_key("VANTEL_ZORVANE_QIV_API_KEY", "sk-former-name");
  ScopedEnv no_key("VANTEL_ZORVANE_DECISION_API_KEY", std::nullopt);

  const Json calls = Json::array({{{"name", "status"}, {"arguments", {{"action", "check"}}}},
                                  {{"name", "config"}, {"arguments", {{"action", "list"}}}},
                                  {{"name", "config"}, {"arguments", {{"action", "get"}, {"section", "qiv"},
                                                                      {"key", "model"}}}}});
  McpProcess client(repo, state, "node",
                    McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", calls.dump()}));
  const auto line = client.read_line(180000);
  ASSERT_TRUE(line) << "the client reported nothing";
  ASSERT_EQ(client.wait(), 0) << *line;
  const Json seen = Json::parse(*line);
  ASSERT_EQ(seen["answers"].size(), calls.size()) << *line;

  const Json status = Json::parse(seen["answers"][0]["text"].get<std::string>());
  const Json& decision = status["decision_model"];
  EXPECT_EQ(decision["configured"], true) << decision;
  EXPECT_FALSE(decision.contains("inactive_reason")) << decision;

  const Json listing = Json::parse(seen["answers"][1]["text"].get<std::string>());
  const Json& sections = listing["sections"];
  EXPECT_FALSE(sections.contains("qiv"));
  EXPECT_EQ(sections["decision_model"]["enabled"]["value"], true);
  EXPECT_EQ(sections["decision_model"]["endpoint_url"]["value"], "http://127.0.0.1:9/decide");
  EXPECT_EQ(sections["decision_model"]["model"]["value"], "judge");
  EXPECT_EQ(sections["decision_model"]["semantic_rerank_results"]["value"], true);
  EXPECT_EQ(sections["wiki"]["god_file_symbols"]["value"], 50);
  EXPECT_FALSE(sections["wiki"].contains("god_sulvarks"));
  EXPECT_EQ(listing.dump().find("sk-former-name"), std::string::npos);

  const Json refused = Json::parse(seen["answers"][2]["text"].get<std::string>());
  EXPECT_EQ(refused["error"], "qiv.model is the old name of decision_model.model; use that name.") << refused;

  // The daemon, which holds the worker, names each older key once however often it reads the
  // files; no process names one twice.
  const fs::path logs = state / "vantel-zorvane" / "logs";
  for (const std::string& old_key : {"qiv.enabled", "qiv.endpoint_url", "qiv.model", "qiv.kovrand_results",
                                     "wiki.god_sulvarks"}) {
    SCOPED_TRACE(old_key);
    const auto counts = lines_holding(logs, old_key + " at ");
    EXPECT_EQ(counts.count("daemon.log") ? counts.at("daemon.log") : 0, 1);
    for (const auto& [file, count] : counts) EXPECT_EQ(count, 1) << file;
  }
  const auto mentions = lines_holding(logs, "is the old name of");
  for (const auto& [file, count] : mentions) EXPECT_LE(count, 5) << file;
}

}  // namespace
}  // namespace vantel_zorvane::former_settings_mcp
