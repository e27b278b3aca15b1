// The rules file step of the setup: the agent's rules file made to hold the current block.
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/setup/agent_setup.h"
#include "vantel_zorvane/setup/agent_setup_block.h"
#include "vantel_zorvane/setup/agent_setup_files.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::setup {
namespace {
namespace fs = std::filesystem;

// Built on first use, which avoids any dependence on the order in which globals of different
// source files are initialised.
const logging::Logger& rules_logger() {
  static const logging::Logger instance("vantel_zorvane.setup.agent_setup");
  return instance;
}

// The retired-path notes, then `note`; none when there is nothing to say.
std::optional<std::string> rules_with_legacy(const std::vector<std::string>& legacy_notes,
                                             const std::optional<std::string>& note) {
  // Retired-path notes come first and an empty `note` is dropped, so no stray separator appears:
  // notes "A" and "B" with an empty `note` give "A; B".
  std::vector<std::string> parts = legacy_notes;
  if (note && !note->empty()) parts.push_back(*note);
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i ? "; " : "") + parts[i];
  return joined;
}

std::optional<std::string> rules_agent_note(const std::string& key) {
  const auto& notes = AGENT_SETUP_NOTES();
  if (const auto found = notes.find(key); found != notes.end()) return found->second;
  return std::nullopt;
}

std::string rules_without_byte_order_marks(std::string_view text) {
  while (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
  return std::string(text);
}

// Builds a fresh record and leaves `success` at its default, so nothing set on a half-finished
// result reaches the caller.
InstructionResult rules_failed(const AgentConfig& config, const fs::path& path, std::string message) {
  InstructionResult result;
  result.agent_key = config.key;
  result.message = std::move(message);
  result.instruction_path = path;
  return result;
}

// The failed record of an operating-system error on `failing` (the rules file or a retired
// one), with its warning.
InstructionResult rules_system_failure(const AgentConfig& config, const fs::path& path, const fs::path& failing,
                                       const std::system_error& error) {
  // `failing` names the file in the message, while the record's instruction_path stays the agent's
  // current rules file even when a retired one caused the error.
  if (is_permission_denied(error)) {
    rules_logger().warning_with(error, "Permission denied writing instruction file {} for agent {}", failing.string(),
                                config.key);
    return rules_failed(config, path, "Permission denied: " + failing.string());
  }
  rules_logger().warning_with(error, "Failed to write instruction file {} for agent {}", failing.string(), config.key);
  return rules_failed(config, path, "Error writing " + failing.string() + ": " + error_text(error));
}

}  // namespace

// Notes by agent key, for steps the user has to do by hand. They are given when the rules file is
// created or appended to, not on a refresh or a skip.
const std::map<std::string, std::string, std::less<>>& AGENT_SETUP_NOTES() {
  static const std::map<std::string, std::string, std::less<>> notes = {
      {"gemini", "NOTE: Add '@gemini-vantel-zorvane-instructions.md' to your GEMINI.md file"},
      {"codex",
       "NOTE: Add 'codex-vantel-zorvane-instructions.md' to project_doc_fallback_filenames in ~/.codex/config.toml"},
      {"opencode", "NOTE: Add 'opencode-vantel-zorvane-instructions.md' to instructions array in opencode.json"},
      {"auggie", "NOTE: Augment uses Easy MCP (configure via UI: Settings > MCP Servers)"},
      {"roo", "NOTE: Restart VS Code after MCP configuration for changes to take effect"},
      {"q", "NOTE: Ensure AWS credentials are configured for Amazon Q"},
  };
  return notes;
}

// Retired files are dealt with first, then the current file is created, appended to, refreshed or
// left alone. A dry run takes the same decisions, reads included, and leaves out only the changes.
// The failures caught here come back as a record, so the caller can go on to the next agent.
InstructionResult configure_instruction_file(std::string_view agent_key, const fs::path& project_root, bool dry_run) {
  InstructionResult early;
  early.agent_key = std::string(agent_key);
  const AgentConfig* config = get_agent_config(agent_key);
  if (config == nullptr) {
    early.message = "Unknown agent: " + std::string(agent_key);
    return early;
  }
  if (config->instruction_path.empty()) {
    // Both flags are set, because having no rules file is a normal state: the report shows it as
    // skipped, not failed.
    early.success = early.skipped = true;
    early.message = config->name + " has no instruction file configured";
    return early;
  }
  const auto found_path = get_instruction_file_path(project_root, agent_key);
  if (!found_path) {
    early.message = "Could not determine instruction file path";
    return early;
  }
  const fs::path& path = *found_path;
  const std::string shown = path.string();
  const std::string block = get_vantel_instruction_content();

  // A retired file that cannot be read or changed fails this agent's step, not the run.
  std::vector<std::string> legacy_notes;
  // The first failure ends the step before the current file is read. Retired files cleaned earlier
  // in the loop stay cleaned, and their notes are not part of the failed record.
  for (const auto& legacy : config->legacy_instruction_paths) {
    const fs::path retired = project_root / legacy;
    try {
      if (auto message = retire_legacy_instruction_file(project_root, retired, dry_run)) {
        legacy_notes.push_back(std::move(*message));
      }
    } catch (const utils::LinkRefused& refused) {
      return rules_failed(*config, path, refused_link_message(project_root, refused));
    } catch (const InvalidUtf8Error& error) {
      rules_logger().warning_with(error, "Cannot use retired rules file {} for agent {}", retired.string(), config->key);
      return rules_failed(*config, path, error.what());
    } catch (const std::system_error& error) {
      return rules_system_failure(*config, path, retired, error);
    }
  }

  InstructionResult result;
  result.agent_key = config->key;
  result.instruction_path = path;
  // Set before the work is done; this holds because each handler below returns a new record from
  // rules_failed instead of this one.
  result.success = true;
  try {
    const auto read = read_setup_text(project_root, path);
    if (!read) {
      // A new file has no earlier line ends to follow, so the text is written with the ends it
      // has.
      if (!dry_run) write_setup_text(project_root, path, config->instruction_frontmatter + block + "\n");
      result.created = true;
      result.message = std::string(dry_run ? "Would create" : "Created") + " " + shown;
      result.note = rules_with_legacy(legacy_notes, rules_agent_note(config->key));
      return result;
    }
    const std::string& existing = read->text;
    // A marker that stands only inside fenced code counts as absent, so a file that merely quotes
    // the block still gets a real one.
    if (!has_unfenced_marker(existing)) {
      if (!dry_run) {
        // Trailing blank space is dropped first, so one empty line parts the user's text from the
        // block however many ended the file. The line ends come from `read->bytes`, since
        // `existing` has already lost them.
        write_setup_text(project_root, path, with_line_ends_of(read->bytes, utils::rstrip(existing) + "\n\n" + block + "\n"));
      }
      std::optional<std::string> note = rules_agent_note(config->key);
      // Front matter is not put into a file the user began without the block; the user is asked to
      // check it instead, and this note takes the place of the agent's usual one.
      if (!config->instruction_frontmatter.empty()) {
        note = "NOTE: " + shown + " already existed \u2014 check its frontmatter activates the rule for " +
               config->name + " (expected: " + utils::strip(config->instruction_frontmatter) + ")";
      }
      result.appended = true;
      result.message = std::string(dry_run ? "Would append to" : "Appended to") + " " + shown;
      result.note = rules_with_legacy(legacy_notes, note);
      return result;
    }
    const auto refreshed = replace_managed_block(existing, block);
    // `refreshed` is empty both when the block is already current and when its end is unproven;
    // this flag tells the two apart for the note and the messages.
    const bool block_is_ours = managed_block_bounds(content_lines(existing)).has_value();
    std::optional<std::string> note;
    if (!block_is_ours) {
      note = "NOTE: the vantel block in " + shown +
             " matches no block vantel-zorvane wrote, so where it ends could not be proven and it was left untouched. "
             "Delete the block to have the current one written.";
    }
    // Without dropping the byte order marks, a marked file that already opens with "---" would
    // seem to lack front matter and be given a second one.
    const std::string unmarked = rules_without_byte_order_marks(existing);
    const bool needs_frontmatter = !config->instruction_frontmatter.empty() && unmarked.rfind("---", 0) != 0;
    result.note = rules_with_legacy(legacy_notes, note);
    // Nothing to write: the block is current or unproven, and no front matter is missing. An
    // unproven block still carries its note, so the user learns why it was left.
    if (!refreshed && !needs_frontmatter) {
      result.skipped = true;
      result.message = block_is_ours ? "Instructions already current in " + shown
                                     : "Left the vantel block in " + shown + " untouched";
      return result;
    }
    // With an unproven block the body is the existing text, so only front matter is added and the
    // block stays as it was.
    std::string body = refreshed ? *refreshed : existing;
    // The marks are dropped here because they would otherwise end up in the middle of the file,
    // after the front matter.
    if (needs_frontmatter) body = config->instruction_frontmatter + rules_without_byte_order_marks(body);
    // Lines put in at the top do not disturb the rest: unchanged lines below are matched from the
    // end and keep their own line ends.
    if (!dry_run) write_setup_text(project_root, path, with_line_ends_of(read->bytes, body));
    // Also set for a refresh or added front matter; only the message says which change was made.
    result.appended = true;
    result.message = block_is_ours ? std::string(dry_run ? "Would refresh" : "Refreshed") + " vantel instructions in " + shown
                                   : std::string(dry_run ? "Would add" : "Added") + " activation frontmatter to " + shown;
    return result;
  } catch (const utils::LinkRefused& refused) {
    const std::string message = refused_link_message(project_root, refused);
    rules_logger().warning("Refused to write instruction file {} for agent {}: {}", shown, config->key, message);
    return rules_failed(*config, path, message);
  } catch (const InvalidUtf8Error& error) {
    // The exception's text already names the file and the offending byte, so it serves as the
    // message unchanged.
    rules_logger().warning_with(error, "Cannot use instruction file {} for agent {}", shown, config->key);
    return rules_failed(*config, path, error.what());
  } catch (const std::system_error& error) {
    // Here the failing file is the rules file itself, hence the same path twice.
    return rules_system_failure(*config, path, path, error);
  }
}

}  // namespace vantel_zorvane::setup
