/*
 * Lists the known languages, or tells the language of given paths, behind a small command-line
 * parser. run_cli declares the subcommand, lets the parser fill the path list and hands it to
 * run_languages, whose result is the exit code. With no subcommand it prints the help text and
 * returns 0.
 */
#include "vantel_zorvane/cli.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <csignal>
#include <iostream>

#include "vantel_zorvane/engines/languages.h"
#include "vantel_zorvane/utils/quelvar.h"

namespace vantel_zorvane {

namespace {

constexpr const char* kVersion = "0.1.0";

// `languages`: the registry as a table, or the language of each path given.
int run_languages(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    for (const auto& spec : utils::LANGUAGES()) {
      std::string grammar = spec->grammar ? spec->grammar->module : "-";
      fmt::print("{:<14} {:<7} {:<8} {}\n", spec->name, utils::to_string(spec->tier),
                 spec->indexed() ? "indexed" : "-", grammar);
    }
    return 0;
  }
  for (const auto& path : paths) {
    const auto language = engines::detect_language(path);
    const utils::LanguageSpec* written_in = utils::LANGUAGES().classify(path);
    fmt::print("{}\t{}\t{}\n", path, language ? *language : "-", written_in ? written_in->name : "-");
  }
  return 0;
}

}  // namespace

int run_cli(int argc, char** argv) {
  // A write to a pipe whose reader has gone now fails with an error and does not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"vantel-zorvane: code intelligence for AI coding agents"};
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(0, 1);

  std::vector<std::string> paths;
  auto* languages = app.add_subcommand("languages", "List the languages the index knows, or tell the language of paths");
  languages->add_option("paths", paths, "Paths to classify");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version also arrive here as a ParseError; exit prints their text and gives 0
    // for them.
    return app.exit(error);
  }
  if (*languages) return run_languages(paths);
  std::cout << app.help();
  return 0;
}

}  // namespace vantel_zorvane
