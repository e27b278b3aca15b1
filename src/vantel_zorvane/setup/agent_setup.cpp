/*
 * Registers this program as an MCP server in the configuration files of AI agents under a project
 * root, and adds its index directory to .gitignore and its permission to Claude's settings.
 * setup_mcp settles which agents are meant, from the options or a numbered menu, and sends each
 * key through configure_agent to configure_json_agent. The file steps share one pattern: read the
 * existing file, change a parsed copy in memory, and write only when something differs and it is
 * no dry run. Expected file errors end up in the returned result and the log, so one agent's
 * failure does not stop the next. Apart from its logger and constant lists the code keeps no state
 * between calls.
 */
#include "vantel_zorvane/setup/agent_setup.h"

#include <signal.h>

#include <cstdio>
#include <set>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/setup/agent_setup_files.h"
#include "vantel_zorvane/setup/agent_setup_json.h"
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
    // Signed, unsigned and floating-point values are separate types in the library and all read as
    // a number here.
    default:
      return "a number";
  }
}

// Equal as JSON values: members compared whatever their order.
bool setup_same_json(const SetupJson& a, const SetupJson& b) {
  // SetupJson keeps its members in file order and compares them in that order. The trip through
  // text into nlohmann::json, which sorts keys, makes {"command", "args"} equal to {"args",
  // "command"}.
  return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
}

// The longest command or argument list a report shows of a replaced entry.
constexpr std::size_t MAX_SHOWN_ENTRY = 200;

// A stored value as the report shows it: compact JSON with ASCII escapes (so no control
// character of a repository's file reaches the terminal), cut at MAX_SHOWN_ENTRY.
std::string setup_shown(const SetupJson& value) {
  utils::JsonDumpOptions options;
  options.ensure_ascii = true;
  options.non_finite_as_null = true;
  std::string text = utils::json_dumps(value, options);
  // The text is pure ASCII at this point, so the cut cannot split a multi-byte character. A value
  // of 260 characters shows as its first 200 and "...".
  if (text.size() > MAX_SHOWN_ENTRY) text = text.substr(0, MAX_SHOWN_ENTRY) + "...";
  return text;
}

// What the report says of a replaced entry: its command and arguments.
std::string setup_replaced(const SetupJson& stored, bool dry_run) {
  std::string text = dry_run ? "would replace " : "replaced ";
  const auto command = stored.is_object() ? stored.find("command") : stored.end();
  // The type is tested before the iterator is used, because a stored entry can be any JSON value,
  // such as a string or null.
  if (!stored.is_object() || command == stored.end()) return text + "an entry that names no command";
  text += "the entry running " + setup_shown(*command);
  if (const auto args = stored.find("args"); args != stored.end()) text += " with arguments " + setup_shown(*args);
  return text;
}

// The note of an entry that names this program by its path (`named`: the command in the file),
// or none when it names it as PATH finds it.
std::optional<std::string> setup_path_note(const ServerCommand& command, const SetupJson& named) {
  // why_path is set only when the wanted command is an absolute path chosen for a reason worth
  // telling, so an entry that uses the plain program name gets no note.
  if (!command.why_path) return std::nullopt;
  return "NOTE: the entry names " + setup_shown(named) + ", a machine-specific path, because " + *command.why_path;
}

// Whether a stored entry runs this program as the wanted one does: equal but for a command
// that names this same program file. Only when the wanted command is an absolute path: where
// PATH finds the program, the name is what a committed file should carry.
bool setup_runs_this_program(const SetupJson& stored, const SetupJson& entry) {
  // rfind with position 0 is a prefix test: a wanted command that does not start with "/" ends the
  // check here. A stored absolute path is then replaced by the plain name, even if both run the
  // same file.
  if (!stored.is_object() || entry.value("command", "").rfind('/', 0) != 0) return false;
  const auto command = stored.find("command");
  if (command == stored.end() || !command->is_string()) return false;
  if (!names_this_program(command->get_ref<const std::string&>())) return false;
  // Only the command is exempt from the comparison. A stored entry with other arguments or an
  // additional member such as "env" still differs from the wanted one and will be replaced.
  SetupJson same = stored;
  same["command"] = entry["command"];
  return setup_same_json(same, entry);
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
    // Empty pieces are passed over, so "1, 3," gives 1 and 3, and an empty answer gives an empty
    // list, not a refusal.
    if (piece.empty()) continue;
    std::size_t at = 0;
    bool negative = false;
    if (piece[0] == '+' || piece[0] == '-') {
      negative = piece[0] == '-';
      at = 1;
    }
    // A sign with no digit after it refuses the whole answer, as does any other character that is
    // no digit: "1-3" and "2 3" select nothing.
    if (at == piece.size()) return std::nullopt;
    long long value = 0;
    for (; at < piece.size(); ++at) {
      if (piece[at] < '0' || piece[at] > '9') return std::nullopt;
      // Once the value has reached 1000000000 further digits are checked but not added. The
      // largest result is 9999999999, reached from 999999999, which is far from overflowing a long
      // long.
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
    // Set before the line feed is tested, so an empty line counts as an answer. A last line that
    // ends without a line feed counts too; only end of input with nothing read gives false.
    any = true;
    if (c == '\n') return true;
    if (answer.size() < MAX_MENU_ANSWER) {
      answer += static_cast<char>(c);
    } else {
      // Reading goes on to the line feed, so the rest of an overlong line is not left behind as
      // the answer to a later read.
      too_long = true;
    }
  }
  return any;
}

// Reads the answer line. With standard input, Ctrl-C at the prompt ends the read as end of
// input does (the handler lets read(2) fail with EINTR), and the old handling comes back after.
bool setup_read_answer(std::istream& in, std::string& answer, bool& too_long) {
  // Other streams are read without touching the process's signal handling.
  if (&in != &std::cin) return setup_read_line(in, answer, too_long);
  struct sigaction quiet {};
  struct sigaction previous {};
  // An empty handler, not SIG_IGN: an ignored signal would not interrupt the read at all.
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  // Leaving out SA_RESTART is what makes Ctrl-C work here. With it the system would resume the
  // read and the prompt would go on waiting.
  quiet.sa_flags = 0;
  ::sigaction(SIGINT, &quiet, &previous);
  const bool read = setup_read_line(std::cin, answer, too_long);
  ::sigaction(SIGINT, &previous, nullptr);
  if (!read) {
    // An interrupted or ended read leaves the end-of-input state set on the stream and on the C
    // stdin beneath it. Both are cleared, or later reads from standard input would fail at once.
    std::cin.clear();
    std::clearerr(stdin);
  }
  return read;
}

}  // namespace

const std::vector<std::string>& GITIGNORE_ENTRIES() {
  // An entry is written to the file as it stands, and the trailing slash limits the pattern to
  // directories. configure_gitignore also accepts the form without the slash as present.
  static const std::vector<std::string> entries = {"memory/codebase-index/"};
  return entries;
}

std::vector<std::pair<std::string, AgentConfig>> list_agents(bool mcp_only) {
  std::vector<std::pair<std::string, AgentConfig>> agents;
  for (const auto& entry : AGENT_CONFIG()) {
    // Support for MCP is the only filter, so agents without a workspace file, such as Windsurf,
    // are listed here although the menu leaves them out.
    if (!mcp_only || entry.second.has_mcp_support) agents.push_back(entry);
  }
  return agents;
}

std::vector<std::string> interactive_select_agents(const fs::path& project_root, std::istream& in, std::ostream& out) {
  std::vector<std::pair<std::string, const AgentConfig*>> entries;
  for (const auto& [key, config] : AGENT_CONFIG()) {
    // The menu offers only agents whose file can be written under the project root. The pointers
    // kept here stay valid because AGENT_CONFIG returns a table that lives as long as the process.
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
  // An overlong answer is refused even when its kept start would parse, since the cut may have
  // fallen in the middle of a number.
  const auto numbers = too_long ? std::nullopt : setup_menu_numbers(answer);
  if (!numbers) {
    out << "Invalid selection\n" << std::flush;
    return {};
  }
  // The number after the last agent stands for all of them: with six agents offered it is 7.
  const auto all = static_cast<long long>(entries.size() + 1);
  std::vector<std::string> selection;
  for (const long long number : *numbers) {
    if (number == all) {
      // "All" replaces what was picked before it and ends the loop, so "2,7" gives each agent once
      // and not the second one twice.
      selection.clear();
      for (const auto& entry : entries) selection.push_back(entry.first);
      return selection;
    }
    // Numbers outside the menu are passed over, so "0,2" selects the second agent alone. A
    // repeated number is kept, so "1,1" returns the first key twice.
    if (number >= 1 && number < all) selection.push_back(entries[static_cast<std::size_t>(number - 1)].first);
  }
  return selection;
}

// The first matching option decides: all agents, then named agents, then the menu, then the
// default list. Leaving the menu without a choice gives no targets and does not fall back to the
// defaults, but the .gitignore step still runs when asked for.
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
    // A failed agent is recorded like any other result and the loop goes on. When instructions are
    // included, both result lists get one item per target in the same order.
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
    // Having nothing to write is a success marked as skipped, so an agent configured elsewhere
    // does not count as a failure.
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
  // Reached without a path when the agent's workspace path is present but empty, which the test
  // above lets through.
  if (!path) {
    result.message = "Could not determine config path";
    return result;
  }
  return configure_json_agent(*config, project_root, *path, dry_run);
}

// Merges the server entry into the agent's file and leaves its other servers and members in place.
// The whole decision is made on the parsed document, so the write is the last step that can fail
// and a file of the wrong shape is reported and left untouched.
SetupResult configure_json_agent(const AgentConfig& config, const fs::path& project_root, const fs::path& config_path,
                                 bool dry_run) {
  const std::string shown = config_path.string();
  const ServerCommand command = server_command();
  // Copilot's file is read by VS Code, whose entry form starts with "type": "stdio".
  const SetupJson entry = config.key == "copilot" ? get_vscode_mcp_server_entry() : get_mcp_server_entry();
  SetupResult result;
  result.agent_key = config.key;
  result.config_path = config_path;
  std::optional<std::string> replaced;
  try {
    // The empty object stands in for a missing file, so creating and updating share the code
    // below.
    SetupDocument document{SetupJson::object(), {}};
    if (const auto read = read_setup_text(project_root, config_path)) {
      if (const auto fault = parse_setup_json(read->text, document)) {
        setup_logger().warning("Failed to parse existing MCP config {} for agent {}: {}", shown, config.key, *fault);
        // A file that does not parse is never replaced by a new one, as that would lose the user's
        // other servers.
        return setup_failed(config, config_path, "Invalid JSON in " + shown + ": " + *fault);
      }
      if (!document.value.is_object()) {
        setup_logger().warning("MCP config {} for agent {} is {}, not an object", shown, config.key,
                               setup_json_kind(document.value));
        return setup_failed(config, config_path,
                            "Invalid MCP config in " + shown + ": the top level is " + setup_json_kind(document.value) +
                                ", not an object");
      }
    } else {
      result.created = true;
    }
    SetupJson servers = SetupJson::object();
    // A missing member is no error: the servers then start as an empty object and the member is
    // added below.
    if (const auto found = document.value.find(config.mcp_key); found != document.value.end()) {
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
      // The entry counts as configured when it equals the wanted one, or when it names this same
      // program file by another path. Returning here means the file is not rewritten at all.
      if (setup_same_json(*stored, entry) || setup_runs_this_program(*stored, entry)) {
        result.success = result.skipped = true;
        result.message = "Already configured in " + shown;
        // The note shows the command stored in the file, which may be another path to the same
        // program than the one a new entry would carry.
        result.note = setup_path_note(command, (*stored)["command"]);
        return result;
      }
      setup_logger().warning("Replacing existing {} MCP entry in {} for agent {}", server_name, shown, config.key);
      result.updated = true;
      // The description is taken now, because the assignment below overwrites the stored entry in
      // the copied servers.
      replaced = setup_replaced(*stored, dry_run);
    }
    // An existing key keeps its place among the servers and a new one goes to the end. The value
    // is replaced as a whole, so members the user added to the old entry are gone.
    servers[server_name] = entry;
    document.value[config.mcp_key] = std::move(servers);
    // A dry run has passed through the same reading and checks by now, so it reports unreadable or
    // malformed files just as a real run does.
    if (!dry_run) write_setup_text(project_root, config_path, setup_json_text(document));
  } catch (const utils::LinkRefused& refused) {
    const std::string message = refused_link_message(project_root, refused);
    setup_logger().warning("Refused to write MCP config {} for agent {}: {}", shown, config.key, message);
    // setup_failed builds a new result instead of returning the current one, which may already be
    // marked as created or updated although the write did not succeed.
    return setup_failed(config, config_path, message);
  } catch (const InvalidUtf8Error& error) {
    setup_logger().warning_with(error, "Failed to read MCP config {} for agent {}", shown, config.key);
    return setup_failed(config, config_path, error.what());
  } catch (const std::system_error& error) {
    // Denied permission gets a short message of its own with the path; other system errors carry
    // their error text.
    if (is_permission_denied(error)) {
      setup_logger().warning_with(error, "Permission denied writing MCP config {} for agent {}", shown, config.key);
      return setup_failed(config, config_path, "Permission denied: " + shown);
    }
    setup_logger().warning_with(error, "Failed to write MCP config {} for agent {}", shown, config.key);
    return setup_failed(config, config_path, "Error writing " + shown + ": " + error_text(error));
  }
  result.success = true;
  // An existing file that had no entry for this server gives "Configured". Created and updated
  // cannot both be set, because a missing file holds no stored entry to replace.
  const char* action = result.created ? "Created" : result.updated ? "Updated" : "Configured";
  result.message = std::string(dry_run ? "Would create" : action) + " " + shown;
  // For example "Updated .mcp.json; replaced the entry running "old" with arguments ["mcp"]",
  // where the file is shown by its full config path.
  if (replaced) result.message += "; " + *replaced;
  result.note = setup_path_note(command, entry["command"]);
  return result;
}

// Changes the document in place and returns the same object. An early return for an unexpected
// type comes before anything has been added, so such a document stays exactly as it was, and the
// caller can tell by comparing.
nlohmann::ordered_json& ensure_permission_allow(nlohmann::ordered_json& config) {
  if (!config.is_object()) return config;
  if (!config.contains("permissions")) config["permissions"] = SetupJson::object();
  SetupJson& permissions = config["permissions"];
  if (!permissions.is_object()) return config;
  if (!permissions.contains("allow")) permissions["allow"] = SetupJson::array();
  SetupJson& allow = permissions["allow"];
  if (!allow.is_array()) return config;
  for (const auto& item : allow) {
    // A prefix is enough: a string that begins with ZORVANE_PERMISSION and continues counts as
    // present, and nothing is added beside it.
    if (item.is_string() && item.get_ref<const std::string&>().rfind(ZORVANE_PERMISSION, 0) == 0) return config;
  }
  allow.push_back(std::string(ZORVANE_PERMISSION));
  return config;
}

PermissionResult allow_server_in_claude_settings(const fs::path& project_root, bool dry_run) {
  const fs::path path = project_root / CLAUDE_SETTINGS_PATH;
  PermissionResult result;
  SetupDocument config{SetupJson::object(), {}};
  try {
    if (const auto read = read_setup_text(project_root, path)) {
      if (const auto fault = parse_setup_json(read->text, config)) {
        setup_logger().warning("Could not read {}; leaving permissions untouched: {}", path.string(), *fault);
        return result;
      }
      // Valid JSON that is not an object is left alone and reported as not appended.
      if (!config.value.is_object()) return result;
    }
  } catch (const utils::LinkRefused& refused) {
    result.refusal = refused_link_message(project_root, refused);
    setup_logger().warning("Could not read {}; leaving permissions untouched: {}", path.string(), *result.refusal);
    return result;
  } catch (const std::exception& error) {
    // Any failure to read ends here without a write, since writing after a failed read would
    // replace settings that could not be seen.
    setup_logger().warning_with(error, "Could not read {}; leaving permissions untouched", path.string());
    return result;
  }
  const SetupJson before = config.value;
  ensure_permission_allow(config.value);
  // Comparing with the copy covers both reasons for no change: the permission is already there, or
  // the document has a shape that cannot take it. The file is then not rewritten.
  if (config.value == before) return result;
  if (dry_run) {
    // In a dry run the flag means that the permission would be added.
    result.appended = true;
    return result;
  }
  try {
    write_setup_text(project_root, path, setup_json_text(config));
  } catch (const utils::LinkRefused& refused) {
    result.refusal = refused_link_message(project_root, refused);
    setup_logger().warning("Could not write {}: {}", path.string(), *result.refusal);
    return result;
  } catch (const std::system_error& error) {
    setup_logger().warning_with(error, "Could not write {}", path.string());
    return result;
  }
  // Set only after the write has returned, so a failed write is not reported as an added
  // permission.
  result.appended = true;
  return result;
}

bool configure_claude_permissions(const fs::path& project_root, bool dry_run) {
  // Only the flag is passed on: false can mean already allowed, refused or failed. A caller that
  // needs the refusal has to use allow_server_in_claude_settings.
  return allow_server_in_claude_settings(project_root, dry_run).appended;
}

GitignoreResult configure_gitignore(const fs::path& project_root, bool dry_run) {
  const fs::path path = project_root / ".gitignore";
  GitignoreResult result;
  result.gitignore_path = path;
  const auto& entries = GITIGNORE_ENTRIES();
  const auto joined = [](const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    // The separator goes before every item but the first, so a single entry appears without one.
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? std::string(separator) : "") + items[i];
    return text;
  };
  try {
    if (const auto read = read_setup_text(project_root, path)) {
      const auto lines = utils::splitlines(read->text);
      const std::set<std::string> present(lines.begin(), lines.end());
      std::vector<std::string> missing;
      for (const auto& entry : entries) {
        // Entries are compared with whole lines, with and without the trailing slash: both
        // "memory/codebase-index/" and "memory/codebase-index" count, while a line with a leading
        // slash does not.
        if (!present.contains(entry) && !present.contains(utils::rstrip(entry, "/"))) missing.push_back(entry);
      }
      result.success = true;
      if (missing.empty()) {
        result.skipped = true;
        result.message = "All entries already present in .gitignore";
        return result;
      }
      // Filled in before the dry-run test, so a dry run lists the same entries a real run would
      // add.
      result.entries_added = missing;
      if (dry_run) {
        result.message = "Would add to .gitignore: " + joined(missing, ", ");
        return result;
      }
      // The file keeps its own line ends (CR LF in a file written on Windows).
      const std::string appended = utils::rstrip(read->text) + "\n" + joined(missing, "\n") + "\n";
      // The old end of the file is trimmed first, so "build/" followed by blank lines becomes
      // "build/" with the new entry directly on the next line.
      write_setup_text(project_root, path, with_line_ends_of(read->bytes, appended));
      result.updated = true;
      result.message = "Added to .gitignore: " + joined(missing, ", ");
      return result;
    }
    // Marked before the write, which is why the handlers below return a new result and not this
    // one.
    result.success = true;
    result.entries_added = entries;
    if (dry_run) {
      result.message = "Would create .gitignore with: " + joined(entries, ", ");
      return result;
    }
    write_setup_text(project_root, path, "# Vantel Zorvane\n" + joined(entries, "\n") + "\n");
    result.created = true;
    result.message = "Created .gitignore with: " + joined(entries, ", ");
    return result;
  } catch (const utils::LinkRefused& refused) {
    GitignoreResult failed;
    failed.gitignore_path = path;
    const std::string message = refused_link_message(project_root, refused);
    failed.message = "Error configuring .gitignore: " + message;
    setup_logger().warning("Failed to configure .gitignore at {}: {}", path.string(), message);
    return failed;
  } catch (const std::runtime_error& error) {
    // An operating-system error, or bytes that are not UTF-8.
    setup_logger().warning_with(error, "Failed to configure .gitignore at {}", path.string());
    // std::system_error is a kind of std::runtime_error, so one handler takes both. The cast finds
    // out which it is and picks the system's error text or the exception's own.
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    GitignoreResult failed;
    failed.gitignore_path = path;
    failed.message = "Error configuring .gitignore: " + (system ? error_text(*system) : std::string(error.what()));
    return failed;
  }
}

}  // namespace vantel_zorvane::setup
