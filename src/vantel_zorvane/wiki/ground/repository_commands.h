// The commands a repository runs, read from its CI workflows and task files, as the
// developer guide's grounding shows them before any manifest: the `run:`, `script:` and
// `command:` steps of a workflow, the scripts of a package.json, the targets of a
// Makefile, the environments of a tox.ini and the sessions of a noxfile.py, each with the
// file and line that names it.
//
// Reads only the texts it is given; every count is bounded. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::wiki {

// The budget key of the commands block, and its heading.
inline constexpr std::string_view COMMANDS_KEY = "commands";
inline constexpr std::string_view COMMANDS_HEADING = "## Commands the repository runs";

// The most commands read from one file, shown in one block, and characters of one command.
inline constexpr std::size_t MAX_FILE_COMMANDS = 40;
inline constexpr std::size_t MAX_COMMANDS = 80;
inline constexpr std::size_t COMMAND_CHARS = 200;
// The most task files one block reads.
inline constexpr std::size_t MAX_COMMAND_FILES = 20;

// What names a command.
enum class CommandSource {
  workflow_step,   // "workflow step": a CI workflow's run, script or command
  package_script,  // "package.json script"
  make_target,     // "Makefile target"
  tox_environment, // "tox environment"
  nox_session,     // "nox session"
};

std::string_view to_string(CommandSource source);

struct RepositoryCommand {
  std::string command;  // as it is run: "npm run build", "make lint", "pytest -q"
  std::string detail;   // what it runs, for a script or target that names one; else empty
  std::string path;     // the file that names it
  std::int64_t line = 0;  // its first line there
  CommandSource source = CommandSource::workflow_step;
  bool operator==(const RepositoryCommand&) const = default;
};

// Whether the index reads `path` (a repository path) for commands: a CI workflow
// (.github/workflows/, .gitlab-ci, .circleci/, azure-pipelines) or a package.json,
// Makefile, tox.ini or noxfile.py at any depth.
bool is_command_file(std::string_view path);

// The commands `text`, the file at `path`, names, in file order, at most MAX_FILE_COMMANDS,
// each cut to COMMAND_CHARS characters; none for a file that is_command_file refuses or
// whose text does not read (a package.json that is no JSON object).
std::vector<RepositoryCommand> file_commands(std::string_view path, std::string_view text);

// The block of the commands: COMMANDS_HEADING, then per file a line naming it and one
// line per command with its source and line; empty for no command.
std::string commands_block_text(const std::vector<RepositoryCommand>& commands);

// The citation seeds of the commands: one per file, from its first command's line to its
// last's.
std::vector<nlohmann::ordered_json> commands_seeds(const std::vector<RepositoryCommand>& commands);

}  // namespace vantel_zorvane::wiki
