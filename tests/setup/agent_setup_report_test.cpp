// The setup report: marks, display names, notes and counts, against a golden file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "vantel_zorvane/setup/agent_setup.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;

// Renders into a string so the tests below can compare the whole report text at once. The rules
// argument has two empty forms, no value and an empty vector, and the second test passes both.
std::string report(const std::vector<SetupResult>& mcp, const std::optional<std::vector<InstructionResult>>& rules) {
  std::ostringstream out;
  print_setup_results(mcp, rules, out);
  return out.str();
}

// Sets only the fields the report tests vary. The other fields, such as created and config_path,
// keep their defaults even where the message says "Created".
SetupResult mcp_record(std::string key, bool success, bool skipped, std::string message,
                       std::optional<std::string> note = std::nullopt) {
  SetupResult record;
  record.agent_key = std::move(key);
  record.success = success;
  record.skipped = skipped;
  record.message = std::move(message);
  record.note = std::move(note);
  return record;
}

InstructionResult rules_record(std::string key, bool success, bool skipped, std::string message,
                               std::optional<std::string> note = std::nullopt) {
  InstructionResult record;
  record.agent_key = std::move(key);
  record.success = success;
  record.skipped = skipped;
  record.message = std::move(message);
  record.note = std::move(note);
  return record;
}

// The records mix success, skipped and failure with and without a note, and add an unknown key and
// the odd pair of skipped with failed. A note on a failed record and an empty note on a good one
// are there to show how the report treats them.
TEST(SetupReport, EveryKindOfRecordMatchesTheGoldenReport) {
  const std::vector<SetupResult> mcp = {
      mcp_record("claude", true, false, "Created /project/.mcp.json",
                 "NOTE: the entry names \"/opt/vz/vantel-zorvane\", a machine-specific path, because vantel-zorvane is not "
                 "on PATH"),
      mcp_record("cursor-agent", true, true, "Already configured in /project/.cursor/mcp.json"),
      mcp_record("windsurf", true, true, "Windsurf uses user-level or UI-based MCP configuration"),
      mcp_record("copilot", false, false, "Invalid JSON in /project/.vscode/mcp.json: parse error at line 1",
                 "a failed record's note is not shown"),
      mcp_record("no-such-agent", false, false, "Unknown agent: no-such-agent"),
      mcp_record("roo", false, true, "skipped and failed, which no step makes"),
  };
  const std::vector<InstructionResult> rules = {
      rules_record("claude", true, false, "Created /project/.claude/rules/vantel-zorvane.md"),
      rules_record("cursor-agent", true, true, "Left the vantel block in /project/.cursor/rules/vantel-zorvane.mdc untouched",
                   "NOTE: the vantel block matches no block vantel-zorvane wrote"),
      rules_record("gemini", true, false, "Appended to /project/gemini-vantel-zorvane-instructions.md",
                   "NOTE: Add '@gemini-vantel-zorvane-instructions.md' to your GEMINI.md file"),
      rules_record("copilot", false, false, "Permission denied: /project/.github/instructions/vantel-zorvane.instructions.md",
                   "a failed record's note is not shown"),
      rules_record("windsurf", true, true, "Instructions already current in /project/.windsurf/rules/vantel-zorvane.md",
                   ""),
  };
  const std::string text = report(mcp, rules);
  const fs::path golden = fs::path(VZ_TEST_DATA_DIR) / "setup" / "setup_report.txt";
  // Setting the variable to any value, even an empty one, rewrites the golden file first, so the
  // comparison below then reads back what was just written. The temporary stream is closed at the
  // end of this statement, before the file is opened for reading.
  if (std::getenv("VZ_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << text;
  std::ifstream in(golden, std::ios::binary);
  std::stringstream expected;
  // If the golden file is absent or empty, nothing is inserted and the expected text stays empty,
  // so the check fails and shows the full report.
  expected << in.rdbuf();
  EXPECT_EQ(text, expected.str());
}

TEST(SetupReport, SectionsAndCountsAppearOnlyWhenTheyHaveSomething) {
  // Both headings stay when there is nothing to list, and an empty rules list prints the same as
  // none at all.
  EXPECT_EQ(report({}, std::nullopt), "\n=== MCP Configuration ===\n\n=== Summary ===\n");
  EXPECT_EQ(report({}, std::vector<InstructionResult>{}), "\n=== MCP Configuration ===\n\n=== Summary ===\n");
  // One skipped record gives one line with the "[-]" mark and the display name in place of the
  // key, and one count. No rules heading appears.
  EXPECT_EQ(report({mcp_record("claude", true, true, "Already configured in /p/.mcp.json")}, std::nullopt),
            "\n=== MCP Configuration ===\n  [-] Claude Code: Already configured in /p/.mcp.json\n\n=== Summary ===\n"
            "  MCP: Skipped 1 agent(s) (already configured)\n");
}

}  // namespace
}  // namespace vantel_zorvane::setup
