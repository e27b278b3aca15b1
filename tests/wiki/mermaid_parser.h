// Runs diagrams through the Mermaid parser of the pinned npm `mermaid` package (under jsdom),
// all of them in one node process: tests/wiki/parse_mermaid.js.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support {

// Why the parser cannot run here (no node, no installed package), or none.
inline std::optional<std::string> mermaid_parser_missing() {
  const std::filesystem::path modules = std::filesystem::path(VZ_SOURCE_DIR) / "tests/wiki/diagram_parser/node_modules";
  for (const char* package : {"mermaid/dist/mermaid.core.mjs", "jsdom/package.json"}) {
    if (!std::filesystem::exists(modules / package)) return std::string("node_modules lacks ") + package + ": run scripts/setup";
  }
  try {
    if (utils::run_process({"node", "--version"}, {.timeout_s = 20}).exit_code != 0) return std::string("node does not run");
  } catch (const std::exception& error) {
    return std::string("node cannot be started: ") + error.what();
  }
  return std::nullopt;
}

// The diagrams (name, Mermaid source) the parser refuses, each as "name: error", and the
// script's closing line last; one node process for all.
inline std::vector<std::string> mermaid_parse_faults(const std::vector<std::pair<std::string, std::string>>& diagrams) {
  nlohmann::ordered_json input = nlohmann::ordered_json::array();
  for (const auto& [name, text] : diagrams) input.push_back({{"name", name}, {"text", text}});
  // A file of its own: a TempDir here would be the calling test's directory.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("vz_mermaid_diagrams_" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << input.dump();
  struct Removed {
    std::filesystem::path file;
    ~Removed() {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
    }
  } removed{file};
  const utils::ProcessResult result =
      utils::run_process({"node", std::string(VZ_SOURCE_DIR) + "/tests/wiki/parse_mermaid.js",
                          std::string(VZ_SOURCE_DIR) + "/tests/wiki/diagram_parser/node_modules", file.string()},
                         {.timeout_s = 120});
  std::vector<std::string> lines;
  std::string line;
  for (const char c : result.stdout_bytes) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(line);
  if (result.exit_code != 0 && result.exit_code != 1) lines.push_back("the parser failed: " + result.stderr_bytes);
  return lines;
}

}  // namespace vantel_zorvane::test_support
