// The command line of vantel-zorvane: parses the arguments and runs the command asked.
#pragma once

namespace vantel_zorvane {

// Runs the program with the process's arguments; returns the exit code.
int run_cli(int argc, char** argv);

}  // namespace vantel_zorvane
