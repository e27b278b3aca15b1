/*
 * Hands the process arguments to run_cli and returns its result as the exit status.
 */
#include "vantel_zorvane/cli/cli.h"

int main(int argc, char** argv) { return vantel_zorvane::cli::run_cli(argc, argv); }
