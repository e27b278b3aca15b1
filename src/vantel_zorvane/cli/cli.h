// The command line of vantel-zorvane: parses the arguments and runs the command asked.
#pragma once

#include <string>
#include <vector>

#include "vantel_zorvane/setup/agent_setup.h"

namespace vantel_zorvane::cli {

// Runs the program with the process's arguments; returns the exit code.
int run_cli(int argc, char** argv);

// `rebuild`: one index pass over the repository at `path` ("" for the working
// directory's), from scratch when `clear`; prints its summary. Returns the exit code.
int run_rebuild(const std::string& path, bool clear);

// `mcp`: one MCP session over standard streams; `repo` ("" for none) is the repository every
// call uses unless it names another. Returns the exit code (it may end the process itself
// past stream threads still blocked).
int run_mcp(const std::string& repo);

// `query`, given the words after it: one call of a tool, its arguments a JSON object or options
// read against its command-line schema, to the worker of `--repo` (default: the working
// directory's repository), through the gateway's link, the daemon started when none runs.
// Prints the answer's JSON on standard output; a refusal ("SERVER_BUSY: ..."), an error, an
// unknown tool or words it refuses go to standard error with a non-zero exit code. `--help`
// and `--schema` print the options or the schemas and call nothing.
int run_query(const std::vector<std::string>& words);

// `skill install`: the embedded skills, stamped with the package version, written into the
// directories that every agent of `agents` (none: the default agents) reads exactly once at
// `scope` ("project" or "user"); `repo_root` ("" for the working directory's repository) is
// the base of the project scope. Prints one line per directory. Returns the exit code.
int run_skill_install(const std::string& repo_root, const std::string& scope, const std::vector<std::string>& agents);

// `daemon`: runs this user's daemon in the foreground until SIGTERM, SIGINT or
// `daemon stop`; exits 1 at once when one already runs. `daemon status` prints the running
// daemon's state (exit 1 when none runs); `daemon stop` stops it and waits until it has
// ended (exit 0, also when none ran).
int run_daemon();
int run_daemon_status();
int run_daemon_stop();

// `init`: sets up the agents' MCP entries, rules blocks and `.gitignore` in the project at
// `path` ("" for the git repository of the working directory, else the working directory
// itself) as `options` say, and also allows the server in Claude Code's settings when
// `claude_permission`; prints the report. Returns 1 when a step failed, else 0.
int run_init(const std::string& path, const setup::SetupOptions& options, bool claude_permission);

// The log of a command that serves without one when it must (`mcp`, `query`): its own
// `<command>-<pid>.log`, warnings also on standard error; when the file cannot be made, one
// line on standard error says why and the records go to standard error alone.
void start_process_log(const std::string& command);

}  // namespace vantel_zorvane::cli
