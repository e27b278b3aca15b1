// `init` and `skill install` run as programs on clones that are outside input: committed links
// that aim a write at files outside the clone, a user's numbers and line ends, and the command
// an entry names under the PATH the test gives.
#include <gtest/gtest.h>

#include <map>

#include "support/file_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/setup/agent_config.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Every entry below `root` (not .git): a file's bytes, a link's target, a directory as "/".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // The name is worked out from the path text alone. `fs::relative` would resolve links first
    // and name a linked entry after its target.
    const std::string name = it->path().lexically_relative(root).string();
    if (it->path().filename() == ".git") {
      // Links are tested before directories because `is_directory` follows them: a link to a
      // directory would be recorded as "/", and a link replaced by a real directory would go
      // unnoticed. The "-> " in front marks a target as such, so a file that merely holds the same
      // path as its text does not compare equal.
      it.disable_recursion_pending();
    } else if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      // Directories are recorded too, so even an empty one that a run creates makes two trees
      // differ.
      entries[name] = "/";
    } else {
      entries[name] = test_support::read_text(it->path());
    }
  }
  return entries;
}

// A clone of a repository whose commit holds `links` (path -> target), as a user would get it.
fs::path clone_with_links(const fs::path& temp, const std::map<std::string, fs::path>& links) {
  // Both repositories have fixed names under `temp`, so a temporary directory serves for one call
  // only.
  const fs::path origin = temp / "origin";
  fs::create_directories(origin);
  test_support::git_init(origin);
  test_support::write_file(origin / "README.md", "# A project\n");
  for (const auto& [path, target] : links) {
    fs::create_directories((origin / path).parent_path());
    // Git commits a link as its target text. The callers pass absolute targets, so the link in the
    // clone still points at the same place outside it.
    fs::create_symlink(target, origin / path);
  }
  test_support::git(origin, {"add", "-A"});
  test_support::git(origin, {"commit", "-q", "-m", "links"});
  const fs::path clone = temp / "clone";
  test_support::git(temp, {"clone", "-q", origin.string(), clone.string()});
  return clone;
}

// The program with `arguments`, in `cwd`, with PATH set to `path` when given.
utils::ProcessResult run(const fs::path& cwd, std::vector<std::string> arguments,
                         const std::optional<std::string>& path = std::nullopt) {
  std::vector<std::string> argv;
  // `env` sets PATH for the program alone. Both it and the program are started by their full
  // paths, so the given PATH decides only what the program finds when it looks itself up, not
  // which program is run.
  if (path) argv = {"/usr/bin/env", "PATH=" + *path};
  argv.push_back(VZ_CLI_EXE);
  for (auto& argument : arguments) argv.push_back(std::move(argument));
  return utils::run_process(argv, {.cwd = cwd, .timeout_s = 60.0});
}

bool has(const std::string& output, const std::string& line) { return output.find(line) != std::string::npos; }

// Five committed links lead out of the clone: four stand where `init` would write a file, and
// `.cursor` is a whole directory. Each must be refused by name while the agents and files beside
// it are still set up, and nothing outside may change.
TEST(HostileClone, InitRefusesEveryLinkByNameLeavesWhatItAimsAtAndSetsUpTheRest) {
  test_support::TempDir temp;
  const fs::path outside = temp.path() / "outside";
  test_support::write_file(outside / "bashrc", "export PATH=$HOME/bin:$PATH\n");
  test_support::write_file(outside / "notes.md", "# My notes\n");
  test_support::write_file(outside / "mcp.json", "{\"servers\": {}}");
  test_support::write_file(outside / "settings.json", "{}");
  fs::create_directories(outside / "cursor");
  // The targets are valid files of the kind `init` would normally update, so the refusal cannot
  // come from their content.
  const fs::path clone = clone_with_links(temp.path(), {{".gitignore", outside / "bashrc"},
                                                       {".claude/rules/vantel-zorvane.md", outside / "notes.md"},
                                                       {".vscode/mcp.json", outside / "mcp.json"},
                                                       {".claude/settings.json", outside / "settings.json"},
                                                       {".cursor", outside / "cursor"}});
  const auto outside_before = tree(outside);
  const auto clone_before = tree(clone);

  // The dry run has to go first: its check compares the clone with the state before either run,
  // and the real run changes that state.
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    std::vector<std::string> arguments = {"init", clone.string(), "--all", "--claude-permission"};
    if (dry_run) arguments.push_back("--dry-run");
    const auto ran = run(clone, arguments);
    EXPECT_EQ(ran.exit_code, 1) << ran.stdout_bytes << ran.stderr_bytes;
    const std::string& out = ran.stdout_bytes;
    // The message names the link itself. For Cursor that is the linked `.cursor` directory, not
    // the file that would have been written below it.
    const auto refused = [&](const std::string& relative) {
      return (clone / relative).string() + " is a symbolic link; not written\n";
    };
    // Cursor's refusal appears word for word in two sections, so the start of the next record is
    // matched with it. "[-] Windsurf" follows in the MCP section, where Windsurf is skipped, and
    // "[ok] Windsurf" in the instructions section, where its rules file is written.
    EXPECT_TRUE(has(out, "  [x] Cursor: " + refused(".cursor") + "  [-] Windsurf")) << out;
    EXPECT_TRUE(has(out, "  [x] GitHub Copilot: " + refused(".vscode/mcp.json"))) << out;
    EXPECT_TRUE(has(out, "  [x] Claude Code: " + refused(".claude/rules/vantel-zorvane.md"))) << out;
    EXPECT_TRUE(has(out, "  [x] Cursor: " + refused(".cursor") + "  [ok] Windsurf")) << out;
    EXPECT_TRUE(has(out, "  [x] Error configuring .gitignore: " + refused(".gitignore"))) << out;
    EXPECT_TRUE(has(out, "=== Claude Code Permission ===\n  [x] " + refused(".claude/settings.json"))) << out;
    const std::string verb = dry_run ? "Would create " : "Created ";
    EXPECT_TRUE(has(out, "  [ok] Claude Code: " + verb + (clone / ".mcp.json").string())) << out;
    EXPECT_TRUE(has(out, "  [ok] Windsurf: " + verb + (clone / ".windsurf/rules/vantel-zorvane.md").string())) << out;
    EXPECT_TRUE(has(out, "  [ok] GitHub Copilot: " + verb +
                             (clone / ".github/instructions/vantel-zorvane.instructions.md").string()))
        << out;
    // Checked after both runs, since a write through a link would change the target and leave the
    // link looking the same.
    EXPECT_EQ(tree(outside), outside_before);
    if (dry_run) EXPECT_EQ(tree(clone), clone_before);
  }
  const auto after = tree(clone);
  for (const char* link : {".gitignore", ".claude/rules/vantel-zorvane.md", ".vscode/mcp.json", ".claude/settings.json",
                           ".cursor"}) {
    // Stops the test if an entry is missing, because `at` below would throw on it.
    ASSERT_TRUE(after.contains(link) && clone_before.contains(link)) << link << " " << ::testing::PrintToString(after);
    // The recorded value is the link's target, so a link replaced by a regular file would fail
    // here as well.
    EXPECT_EQ(after.at(link), clone_before.at(link)) << link;
  }
  EXPECT_TRUE(after.contains(".mcp.json"));
  EXPECT_TRUE(after.contains(".windsurf/rules/vantel-zorvane.md"));
}

// Two depths of link are tried. With the skills directory itself a link, nothing is installed;
// with a single `SKILL.md` a link, only that skill is refused and the other two are written.
TEST(HostileClone, SkillInstallRefusesALinkedSkillsDirectoryAndALinkedSkillFile) {
  test_support::TempDir temp;
  const fs::path outside = temp.path() / "outside";
  test_support::write_file(outside / "skill.md", "mine\n");
  fs::create_directories(outside / "skills");
  const fs::path clone = clone_with_links(
      temp.path(), {{".claude/skills", outside / "skills"}, {".cursor/skills/zorvane/SKILL.md", outside / "skill.md"}});
  const auto outside_before = tree(outside);
  // The version is read from the library, so the expected text stays right when the package
  // version changes.
  const std::string version(tools::package_version());

  const auto claude = run(clone, {"--repo-root", clone.string(), "skill", "install", "--scope", "project"});
  EXPECT_EQ(claude.exit_code, 1);
  EXPECT_EQ(claude.stdout_bytes, "Not installed: " + (clone / ".claude/skills").string() +
                                     " is a symbolic link; not written\n");

  // A partial install still exits with 1, and the output lists what was installed before what was
  // not.
  const auto cursor = run(clone, {"--repo-root", clone.string(), "skill", "install", "--agent", "cursor-agent"});
  EXPECT_EQ(cursor.exit_code, 1);
  EXPECT_EQ(cursor.stdout_bytes, "Installed the skills zorvane-map, zorvane-wiki (v" + version + ") into " +
                                     (clone / ".cursor/skills").string() + "\nNot installed: " +
                                     (clone / ".cursor/skills/zorvane/SKILL.md").string() +
                                     " is a symbolic link; not written\n");
  EXPECT_EQ(tree(outside), outside_before);
  // The link must still be a link: replacing it with a file would leave the outside file alone and
  // yet overwrite what the clone had committed.
  EXPECT_TRUE(fs::is_symlink(clone / ".cursor/skills/zorvane/SKILL.md"));
  EXPECT_TRUE(fs::is_regular_file(clone / ".cursor/skills/zorvane-wiki/SKILL.md"));
}

// CR LF lines joined: the text of `lines` with each line ended by CR LF.
std::string crlf_lines(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // A CR is put before each LF without a look at what precedes it, so the input must have bare
    // LF ends. "a\nb" becomes "a\r\nb"; a last line without an end gets none, which is why the
    // callers add "\r\n" after the block.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(UsersFiles, InitKeepsNumbersLineEndsAndNamesTheEntryItReplaced) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  // These numbers change if they are read into a machine type and printed again. The first has 23
  // digits, -9223372036854775809 is one below the smallest signed 64-bit integer, and 1.0, 1e5,
  // -0, 2.50E-3 and 0.10 have spellings that a double does not keep.
  const std::string numbers =
      R"({"big": 12345678901234567890123, "one": 1.0, "e": 1e5, "zero": -0, "low": -98765432109876543210987, )"
      R"("below": -9223372036854775809, "exp": 2.50E-3, "list": [0.10, 18446744073709551615]})";
  test_support::write_file(repo / ".mcp.json", R"({"mcpServers": {"other": )" + numbers +
                                                   R"(, "vantel-zorvane": {"command": "npx", "args": ["vz", "mcp"]}}})");
  test_support::write_file(repo / ".claude/settings.json", R"({"cleanupPeriodDays": 3.0e1, "permissions": {}})");
  // Claude's rules are CR LF; Codex's first line ends LF but its body CR LF; Roo's ends mix
  // around a stale block of CR LF lines.
  const std::string block = get_vantel_instruction_content();
  test_support::write_file(repo / ".claude/rules/vantel-zorvane.md", "# Mine\r\nbody\r\n");
  test_support::write_file(repo / "codex-vantel-zorvane-instructions.md", "# Title\nline one\r\nline two\r\n");
  const std::string stale = "## Vantel Zorvane - Code Intelligence\r\nold\r\n" + std::string(INSTRUCTION_END_MARKER);
  test_support::write_file(repo / ".roo/rules/vantel-zorvane.md",
                           "# Top\r\nintro\n\n" + stale + "\r\n\r\n## Mine\nmine\r\n");

  const auto ran = run(repo, {"init", repo.string(), "--agent", "claude", "--agent", "codex", "--agent", "roo",
                              "--no-gitignore", "--claude-permission"});
  EXPECT_EQ(ran.exit_code, 0) << ran.stdout_bytes << ran.stderr_bytes;
  // The old command and its arguments are printed because the replacement removes them from the
  // file, so the user can still see what was there.
  EXPECT_TRUE(has(ran.stdout_bytes, "  [ok] Claude Code: Updated " + (repo / ".mcp.json").string() +
                                        "; replaced the entry running \"npx\" with arguments [\"vz\", \"mcp\"]\n"))
      << ran.stdout_bytes;

  const std::string mcp = test_support::read_text(repo / ".mcp.json");
  // The list's numbers are looked for with indentation and line ends because the file is laid out
  // anew, one element to a line; the number texts themselves must not change.
  for (const char* text : {"\"big\": 12345678901234567890123,", "\"one\": 1.0,", "\"e\": 1e5,", "\"zero\": -0,",
                           "\"low\": -98765432109876543210987,", "\"below\": -9223372036854775809,",
                           "\"exp\": 2.50E-3,", "    0.10,\n", "    18446744073709551615\n"}) {
    EXPECT_TRUE(has(mcp, text)) << text << "\n" << mcp;
  }
  EXPECT_EQ(Json::parse(mcp)["mcpServers"]["vantel-zorvane"]["args"], Json::array({"mcp"}));
  // The layout is new but 3.0e1 keeps its spelling, and the "allow" list is created inside the
  // "permissions" object that was already there.
  EXPECT_EQ(test_support::read_text(repo / ".claude/settings.json"),
            "{\n  \"cleanupPeriodDays\": 3.0e1,\n  \"permissions\": {\n    \"allow\": [\n"
            "      \"mcp__vantel-zorvane\"\n    ]\n  }\n}\n");

  // There is no block in this file yet, so one is added behind the user's text after a blank line,
  // with the CR LF ends the file uses.
  EXPECT_EQ(test_support::read_text(repo / ".claude/rules/vantel-zorvane.md"),
            "# Mine\r\nbody\r\n\r\n" + crlf_lines(block) + "\r\n");
  // The first line ends in LF and the two after it in CR LF. The added lines take CR LF, so the
  // first line end alone does not decide, and "# Title\n" is not brought into line with the rest.
  EXPECT_EQ(test_support::read_text(repo / "codex-vantel-zorvane-instructions.md"),
            "# Title\nline one\r\nline two\r\n\r\n" + crlf_lines(block) + "\r\n");
  // The swap writes the block with the stale block's CR LF ends. Of the three line ends after it,
  // the first closes the block, the second is the blank line the swap adds and the third is the
  // user's own blank line. The LF ends above and below stay as they were.
  EXPECT_EQ(test_support::read_text(repo / ".roo/rules/vantel-zorvane.md"),
            "# Top\r\nintro\n\n" + crlf_lines(block) + "\r\n\r\n\r\n## Mine\nmine\r\n");

  // The next run finds everything in place and changes no byte.
  const auto before = tree(repo);
  // The arguments must be the same as in the first run, or a change could come from a different
  // choice of agents.
  const auto again = run(repo, {"init", repo.string(), "--agent", "claude", "--agent", "codex", "--agent", "roo",
                                "--no-gitignore", "--claude-permission"});
  EXPECT_EQ(again.exit_code, 0) << again.stdout_bytes;
  EXPECT_TRUE(has(again.stdout_bytes, "  [-] Claude Code: Already configured in ")) << again.stdout_bytes;
  EXPECT_TRUE(has(again.stdout_bytes, "  [-] Roo Code: Instructions already current in ")) << again.stdout_bytes;
  EXPECT_EQ(tree(repo), before);
}

struct CommandCase {
  const char* what;
  const char* path;                    // PATH: BIN, OTHER and SYSTEM stand for directories
  std::optional<std::string> stored;   // the command of an entry already there
  std::string command;                 // the command after the run; EXE: the program's path
  std::string record;                  // the start of the record's line after "Claude Code: "
  std::optional<std::string> note;     // the note line, EXE and OTHER filled in
};

// The entry gets the bare name only if the first program of that name on PATH is this one;
// otherwise it gets this program's path and a note saying why. A stored command is kept if it
// still leads to this program, even by another path, except that the program's own path gives way
// to the name once PATH finds it.
TEST(EntryCommand, NamesTheProgramAsPathFindsItOrItsPathWithANote) {
  test_support::TempDir temp;
  const fs::path bin = temp.path() / "bin";      // the program, by a link
  const fs::path other = temp.path() / "other";  // another program of the same name
  const fs::path alias = temp.path() / "alias";  // the program under another path
  fs::create_directories(bin);
  fs::create_directories(alias);
  fs::create_symlink(VZ_CLI_EXE, bin / "vantel-zorvane");
  fs::create_symlink(VZ_CLI_EXE, alias / "vz");
  test_support::write_file(other / "vantel-zorvane", "#!/bin/sh\nexit 0\n");
  // Without the execute bit a PATH search would pass over this file, and the cases with OTHER
  // first would test nothing.
  fs::permissions(other / "vantel-zorvane", fs::perms::owner_all);
  // Links are resolved here, because the entry is expected to hold the program's real path.
  const std::string exe = fs::canonical(VZ_CLI_EXE).string();
  const std::string not_on_path = "      NOTE: the entry names \"EXE\", a machine-specific path, because vantel-zorvane is not on PATH";
  const std::vector<CommandCase> cases = {
      {"on PATH through a link", "BIN:SYSTEM", std::nullopt, "vantel-zorvane", "Created", std::nullopt},
      {"not on PATH", "SYSTEM", std::nullopt, "EXE", "Created", not_on_path},
      {"another program first on PATH", "OTHER:BIN:SYSTEM", std::nullopt, "EXE", "Created",
       "      NOTE: the entry names \"EXE\", a machine-specific path, because the vantel-zorvane on PATH (OTHER) is another "
       "program"},
      {"a relative PATH entry is skipped", "bin:SYSTEM", std::nullopt, "EXE", "Created", not_on_path},
      {"the path of this program replaced by its name", "BIN:SYSTEM", "EXE", "vantel-zorvane",
       "Updated REPO/.mcp.json; replaced the entry running \"EXE\" with arguments [\"mcp\"]", std::nullopt},
      {"another path of this program kept", "SYSTEM", alias.string() + "/vz", alias.string() + "/vz",
       "Already configured in", "      NOTE: the entry names \"" + alias.string() + "/vz\", a machine-specific path, "
       "because vantel-zorvane is not on PATH"},
      {"the name kept where PATH finds this program", "BIN:SYSTEM", "vantel-zorvane", "vantel-zorvane",
       "Already configured in", std::nullopt},
      {"the name replaced where PATH finds another", "OTHER:SYSTEM", "vantel-zorvane", "EXE",
       "Updated REPO/.mcp.json; replaced the entry running \"vantel-zorvane\" with arguments [\"mcp\"]",
       "      NOTE: the entry names \"EXE\", a machine-specific path, because the vantel-zorvane on PATH (OTHER) is another "
       "program"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CommandCase& c = cases[i];
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, so an entry written by one case is not taken for a stored
    // one by the next.
    const fs::path repo = temp.path() / ("repo" + std::to_string(i));
    fs::create_directories(repo);
    const auto fill = [&](std::string text) {
      for (const auto& [word, value] : std::vector<std::pair<std::string, std::string>>{
               {"OTHER", (other / "vantel-zorvane").string()}, {"EXE", exe}, {"REPO", repo.string()}}) {
        // The search goes on behind the inserted value. Starting again at the same place would
        // never end if a value contained the word it replaces.
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size())) {
          text.replace(at, word.size(), value);
        }
      }
      return text;
    };
    if (c.stored) {
      // In this JSON type a brace list with one string is an array, so "args" is stored as
      // ["mcp"], the same arguments a new entry has. Only the command can then make the stored
      // entry differ.
      test_support::write_file(repo / ".mcp.json",
                               Json{{"mcpServers", {{"vantel-zorvane", {{"command", fill(*c.stored)}, {"args", {"mcp"}}}}}}}
                                   .dump());
    }
    std::string path = c.path;
    for (const auto& [word, dir] : std::vector<std::pair<std::string, std::string>>{
             {"BIN", bin.string()}, {"OTHER", other.string()}, {"SYSTEM", "/usr/bin:/bin"}}) {
      // Only the capital words are replaced: "OTHER:BIN:SYSTEM" becomes the two test directories
      // followed by "/usr/bin:/bin", while the lower-case "bin" stays a relative entry.
      if (const auto at = path.find(word); at != std::string::npos) path.replace(at, word.size(), dir);
    }
    // The relative entry "bin" names the link from the directory init runs in.
    const auto ran = run(temp.path(), {"init", repo.string(), "--agent", "claude", "--no-instructions", "--no-gitignore"},
                         path);
    EXPECT_EQ(ran.exit_code, 0) << ran.stdout_bytes << ran.stderr_bytes;
    const Json entry = Json::parse(test_support::read_text(repo / ".mcp.json"))["mcpServers"]["vantel-zorvane"];
    EXPECT_EQ(entry["command"], fill(c.command));
    // A record that starts with "Already" changed nothing and is marked "[-]"; created and updated
    // entries are marked "[ok]".
    EXPECT_TRUE(has(ran.stdout_bytes, "  [" + std::string(c.record.starts_with("Already") ? "-" : "ok") +
                                          "] Claude Code: " + fill(c.record)))
        << ran.stdout_bytes;
    const std::string line_after = ran.stdout_bytes.substr(ran.stdout_bytes.find("Claude Code: "));
    // This is the output from the line after Claude Code's record on, the place where a note
    // belongs.
    const std::string second = line_after.substr(line_after.find('\n') + 1);
    if (c.note) {
      EXPECT_EQ(second.substr(0, second.find('\n')), fill(*c.note));
    } else {
      // Where the entry holds the bare name it works on other machines too, so a note about a
      // machine-specific path would be wrong here.
      EXPECT_FALSE(second.starts_with("      NOTE")) << ran.stdout_bytes;
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::setup
