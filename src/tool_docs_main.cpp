// vantel-zorvane-tool-docs --check|--write [--root PATH]: checks that every block rendered
// from the tool registry and the settings schema is current (the stale files on standard output, exit 1), or
// rewrites the files whose blocks changed (their paths on standard output). The root is the
// repository's (default: the current directory). Any other failure: its message on standard
// error, exit 2.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "vantel_zorvane/setup/tool_docs.h"

namespace setup = vantel_zorvane::setup;

int main(int argc, char** argv) {
  std::string mode;
  std::filesystem::path root = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--check" || arg == "--write") && mode.empty()) {
      mode = arg;
    } else if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else {
      mode.clear();
      break;
    }
  }
  if (mode.empty()) {
    std::fputs("usage: vantel-zorvane-tool-docs --check|--write [--root PATH]\n", stderr);
    return 2;
  }
  try {
    // The rules block's text as the build embeds it, read from the tree the blocks are for.
    const setup::GeneratedFile config = {std::string(setup::SETUP_CONFIG_PATH), {}, {}};
    const setup::DocSources sources = {.instruction_content =
                                           setup::from_literal_text(setup::read_generated(root, config))};
    if (mode == "--check") {
      const auto problems = setup::stale_blocks(root, sources);
      for (const std::string& line : problems) std::printf("%s\n", line.c_str());
      return problems.empty() ? 0 : 1;
    }
    for (const std::string& path : setup::write_blocks(root, sources)) std::printf("%s\n", path.c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantel-zorvane-tool-docs: %s\n", error.what());
    return 2;
  }
}
