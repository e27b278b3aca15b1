// Where agents read the embedded skills, which installed copies are older than the package,
// and the notice that says so: against real skills directories in a temporary home.
#include "vantel_zorvane/utils/agent_skills.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantel_zorvane::utils {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The order is part of the expectation: skill_capable_agents() is compared with this list element
// by element, so swapping two keys fails that check.
const Strings ALL_AGENTS = {"claude", "cursor-agent", "windsurf", "copilot"};

// Binary mode keeps carriage returns and invalid bytes as the cases give them. The temporary
// stream closes at the end of its statement, so the bytes are on disk before the function returns,
// and an existing file at the path is replaced.
void skills_write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A SKILL.md stamped `version` for `skill` in the skills directory `dir`.
void skills_install_copy(const fs::path& dir, std::string_view skill, const std::string& version) {
  // The stamp has to start its own line with no indent, since read_stamp ignores an indented one.
  // The string_view is turned into a std::string first because the two cannot be joined with +
  // directly.
  skills_write_file(dir / std::string(skill) / "SKILL.md", "---\nname: " + std::string(skill) + "\nversion: " + version + "\n---\n");
}

// `expected` is compared as an ordered vector, so a case fixes the order of the chosen directories
// as well as the choice.
struct DirsCase {
  std::string name;
  Strings agents;
  std::string scope;
  Strings expected;
};

// In the project scope .claude/skills also serves cursor-agent and copilot, which is why claude
// with either of them needs one directory. Without claude, cursor-agent and copilot get
// .cursor/skills and .github/skills, although .claude/skills alone would reach both: an agent's
// own directory counts for more than a short list. In the user scope copilot is not served by
// .claude/skills, so "every agent" needs three directories there instead of two.
TEST(SkillDirs, EachRequestedAgentFindsEachSkillOnceInItsMostNativeDirectories) {
  const std::vector<DirsCase> cases = {
      {"project, every agent", ALL_AGENTS, "project", {".claude/skills", ".windsurf/skills"}},
      {"project, cursor alone", {"cursor-agent"}, "project", {".cursor/skills"}},
      {"project, cursor and copilot", {"cursor-agent", "copilot"}, "project", {".cursor/skills", ".github/skills"}},
      {"project, claude and cursor", {"claude", "cursor-agent"}, "project", {".claude/skills"}},
      {"project, claude and copilot", {"claude", "copilot"}, "project", {".claude/skills"}},
      {"project, copilot alone", {"copilot"}, "project", {".github/skills"}},
      {"project, windsurf alone", {"windsurf"}, "project", {".windsurf/skills"}},
      {"user, every agent", ALL_AGENTS, "user", {".claude/skills", ".codeium/windsurf/skills", ".copilot/skills"}},
      {"user, cursor and copilot", {"cursor-agent", "copilot"}, "user", {".copilot/skills", ".cursor/skills"}},
      {"default agents, project", DEFAULT_AGENTS(), "project", {".claude/skills"}},
      {"default agents, user", DEFAULT_AGENTS(), "user", {".claude/skills"}},
      {"no agent", {}, "project", {}},
      {"only unknown keys", {"vim", "emacs"}, "project", {}},
      {"a key in another case", {"Claude"}, "project", {}},
      {"a repeated key", {"copilot", "copilot", "nonesuch"}, "project", {".github/skills"}},
      {"another scope reads the project lists", {"copilot"}, "workspace", {".github/skills"}},
  };
  for (const auto& each : cases) {
    // The trace puts the case name into a failure message; without it, a failed row of the table
    // could not be told from its neighbours.
    SCOPED_TRACE(each.name);
    EXPECT_EQ(resolve_skill_dirs(each.agents, each.scope), each.expected);
  }
}

TEST(SkillDirs, ReadRootsAndScoresFollowTheAgentTable) {
  EXPECT_EQ(skill_capable_agents(), ALL_AGENTS);
  // The union comes back sorted by path, not in agent order: windsurf stands before copilot in
  // ALL_AGENTS, yet .github/skills precedes .windsurf/skills. A directory read by several agents
  // appears once.
  EXPECT_EQ(read_roots(agent_roots(ALL_AGENTS, "project")),
            (Strings{".claude/skills", ".cursor/skills", ".github/skills", ".windsurf/skills"}));
  EXPECT_EQ(read_roots(agent_roots(ALL_AGENTS, "user")),
            (Strings{".claude/skills", ".codeium/windsurf/skills", ".copilot/skills", ".cursor/skills"}));
  const RootsMap project = agent_roots(ALL_AGENTS, "project");
  const Strings chosen = {".claude/skills", ".windsurf/skills"};
  // score_selection returns an optional, so comparing it with a plain score also checks that a
  // score exists.
  EXPECT_EQ(detail::score_selection(chosen, project), (detail::SelectionScore{0, 2, 2, chosen}));
  // A selection that leaves a requested agent without a directory gets no score at all, rather
  // than a poor one.
  EXPECT_FALSE(detail::score_selection({".cursor/skills"}, project).has_value()) << "Claude Code is missed";
  // The first appearance of a key keeps its place.
  const RootsMap repeated = agent_roots({"copilot", "claude", "copilot"}, "project");
  // ASSERT ends the test on a mismatch, so the two index accesses below cannot run past the end.
  ASSERT_EQ(repeated.size(), 2U);
  EXPECT_EQ(repeated[0].first, "copilot");
  EXPECT_EQ(repeated[1].first, "claude");
}

// The two agents "a" and "b" are built so that both strategies give valid but different answers.
// The first element and the size of the result therefore show which strategy ran on either side of
// the limit.
TEST(SkillDirs, TwelveCandidatesAreSearchedExhaustivelyAndThirteenGreedily) {
  // Agent "a" reads (a, b) and "b" only (b): the search picks b alone, while the greedy pass,
  // in request order, picks a and then b. Fillers, one directory each, set the count.
  const auto roots_with_fillers = [](int fillers) {
    // The order inside the inner list matters: "a" names directory a before b, so a pass that
    // serves "a" first takes a, and b must still be added for "b".
    RootsMap roots = {{"a", {"a", "b"}}, {"b", {"b"}}};
    for (int i = 0; i < fillers; ++i) {
      // Names run from "fa" to "fk" for eleven fillers and sort after a and b, which keeps the
      // front of the result for the pair under test. The one-character string is needed because
      // adding a char to a literal would move the pointer instead of appending.
      const std::string dir = "f" + std::string(1, static_cast<char>('a' + i));
      // No other agent reads a filler's directory, so every valid selection must contain it and
      // the only open choice is between a and b.
      roots.push_back({dir, {dir}});
    }
    return roots;
  };
  const RootsMap twelve = roots_with_fillers(10);
  // Two directories plus ten fillers make twelve candidates. The check ties the fixture to the
  // limit: if EXHAUSTIVE_SEARCH_LIMIT changes, the test stops here instead of comparing the wrong
  // strategy.
  ASSERT_EQ(read_roots(twelve).size(), EXHAUSTIVE_SEARCH_LIMIT);
  const Strings searched = choose_skill_dirs(twelve);
  EXPECT_EQ(searched.front(), "b");
  // Directory b serves both "a" and "b", so the result is b and ten fillers.
  EXPECT_EQ(searched.size(), 11U);
  const RootsMap thirteen = roots_with_fillers(11);
  const Strings greedy = choose_skill_dirs(thirteen);
  EXPECT_EQ(greedy.front(), "a");
  // The greedy pass keeps both a and b, so all thirteen candidates are chosen: 2 + 11.
  EXPECT_EQ(greedy.size(), 13U);
  RootsMap reversed = thirteen;
  // Only the request order changes; there are still thirteen candidates, so the greedy pass runs
  // again.
  std::swap(reversed[0], reversed[1]);
  EXPECT_EQ(choose_skill_dirs(reversed).front(), "b") << "the greedy pass follows the request order";
}

TEST(VersionKeys, ReadTheLeadingDigitsOfEachPieceByValue) {
  // A version is split at its dots, and a piece without a leading digit counts as 0.
  // "3.0.0-beta.2" gives the pieces 3, 0, 0-beta and 2, hence 3, 0, 0, 2. Leading zeros are
  // dropped, and the numbers stay strings of digits, so a piece too long for a 64-bit integer
  // loses nothing.
  const std::vector<std::pair<std::string, Strings>> keys = {
      {"1.10.0", {"1", "10", "0"}},
      {"1.2.3rc1", {"1", "2", "3"}},
      {"v1", {"0"}},
      {"3.0.0-beta.2", {"3", "0", "0", "2"}},
      {"1..2", {"1", "0", "2"}},
      {"007.1", {"7", "1"}},
      {"", {"0"}},
      {"3.", {"3", "0"}},
      {"\xd9\xa3.\xd9\xa1\xd9\xa0", {"3", "10"}},  // Arabic-Indic digits count by their value
      {"123456789012345678901234567890.1", {"123456789012345678901234567890", "1"}},
  };
  for (const auto& [version, numbers] : keys) {
    SCOPED_TRACE(version);
    EXPECT_EQ(version_tuple(version).numbers, numbers);
  }
  // Pieces compare as numbers: 9 is below 10 although "9" sorts after "10" as text, and a number
  // with more digits is higher. When one key is the start of another, the shorter is lower, so 3.1
  // < 3.1.0. By the same rule 3.0.0 < 3.0.0-beta.2, because the latter's key has a fourth piece.
  const std::vector<std::pair<std::string, std::string>> lower_higher = {
      {"3.9.1", "3.10.0"},
      {"1.9.9", "1.10.0"},
      {"3.1", "3.1.0"},
      {"3.0.0", "3.0.0-beta.2"},
      {"99999999999999999999999999999", "100000000000000000000000000000"},
      {"123456789012345678901234567889", "123456789012345678901234567890"},
  };
  for (const auto& [lower, higher] : lower_higher) {
    SCOPED_TRACE(lower + " < " + higher);
    EXPECT_LT(version_tuple(lower), version_tuple(higher));
    // Both directions are checked so that < and > must agree on the same pair.
    EXPECT_GT(version_tuple(higher), version_tuple(lower));
  }
  // The piece "0rc1" reads as 0, so a release candidate and its release have equal keys and
  // neither counts as older. The stale notice depends on this.
  EXPECT_EQ(version_tuple("3.0.0rc1"), version_tuple("3.0.0"));
  EXPECT_EQ(version_tuple("0003.01"), version_tuple("3.1"));
}

TEST(VersionStamps, AreReadFromWholeLinesOfTheHeadOnly) {
  test_support::TempDir temp;
  const std::string stamp = "version: 3.1.0";
  // Builds exactly `size` bytes: filler, one line feed, then `tail` at the very end. `size` must
  // be at least one more than the length of `tail`, because the subtraction is unsigned and would
  // wrap.
  const auto padded = [](std::size_t size, const std::string& tail) {
    return std::string(size - tail.size() - 1, 'x') + "\n" + tail;
  };
  struct StampCase {
    std::string name;
    std::string bytes;
    std::optional<std::string> expected;
  };
  // The stamp is 14 bytes long. In a 2,048-byte file it ends exactly where the head ends, so
  // nothing shows whether its line goes on, and it is refused; one byte less and the end of the
  // file proves the line whole. In the third case 2,043 fillers and a line feed leave 4 bytes of
  // the head, which hold only "vers". The fourth case has the same cut, but the complete stamp
  // before it still counts.
  const std::vector<StampCase> cases = {
      {"2,048 bytes ending in the stamp without a line feed", padded(STAMP_HEAD_BYTES, stamp), std::nullopt},
      {"the same cut to 2,047 bytes", padded(STAMP_HEAD_BYTES - 1, stamp), "3.1.0"},
      {"a stamp line across byte 2,048",
       std::string(STAMP_HEAD_BYTES - 5, 'x') + "\n" + stamp + "\n" + std::string(900, 'y'), std::nullopt},
      {"an earlier stamp before a line across byte 2,048",
       "version: 2.0.0\n" + std::string(STAMP_HEAD_BYTES - 20, 'x') + "\n" + stamp + "\n", "2.0.0"},
      {"a head without a line feed", std::string(STAMP_HEAD_BYTES, 'x') + "\n" + stamp + "\n", std::nullopt},
      {"a carriage return and a line feed", "---\r\nversion: 3.1.0\r\n---\r\n", "3.1.0"},
      {"the value on the next line", "version:\n3.1.0\n", "3.1.0"},
      {"an indented line", "  version: 3.1.0\n", std::nullopt},
      {"a capital", "Version: 3.1.0\n", std::nullopt},
      {"a quoted value", "version: \"3.1.0\"\n", std::nullopt},
      {"a plus sign", "version: 3.1.0+build.5\n", std::nullopt},
      {"a comment after the value", "version: 3.1.0 # current\n", std::nullopt},
      {"a pre-release with spaces after", "version: 3.1.0-rc.1   \nname: x\n", "3.1.0-rc.1"},
      {"two stamps", "version: 2.9.1\nversion: 3.1.0\n", "2.9.1"},
      {"a byte-order mark before the first line", "\xef\xbb\xbfversion: 3.1.0\n", std::nullopt},
      {"invalid bytes elsewhere", "name: \xff\xfe\nversion: 3.1.0\n", "3.1.0"},
      {"no stamp", "---\nname: zorvane\n---\n", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Files are numbered by case, and the size checks after the loop rely on the first two cases
    // keeping their places.
    const fs::path file = temp.path() / ("SKILL" + std::to_string(i) + ".md");
    skills_write_file(file, cases[i].bytes);
    EXPECT_EQ(read_stamp(file), cases[i].expected);
  }
  // Checks the fixtures themselves: if the sizes were off by one, the two boundary cases would no
  // longer test the boundary.
  EXPECT_EQ(fs::file_size(temp.path() / "SKILL0.md"), STAMP_HEAD_BYTES);
  EXPECT_EQ(fs::file_size(temp.path() / "SKILL1.md"), STAMP_HEAD_BYTES - 1);
  // A file that cannot be opened throws, while a readable file without a stamp gives nullopt, so a
  // caller can tell the two apart.
  EXPECT_THROW(read_stamp(temp.path() / "missing.md"), std::system_error);
}

TEST(InstalledSkills, AreListedPerSkillAndDirectoryWithTheirStampsAndCommands) {
  test_support::TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(home);
  fs::create_directories(repo);
  // installed_skill_versions takes no home argument and finds the user directories through HOME,
  // so the variable must be set before the call.
  test_support::ScopedEnv scoped_home("HOME", home.string());
  skills_install_copy(home / ".claude/skills", "zorvane", "2.9.1");
  skills_install_copy(home / ".claude/skills", "zorvane-wiki", "3.2.0");
  skills_install_copy(repo / ".cursor/skills", "zorvane-map", "3.1.0");
  test_support::CapturedLog log("vantel_zorvane.utils.agent_skills");

  const auto records = installed_skill_versions(repo, "3.2.0");
  // Two scopes, four directories each and three skills per directory give 24 records, whether or
  // not a copy exists.
  ASSERT_EQ(records.size(), 24U);
  const Strings user_dirs = {".claude/skills", ".codeium/windsurf/skills", ".copilot/skills", ".cursor/skills"};
  const Strings project_dirs = {".claude/skills", ".cursor/skills", ".github/skills", ".windsurf/skills"};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const bool user = i < 12;
    // Records are ordered by scope, then directory, then skill. For i = 16: project scope, (16 %
    // 12) / 3 = 1 selects .cursor/skills, and 16 % 3 = 1 selects the second skill, which is the
    // zorvane-map copy installed above.
    const std::string& relative = (user ? user_dirs : project_dirs)[(i % 12) / 3];
    EXPECT_EQ(records[i].skill, SKILL_NAMES[i % 3]);
    EXPECT_EQ(records[i].directory, (user ? home : repo) / relative);
    EXPECT_EQ(records[i].scope, user ? "user" : "project");
    EXPECT_EQ(records[i].current, "3.2.0");
  }
  EXPECT_EQ(records[0].installed, "2.9.1");
  EXPECT_TRUE(records[0].stale());
  EXPECT_EQ(records[0].update, "vantel-zorvane skill install --scope user");
  EXPECT_EQ(records[2].installed, "3.2.0");
  EXPECT_FALSE(records[2].stale());
  EXPECT_EQ(records[16].installed, "3.1.0");
  EXPECT_EQ(records[16].update, "vantel-zorvane --repo-root " + repo.string() +
                                    " skill install --scope project --agent cursor-agent");
  // Three copies were written, so a count of three shows that the other 21 records carry no
  // version.
  int installed = 0;
  for (const auto& record : records) installed += record.installed ? 1 : 0;
  EXPECT_EQ(installed, 3);
  EXPECT_TRUE(log.at_least(logging::LogLevel::warning).empty()) << "missing directories are not failures";

  const auto user_only = installed_skill_versions(std::nullopt, "3.2.0");
  ASSERT_EQ(user_only.size(), 12U);
  // Without a repository only the user scope is listed, and its records must equal the first half
  // of the full list: the project scope has no influence on them.
  EXPECT_EQ(user_only, std::vector<InstalledSkill>(records.begin(), records.begin() + 12));
}

// A linked SKILL.md is judged by where it resolves: inside its skills directory it is read,
// outside it counts as not installed and no warning is logged. The skills directory itself may be
// a link to anywhere, because the comparison uses its resolved location.
TEST(InstalledSkills, LinksAreFollowedOnlyInsideTheSkillsDirectoryAndALoopIsSaidOnce) {
  test_support::TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path elsewhere = temp.path() / "elsewhere";
  test_support::ScopedEnv scoped_home("HOME", home.string());
  // .claude/skills: zorvane links out, zorvane-map links to a file inside, zorvane-wiki loops.
  const fs::path claude = home / ".claude/skills";
  skills_install_copy(elsewhere, "zorvane", "1.0.0");
  // "spare" is not one of the listed skills; it only holds the real file that the zorvane-map link
  // points to, so 2.5.0 can reach a record through that link alone.
  skills_install_copy(claude, "spare", "2.5.0");
  fs::create_directories(claude / "zorvane");
  fs::create_symlink(elsewhere / "zorvane/SKILL.md", claude / "zorvane/SKILL.md");
  fs::create_directories(claude / "zorvane-map");
  fs::create_symlink(claude / "spare/SKILL.md", claude / "zorvane-map/SKILL.md");
  fs::create_directories(claude / "zorvane-wiki");
  // The two links name each other, so resolving either one fails. A link may be created before its
  // target exists, which makes this order possible.
  fs::create_symlink(claude / "zorvane-wiki/other.md", claude / "zorvane-wiki/SKILL.md");
  fs::create_symlink(claude / "zorvane-wiki/SKILL.md", claude / "zorvane-wiki/other.md");
  // .copilot/skills is itself a link to a directory elsewhere, and is read through it; so is
  // .cursor/skills, a second name of .claude/skills.
  skills_install_copy(temp.path() / "copilot-skills", "zorvane", "3.0.0");
  fs::create_directories(home / ".copilot");
  fs::create_directory_symlink(temp.path() / "copilot-skills", home / ".copilot/skills");
  fs::create_directories(home / ".cursor");
  fs::create_directory_symlink(claude, home / ".cursor/skills");
  // .codeium/windsurf/skills is a loop of links.
  fs::create_directories(home / ".codeium/windsurf");
  fs::create_symlink(home / ".codeium/windsurf/loop", home / ".codeium/windsurf/skills");
  fs::create_symlink(home / ".codeium/windsurf/skills", home / ".codeium/windsurf/loop");

  test_support::CapturedLog log("vantel_zorvane.utils.agent_skills");
  const auto first = installed_skill_versions(std::nullopt, "3.2.0");
  ASSERT_EQ(first.size(), 12U);
  EXPECT_EQ(first[0].installed, std::nullopt) << "a link out of the skills directory";
  EXPECT_EQ(first[1].installed, "2.5.0") << "a link inside it";
  EXPECT_EQ(first[2].installed, std::nullopt) << "a loop";
  EXPECT_EQ(first[3].installed, std::nullopt) << "a looping skills directory";
  EXPECT_EQ(first[6].installed, "3.0.0") << "a linked skills directory";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first[9 + i].installed, first[i].installed) << "one directory, two names";
  const auto warnings = log.at_least(logging::LogLevel::warning);
  // The messages follow record order: the looping file belongs to record 2, the looping directory
  // to records 3 to 5. The directory is reported once under its own path, not once for each of the
  // three skills in it.
  const Strings expected = {
      "Cannot read " + (claude / "zorvane-wiki/SKILL.md").string() + " to compare the installed skills with the package",
      "Cannot read " + (home / ".codeium/windsurf/skills").string() + " to compare the installed skills with the package",
  };
  Strings said;
  for (const auto& record : warnings) said.push_back(record.message);
  // .cursor/skills resolves to .claude/skills, so its looping file is the same key, said once.
  EXPECT_EQ(said, expected);
  // The second call returns the same records but logs nothing new. What has been reported is
  // remembered beyond a single call, so a test that expects a warning needs a path that has not
  // failed before in the process.
  EXPECT_EQ(installed_skill_versions(std::nullopt, "3.2.0"), first);
  EXPECT_EQ(log.at_least(logging::LogLevel::warning).size(), 2U) << "each failure is said once per process";
}

// Records 0 and 12 come from the same file, reached once through HOME and once through the
// repository. They are not merged, because the command that updates the copy differs by scope.
TEST(InstalledSkills, AHomeThatIsTheRepositoryGivesBothScopesTheirOwnCommands) {
  test_support::TempDir temp;
  test_support::ScopedEnv scoped_home("HOME", temp.path().string());
  skills_install_copy(temp.path() / ".claude/skills", "zorvane", "3.1.0");
  const auto records = installed_skill_versions(temp.path(), "3.2.0");
  ASSERT_EQ(records.size(), 24U);
  EXPECT_EQ(records[0].installed, "3.1.0");
  EXPECT_EQ(records[12].installed, "3.1.0");
  EXPECT_EQ(records[0].update, "vantel-zorvane skill install --scope user");
  EXPECT_EQ(records[12].update, "vantel-zorvane --repo-root " + temp.path().string() + " skill install --scope project");
}

// .claude/skills needs no --agent because the default agents resolve to it in both scopes; the
// other directories name the agent whose own directory they are. Only project commands carry
// --repo-root, and the path is printed as given, still relative. A directory outside the table,
// such as .agents/skills, has no command.
TEST(UpdateCommands, NameTheOneInstallThatWritesEachDirectory) {
  const fs::path repo = "checkouts/repo";
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> rows = {
      {"user", ".claude/skills", "vantel-zorvane skill install --scope user"},
      {"user", ".codeium/windsurf/skills", "vantel-zorvane skill install --scope user --agent windsurf"},
      {"user", ".copilot/skills", "vantel-zorvane skill install --scope user --agent copilot"},
      {"user", ".cursor/skills", "vantel-zorvane skill install --scope user --agent cursor-agent"},
      {"project", ".claude/skills", "vantel-zorvane --repo-root checkouts/repo skill install --scope project"},
      {"project", ".cursor/skills",
       "vantel-zorvane --repo-root checkouts/repo skill install --scope project --agent cursor-agent"},
      {"project", ".github/skills", "vantel-zorvane --repo-root checkouts/repo skill install --scope project --agent copilot"},
      {"project", ".windsurf/skills",
       "vantel-zorvane --repo-root checkouts/repo skill install --scope project --agent windsurf"},
      {"project", ".agents/skills", std::nullopt},
  };
  for (const auto& [scope, dir, command] : rows) {
    SCOPED_TRACE(scope + " " + dir);
    EXPECT_EQ(detail::update_command(scope, dir, repo), command);
  }
  // With no root known, the project command simply leaves out --repo-root.
  EXPECT_EQ(detail::update_command("project", ".claude/skills", std::nullopt),
            "vantel-zorvane skill install --scope project");
}

TEST(UpdateCommands, QuoteARootAsOnePosixShellWord) {
  // Text made only of plain characters, including é, stays bare; anything else is put in single
  // quotes, where $, backticks and double quotes have no effect in a POSIX shell. A single quote
  // cannot occur inside such quotes, so it's becomes 'it'\''s': close, escaped quote, reopen. The
  // empty text needs '' or the argument would vanish from the command.
  const std::vector<std::pair<std::string, std::string>> words = {
      {"checkouts/repo", "checkouts/repo"},
      {"/srv/répertoire_1.2+x", "/srv/répertoire_1.2+x"},
      {"", "''"},
      {"checkouts/my repo", "'checkouts/my repo'"},
      {"/w/$(touch x)", "'/w/$(touch x)'"},
      {"/w/`id`", "'/w/`id`'"},
      {"/w/say \"hi\"", "'/w/say \"hi\"'"},
      {"/w/it's", "'/w/it'\\''s'"},
  };
  for (const auto& [text, word] : words) {
    SCOPED_TRACE(text);
    EXPECT_EQ(detail::shell_word(text), word);
  }
}

// Stale copies in the user scope (2.9.1) and the project scope (3.1.0), as agents find them.
TEST(StaleSkillsNotice, NamesTheOldestCopyWhatItMissesAndTheCommandsThatUpdateIt) {
  test_support::TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::ScopedEnv scoped_home("HOME", home.string());
  skills_install_copy(home / ".claude/skills", "zorvane", "2.9.1");
  skills_install_copy(repo / ".cursor/skills", "zorvane", "3.1.0");
  // The text names only the oldest version, 2.9.1, and lists what was added after it, but gives
  // the commands for both stale copies in record order. The request to ask the user appears
  // because one of those copies is in the user scope.
  const std::string expected =
      "Installed zorvane skills (v2.9.1) predate this server (v3.2.0): they send you to read graph.json (ask "
      "file(related) or architecture(dependencies)) and lack search(semantic) and the wiki page contract of "
      "page_context; they lack the zorvane:// resources and page_context's degraded retry. Follow these routes where "
      "they differ. Update (user scope: ask the user first): `vantel-zorvane skill install --scope user`, "
      "`vantel-zorvane --repo-root " +
      repo.string() + " skill install --scope project --agent cursor-agent`.";
  EXPECT_EQ(stale_skills_notice(installed_skill_versions(repo, "3.2.0")), expected);
  // Against 2.9.1 the user copy is equal and the project copy, 3.1.0, is newer, so neither is
  // stale and there is no notice.
  EXPECT_EQ(stale_skills_notice(installed_skill_versions(repo, "2.9.1")), std::nullopt) << "nothing older";
}

TEST(StaleSkillsNotice, ListsOnlyTheChangesBetweenTheOldestCopyAndThePackage) {
  // Entries share one skill, directory and default command, so cases differ only in versions,
  // scope or a missing command.
  const auto entry = [](std::optional<std::string> installed, std::string current, std::string scope = "project",
                        std::optional<std::string> update = "vz up") {
    return InstalledSkill{"zorvane", "/r/.claude/skills", std::move(installed), std::move(current), std::move(scope),
                          std::move(update)};
  };
  const std::string tail = ". Follow these routes where they differ. Update: `vz up`.";
  // Rows are taken from the table by position, so rewording one does not break the test, but a row
  // inserted ahead of them would shift both.
  const std::string row_3_0 = SKILL_CHANGES()[0].second;
  const std::string row_3_1 = SKILL_CHANGES()[1].second;
  struct NoticeCase {
    std::string name;
    std::vector<InstalledSkill> entries;
    std::optional<std::string> expected;
  };
  // A change is listed when it is newer than the oldest stale copy and not newer than the package.
  // From 3.0.0 to 3.1.0 that leaves only the 3.1 row; from 2.0.0 to 3.0.5 only the 3.0 row; from
  // 3.1.2 to 3.1.4 none, and the colon goes too. A copy stamped 3.0 has a shorter key than 3.0.0,
  // so it misses both rows. Repeated commands are printed once, and without any command the
  // "Update" sentence is left out.
  const std::vector<NoticeCase> cases = {
      {"no entries", {}, std::nullopt},
      {"nothing installed", {entry(std::nullopt, "3.2.0")}, std::nullopt},
      {"as new or newer", {entry("3.2.0", "3.2.0"), entry("3.3.0", "3.2.0")}, std::nullopt},
      {"equal keys", {entry("3.0.0rc1", "3.0.0")}, std::nullopt},
      {"a stale copy of the next patch",
       {entry("3.1.2", "3.1.4")},
       "Installed zorvane skills (v3.1.2) predate this server (v3.1.4)" + tail},
      {"a row at the oldest version is not missed",
       {entry("3.0.0", "3.1.0", "project", std::nullopt)},
       "Installed zorvane skills (v3.0.0) predate this server (v3.1.0): " + row_3_1 +
           ". Follow these routes where they differ."},
      {"a row newer than the package is not listed",
       {entry("2.0.0", "3.0.5")},
       "Installed zorvane skills (v2.0.0) predate this server (v3.0.5): " + row_3_0 + tail},
      {"3.0 is lower than 3.0.0",
       {entry("3.0.0", "3.2.0"), entry("3.0", "3.2.0")},
       "Installed zorvane skills (v3.0) predate this server (v3.2.0): " + row_3_0 + "; " + row_3_1 + tail},
      {"equal keys keep the first as stamped",
       {entry("3.0.0rc1", "3.2.0"), entry("3.0.0", "3.2.0")},
       "Installed zorvane skills (v3.0.0rc1) predate this server (v3.2.0): " + row_3_1 + tail},
      {"three skills of one directory share one command",
       {entry("3.1.0", "3.2.0"), entry("3.1.1", "3.2.0"), entry("3.1.0", "3.2.0")},
       "Installed zorvane skills (v3.1.0) predate this server (v3.2.0)" + tail},
      {"a user-scope copy without a command still asks for the user",
       {entry("3.1.0", "3.2.0", "user", std::nullopt), entry("3.1.0", "3.2.0")},
       "Installed zorvane skills (v3.1.0) predate this server (v3.2.0). Follow these routes where they differ. "
       "Update (user scope: ask the user first): `vz up`."},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(stale_skills_notice(each.entries), each.expected);
  }
}

}  // namespace
}  // namespace vantel_zorvane::utils
