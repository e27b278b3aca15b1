// The setup's steps on real files: the MCP entry, the rules file, `.gitignore`, Claude Code's
// allowlist, the menu and the choice of agents.
#include "vantel_zorvane/setup/agent_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/captured_log.h"
#include "support/file_text.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/setup/agent_setup_block.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Gives the layout expected on disk: two-space indent and one final line break. Because
// ordered_json keeps member order, comparing this text with a file also checks where each member
// stands.
std::string indented(const Json& value) {
  utils::JsonDumpOptions options;
  options.indent = 2;
  return utils::json_dumps(value, options) + "\n";
}

// "ENTRY" in a JSON text stands for the server's standard entry.
Json with_entry(std::string_view text) {
  std::string filled(text);
  // Only the first ENTRY is replaced, and 5 is its length. The swap comes before parsing because
  // the bare word is not JSON.
  if (const auto at = filled.find("ENTRY"); at != std::string::npos) filled.replace(at, 5, get_mcp_server_entry().dump());
  return Json::parse(filled);
}

// No existing file and an existing empty file are different cases, hence the optional. A success
// with created, updated and skipped all false is also a real outcome: the entry was added to a
// file that was already there ("Configured").
struct McpCase {
  const char* what;
  std::optional<std::string> existing;  // bytes of .mcp.json; none: no file
  bool success;
  bool created, updated, skipped;
  std::string message;               // before the path ("Created") or the whole prefix up to it
  std::optional<std::string> after;  // the file as JSON (ENTRY filled in); none: unchanged
};

TEST(McpEntry, EachKindOfFileGivesItsRecordAndKeepsOtherServers) {
  const std::string entry = get_mcp_server_entry().dump();
  // An equal entry counts as present whatever its member order, and the file's bytes stay. A
  // different one is swapped in place, so in a, vantel-zorvane, z it remains second. Input that is
  // not strict JSON in UTF-8, or whose top level or servers member has the wrong type, is refused
  // and left as it was. nlohmann's own parser skips a byte order mark, so refusing one is a rule
  // of the setup itself.
  const std::vector<McpCase> cases = {
      {"no file", std::nullopt, true, true, false, false, "Created", R"({"mcpServers": {"vantel-zorvane": ENTRY}})"},
      {"other servers and settings", R"({"theme": "dark", "mcpServers": {"a": {"command": "a"}, "b": {}}})", true, false,
       false, false, "Configured",
       R"({"theme": "dark", "mcpServers": {"a": {"command": "a"}, "b": {}, "vantel-zorvane": ENTRY}})"},
      {"no servers member yet", R"({"theme": "dark"})", true, false, false, false, "Configured",
       R"({"theme": "dark", "mcpServers": {"vantel-zorvane": ENTRY}})"},
      {"equal entry in another member order",
       R"({"mcpServers": {"vantel-zorvane": {"args": ["mcp"], "command": )" + Json(server_command().command).dump() + "}}}",
       true, false, false, true, "Already configured in", std::nullopt},
      {"different entry replaced where it stood",
       R"({"mcpServers": {"a": {}, "vantel-zorvane": {"command": "old"}, "z": {}}})", true, false, true, false, "Updated",
       R"({"mcpServers": {"a": {}, "vantel-zorvane": ENTRY, "z": {}}})"},
      {"byte order mark", "\xEF\xBB\xBF{}", false, false, false, false, "Invalid JSON in", std::nullopt},
      {"trailing comma", R"({"mcpServers": {},})", false, false, false, false, "Invalid JSON in", std::nullopt},
      {"comment", "// mine\n{}", false, false, false, false, "Invalid JSON in", std::nullopt},
      {"empty file", "", false, false, false, false, "Invalid JSON in", std::nullopt},
      {"number past a double", R"({"mcpServers": {}, "n": 1e400})", false, false, false, false, "Invalid JSON in",
       std::nullopt},
      {"top level is an array", "[1]", false, false, false, false, "Invalid MCP config in", std::nullopt},
      {"servers member is text", R"({"mcpServers": "x"})", false, false, false, false, "Invalid MCP config in",
       std::nullopt},
      {"bytes that are not UTF-8", "{\"a\": \"\xff\"}", false, false, false, false, "Invalid UTF-8 in", std::nullopt},
  };
  const AgentConfig& claude = *get_agent_config("claude");
  // Each case runs twice with the same expected flags: a dry run still reports created or updated,
  // and only the message and the disk differ.
  for (const bool dry_run : {false, true}) {
    for (const auto& c : cases) {
      test_support::TempDir dir;
      // The "nested" directory does not exist in the "no file" case, so that case also proves that
      // the parent directory is made.
      const fs::path path = dir.path() / "nested" / ".mcp.json";
      if (c.existing) test_support::write_file(path, *c.existing);
      const SetupResult result = configure_json_agent(claude, dir.path(), path, dry_run);
      const std::string label = std::string(c.what) + (dry_run ? " (dry run)" : "");
      EXPECT_EQ(result.agent_key, "claude") << label;
      EXPECT_EQ(result.config_path, path) << label;
      EXPECT_EQ(result.success, c.success) << label;
      EXPECT_EQ(result.created, c.created) << label;
      EXPECT_EQ(result.updated, c.updated) << label;
      EXPECT_EQ(result.skipped, c.skipped) << label;
      const bool writes = c.after.has_value();
      // In a dry run one wording, "Would create", stands for the created, configured and updated
      // cases alike. Records that write nothing keep their message. Only the start is compared,
      // since parser details may follow the path.
      const std::string expected_start = (dry_run && writes ? "Would create" : c.message) + " " + path.string();
      EXPECT_EQ(result.message.rfind(expected_start, 0), 0u) << label << ": " << result.message;
      // Three outcomes are possible: the new content after a real write, the old bytes after a dry
      // run, skip or refusal, or still no file where there was none.
      if (writes && !dry_run) {
        EXPECT_EQ(test_support::read_text(path), indented(with_entry(*c.after))) << label;
      } else if (c.existing) {
        EXPECT_EQ(test_support::read_text(path), *c.existing) << label;
      } else {
        EXPECT_FALSE(fs::exists(path)) << label;
      }
    }
  }
}

TEST(McpEntry, ReplacingAnEntryAndRefusingAFileAreLogged) {
  test_support::TempDir dir;
  test_support::CapturedLog log("vantel_zorvane.setup.agent_setup");
  const fs::path path = dir.path() / ".mcp.json";
  // An empty object is an entry that differs from the standard one, so this run replaces it and
  // logs the replacement. The second file, "{,}", cannot be parsed and gives the other log line.
  test_support::write_file(path, R"({"mcpServers": {"vantel-zorvane": {}}})");
  configure_agent("claude", dir.path());
  test_support::write_file(path, "{,}");
  configure_agent("claude", dir.path());
  const auto messages = log.messages();
  // Stops here on any other count, because the next lines index both messages.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Replacing existing vantel-zorvane MCP entry in " + path.string() + " for agent claude");
  // Only the start is checked, as the rest of the line is the parser's own wording.
  EXPECT_EQ(messages[1].rfind("Failed to parse existing MCP config " + path.string() + " for agent claude: ", 0), 0u);
}

TEST(McpEntry, RewriteEscapesTextBeyondAsciiAndCopilotGetsTheVsCodeForm) {
  test_support::TempDir dir;
  const fs::path path = dir.path() / ".vscode" / "mcp.json";
  // The bytes are U+00E9 and U+1F600. The second lies above U+FFFF, so its JSON escape needs the
  // surrogate pair d83d, de00. Existing text is thus rewritten in escaped form with the same
  // meaning, not kept byte for byte.
  test_support::write_file(path, "{\"note\": \"caf\xC3\xA9 \xF0\x9F\x98\x80\"}");
  const SetupResult result = configure_agent("copilot", dir.path());
  EXPECT_TRUE(result.success) << result.message;
  const std::string text = test_support::read_text(path);
  EXPECT_NE(text.find(R"("note": "caf\u00e9 \ud83d\ude00")"), std::string::npos) << text;
  // Copilot's file keeps its servers under "servers", not "mcpServers". The check on the next line
  // pins "type" as the first member, which matters because ordered_json writes members in the
  // order they were inserted.
  EXPECT_EQ(Json::parse(text)["servers"]["vantel-zorvane"], get_vscode_mcp_server_entry());
  EXPECT_EQ(get_vscode_mcp_server_entry().begin().key(), "type");
}

TEST(McpEntry, AgentsThatAreNotSetUpThroughAFileTouchNothing) {
  test_support::TempDir dir;
  const SetupResult unknown = configure_agent("nobody", dir.path());
  // Compares the whole record, so the fields not listed must hold their defaults: no path and no
  // flag set.
  EXPECT_EQ(unknown, (SetupResult{"nobody", false, "Unknown agent: nobody"}));
  const SetupResult windsurf = configure_agent("windsurf", dir.path());
  // Unlike the unknown key, this is a success with skipped set, so a known agent without a file to
  // write does not count as a failure. The last three values are created, updated and skipped.
  EXPECT_EQ(windsurf, (SetupResult{"windsurf", true, "Windsurf uses user-level or UI-based MCP configuration",
                                   std::nullopt, false, false, true}));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(list_agents().size(), AGENT_CONFIG().size());
  EXPECT_EQ(list_agents(false).front().first, "claude");
}

// The text is built on the first call and then shared, so fill() can use it repeatedly and get the
// same bytes each time.
const std::string& block() {
  static const std::string text = get_vantel_instruction_content();
  return text;
}

// The reference points into the agent's config, so it holds only while the object returned by
// get_agent_config lives on.
const std::string& cursor_frontmatter() { return get_agent_config("cursor-agent")->instruction_frontmatter; }

// There is no success field because the test expects success for each state listed, including a
// block that is left alone. The agent matters as well as the content: cursor-agent has front
// matter to keep in place.
struct RulesCase {
  const char* what;
  const char* agent;
  std::optional<std::string> existing;  // BLOCK stands for the current block; none: no file
  bool created, appended, skipped;
  std::string message;  // before the path
  std::optional<std::string> after;  // none: unchanged
  std::string note;                  // "" for none; PATH stands for the file's path
};

// Expands the placeholders in the order BLOCK, FRONT, PATH. Each search starts again from the
// front, so a replacement that contained its own placeholder would keep the loop going forever.
// Without a path argument, PATH is simply removed.
std::string fill(std::string text, const std::string& path = "") {
  for (auto at = text.find("BLOCK"); at != std::string::npos; at = text.find("BLOCK")) text.replace(at, 5, block());
  for (auto at = text.find("FRONT"); at != std::string::npos; at = text.find("FRONT")) {
    text.replace(at, 5, cursor_frontmatter());
  }
  for (auto at = text.find("PATH"); at != std::string::npos; at = text.find("PATH")) text.replace(at, 4, path);
  return text;
}

TEST(RulesFile, EachStateOfTheFileGetsItsChangeAndNoOther) {
  // This old block has both its marker and its end line, so its extent is known and it can be
  // replaced. The next one lacks the end line, so nothing shows where the block stops and the
  // user's text begins.
  const std::string stale = std::string(INSTRUCTION_MARKER) + "\nold words\n" + std::string(INSTRUCTION_END_MARKER);
  const std::string unproven = std::string(INSTRUCTION_MARKER) + "\nmy own edit, no end line\n";
  const std::string unproven_note =
      "NOTE: the vantel block in PATH matches no block vantel-zorvane wrote, so where it ends could not be proven and "
      "it was left untouched. Delete the block to have the current one written.";
  // Appending trims blank space at the end of the file and puts one blank line before the block:
  // "# Mine\n\n  \n" becomes "# Mine\n\nBLOCK\n", and an empty file starts with two line breaks. A
  // marker inside a code fence does not count as a block. A refreshed block brings its own line
  // break, so the two breaks after the stale block become three. Front matter may be added above a
  // block that is itself left alone, and that counts as a change, with the note kept.
  const std::vector<RulesCase> cases = {
      {"new file with front matter", "cursor-agent", std::nullopt, true, false, false, "Created", "FRONTBLOCK\n", ""},
      {"new file with the agent's note", "roo", std::nullopt, true, false, false, "Created", "BLOCK\n",
       "NOTE: Restart VS Code after MCP configuration for changes to take effect"},
      {"user file without the block", "claude", "# Mine\n\n  \n", false, true, false, "Appended to",
       "# Mine\n\nBLOCK\n", ""},
      {"empty file", "claude", "", false, true, false, "Appended to", "\n\nBLOCK\n", ""},
      {"block mentioned only in a fence", "claude", "```\n" + std::string(INSTRUCTION_MARKER) + "\n```", false, true,
       false, "Appended to", "```\n" + std::string(INSTRUCTION_MARKER) + "\n```\n\nBLOCK\n", ""},
      {"appending for an agent with front matter", "cursor-agent", "FRONT# Mine\n", false, true, false, "Appended to",
       "FRONT# Mine\n\nBLOCK\n",
       "NOTE: PATH already existed \u2014 check its frontmatter activates the rule for Cursor (expected: ---\n"
       "description: Vantel Zorvane code intelligence tools\nalwaysApply: true\n---)"},
      {"current block and front matter", "cursor-agent", "FRONTBLOCK\n", false, false, true,
       "Instructions already current in", std::nullopt, ""},
      {"current block without front matter", "cursor-agent", "BLOCK\n\nmine\n", false, true, false,
       "Refreshed vantel instructions in", "FRONTBLOCK\n\nmine\n", ""},
      {"stale block refreshed in place", "claude", "# Top\n\n" + stale + "\n\n## Mine\n", false, true, false,
       "Refreshed vantel instructions in", "# Top\n\nBLOCK\n\n\n## Mine\n", ""},
      {"hand-edited block", "claude", "# Top\n" + unproven + "more\n", false, false, true, "Left the vantel block in",
       std::nullopt, unproven_note},
      {"hand-edited block without front matter", "cursor-agent", unproven, false, true, false,
       "Added activation frontmatter to", "FRONT" + unproven, unproven_note},
      {"byte order mark dropped with the front matter", "cursor-agent", "\xEF\xBB\xBF" "BLOCK\n", false, true, false,
       "Refreshed vantel instructions in", "FRONTBLOCK\n", ""},
  };
  for (const bool dry_run : {false, true}) {
    for (const auto& c : cases) {
      test_support::TempDir dir;
      // The result is dereferenced unchecked, so an agent used in a case must have a rules file
      // path.
      const fs::path path = *get_instruction_file_path(dir.path(), c.agent);
      if (c.existing) test_support::write_file(path, fill(*c.existing));
      const InstructionResult result = configure_instruction_file(c.agent, dir.path(), dry_run);
      const std::string label = std::string(c.what) + (dry_run ? " (dry run)" : "");
      std::string message = c.message;
      // Here a dry run has its own wording for each change, unlike the MCP entry: "Refreshed
      // vantel instructions in" becomes "Would refresh vantel instructions in". Messages of
      // skipped records match no pair and stay as they are.
      if (dry_run) {
        for (const auto& [real, would] : std::vector<std::pair<std::string, std::string>>{
                 {"Created", "Would create"}, {"Appended to", "Would append to"}, {"Refreshed", "Would refresh"},
                 {"Added", "Would add"}}) {
          if (message.rfind(real, 0) == 0) message = would + message.substr(real.size());
        }
      }
      EXPECT_TRUE(result.success) << label << ": " << result.message;
      // The "Left" message carries its path in the middle, so its last word has to be added after
      // the path.
      EXPECT_EQ(result.message, message + " " + path.string() + (c.message == "Left the vantel block in" ? " untouched" : ""))
          << label;
      EXPECT_EQ(result.created, c.created) << label;
      EXPECT_EQ(result.appended, c.appended) << label;
      EXPECT_EQ(result.skipped, c.skipped) << label;
      // The same note is expected from a dry run. A record without a note and one with an empty
      // note compare as equal here.
      EXPECT_EQ(result.note.value_or(""), fill(c.note, path.string())) << label;
      if (c.after && !dry_run) {
        EXPECT_EQ(test_support::read_text(path), fill(*c.after)) << label;
      } else if (c.existing) {
        EXPECT_EQ(test_support::read_text(path), fill(*c.existing)) << label;
      } else {
        EXPECT_FALSE(fs::exists(path)) << label;
      }
    }
  }
}

TEST(RulesFile, RefreshKeepsCrLfLineEndsAndTheFileMode) {
  test_support::TempDir dir;
  const fs::path path = *get_instruction_file_path(dir.path(), "claude");
  // The old block uses CR LF too, so its marker and end line must be recognised despite the extra
  // carriage return.
  const std::string stale = std::string(INSTRUCTION_MARKER) + "\r\nold\r\n" + std::string(INSTRUCTION_END_MARKER);
  test_support::write_file(path, "# Top\r\n\r\n" + stale + "\r\n\r\n## Mine\r\n");
  // A new file under the common umask of 022 would get 0644, so 0640 shows whether the rewrite
  // carries the old mode over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const InstructionResult result = configure_instruction_file("claude", dir.path());
  EXPECT_EQ(result.message, "Refreshed vantel instructions in " + path.string());
  std::string expected = "# Top\n\n" + block() + "\n\n\n## Mine\n";
  // Inserting the carriage return moves the line feed to at + 1, so the search goes on from at +
  // 2. Starting at at + 1 would find the same line feed again and never end.
  for (auto at = expected.find('\n'); at != std::string::npos; at = expected.find('\n', at + 2)) expected.insert(at, "\r");
  EXPECT_EQ(test_support::read_text(path), expected);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits that stat also returns and keeps the permission bits along
  // with setuid, setgid and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The next run finds it current and writes nothing.
  EXPECT_TRUE(configure_instruction_file("claude", dir.path()).skipped);
  EXPECT_EQ(test_support::read_text(path), expected);
}

struct LinkCase {
  const char* what;
  const char* link;    // below the project root
  const char* target;  // below the test's directory; "" for a link that names nothing
};

// Every step refuses a link at its file or on the way to it, even one that stays inside the
// project, and reads nothing through it.
TEST(SetupLinks, EveryStepRefusesALinkBelowTheRootAndChangesNothing) {
  // The links cover the file itself, a directory above it, a target inside the project and a
  // target that does not exist. All but the last row belong to files Claude Code's steps or the
  // .gitignore step write; the last is Cursor's old path.
  const std::vector<LinkCase> cases = {
      {"rules file", ".claude/rules/vantel-zorvane.md", "outside/notes.md"},
      {"rules directory", ".claude/rules", "outside"},
      {"rules file inside the project", ".claude/rules/vantel-zorvane.md", "project/README.md"},
      {"dangling rules file", ".claude/rules/vantel-zorvane.md", ""},
      {"MCP file", ".mcp.json", "outside/mcp.json"},
      {"gitignore", ".gitignore", "outside/bashrc"},
      {"settings directory", ".claude", "outside"},
      {"retired rules file", ".cursor/rules/vantel-zorvane.md", "outside/notes.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::TempDir dir;
    // The project is one level down, so "outside" can be its neighbour within the same temporary
    // directory and be checked with it.
    const fs::path root = dir.path() / "project";
    test_support::write_file(root / "README.md", "# A project\n");
    test_support::write_file(dir.path() / "outside" / "notes.md", "## Vantel Zorvane - Code Intelligence\nold\n" +
                                                                      std::string(INSTRUCTION_END_MARKER) + "\n");
    // An empty object is a config the MCP step would accept and add its entry to, and the bashrc
    // text lacks the ignore entry. Following either link would therefore change the target, and
    // the comparison below would show it.
    test_support::write_file(dir.path() / "outside" / "mcp.json", "{}");
    test_support::write_file(dir.path() / "outside" / "bashrc", "export A=1\n");
    fs::create_directories((root / c.link).parent_path());
    // An empty target string selects a path that is not created, which makes the link dangle.
    fs::create_symlink(*c.target ? dir.path() / c.target : dir.path() / "nothing", root / c.link);
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      // The link test comes first because is_regular_file follows links, which would record a
      // target under the link's path. The iterator does not descend into linked directories by
      // default.
      if (!entry.is_symlink() && entry.is_regular_file()) files[entry.path().string()] = test_support::read_text(entry.path());
    }
    // The message names the link, not the file the step wanted. With .claude/rules linked, it ends
    // at that directory and leaves out the file name below it.
    const std::string refused = (root / c.link).string() + " is a symbolic link; not written";
    const std::string link(c.link);
    if (link.starts_with(".claude/rules")) {
      const InstructionResult rules = configure_instruction_file("claude", root);
      EXPECT_FALSE(rules.success);
      EXPECT_EQ(rules.message, refused);
    } else if (link == ".mcp.json") {
      const SetupResult mcp = configure_agent("claude", root);
      EXPECT_FALSE(mcp.success);
      EXPECT_EQ(mcp.message, refused);
    } else if (link == ".gitignore") {
      EXPECT_EQ(configure_gitignore(root).message, "Error configuring .gitignore: " + refused);
    } else if (link == ".claude") {
      // The settings file and the rules file both lie below .claude, so both steps must stop at
      // the same link with the same message.
      EXPECT_EQ(allow_server_in_claude_settings(root), (PermissionResult{false, refused}));
      EXPECT_EQ(configure_instruction_file("claude", root).message, refused);
    } else {
      // Cursor's retired path is only cleaned, so its link is a note and the step goes on.
      const InstructionResult rules = configure_instruction_file("cursor-agent", root);
      EXPECT_TRUE(rules.success);
      EXPECT_EQ(rules.note.value_or("").rfind(refused, 0), 0u) << rules.note.value_or("");
    }
    for (const auto& [path, text] : files) EXPECT_EQ(test_support::read_text(path), text) << path;
    // A write that renames a new file into place would leave the target intact but replace the
    // link, so the link itself is checked as well.
    EXPECT_TRUE(fs::is_symlink(root / c.link));
  }
  // The root itself is the user's choice: a project reached through a link is set up.
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "real");
  fs::create_symlink(dir.path() / "real", dir.path() / "project");
  EXPECT_TRUE(configure_gitignore(dir.path() / "project").created);
  EXPECT_TRUE(configure_instruction_file("claude", dir.path() / "project").created);
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "real" / ".claude" / "rules" / "vantel-zorvane.md"));
}

TEST(RulesFile, FilesItCannotUseAreFailedRecordsWithTheirReason) {
  test_support::TempDir dir;
  const fs::path rules = *get_instruction_file_path(dir.path(), "claude");
  test_support::write_file(rules, "# Mine \xff\n");
  const InstructionResult bad = configure_instruction_file("claude", dir.path());
  EXPECT_FALSE(bad.success);
  // The offset counts from zero: "# Mine " takes bytes 0 to 6, so the bad byte is number 7.
  EXPECT_EQ(bad.message, "Invalid UTF-8 in " + rules.string() + ": byte 7");
  EXPECT_EQ(bad.instruction_path, rules);
  EXPECT_EQ(test_support::read_text(rules), "# Mine \xff\n");

  // Cursor's retired rules file: cleaned first when it holds only the block, a failed record
  // when it cannot be read as text.
  const fs::path cursor = *get_instruction_file_path(dir.path(), "cursor-agent");
  const fs::path retired = dir.path() / ".cursor" / "rules" / "vantel-zorvane.md";
  // The old path holds nothing but the block, so it can be removed without losing user text. The
  // same run still creates the file at the new path and reports the removal in its note.
  test_support::write_file(retired, block() + "\n");
  const InstructionResult cleaned = configure_instruction_file("cursor-agent", dir.path());
  EXPECT_EQ(cleaned.note, "Removed retired rules file " + retired.string() + " (superseded path)");
  EXPECT_FALSE(fs::exists(retired));
  EXPECT_TRUE(cleaned.created);
  // The file from the first run is removed so that the last check can show the failed run made
  // none. This pins the order: the retired file is read before the new one is written.
  fs::remove(cursor);
  test_support::write_file(retired, "\xfe");
  const InstructionResult refused = configure_instruction_file("cursor-agent", dir.path());
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message, "Invalid UTF-8 in " + retired.string() + ": byte 0");
  EXPECT_FALSE(fs::exists(cursor));

  const fs::path directory = *get_instruction_file_path(dir.path(), "windsurf");
  // A directory stands where the file should be, so the step meets a system error, and its text
  // ends up in a failed record, not in an exception.
  fs::create_directories(directory);
  const InstructionResult not_a_file = configure_instruction_file("windsurf", dir.path());
  EXPECT_EQ(not_a_file.message, "Error writing " + directory.string() + ": Is a directory");
}

struct GitignoreCase {
  const char* what;
  std::optional<std::string> existing;
  bool skipped;
  std::optional<std::string> after;  // none: unchanged (or still absent)
};

TEST(Gitignore, EntryIsAddedUnlessTheExactLineIsThere) {
  // Lines are compared as text, with only the missing final slash forgiven. Git reads
  // "/memory/codebase-index/" as the same directory, yet the entry is still added. Trailing blank
  // space of the file is trimmed first, which is why the blank after an entry disappears and an
  // empty file gains a leading line break. The heading line is written only into a new file. For
  // line ends the majority counts: one CR LF against two line feeds gives a line feed.
  const std::vector<GitignoreCase> cases = {
      {"no file", std::nullopt, false, "# Vantel Zorvane\nmemory/codebase-index/\n"},
      {"entry present", "a\nmemory/codebase-index/\nb", true, std::nullopt},
      {"entry without its slash", "memory/codebase-index\n", true, std::nullopt},
      {"leading slash", "/memory/codebase-index/\n", false, "/memory/codebase-index/\nmemory/codebase-index/\n"},
      {"blank after the entry", "memory/codebase-index/ \n", false, "memory/codebase-index/\nmemory/codebase-index/\n"},
      {"commented out", "# memory/codebase-index/\n", false, "# memory/codebase-index/\nmemory/codebase-index/\n"},
      {"with an asterisk", "memory/codebase-index/*\n", false, "memory/codebase-index/*\nmemory/codebase-index/\n"},
      {"parent only", "memory/\n", false, "memory/\nmemory/codebase-index/\n"},
      {"several blank lines at the end", "node_modules\n\n\n", false, "node_modules\nmemory/codebase-index/\n"},
      {"no final line break", "node_modules", false, "node_modules\nmemory/codebase-index/\n"},
      {"empty file", "", false, "\nmemory/codebase-index/\n"},
      // The file keeps its line ends: CR LF stays CR LF, and an added line ends as most do.
      {"CR LF file", "a\r\nb\r\n", false, "a\r\nb\r\nmemory/codebase-index/\r\n"},
      {"CR LF file without a final line break", "a\r\nb", false, "a\r\nb\r\nmemory/codebase-index/\r\n"},
      {"CR LF file with blank lines at the end", "a\r\n\r\n\r\n", false, "a\r\nmemory/codebase-index/\r\n"},
      {"mostly line feeds", "a\r\nb\nc\n", false, "a\r\nb\nc\nmemory/codebase-index/\n"},
  };
  for (const bool dry_run : {false, true}) {
    for (const auto& c : cases) {
      test_support::TempDir dir;
      const fs::path path = dir.path() / ".gitignore";
      if (c.existing) test_support::write_file(path, *c.existing);
      const GitignoreResult result = configure_gitignore(dir.path(), dry_run);
      const std::string label = std::string(c.what) + (dry_run ? " (dry run)" : "");
      EXPECT_TRUE(result.success) << label;
      EXPECT_EQ(result.gitignore_path, path) << label;
      EXPECT_EQ(result.skipped, c.skipped) << label;
      // A dry run still lists the entries it would add, but created and updated stay false. This
      // differs from the MCP and rules records, whose flags are the same in both modes.
      EXPECT_EQ(result.entries_added, c.skipped ? std::vector<std::string>{} : GITIGNORE_ENTRIES()) << label;
      EXPECT_EQ(result.created, !dry_run && !c.existing) << label;
      EXPECT_EQ(result.updated, !dry_run && c.existing && !c.skipped) << label;
      const std::string verb = c.skipped    ? "All entries already present in .gitignore"
                               : c.existing ? (dry_run ? "Would add to .gitignore: " : "Added to .gitignore: ")
                                            : (dry_run ? "Would create .gitignore with: " : "Created .gitignore with: ");
      EXPECT_EQ(result.message, verb + (c.skipped ? "" : "memory/codebase-index/")) << label;
      if (c.after && !dry_run) {
        EXPECT_EQ(test_support::read_text(path), *c.after) << label;
      } else if (c.existing) {
        EXPECT_EQ(test_support::read_text(path), *c.existing) << label;
      } else {
        EXPECT_FALSE(fs::exists(path)) << label;
      }
    }
  }
  test_support::TempDir dir;
  test_support::write_file(dir.path() / ".gitignore", "\xff\n");
  const GitignoreResult bad = configure_gitignore(dir.path());
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.message, "Error configuring .gitignore: Invalid UTF-8 in " + (dir.path() / ".gitignore").string() +
                             ": byte 0");
}

// The step returns a single bool, so false stands both for an entry that is already there and for
// a file that is refused. The cases tell them apart only by their input.
struct PermissionCase {
  const char* what;
  std::optional<std::string> existing;
  bool appended;
  std::optional<std::string> after;  // as JSON; none: unchanged
};

TEST(ClaudePermission, EntryIsOnlyAppendedAndNeverRewritesTheUsersOwn) {
  // Matching is exact: another letter case, or the name inside a nested array, does not count. An
  // entry for one tool of the server does count, so a narrower permission is not widened. A null
  // permissions member is a wrong type, not an absent one, and the file is left alone.
  const std::vector<PermissionCase> cases = {
      {"no file", std::nullopt, true, R"({"permissions": {"allow": ["mcp__vantel-zorvane"]}})"},
      {"no permissions", R"({"model": "x"})", true, R"({"model": "x", "permissions": {"allow": ["mcp__vantel-zorvane"]}})"},
      {"permissions without allow", R"({"permissions": {"deny": []}})", true,
       R"({"permissions": {"deny": [], "allow": ["mcp__vantel-zorvane"]}})"},
      {"other letter case and a non-text entry", R"({"permissions": {"allow": ["MCP__vantel-zorvane", ["mcp__vantel-zorvane"]]}})",
       true, R"({"permissions": {"allow": ["MCP__vantel-zorvane", ["mcp__vantel-zorvane"], "mcp__vantel-zorvane"]}})"},
      {"non-ASCII text elsewhere", "{\"n\": \"\xC3\xA9\"}", true,
       R"({"n": "é", "permissions": {"allow": ["mcp__vantel-zorvane"]}})"},
      {"whole-server entry present", R"({"permissions": {"allow": [ "mcp__vantel-zorvane" ]}})", false, std::nullopt},
      {"one tool of the server present", R"({"permissions": {"allow": ["mcp__vantel-zorvane__explore"]}})", false,
       std::nullopt},
      {"permissions null", R"({"permissions": null})", false, std::nullopt},
      {"permissions an array", R"({"permissions": []})", false, std::nullopt},
      {"allow an object", R"({"permissions": {"allow": {}}})", false, std::nullopt},
      {"top level an array", "[]", false, std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{}", false, std::nullopt},
      {"not JSON", "{", false, std::nullopt},
      {"not UTF-8", "{\"a\": \"\xff\"}", false, std::nullopt},
  };
  for (const bool dry_run : {false, true}) {
    for (const auto& c : cases) {
      test_support::TempDir dir;
      const fs::path path = dir.path() / ".claude" / "settings.json";
      if (c.existing) test_support::write_file(path, *c.existing);
      const std::string label = std::string(c.what) + (dry_run ? " (dry run)" : "");
      // A dry run returns true where a real run would append, so true alone does not mean that a
      // file was written.
      EXPECT_EQ(configure_claude_permissions(dir.path(), dry_run), c.appended) << label;
      if (c.after && !dry_run) {
        EXPECT_EQ(test_support::read_text(path), indented(Json::parse(*c.after))) << label;
      } else if (c.existing) {
        EXPECT_EQ(test_support::read_text(path), *c.existing) << label;
      } else {
        // Checks the directory, not just the file, so a dry run may not leave an empty .claude
        // behind.
        EXPECT_FALSE(fs::exists(dir.path() / ".claude")) << label;
      }
    }
  }
  test_support::TempDir dir;
  // With a directory in the file's place the step must return false, not throw.
  fs::create_directories(dir.path() / ".claude" / "settings.json");
  EXPECT_FALSE(configure_claude_permissions(dir.path()));
}

// The answer is a pointer so that end of input (null) stays distinct from an empty line. Both
// select nothing, but only end of input prints a line break.
struct MenuCase {
  const char* answer;  // without its line end; nullptr: end of input
  std::vector<std::string> selection;
  const char* after_prompt;  // what is written after the prompt
};

TEST(AgentMenu, AnswersSelectByNumberInTheOrderTyped) {
  const std::vector<std::string> all = {"claude", "cursor-agent", "copilot", "gemini", "roo", "q"};
  // Order and repeats are kept, and 7 selects all wherever it stands. Numbers out of range and
  // empty parts are dropped silently, so "0,9,-1" selects nothing without a message. One part that
  // is not a number spoils the whole answer, even beside a 7. The 20-digit number exceeds 64 bits
  // but is treated as out of range, not as invalid.
  const std::vector<MenuCase> cases = {
      {"2, 4", {"cursor-agent", "gemini"}, ""},
      {"4,2", {"gemini", "cursor-agent"}, ""},
      {"2,2", {"cursor-agent", "cursor-agent"}, ""},
      {"7", all, ""},
      {"1,7", all, ""},
      {"7,1", all, ""},
      {"0,9,-1", {}, ""},
      {"1,x", {}, "Invalid selection\n"},
      {"7,x", {}, "Invalid selection\n"},
      {"QUIT", {}, ""},
      {" q ", {}, ""},
      {"", {}, ""},
      {" , ,", {}, ""},
      {"99999999999999999999", {}, ""},
      {"LONG", {}, "Invalid selection\n"},
      {"1", {"claude"}, ""},
      {nullptr, {}, "\n"},
  };
  // Trimmed, this line would be a plain "1", so the expected refusal must come from its length.
  // The "2" on the next line must not be taken as the answer either.
  const std::string long_answer = "1" + std::string(5000, ' ') + "\n2\n";
  const fs::path root = "project";
  for (const auto& c : cases) {
    // The string_view makes this a comparison of text; comparing two char pointers with == would
    // compare addresses. A null answer becomes an empty stream, which ends at the first read.
    std::istringstream in(c.answer ? (std::string_view(c.answer) == "LONG" ? long_answer : std::string(c.answer) + "\n") : "");
    std::ostringstream out;
    EXPECT_EQ(interactive_select_agents(root, in, out), c.selection) << (c.answer ? c.answer : "end of input");
    const std::string prompt = "Select agents (comma-separated numbers, or 'q' to quit): ";
    const std::string expected_menu =
        "\nConfigure MCP for AI agents in: project\n" + std::string(50, '-') +
        "\n\nAvailable agents:\n  1. Claude Code (.mcp.json)\n  2. Cursor (.cursor/mcp.json)\n"
        "  3. GitHub Copilot (.vscode/mcp.json)\n  4. Gemini CLI (.gemini/settings.json)\n  5. Roo Code (.roo/mcp.json)\n"
        "  6. Amazon Q Developer (.amazonq/mcp.json)\n  7. All of the above\n\n" +
        prompt;
    // Compares the full output, so a change to the agents, their order or their paths in the menu
    // must be made here too.
    EXPECT_EQ(out.str(), expected_menu + c.after_prompt) << (c.answer ? c.answer : "end of input");
  }
}

struct TargetCase {
  const char* what;
  SetupOptions options;
  const char* menu_answer;
  std::vector<std::string> targets;
  bool menu_shown;
};

TEST(SetupRun, TargetsFollowAllThenNamedThenMenuThenDefault) {
  const auto defaults = AUTO_CONFIGURABLE_AGENTS();
  // Only the choice of agents differs between the cases. Repeats and unknown keys pass through and
  // get a record each, so {"roo", "nobody", "roo"} gives three. An answer of "1" is offered to the
  // run that names q: had the menu been read, the target would be claude.
  const std::vector<TargetCase> cases = {
      {"nothing named", {.dry_run = true}, "", defaults, false},
      {"all beats a named list", {.agents = {"roo"}, .all_agents = true, .dry_run = true}, "", defaults, false},
      {"named list kept with repeats and unknown keys", {.agents = {"roo", "nobody", "roo"}, .dry_run = true}, "",
       {"roo", "nobody", "roo"}, false},
      {"named list beats the menu", {.agents = {"q"}, .dry_run = true, .interactive = true}, "1", {"q"}, false},
      {"menu when nothing is named", {.dry_run = true, .interactive = true}, "3", {"copilot"}, true},
      {"menu quit sets up no agent", {.dry_run = true, .interactive = true}, "q", {}, true},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    std::istringstream in(std::string(c.menu_answer) + "\n");
    std::ostringstream out;
    const SetupRun run = setup_mcp(dir.path(), c.options, in, out);
    std::vector<std::string> mcp_keys, rules_keys;
    for (const auto& record : run.mcp_results) mcp_keys.push_back(record.agent_key);
    for (const auto& record : run.instruction_results) rules_keys.push_back(record.agent_key);
    // Both steps must visit the same agents in the same order, repeats included.
    EXPECT_EQ(mcp_keys, c.targets) << c.what;
    EXPECT_EQ(rules_keys, c.targets) << c.what;
    // The output stream is used by the menu alone, so any text in it means the menu was shown.
    EXPECT_EQ(!out.str().empty(), c.menu_shown) << c.what;
    // Asserted first because the next line dereferences it. The .gitignore step also runs when the
    // menu was quit and no agent is set up.
    ASSERT_TRUE(run.gitignore_result) << c.what;
    EXPECT_EQ(run.gitignore_result->message, "Would create .gitignore with: memory/codebase-index/") << c.what;
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.what;
  }
  test_support::TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  // A real run with two steps switched off. Leaving out .claude altogether shows that neither the
  // rules file nor the settings were written there.
  const SetupRun bare =
      setup_mcp(dir.path(), {.agents = {"claude"}, .include_instructions = false, .include_gitignore = false}, in, out);
  EXPECT_EQ(bare.mcp_results.size(), 1u);
  EXPECT_TRUE(bare.instruction_results.empty());
  EXPECT_FALSE(bare.gitignore_result);
  EXPECT_FALSE(fs::exists(dir.path() / ".claude"));
  EXPECT_FALSE(fs::exists(dir.path() / ".gitignore"));
}

}  // namespace
}  // namespace vantel_zorvane::setup
