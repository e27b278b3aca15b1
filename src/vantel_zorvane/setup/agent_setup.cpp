#include "vantel_zorvane/setup/agent_setup.h"

#include <signal.h>

#include <cstdio>
#include <set>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/setup/agent_setup_files.h"
#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;
using SetupJson = nlohmann::ordered_json;

const logging::Logger& setup_logger() {
  static const logging::Logger instance("vantel_zorvane.setup.agent_setup");
  return instance;
}

// Why a JSON text cannot be read, or none when it parses into `value`.
std::optional<std::string> setup_parse_json(const std::string& text, SetupJson& value) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return "unexpected byte order mark at line 1, column 1";
  if (utils::json_too_deep(text)) {
    return "nested deeper than " + std::to_string(utils::MAX_JSON_DEPTH) + " levels";
  }
  try {
    value = SetupJson::parse(text);
  } catch (const SetupJson::parse_error& error) {
    std::string what = error.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its tag.
    if (const auto tag_end = what.find("] "); what.rfind("[json.exception", 0) == 0 && tag_end != std::string::npos) {
      what.erase(0, tag_end + 2);
    }
    return what;
  }
  return std::nullopt;
}

std::string setup_json_kind(const SetupJson& value) {
  switch (value.type()) {
    case SetupJson::value_t::null:
      return "null";
    case SetupJson::value_t::boolean:
      return "a boolean";
    case SetupJson::value_t::array:
      return "an array";
    case SetupJson::value_t::string:
      return "a string";
    case SetupJson::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

// Equal as JSON values: members compared whatever their order.
bool setup_same_json(const SetupJson& a, const SetupJson& b) {
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

std::string setup_indented_json(const SetupJson& value) {
  utils::JsonDumpOptions options;
  options.indent = 2;
  options.ensure_ascii = true;
  return utils::json_dumps(value, options) + "\n";
}

SetupResult setup_failed(const AgentConfig& config, const fs::path& path, std::string message) {
  SetupResult result;
  result.agent_key = config.key;
  result.success = false;
  result.message = std::move(message);
  result.config_path = path;
  return result;
}

// Whole numbers of a menu answer: an optional sign and ASCII digits; none when a piece is no
// number. Values too large for the menu saturate, so they select nothing.
std::optional<std::vector<long long>> setup_menu_numbers(const std::string& answer) {
  std::vector<long long> numbers;
  for (const auto& raw : utils::split(answer, ",")) {
    const std::string piece = utils::strip(raw);
    if (piece.empty()) continue;
    std::size_t at = 0;
    bool negative = false;
    if (piece[0] == '+' || piece[0] == '-') {
      negative = piece[0] == '-';
      at = 1;
    }
    if (at == piece.size()) return std::nullopt;
    long long value = 0;
    for (; at < piece.size(); ++at) {
      if (piece[at] < '0' || piece[at] > '9') return std::nullopt;
      if (value < 1'000'000'000) value = value * 10 + (piece[at] - '0');
    }
    numbers.push_back(negative ? -value : value);
  }
  return numbers;
}

// The longest menu answer read; a longer line is read to its end and refused as a selection.
constexpr std::size_t MAX_MENU_ANSWER = 4096;

// One line of `in` without its line feed; false at end of input before a line. `too_long`
// tells that the line passed MAX_MENU_ANSWER characters (only its start is kept).
bool setup_read_line(std::istream& in, std::string& answer, bool& too_long) {
  answer.clear();
  too_long = false;
  bool any = false;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    any = true;
    if (c == '\n') return true;
    if (answer.size() < MAX_MENU_ANSWER) {
      answer += static_cast<char>(c);
    } else {
      too_long = true;
    }
  }
  return any;
}

// Reads the answer line. With standard input, Ctrl-C at the prompt ends the read as end of
// input does (the handler lets read(2) fail with EINTR), and the old handling comes back after.
bool setup_read_answer(std::istream& in, std::string& answer, bool& too_long) {
  if (&in != &std::cin) return setup_read_line(in, answer, too_long);
  struct sigaction quiet {};
  struct sigaction previous {};
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;
  ::sigaction(SIGINT, &quiet, &previous);
  const bool read = setup_read_line(std::cin, answer, too_long);
  ::sigaction(SIGINT, &previous, nullptr);
  if (!read) {
    std::cin.clear();
    std::clearerr(stdin);
  }
  return read;
}

}  // namespace

const std::vector<std::string>& GITIGNORE_ENTRIES() {
  static const std::vector<std::string> entries = {"memory/codebase-index/"};
  return entries;
}

std::vector<std::pair<std::string, AgentConfig>> list_agents(bool mcp_only) {
  std::vector<std::pair<std::string, AgentConfig>> agents;
  for (const auto& entry : AGENT_CONFIG()) {
    if (!mcp_only || entry.second.has_mcp_support) agents.push_back(entry);
  }
  return agents;
}

std::vector<std::string> interactive_select_agents(const fs::path& project_root, std::istream& in, std::ostream& out) {
  std::vector<std::pair<std::string, const AgentConfig*>> entries;
  for (const auto& [key, config] : AGENT_CONFIG()) {
    if (config.has_mcp_support && config.workspace_path && !config.workspace_path->empty()) {
      entries.emplace_back(key, &config);
    }
  }
  if (entries.empty()) {
    out << "No agents available for configuration.\n";
    return {};
  }
  out << "\nConfigure MCP for AI agents in: " << project_root.string() << "\n"
      << std::string(50, '-') << "\n\nAvailable agents:\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "  " << i + 1 << ". " << entries[i].second->name << " (" << *entries[i].second->workspace_path << ")\n";
  }
  out << "  " << entries.size() + 1 << ". All of the above\n\n";
  out << "Select agents (comma-separated numbers, or 'q' to quit): " << std::flush;
  std::string answer;
  bool too_long = false;
  if (!setup_read_answer(in, answer, too_long)) {
    out << "\n" << std::flush;
    return {};
  }
  answer = utils::strip(answer);
  const std::string word = utils::lower(answer);
  if (word == "q" || word == "quit" || word == "exit") return {};
  const auto numbers = too_long ? std::nullopt : setup_menu_numbers(answer);
  if (!numbers) {
    out << "Invalid selection\n" << std::flush;
    return {};
  }
  const auto all = static_cast<long long>(entries.size() + 1);
  std::vector<std::string> selection;
  for (const long long number : *numbers) {
    if (number == all) {
      selection.clear();
      for (const auto& entry : entries) selection.push_back(entry.first);
      return selection;
    }
    if (number >= 1 && number < all) selection.push_back(entries[static_cast<std::size_t>(number - 1)].first);
  }
  return selection;
}

SetupRun setup_mcp(const fs::path& project_root, const SetupOptions& options, std::istream& in, std::ostream& out) {
  std::vector<std::string> targets;
  if (options.all_agents) {
    targets = AUTO_CONFIGURABLE_AGENTS();
  } else if (!options.agents.empty()) {
    targets = options.agents;
  } else if (options.interactive) {
    targets = interactive_select_agents(project_root, in, out);
  } else {
    targets = AUTO_CONFIGURABLE_AGENTS();
  }
  SetupRun run;
  for (const auto& key : targets) {
    run.mcp_results.push_back(configure_agent(key, project_root, options.dry_run));
    if (options.include_instructions) {
      run.instruction_results.push_back(configure_instruction_file(key, project_root, options.dry_run));
    }
  }
  if (options.include_gitignore) run.gitignore_result = configure_gitignore(project_root, options.dry_run);
  return run;
}

SetupResult configure_agent(std::string_view agent_key, const fs::path& project_root, bool dry_run) {
  SetupResult result;
  result.agent_key = std::string(agent_key);
  const AgentConfig* config = get_agent_config(agent_key);
  if (config == nullptr) {
    result.message = "Unknown agent: " + std::string(agent_key);
    return result;
  }
  if (!config->has_mcp_support) {
    result.success = result.skipped = true;
    result.message = config->name + " does not support MCP";
    return result;
  }
  if (!config->workspace_path) {
    result.success = result.skipped = true;
    result.message = config->name + " uses user-level or UI-based MCP configuration";
    return result;
  }
  const auto path = get_workspace_config_path(project_root, agent_key);
  if (!path) {
    result.message = "Could not determine config path";
    return result;
  }
  return configure_json_agent(*config, *path, dry_run);
}

SetupResult configure_json_agent(const AgentConfig& config, const fs::path& config_path, bool dry_run) {
  const std::string shown = config_path.string();
  const SetupJson entry = config.key == "copilot" ? get_vscode_mcp_server_entry() : get_mcp_server_entry();
  SetupResult result;
  result.agent_key = config.key;
  result.config_path = config_path;
  try {
    SetupJson document = SetupJson::object();
    if (const auto read = read_setup_text(config_path)) {
      if (const auto fault = setup_parse_json(read->text, document)) {
        setup_logger().warning("Failed to parse existing MCP config {} for agent {}: {}", shown, config.key, *fault);
        return setup_failed(config, config_path, "Invalid JSON in " + shown + ": " + *fault);
      }
      if (!document.is_object()) {
        setup_logger().warning("MCP config {} for agent {} is {}, not an object", shown, config.key,
                               setup_json_kind(document));
        return setup_failed(config, config_path,
                            "Invalid MCP config in " + shown + ": the top level is " + setup_json_kind(document) +
                                ", not an object");
      }
    } else {
      result.created = true;
    }
    SetupJson servers = SetupJson::object();
    if (const auto found = document.find(config.mcp_key); found != document.end()) {
      if (!found->is_object()) {
        setup_logger().warning("MCP config {} for agent {} holds {} under \"{}\", not an object", shown, config.key,
                               setup_json_kind(*found), config.mcp_key);
        return setup_failed(config, config_path,
                            "Invalid MCP config in " + shown + ": \"" + config.mcp_key + "\" is " +
                                setup_json_kind(*found) + ", not an object");
      }
      servers = *found;
    }
    const std::string server_name(MCP_SERVER_NAME);
    if (const auto stored = servers.find(server_name); stored != servers.end()) {
      if (setup_same_json(*stored, entry)) {
        result.success = result.skipped = true;
        result.message = "Already configured in " + shown;
        return result;
      }
      setup_logger().warning("Replacing existing {} MCP entry in {} for agent {}", server_name, shown, config.key);
      result.updated = true;
    }
    servers[server_name] = entry;
    document[config.mcp_key] = std::move(servers);
    if (!dry_run) write_setup_text(config_path, setup_indented_json(document));
  } catch (const InvalidUtf8Error& error) {
    setup_logger().warning_with(error, "Failed to read MCP config {} for agent {}", shown, config.key);
    return setup_failed(config, config_path, error.what());
  } catch (const std::system_error& error) {
    if (is_permission_denied(error)) {
      setup_logger().warning_with(error, "Permission denied writing MCP config {} for agent {}", shown, config.key);
      return setup_failed(config, config_path, "Permission denied: " + shown);
    }
    setup_logger().warning_with(error, "Failed to write MCP config {} for agent {}", shown, config.key);
    return setup_failed(config, config_path, "Error writing " + shown + ": " + error_text(error));
  }
  result.success = true;
  const char* action = result.created ? "Created" : result.updated ? "Updated" : "Configured";
  result.message = std::string(dry_run ? "Would create" : action) + " " + shown;
  return result;
}

nlohmann::ordered_json& ensure_permission_allow(nlohmann::ordered_json& config) {
  if (!config.is_object()) return config;
  if (!config.contains("permissions")) config["permissions"] = SetupJson::object();
  SetupJson& permissions = config["permissions"];
  if (!permissions.is_object()) return config;
  if (!permissions.contains("allow")) permissions["allow"] = SetupJson::array();
  SetupJson& allow = permissions["allow"];
  if (!allow.is_array()) return config;
  for (const auto& item : allow) {
    if (item.is_string() && item.get_ref<const std::string&>().rfind(ZORVANE_PERMISSION, 0) == 0) return config;
  }
  allow.push_back(std::string(ZORVANE_PERMISSION));
  return config;
}

bool configure_claude_permissions(const fs::path& project_root, bool dry_run) {
  const fs::path path = project_root / CLAUDE_SETTINGS_PATH;
  SetupJson config = SetupJson::object();
  try {
    if (const auto read = read_setup_text(path)) {
      if (const auto fault = setup_parse_json(read->text, config)) {
        setup_logger().warning("Could not read {}; leaving permissions untouched: {}", path.string(), *fault);
        return false;
      }
      if (!config.is_object()) return false;
    }
  } catch (const std::exception& error) {
    setup_logger().warning_with(error, "Could not read {}; leaving permissions untouched", path.string());
    return false;
  }
  utils::JsonDumpOptions canonical;
  canonical.sort_keys = true;
  const std::string before = utils::json_dumps(config, canonical);
  ensure_permission_allow(config);
  if (utils::json_dumps(config, canonical) == before) return false;
  if (dry_run) return true;
  try {
    write_setup_text(path, setup_indented_json(config));
  } catch (const std::system_error& error) {
    setup_logger().warning_with(error, "Could not write {}", path.string());
    return false;
  }
  return true;
}

GitignoreResult configure_gitignore(const fs::path& project_root, bool dry_run) {
  const fs::path path = project_root / ".gitignore";
  GitignoreResult result;
  result.gitignore_path = path;
  const auto& entries = GITIGNORE_ENTRIES();
  const auto joined = [](const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? std::string(separator) : "") + items[i];
    return text;
  };
  try {
    if (const auto read = read_setup_text(path)) {
      const auto lines = utils::splitlines(read->text);
      const std::set<std::string> present(lines.begin(), lines.end());
      std::vector<std::string> missing;
      for (const auto& entry : entries) {
        if (!present.contains(entry) && !present.contains(utils::rstrip(entry, "/"))) missing.push_back(entry);
      }
      result.success = true;
      if (missing.empty()) {
        result.skipped = true;
        result.message = "All entries already present in .gitignore";
        return result;
      }
      result.entries_added = missing;
      if (dry_run) {
        result.message = "Would add to .gitignore: " + joined(missing, ", ");
        return result;
      }
      write_setup_text(path, utils::rstrip(read->text) + "\n" + joined(missing, "\n") + "\n");
      result.updated = true;
      result.message = "Added to .gitignore: " + joined(missing, ", ");
      return result;
    }
    result.success = true;
    result.entries_added = entries;
    if (dry_run) {
      result.message = "Would create .gitignore with: " + joined(entries, ", ");
      return result;
    }
    write_setup_text(path, "# Vantel Zorvane\n" + joined(entries, "\n") + "\n");
    result.created = true;
    result.message = "Created .gitignore with: " + joined(entries, ", ");
    return result;
  } catch (const std::runtime_error& error) {
    // An operating-system error, or bytes that are not UTF-8.
    setup_logger().warning_with(error, "Failed to configure .gitignore at {}", path.string());
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    GitignoreResult failed;
    failed.gitignore_path = path;
    failed.message = "Error configuring .gitignore: " + (system ? error_text(*system) : std::string(error.what()));
    return failed;
  }
}

}  // namespace vantel_zorvane::setup
