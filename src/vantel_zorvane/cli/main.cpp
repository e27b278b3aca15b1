#include "vantel_zorvane/cli.h"

int main(int argc, char** argv) { return vantel_zorvane::run_cli(argc, argv); }
