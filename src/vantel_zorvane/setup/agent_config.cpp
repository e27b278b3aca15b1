#include "vantel_zorvane/setup/agent_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "vantel_zorvane/setup/tool_docs.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::setup {

// The bytes of config.md, embedded by the build.
extern const std::string_view RULES_BLOCK_SOURCE;

namespace {
namespace fs = std::filesystem;

AgentConfig config_agent_row(std::string key, std::string name, std::optional<std::string> workspace_path, std::string mcp_key,
                      std::string instruction_path, std::string frontmatter = "",
                      std::vector<std::string> legacy = {}) {
  return AgentConfig{std::move(key),         std::move(name),        true, std::move(workspace_path), std::move(mcp_key),
                     std::move(instruction_path), std::move(frontmatter), std::move(legacy)};
}

std::vector<std::pair<std::string, AgentConfig>> config_make_agent_table() {
  std::vector<AgentConfig> rows = {
      // Claude Code: project servers in .mcp.json under "mcpServers"; every Markdown file of
      // .claude/rules is read as project memory (Claude Code's settings documentation).
      config_agent_row("claude", "Claude Code", ".mcp.json", "mcpServers", ".claude/rules/vantel-zorvane.md"),
      // Cursor: .cursor/mcp.json under "mcpServers"; project rules are .mdc files in
      // .cursor/rules whose front matter says when they apply; the plain .md file is the older
      // place (Cursor's rules documentation).
      config_agent_row("cursor-agent", "Cursor", ".cursor/mcp.json", "mcpServers", ".cursor/rules/vantel-zorvane.mdc",
                "---\ndescription: Vantel Zorvane code intelligence tools\nalwaysApply: true\n---\n",
                {".cursor/rules/vantel-zorvane.md"}),
      // Windsurf: MCP servers only in the user's ~/.codeium/windsurf/mcp_config.json; rules in
      // .windsurf/rules with a "trigger" front matter (Windsurf's Cascade documentation).
      config_agent_row("windsurf", "Windsurf", std::nullopt, "mcpServers", ".windsurf/rules/vantel-zorvane.md",
                "---\ntrigger: always_on\n---\n"),
      // GitHub Copilot in VS Code: .vscode/mcp.json under "servers" with "type"; instruction
      // files .github/instructions/*.instructions.md with an "applyTo" front matter (VS Code's
      // Copilot customization documentation).
      config_agent_row("copilot", "GitHub Copilot", ".vscode/mcp.json", "servers",
                ".github/instructions/vantel-zorvane.instructions.md", "---\napplyTo: \"**\"\n---\n"),
      // Gemini CLI: .gemini/settings.json under "mcpServers"; GEMINI.md imports other files with
      // "@file" (Gemini CLI's configuration documentation), hence a file of its own beside it.
      config_agent_row("gemini", "Gemini CLI", ".gemini/settings.json", "mcpServers", "gemini-vantel-zorvane-instructions.md"),
      // Codex CLI: MCP servers only in the user's ~/.codex/config.toml (TOML, not JSON); extra
      // instruction files are named by project_doc_fallback_filenames there (Codex's
      // configuration documentation).
      config_agent_row("codex", "Codex CLI", std::nullopt, "mcp_servers", "codex-vantel-zorvane-instructions.md"),
      // OpenCode: its opencode.json holds servers under "mcp" in a form of its own (a command
      // array, "type": "local"), which neither entry here has, so the user adds it; extra
      // instruction files are listed in its "instructions" array (OpenCode's documentation).
      config_agent_row("opencode", "OpenCode", std::nullopt, "mcp", "opencode-vantel-zorvane-instructions.md"),
      // Augment: MCP servers through its Easy MCP settings page; workspace rules in
      // .augment/rules (Augment's documentation).
      config_agent_row("auggie", "Augment", std::nullopt, "mcpServers", ".augment/rules/vantel-zorvane.md"),
      // Roo Code: project servers in .roo/mcp.json under "mcpServers"; rules in .roo/rules
      // (Roo Code's documentation).
      config_agent_row("roo", "Roo Code", ".roo/mcp.json", "mcpServers", ".roo/rules/vantel-zorvane.md"),
      // Amazon Q Developer: workspace servers in .amazonq/mcp.json under "mcpServers"; project
      // rules in .amazonq/rules (Amazon Q Developer's documentation).
      config_agent_row("q", "Amazon Q Developer", ".amazonq/mcp.json", "mcpServers", ".amazonq/rules/vantel-zorvane.md"),
  };
  std::vector<std::pair<std::string, AgentConfig>> table;
  for (auto& row : rows) {
    std::string key = row.key;
    table.emplace_back(std::move(key), std::move(row));
  }
  return table;
}

bool config_same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The first executable regular file named `name` in the absolute directories of PATH, as
// execvp would run it, with its status (links resolved). Empty and relative entries are
// skipped: what they name depends on the directory a host starts in.
std::optional<std::pair<std::string, struct stat>> config_find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  const std::string_view entries(path);
  std::size_t start = 0;
  while (start <= entries.size()) {
    const std::size_t colon = std::min(entries.find(':', start), entries.size());
    const std::string_view dir = entries.substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return std::pair<std::string, struct stat>(candidate, info);
    }
  }
  return std::nullopt;
}

const utils::Regex& config_marker_line() {
  static const utils::Regex pattern(R"(<!-- /?registry:[\w:-]+ -->)");
  return pattern;
}

}  // namespace

const std::vector<std::pair<std::string, AgentConfig>>& AGENT_CONFIG() {
  static const auto table = config_make_agent_table();
  return table;
}

const std::vector<std::string>& AUTO_CONFIGURABLE_AGENTS() {
  // The agents most projects use, each with a rules file it reads by itself.
  static const std::vector<std::string> keys = {"claude", "cursor-agent", "windsurf", "copilot"};
  return keys;
}

const AgentConfig* get_agent_config(std::string_view key) {
  for (const auto& [agent_key, config] : AGENT_CONFIG()) {
    if (agent_key == key) return &config;
  }
  return nullptr;
}

std::optional<fs::path> get_workspace_config_path(const fs::path& project_root, std::string_view key) {
  const AgentConfig* config = get_agent_config(key);
  if (config == nullptr || !config->workspace_path || config->workspace_path->empty()) return std::nullopt;
  return project_root / *config->workspace_path;
}

std::optional<fs::path> get_instruction_file_path(const fs::path& project_root, std::string_view key) {
  const AgentConfig* config = get_agent_config(key);
  if (config == nullptr || config->instruction_path.empty()) return std::nullopt;
  return project_root / config->instruction_path;
}

std::string server_program_path() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return std::string(PROGRAM_NAME);
  return std::string(path, static_cast<std::size_t>(length));
}

ServerCommand server_command() {
  const std::string program = server_program_path();
  struct stat self {};
  if (program == PROGRAM_NAME || ::stat("/proc/self/exe", &self) != 0) return {program, std::nullopt};
  const auto found = config_find_on_path(PROGRAM_NAME);
  if (!found) return {program, std::string(PROGRAM_NAME) + " is not on PATH"};
  if (config_same_file(found->second, self)) return {std::string(PROGRAM_NAME), std::nullopt};
  return {program, "the " + std::string(PROGRAM_NAME) + " on PATH (" + found->first + ") is another program"};
}

bool names_this_program(std::string_view command) {
  if (command.empty() || command.size() >= PATH_MAX || command.find('\0') != std::string_view::npos) return false;
  struct stat self {};
  if (::stat("/proc/self/exe", &self) != 0) return false;
  if (command.find('/') == std::string_view::npos) {
    const auto found = config_find_on_path(command);
    return found && config_same_file(found->second, self);
  }
  struct stat info {};
  return command.front() == '/' && ::stat(std::string(command).c_str(), &info) == 0 && config_same_file(info, self);
}

nlohmann::ordered_json get_mcp_server_entry() {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["command"] = server_command().command;
  entry["args"] = nlohmann::ordered_json::array({"mcp"});
  return entry;
}

nlohmann::ordered_json get_vscode_mcp_server_entry() {
  nlohmann::ordered_json entry = nlohmann::ordered_json::object();
  entry["type"] = "stdio";
  entry["command"] = server_command().command;
  entry["args"] = nlohmann::ordered_json::array({"mcp"});
  return entry;
}

std::string vantel_instruction_content() { return from_literal_text(RULES_BLOCK_SOURCE); }

std::string get_vantel_instruction_content() { return utils::strip(without_markers(vantel_instruction_content())); }

std::string without_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(start, (lf == std::string_view::npos ? text.size() : lf) - start);
    if (!config_marker_line().fullmatch(line)) out.append(text.substr(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace vantel_zorvane::setup
