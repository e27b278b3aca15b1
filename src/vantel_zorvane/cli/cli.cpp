/*
 * Turns the command line into a call of one command's function, and that function's result into
 * the exit code. run_cli declares the subcommands, parses, works out the command's full name for
 * messages, checks that the working directory can be read and then dispatches. A `query` call
 * skips the parser: its leading --repo-root and its words are taken from argv by hand. A
 * repository may be given before the command word or with the command, and the helpers reduce the
 * two to one or refuse.
 */
#include "vantel_zorvane/cli/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/logging_setup.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::cli {

namespace fs = std::filesystem;

namespace {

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
    const auto language = parsing::detect_language(path);
    const utils::LanguageSpec* written_in = utils::LANGUAGES().classify(path);
    fmt::print("{}\t{}\t{}\n", path, language ? *language : "-", written_in ? written_in->name : "-");
  }
  return 0;
}

// An absent value becomes JSON null, so its key still stands in the printed line.
nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// `parse`: each file's parse result as one JSON line.
int run_parse(const std::vector<std::string>& paths) {
  const parsing::ExtractionEngine engine;
  int status = 0;
  for (const auto& path : paths) {
    const auto result = engine.parse_file(path);
    if (!result) {
      fmt::print(stderr, "{}: not a language the index reads\n", path);
      // A refused file sets the exit code to 1, but the files after it are still parsed.
      status = 1;
      continue;
    }
    nlohmann::ordered_json symbols = nlohmann::ordered_json::array();
    for (const auto& symbol : result->symbols) {
      symbols.push_back({{"fqn", symbol.fqn},
                         {"kind", symbol.kind},
                         {"lines", {symbol.start_line, symbol.end_line}},
                         {"exported", symbol.is_export},
                         {"signature", optional_json(symbol.signature)},
                         {"doc", optional_json(symbol.docstring)}});
    }
    nlohmann::ordered_json out = {{"path", result->path},
                                  {"language", result->language},
                                  {"content_hash", result->content_hash},
                                  {"symbols", std::move(symbols)},
                                  {"references", result->references.size()},
                                  {"errors", result->errors}};
    if (result->syntax_error) {
      out["syntax_error"] = {{"line", result->syntax_error->line}, {"message", result->syntax_error->message}};
    }
    // There is no header key when the result has no module, and a null one when the module has no
    // docstring.
    if (result->module) out["header"] = optional_json(result->module->docstring);
    // By default dump throws on invalid UTF-8; the replace handler puts U+FFFD there, so a badly
    // encoded source still prints. Indent -1 keeps the object on one line.
    fmt::print("{}\n", out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  return status;
}

// Why the working directory cannot be read (it was deleted, its rights were taken), or none.
std::optional<std::string> working_directory_failure() {
  // Given no buffer, getcwd allocates one of the needed size, which has to be freed here.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd != nullptr) {
    std::free(cwd);
    return std::nullopt;
  }
  return std::string(std::strerror(errno));
}

// A message on one line: line breaks become spaces.
std::string one_line(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return text;
}

// `--repo-root PATH` or `--repo-root=PATH` before the command word: the root given, and where
// the command word stands.
struct LeadingRoot {
  std::string root;
  int command_at = 1;
};

// Looks at the first argument alone. `--repo-root /r query x` gives "/r" and 3, `--repo-root=/r
// query x` gives "/r" and 2, and anything else leaves the defaults, with the command word at 1.
// The test for '=' right after the option keeps a longer option name from matching.
LeadingRoot leading_repo_root(int argc, char** argv) {
  constexpr std::string_view option = "--repo-root";
  if (argc >= 2) {
    const std::string_view first = argv[1];
    if (first == option && argc >= 3) return {argv[2], 3};
    if (first.starts_with(option) && first.size() > option.size() && first[option.size()] == '=') {
      return {std::string(first.substr(option.size() + 1)), 2};
    }
  }
  return {};
}

bool same_place(const std::string& a, const std::string& b) {
  std::error_code ignored;
  // Both are made absolute and canonical first, so two spellings of one place compare equal: with
  // /w as the working directory, "./b" and "/w/b" match. weakly_canonical also takes a path whose
  // last parts do not exist.
  return fs::weakly_canonical(fs::absolute(a), ignored) == fs::weakly_canonical(fs::absolute(b), ignored);
}

std::string repository_twice(const std::string& root, const std::string& own) {
  return fmt::format("the repository is given twice, as --repo-root {} and as {}; give it once",
                     utils::quoted_excerpt(root), utils::quoted_excerpt(own));
}

// The repository a command works on: its own path, else --repo-root's; given both ways,
// they must name one place.
std::string repository_given(const std::string& root, const std::string& own) {
  // Empty means not given, so with neither given the result is "" and the choice is left to the
  // command.
  if (root.empty()) return own;
  if (own.empty()) return root;
  if (!same_place(root, own)) throw std::invalid_argument(repository_twice(root, own));
  return own;
}

// The query's words with --repo-root's repository as its --repo, unless it names the same one.
std::vector<std::string> query_words_with_root(std::vector<std::string> words, const std::string& root) {
  if (root.empty()) return words;
  constexpr std::string_view option = "--repo";
  // Both `--repo PATH` and `--repo=PATH` count as the query's own repository, and the first one
  // found decides: the words pass unchanged or the call throws. With none, root "/r" and the words
  // `t x` give `t x --repo /r`.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    std::optional<std::string> own;
    if (word == option && i + 1 < words.size()) own = words[i + 1];
    if (word.starts_with(option) && word.size() > option.size() && word[option.size()] == '=') {
      own = std::string(word.substr(option.size() + 1));
    }
    if (!own) continue;
    if (!same_place(root, *own)) throw std::invalid_argument(repository_twice(root, *own));
    return words;
  }
  words.emplace_back(option);
  words.push_back(root);
  return words;
}

}  // namespace

// A failure to set up the log is caught and only reported, so the caller runs on without one.
void start_process_log(const std::string& command) {
  try {
    config::init_process_logging(command);
  } catch (const std::exception& error) {
    fmt::print(stderr, "vantel-zorvane {}: going on without a log file: {}\n", command, one_line(error.what()));
  }
}

int run_cli(int argc, char** argv) {
  // Without this, writing to a pipe whose reader has gone, as when the output of `parse` goes to
  // head, would kill the process by signal; now the write fails with an error.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"vantel-zorvane: code intelligence for AI coding agents"};
  app.set_version_flag("--version", std::string(tools::package_version()));
  app.require_subcommand(0, 1);

  std::vector<std::string> paths;
  auto* languages = app.add_subcommand("languages", "List the languages the index knows, or tell the language of paths");
  languages->add_option("paths", paths, "Paths to classify");
  std::vector<std::string> files;
  auto* parse = app.add_subcommand("parse", "Parse files and print their symbols, one JSON line per file");
  parse->add_option("files", files, "Files to parse")->required();
  std::string rebuild_path;
  bool clear = false;
  auto* rebuild = app.add_subcommand("rebuild", "Bring the index of a repository up to date with one index pass");
  rebuild->add_option("path", rebuild_path,
                     "The repository (default: --repo-root's, else the git repository of the working directory)");
  rebuild->add_flag("--clear", clear, "Index from scratch");
  std::string mcp_repo;
  auto* mcp = app.add_subcommand("mcp", "Serve one MCP session over standard input and output");
  mcp->add_option("--repo", mcp_repo, "The repository to use when a call names none");

  // `query` reads its own words: a tool's options come from the tool's schema.
  app.add_subcommand("query", "Call one tool of the repository's worker and print its answer as JSON");
  // Read from argv before the parser runs, because the parser must not see a query's words: it
  // would reject tool options it does not know.
  const LeadingRoot leading = leading_repo_root(argc, argv);
  const bool query_words = leading.command_at < argc && std::string_view(argv[leading.command_at]) == "query";

  std::string init_path;
  setup::SetupOptions init_options;
  bool no_instructions = false, no_gitignore = false, claude_permission = false;
  auto* init = app.add_subcommand("init", "Set up AI agents' MCP entries, rules files and .gitignore in a project");
  init->add_option("path", init_path,
                   "The project (default: --repo-root's, else the git repository of the working directory)");
  std::string agent_keys;
  for (const auto& [key, config] : setup::AGENT_CONFIG()) agent_keys += (agent_keys.empty() ? "" : ", ") + key;
  // An option that fills a vector takes the words that follow it by default. With extra arguments
  // off, `init -a claude app` keeps app as the project path, and several agents take several -a.
  init->add_option("-a,--agent", init_options.agents, "An agent to set up, by key (repeatable): " + agent_keys)
      ->allow_extra_args(false);
  init->add_flag("--all", init_options.all_agents, "Set up every default agent");
  init->add_flag("--dry-run", init_options.dry_run, "Say what would change, writing nothing");
  init->add_flag("-i,--interactive", init_options.interactive, "Choose the agents from a menu");
  init->add_flag("--no-instructions", no_instructions, "Leave the agents' rules files alone");
  init->add_flag("--no-gitignore", no_gitignore, "Leave .gitignore alone");
  init->add_flag("--claude-permission", claude_permission,
                 "Also allow the server's tools in Claude Code's .claude/settings.json");
  std::string repo_root;
  app.add_option("--repo-root", repo_root, "The repository a command works on (default: the working directory's)");
  std::string skill_scope = "project";
  std::vector<std::string> skill_agents;
  auto* skill = app.add_subcommand("skill", "Manage the agent skills of vantel-zorvane");
  skill->require_subcommand(1, 1);
  auto* skill_install = skill->add_subcommand("install", "Install the skills where the given agents read them");
  skill_install->add_option("--scope", skill_scope, "project (under the repository) or user (under the home directory)")
      ->check(CLI::IsMember({"project", "user"}));
  skill_install->add_option("--agent", skill_agents, "An agent to install for (repeatable; default: claude)");

  auto* daemon = app.add_subcommand("daemon", "Run the daemon that holds the repository workers in the foreground");
  // Zero is allowed here, unlike for `skill`: a bare `daemon` is itself a command.
  daemon->require_subcommand(0, 1);
  auto* daemon_status = daemon->add_subcommand("status", "Tell whether the daemon runs and which workers it holds");
  auto* daemon_stop = daemon->add_subcommand("stop", "Stop the daemon and wait until it has ended");

  try {
    if (!query_words) app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version also end up here; exit prints what is due and gives 0 for them, another
    // code for real errors.
    return app.exit(error);
  }
  std::string command = query_words ? "query" : "";
  // Follows the chosen subcommands downwards, so messages name `skill install` or `daemon stop` in
  // full. For a query nothing was parsed, so the loop does not run and "query" stands.
  for (const CLI::App* level = &app; !level->get_subcommands().empty(); level = level->get_subcommands().front()) {
    command += (command.empty() ? "" : " ") + level->get_subcommands().front()->get_name();
  }
  if (command.empty()) {
    std::cout << app.help();
    return 0;
  }
  // What start-up meets (a deleted working directory, a state directory that is a file) is
  // one line on standard error and a failed command, never an abort.
  try {
    // Comes before the dispatch, so no command starts without a readable working directory, not
    // even one given absolute paths.
    if (const auto failure = working_directory_failure()) {
      fmt::print(stderr, "vantel-zorvane {}: cannot read the working directory: {}\n", command, *failure);
      return 1;
    }
    if (*languages) return run_languages(paths);
    if (*parse) return run_parse(files);
    if (*rebuild) return run_rebuild(repository_given(repo_root, rebuild_path), clear);
    if (*mcp) return run_mcp(repository_given(repo_root, mcp_repo));
    if (query_words) {
      // The words begin after the command word: in `--repo-root /r query t` that word stands at 3
      // and the words start at argv[4]. The root has to come from `leading`, as repo_root stays
      // empty when the parser is skipped.
      return run_query(query_words_with_root(std::vector<std::string>(argv + leading.command_at + 1, argv + argc),
                                             leading.root));
    }
    if (*init) {
      // The flags are refusals and the options are permissions, so they are turned round here.
      init_options.include_instructions = !no_instructions;
      init_options.include_gitignore = !no_gitignore;
      return run_init(repository_given(repo_root, init_path), init_options, claude_permission);
    }
    if (*skill_install) return run_skill_install(repo_root, skill_scope, skill_agents);
    if (*daemon_status) return run_daemon_status();
    if (*daemon_stop) return run_daemon_stop();
    // Reached for a bare `daemon`, the only command left. A new subcommand needs its own test
    // above this line, or choosing it would start the daemon.
    return run_daemon();
  } catch (const std::exception& error) {
    fmt::print(stderr, "vantel-zorvane {}: {}\n", command, one_line(error.what()));
    return 1;
  }
}

}  // namespace vantel_zorvane::cli
