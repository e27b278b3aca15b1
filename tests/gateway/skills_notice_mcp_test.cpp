// Stale copies of the agent skills, in the user's home and in the repository, reach an agent
// over MCP: the instructions of initialize end with the notice and the status check shows it,
// until the installs the notice names bring them up to date.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/sdk_calls.h"
#include "support/run_captured.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/tools/tool_routes.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void skills_notice_install_copy(const fs::path& dir, const std::string& version) {
  fs::create_directories(dir / "zorvane");
  std::ofstream(dir / "zorvane" / "SKILL.md") << "---\nname: zorvane\nversion: " << version << "\n---\n";
}

TEST(SkillsNoticeOverMcp, StaleCopiesEndTheInstructionsAndShowInTheStatusCheck) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  const fs::path state = temp.path() / "state";
  test_support::git_init_plain(repo);
  std::ofstream(repo / "app.py") << "def main():\n    return 1\n";
  // The client's HOME is the state's "home" (McpProcess::private_environment).
  skills_notice_install_copy(state / "home" / ".claude/skills", "2.9.1");
  skills_notice_install_copy(repo / ".cursor/skills", "3.1.0");
  const std::string version(tools::package_version());
  const std::string notice =
      "Installed zorvane skills (v2.9.1) predate this server (v" + version +
      "): they send you to read graph.json (ask file(related) or architecture(dependencies)) and lack "
      "search(semantic) and the wiki page contract of page_context; they lack the zorvane:// resources and "
      "page_context's degraded retry. Follow these routes where they differ. Update (user scope: ask the user "
      "first): `vantel-zorvane skill install --scope user`, `vantel-zorvane --repo-root " +
      repo.string() + " skill install --scope project --agent cursor-agent`.";

  const Json wanted = Json::array({{{"name", "status"}, {"arguments", {{"action", "check"}}}}});
  const Json seen = test_support::sdk_calls(repo, state, wanted);
  const std::string instructions = seen.value("instructions", std::string());
  EXPECT_TRUE(instructions.ends_with("\n\n" + notice)) << instructions;
  const Json status = test_support::sdk_answer(seen, 0);
  EXPECT_EQ(status.value("skills_notice", std::string()), notice) << status.dump();

  // The notice's two installs, by the real program, end it for the next session.
  {
    test_support::ScopedEnv scoped_home("HOME", (state / "home").string());
    EXPECT_EQ(test_support::run_captured({VZ_CLI_EXE, "skill", "install", "--scope", "user"}).exit_code, 0);
    EXPECT_EQ(test_support::run_captured({VZ_CLI_EXE, "--repo-root", repo.string(), "skill", "install", "--scope",
                                          "project", "--agent", "cursor-agent"})
                  .exit_code,
              0);
  }
  const Json again = test_support::sdk_calls(repo, state, wanted);
  EXPECT_EQ(again.value("instructions", std::string()).find("predate"), std::string::npos) << again.dump();
  EXPECT_FALSE(test_support::sdk_answer(again, 0).contains("skills_notice"));
}

}  // namespace
}  // namespace vantel_zorvane
