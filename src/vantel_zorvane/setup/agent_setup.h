// The workspace setup behind `vantel-zorvane init`: for each chosen agent, the server's entry
// in the agent's MCP file and the managed rules block in its rules file, then the index
// directory in `.gitignore`; a report of what happened; and, apart, the server's entry in
// Claude Code's allowlist.
//
// Each step reports what it did as a record instead of printing or failing: the failures it
// expects (operating-system errors, files it cannot use) become a failed record with a one-line
// message and a warning in the log, and the other agents are still set up. A dry run takes
// every decision of a real run and leaves out the writes; its messages begin with "Would".
// Files are changed only where the change is proven to be the system's own, only below the
// project root and never through a symbolic link below it (such a link fails its step with
// "<path> is a symbolic link; not written"). What a rewrite does not change stays as the user
// wrote it: the numbers of a JSON file, the line ends of a rules file. Everything runs in the
// calling thread and takes no lock.
#pragma once

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/setup/agent_config.h"

namespace vantel_zorvane::setup {

// One agent's MCP server entry.
struct SetupResult {
  std::string agent_key;
  bool success = false;
  std::string message;  // one line for the user
  std::optional<std::filesystem::path> config_path;
  bool created = false;  // the file did not exist (or would not)
  bool updated = false;  // a different entry of the server was replaced
  bool skipped = false;  // nothing written: not set up this way, or already right
  // Said beside the message: the entry names a machine-specific path, and why.
  std::optional<std::string> note;
  bool operator==(const SetupResult&) const = default;
};

// One agent's rules file.
struct InstructionResult {
  std::string agent_key;
  bool success = false;
  std::string message;
  std::optional<std::filesystem::path> instruction_path;
  bool created = false;
  bool appended = false;  // the block was added, refreshed or given front matter in an existing file
  bool skipped = false;
  std::optional<std::string> note;  // further steps for the user, joined by "; "
  bool operator==(const InstructionResult&) const = default;
};

// The project's `.gitignore`.
struct GitignoreResult {
  bool success = false;
  std::string message;
  std::optional<std::filesystem::path> gitignore_path;
  bool created = false;
  bool updated = false;
  bool skipped = false;
  std::vector<std::string> entries_added;  // added, or that a dry run would add
  bool operator==(const GitignoreResult&) const = default;
};

// What `setup_mcp` does. `agents` empty means none named.
struct SetupOptions {
  std::vector<std::string> agents;
  bool all_agents = false;
  bool dry_run = false;
  bool interactive = false;
  bool include_instructions = true;
  bool include_gitignore = true;
};

// What a setup run did: one MCP record per target agent, one rules record per target agent
// (none without instructions), the `.gitignore` record (none without it).
struct SetupRun {
  std::vector<SetupResult> mcp_results;
  std::vector<InstructionResult> instruction_results;
  std::optional<GitignoreResult> gitignore_result;
  bool operator==(const SetupRun&) const = default;
};

// The lines the setup wants in `.gitignore`.
const std::vector<std::string>& GITIGNORE_ENTRIES();
// Claude Code's project settings under the project root, and the allow entry of the server.
inline constexpr std::string_view CLAUDE_SETTINGS_PATH = ".claude/settings.json";
inline constexpr std::string_view ZORVANE_PERMISSION = "mcp__vantel-zorvane";
// Per agent, the step the setup cannot take itself, told with its rules file.
const std::map<std::string, std::string, std::less<>>& AGENT_SETUP_NOTES();

// The target agents: all of AUTO_CONFIGURABLE_AGENTS when `all_agents`, else the named ones
// (repeats and unknown keys kept), else the menu's choice when `interactive`, else
// AUTO_CONFIGURABLE_AGENTS. For each in order, the MCP step, then the rules step (when
// included); then the `.gitignore` step once (when included). The menu reads `in` and writes
// `out`; nothing else is printed.
SetupRun setup_mcp(const std::filesystem::path& project_root, const SetupOptions& options = {},
                   std::istream& in = std::cin, std::ostream& out = std::cout);

// The menu: the agents with MCP support and a workspace file, numbered from 1 in table order,
// and "All of the above"; reads one line of comma-separated numbers. End of input, Ctrl-C at
// the prompt (when `in` is std::cin), "q", "quit", "exit", an empty answer or a piece that is
// no number ("Invalid selection") choose nothing.
std::vector<std::string> interactive_select_agents(const std::filesystem::path& project_root, std::istream& in,
                                                   std::ostream& out);

// The agents of AGENT_CONFIG in table order, those without MCP support left out when `mcp_only`.
std::vector<std::pair<std::string, AgentConfig>> list_agents(bool mcp_only = true);

// Writes the server's entry into the agent's workspace MCP file ("Created", "Configured",
// "Updated ...; replaced the entry running ...", "Already configured in ...", "Invalid JSON in
// ...", "Permission denied: ...", "... is a symbolic link; not written").
SetupResult configure_agent(std::string_view agent_key, const std::filesystem::path& project_root,
                            bool dry_run = false);
// The same for a known agent and its file below `project_root`: every other server and
// member kept in order with its numbers as written, the entry replaced where it stood, written
// with two-space indentation and ASCII escapes. A stored entry is already right when it equals
// the wanted one as a JSON value or, when the wanted command is this program's absolute path
// (PATH does not find it), differs only in a command that names this same program file. The
// note tells when the entry names a machine-specific path.
SetupResult configure_json_agent(const AgentConfig& config, const std::filesystem::path& project_root,
                                 const std::filesystem::path& config_path, bool dry_run = false);

// Makes the agent's rules file hold the current block: creates it (with the agent's front
// matter), appends the block to a file without one, refreshes a proven block in place, leaves
// an unproven one alone with a note, and cleans the agent's retired rules paths first.
InstructionResult configure_instruction_file(std::string_view agent_key, const std::filesystem::path& project_root,
                                             bool dry_run = false);

// What the Claude Code permission step did.
struct PermissionResult {
  bool appended = false;                 // appended, or would be in a dry run
  std::optional<std::string> refusal;    // the settings file (or a directory on the way) is a link
  bool operator==(const PermissionResult&) const = default;
};

// Appends ZORVANE_PERMISSION to `permissions.allow` of `.claude/settings.json` when no entry of
// the server is there, keeping the file's numbers as written. `appended` is false when already
// present, the settings cannot be used or the write failed.
PermissionResult allow_server_in_claude_settings(const std::filesystem::path& project_root, bool dry_run = false);
// The same, true when appended (or would be, in a dry run).
bool configure_claude_permissions(const std::filesystem::path& project_root, bool dry_run = false);
// Appends the entry to `config` in place, adding an empty `permissions` or `allow` it needs;
// leaves `config` unchanged when either has another type or an entry of the server is there.
nlohmann::ordered_json& ensure_permission_allow(nlohmann::ordered_json& config);

// Adds the missing GITIGNORE_ENTRIES to the project's `.gitignore`, or creates it.
GitignoreResult configure_gitignore(const std::filesystem::path& project_root, bool dry_run = false);

// The report of the MCP and rules records and their counts (the `.gitignore` record is not
// part of it); the note of a successful record follows its line, indented by six spaces.
void print_setup_results(const std::vector<SetupResult>& mcp_results,
                         const std::optional<std::vector<InstructionResult>>& instruction_results = std::nullopt,
                         std::ostream& out = std::cout);

}  // namespace vantel_zorvane::setup
