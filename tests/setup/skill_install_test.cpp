// The skill installer: the embedded templates stamped with the package version, written where
// every agent reads them once, and the real program's `skill install` run from the commands the
// stale skills notice prints.
#include "vantel_zorvane/setup/skill_install.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_text.h"
#include "support/run_captured.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/utils/agent_skills.h"

namespace vantel_zorvane::setup {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Plants an installed copy with just enough front matter for `read_stamp` to find a version. The
// unnamed stream closes at the end of its statement, so the file is complete when the function
// returns.
void skill_install_copy(const fs::path& dir, std::string_view skill, const std::string& version) {
  const fs::path file = dir / std::string(skill) / "SKILL.md";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "---\nname: " << skill << "\nversion: " << version << "\n---\n";
}

// In the template text, doubled braces and doubled backslashes each become one. A marker is
// dropped together with its line only when it fills that line; followed by prose it stays as text.
TEST(SkillTemplates, RenderFieldsBracesBackslashesAndDropMarkerLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"version: {version}\n", "version: 3.2.0\n"},
      {"a {{literal}} and \\\\d\n", "a {literal} and \\d\n"},
      {"x\n<!-- registry:skill-routes -->\n| a |\n<!-- /registry:skill-routes -->\ny\n", "x\n| a |\ny\n"},
      {"  <!-- registry:kept --> is prose\n", "  <!-- registry:kept --> is prose\n"},
      {"no final line feed", "no final line feed"},
  };
  for (const auto& [text, rendered] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(render_skill(text, "3.2.0"), rendered);
  }
  // An unknown field, a lone brace and an unclosed field all throw, so a slip in a template cannot
  // reach an installed skill.
  for (const std::string bad : {"{name}", "a { b", "a } b", "{version"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(render_skill(bad, "3.2.0"), std::invalid_argument);
  }
}

TEST(SkillTemplates, EachEmbeddedSkillIsStampedWithThePackageVersionInItsHead) {
  test_support::TempDir temp;
  const std::string version(tools::package_version());
  // The loop uses one index for both lists, so unequal sizes have to end the test here.
  ASSERT_EQ(SKILL_TEMPLATES().size(), utils::SKILL_NAMES.size());
  for (std::size_t i = 0; i < SKILL_TEMPLATES().size(); ++i) {
    const SkillTemplate& skill = SKILL_TEMPLATES()[i];
    SCOPED_TRACE(std::string(skill.name));
    EXPECT_EQ(skill.name, utils::SKILL_NAMES[i]);
    const std::string text = render_skill(skill.text, version);
    // The front matter must begin at the very first byte, with the name before the description.
    EXPECT_TRUE(text.starts_with("---\nname: " + std::string(skill.name) + "\ndescription: ")) << text.substr(0, 80);
    EXPECT_EQ(text.find("registry:"), std::string::npos);
    const fs::path file = temp.path() / (std::string(skill.name) + ".md");
    // The unnamed stream is flushed and closed at the semicolon; `read_stamp` on the next line
    // depends on that.
    std::ofstream(file) << text;
    EXPECT_EQ(utils::read_stamp(file), version);
  }
  // Only the last entry is compared, which speaks for the whole list as long as it runs from
  // oldest to newest. An equal version fails as well.
  EXPECT_GT(utils::version_tuple(version), utils::version_tuple(utils::SKILL_CHANGES().back().first))
      << "the package is newer than every change the notice names";
}

TEST(SkillInstall, WritesEverySkillWhereTheAgentsReadThemAndRefusesUnknownAgents) {
  test_support::TempDir temp;
  const std::vector<std::pair<Strings, std::string>> requests = {
      {{}, "project"},
      {{"cursor-agent", "copilot"}, "project"},
      {{"claude", "cursor-agent", "windsurf", "copilot"}, "project"},
      {{"claude", "cursor-agent", "windsurf", "copilot"}, "user"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& [agents, scope] = requests[i];
    SCOPED_TRACE(scope + " " + ::testing::PrintToString(agents));
    // Each request installs under its own numbered directory, so files left by one cannot satisfy
    // the checks of the next.
    const fs::path base = temp.path() / std::to_string(i);
    const auto installs = install_skills(base, agents, scope, "3.2.0");
    // No agents at all means the default ones. The order counts too, because the installs are
    // compared with this list by position.
    const Strings expected = utils::resolve_skill_dirs(agents.empty() ? utils::DEFAULT_AGENTS() : agents, scope);
    ASSERT_EQ(installs.size(), expected.size());
    for (std::size_t d = 0; d < expected.size(); ++d) {
      EXPECT_EQ(installs[d].directory, base / expected[d]);
      ASSERT_EQ(installs[d].files.size(), 3U);
      for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(installs[d].files[s], base / expected[d] / std::string(utils::SKILL_NAMES[s]) / "SKILL.md");
        EXPECT_EQ(utils::read_stamp(installs[d].files[s]), "3.2.0");
        // The mask drops all but the nine permission bits, which must then be exactly 0644:
        // readable by everyone, writable by the owner, executable by nobody.
        EXPECT_EQ(fs::status(installs[d].files[s]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
      }
    }
    std::vector<utils::InstalledSkill> stale;
    // Records of the other scope, or without an installed copy, say nothing about this request and
    // are passed over.
    for (const auto& record : utils::installed_skill_versions(base, "3.2.0")) {
      if (record.scope == scope && record.installed) EXPECT_FALSE(record.stale());
    }
  }
  const fs::path refused = temp.path() / "refused";
  // The unknown agent comes after a valid one. Since `refused` must not exist afterwards, the
  // whole list has to be checked before the first directory is made.
  EXPECT_THROW(install_skills(refused, {"claude", "vim"}, "project", "3.2.0"), SkillInstallError);
  EXPECT_THROW(install_skills(refused, {"claude"}, "workspace", "3.2.0"), SkillInstallError);
  EXPECT_FALSE(fs::exists(refused)) << "a refused request writes nothing";
}

// Runs the full circle: stale copies give a notice, its commands go through a real shell, and the
// notice is gone. HOME has to point into the scratch directory before the records are gathered,
// and it stays so while the commands run, because the user scope is found through it.
TEST(SkillInstallCommand, TheNoticesCommandsRunByAShellUpdateTheStaleCopiesAndEndTheNotice) {
  test_support::TempDir temp;
  const fs::path home = temp.path() / "home";
  // Every character a shell would read inside double quotes, and a space.
  const fs::path repo = temp.path() / "my repo $HOME `touch pwned` \"q\" 'a'";
  fs::create_directories(home);
  test_support::git_init_plain(repo);
  test_support::ScopedEnv scoped_home("HOME", home.string());
  // One old copy per scope, each below the package version, so that the notice has a user command
  // and a project command to print.
  skill_install_copy(home / ".claude/skills", "zorvane", "2.9.1");
  skill_install_copy(repo / ".cursor/skills", "zorvane", "3.1.0");
  const std::string version(tools::package_version());

  const auto records = utils::installed_skill_versions(repo, version);
  const auto notice = utils::stale_skills_notice(records);
  ASSERT_TRUE(notice.has_value());
  // The commands the notice prints, each between backticks (the root holds one too, so they
  // are taken from the stale records rather than cut out of the text).
  Strings commands;
  // A stale record must hold its command, since the optional is dereferenced without a test.
  for (const auto& record : records) {
    if (record.stale()) commands.push_back(*record.update);
  }
  // Inside single quotes the shell leaves `$`, backticks and double quotes alone. A single quote
  // cannot stand there, so each one closes the string, adds an escaped quote and opens it again:
  // 'a' turns into '\''a'\'' and the last quote ends the whole word.
  const std::string quoted_root = "'" + temp.path().string() + "/my repo $HOME `touch pwned` \"q\" '\\''a'\\'''";
  // The user command needs neither a root nor an agent. The project command names both, so it
  // works from any directory and touches only the stale agent's copies.
  EXPECT_EQ(commands,
            (Strings{"vantel-zorvane skill install --scope user",
                     "vantel-zorvane --repo-root " + quoted_root + " skill install --scope project --agent cursor-agent"}));
  EXPECT_TRUE(notice->ends_with("Follow these routes where they differ. Update (user scope: ask the user first): `" +
                                commands[0] + "`, `" + commands[1] + "`."))
      << *notice;

  // The program under the name the commands call it by, first on the shell's PATH.
  const fs::path bin = temp.path() / "bin";
  fs::create_directories(bin);
  fs::create_symlink(VZ_CLI_EXE, bin / "vantel-zorvane");
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    // The assignment stands before the command, so the changed PATH holds for that one call. The
    // scratch `bin` comes first so that a copy installed on the machine is not run instead.
    const auto ran = test_support::run_captured({"sh", "-c", "PATH=" + bin.string() + ":\"$PATH\" " + command});
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_NE(ran.output.find("(v" + version + ")"), std::string::npos) << ran.output;
  }
  EXPECT_EQ(utils::read_stamp(home / ".claude/skills/zorvane/SKILL.md"), version);
  // No wiki skill was there before, so this shows that an update writes the whole set of skills
  // and not just the stale one.
  EXPECT_EQ(utils::read_stamp(repo / ".cursor/skills/zorvane-wiki/SKILL.md"), version);
  EXPECT_FALSE(fs::exists(repo / ".claude")) << "the cursor install writes only its own directory";
  // A file of this name would mean that the shell had run the backticks in the directory name.
  EXPECT_FALSE(fs::exists(temp.path() / "pwned"));
  EXPECT_FALSE(fs::exists(repo / "pwned"));
  // The records are gathered anew, as the earlier ones still describe the old copies.
  EXPECT_EQ(utils::stale_skills_notice(utils::installed_skill_versions(repo, version)), std::nullopt);
}

TEST(SkillInstallCommand, RefusesAnUnknownAgentOrScopeAndWritesNothing) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  const std::vector<Strings> refused = {
      {"--repo-root", repo.string(), "skill", "install", "--agent", "vim"},
      {"--repo-root", repo.string(), "skill", "install", "--scope", "workspace"},
      {"--repo-root", (repo / "missing").string(), "skill", "install"},
  };
  // Taken by value, because the program's path is put in front of the words.
  for (Strings words : refused) {
    SCOPED_TRACE(::testing::PrintToString(words));
    words.insert(words.begin(), VZ_CLI_EXE);
    EXPECT_NE(test_support::run_captured(words).exit_code, 0);
  }
  // This has to come before the successful run below, which creates that directory.
  EXPECT_FALSE(fs::exists(repo / ".claude"));
  // With neither scope nor agent given, the skills go to the project's `.claude/skills`. The whole
  // output is compared, so an extra line would fail.
  const auto ran = test_support::run_captured({VZ_CLI_EXE, "--repo-root", repo.string(), "skill", "install"});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.output, "Installed the skills zorvane, zorvane-map, zorvane-wiki (v" + std::string(tools::package_version()) +
                            ") into " + (repo / ".claude/skills").string() + "\n");
}

}  // namespace
}  // namespace vantel_zorvane::setup
