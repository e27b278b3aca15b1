// The command line of vantel-zorvane: parses the arguments and runs the command asked.
#pragma once

#include <string>

namespace vantel_zorvane {

// Runs the program with the process's arguments; returns the exit code.
int run_cli(int argc, char** argv);

// `rebuild`: one index pass over the repository at `path` ("" for the working
// directory's), from scratch when `clear`; prints its summary. Returns the exit code.
int run_rebuild(const std::string& path, bool clear);

// `mcp`: one MCP session over standard streams; `repo` ("" for none) is the repository every
// call uses unless it names another. Returns the exit code (it may end the process itself
// past stream threads still blocked).
int run_mcp(const std::string& repo);

}  // namespace vantel_zorvane
