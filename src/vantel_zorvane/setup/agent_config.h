// The agents the workspace setup knows: where each reads its MCP servers and its standing
// rules, the server entry written for it, and the text of the managed rules block.
//
// The table is data of the agents themselves (their documented file names), so each row says
// where its facts come from. Everything here is constant and may be read from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::setup {

// One agent's setup facts.
struct AgentConfig {
  std::string key;   // the agent's key in AGENT_CONFIG
  std::string name;  // the name shown to the user
  bool has_mcp_support = true;
  // The agent's MCP file under the project root; none when the agent is configured at user
  // level or through its own interface.
  std::optional<std::string> workspace_path;
  std::string mcp_key;           // the top-level member of that file holding the servers
  std::string instruction_path;  // the rules file under the project root; "" for none
  std::string instruction_frontmatter;  // opens a new rules file; "" or text beginning "---" ending in a line feed
  std::vector<std::string> legacy_instruction_paths;  // where earlier layouts put the rules file

  bool operator==(const AgentConfig&) const = default;
};

// The server's name in every MCP file.
inline constexpr std::string_view MCP_SERVER_NAME = "vantel-zorvane";

// The last line of the managed rules block.
inline constexpr std::string_view INSTRUCTION_END_MARKER = "<!-- end of the vantel-zorvane rules -->";

// Every agent, in menu order.
const std::vector<std::pair<std::string, AgentConfig>>& AGENT_CONFIG();
// The agents set up when all are asked for or none is named, in order.
const std::vector<std::string>& AUTO_CONFIGURABLE_AGENTS();

// The agent of `key`, or nullptr.
const AgentConfig* get_agent_config(std::string_view key);
// The agent's MCP file under `project_root`, or none (unknown key, no workspace file).
std::optional<std::filesystem::path> get_workspace_config_path(const std::filesystem::path& project_root,
                                                               std::string_view key);
// The agent's rules file under `project_root`, or none (unknown key, no rules file).
std::optional<std::filesystem::path> get_instruction_file_path(const std::filesystem::path& project_root,
                                                               std::string_view key);

// The name the program is installed under, and the one an entry names when PATH finds it.
inline constexpr std::string_view PROGRAM_NAME = "vantel-zorvane";

// This process's own executable as an absolute path ("vantel-zorvane" when it cannot be read).
std::string server_program_path();

// The command the entries name, so that a host runs the build that wrote its entry:
// PROGRAM_NAME when the first PROGRAM_NAME on PATH is this program's executable (the same
// file, by device and inode, links resolved), else this program's absolute path.
struct ServerCommand {
  std::string command;
  // Why the command is an absolute path ("vantel-zorvane is not on PATH", "the vantel-zorvane
  // on PATH (/usr/bin/vantel-zorvane) is another program"); none when it is PROGRAM_NAME.
  std::optional<std::string> why_path;
  bool operator==(const ServerCommand&) const = default;
};
// Reads PATH and the executable's status on every call.
ServerCommand server_command();

// Whether `command`, as a host starts it, is this program's executable: a name without "/"
// through the absolute directories of PATH in order, an absolute path as it stands (links
// resolved). A relative path, an empty or overlong one is never this program.
bool names_this_program(std::string_view command);

// The server's entry: {"command": server_command().command, "args": ["mcp"]}; the VS Code
// form adds "type": "stdio" first.
nlohmann::ordered_json get_mcp_server_entry();
nlohmann::ordered_json get_vscode_mcp_server_entry();

// The rules block as its source file holds it, with its marker-delimited "rules-routes"
// block (the file's backslash doubling undone).
std::string vantel_instruction_content();
// The managed rules block written into rules files: the source without its marker lines,
// stripped. Its first line is the rules heading and its last INSTRUCTION_END_MARKER.
std::string get_vantel_instruction_content();

// `text` without the open and close lines of generated blocks ("<!-- registry:NAME -->",
// "<!-- /registry:NAME -->", each alone on its line).
std::string without_markers(std::string_view text);

}  // namespace vantel_zorvane::setup
