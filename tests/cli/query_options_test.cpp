// `vantel-zorvane query` with options, run as a real program: every command line the tool
// reference shows, with options of each type, against a small indexed repository and the
// daemon the first call starts; the words it refuses before any daemon starts; and the help
// and schemas it prints from the same command-line schemas.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/daemon_cleanup.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/socket_dir.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/setup/tool_docs_blocks.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::cli::testing {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
namespace {

// HOME and the XDG directories under `root` (the sockets' in a short directory of their own),
// for the program and the daemon it starts.
class PrivateHome {
 public:
  // The child programs learn of these directories only through the environment, so every variable
  // is set before the first query() call and stays set until this object is destroyed. Declare it
  // after the TempDir that owns `root`, as the tests do, so that the directory is still there
  // while the destructor ends the daemon.
  explicit PrivateHome(const fs::path& root)
      : home_("HOME", (root / "home").string()),
        state_("XDG_STATE_HOME", (root / "state").string()),
        runtime_("XDG_RUNTIME_DIR", sockets_.path().string()),
        config_("XDG_CONFIG_HOME", (root / "config").string()),
        cache_("XDG_CACHE_HOME", (root / "cache").string()),
        data_("XDG_DATA_HOME", (root / "data").string()),
        daemon_dir_(sockets_.path() / "vantel-zorvane") {
    // Only the home directory is made here; the state, config, cache and data paths are just named
    // in the environment.
    fs::create_directories(root / "home");
  }
  // The body runs before any member is destroyed, so the daemon is ended while its socket
  // directory exists and the variables still hold. EXPECT_TRUE only records a failure, which is
  // why it can stand in a destructor, where a fatal assertion could not.
  ~PrivateHome() { EXPECT_TRUE(test_support::end_daemon_in(daemon_dir_)) << "a daemon outlived its test"; }
  // Looks for the lock file, not for a live process: true means that a daemon got as far as making
  // its lock under the private runtime directory.
  bool daemon_started() const { return fs::exists(daemon_dir_ / "daemon.lock"); }

 private:
  // Must stay declared before `runtime_` and `daemon_dir_`: members are initialised in declaration
  // order, whatever the order of the initialiser list, and both are built from its path.
  test_support::SocketDir sockets_;
  test_support::ScopedEnv home_, state_, runtime_, config_, cache_, data_;
  fs::path daemon_dir_;
};

// The words stay separate elements of argv and are never joined into a line, so one such as
// `helper(` or `*.py` needs no quoting here. The working directory tells the program which
// repository is meant when the words hold no --repo.
utils::ProcessResult query(const std::vector<std::string>& words, const fs::path& cwd) {
  std::vector<std::string> argv = {VZ_CLI_EXE, "query"};
  argv.insert(argv.end(), words.begin(), words.end());
  return utils::run_process(argv, utils::ProcessOptions{cwd, 180.0});
}

// Splits at spaces alone and knows no quotes or escapes, so a word of a test case, its JSON
// included, must be written without spaces. Runs of spaces count as one: "a  b" gives {"a", "b"},
// and an empty line gives no words at all.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // The space added at the end closes the last word; without it "search --query" would lose
  // `--query`, since a word is stored only when a space follows it.
  for (char c : line + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// The words after "vantel-zorvane query" of a command line.
std::vector<std::string> command_words(const std::string& line) {
  // The checks below are EXPECT and not ASSERT because gtest's fatal assertions return without a
  // value and so cannot be used in a function that returns one.
  std::vector<std::string> words = split_words(line);
  EXPECT_GE(words.size(), 3u) << line;
  EXPECT_EQ(words[0], "vantel-zorvane") << line;
  EXPECT_EQ(words[1], "query") << line;
  // query() puts the program and `query` in front itself, so the two leading words go:
  // "vantel-zorvane query files --limit 5" leaves {"files", "--limit", "5"}.
  words.erase(words.begin(), words.begin() + std::min<std::size_t>(2, words.size()));
  return words;
}

// A repository of two Python files, committed, indexed by `rebuild`.
fs::path indexed_repository(const fs::path& root) {
  const fs::path repo = root / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  // `greet` calls `helper`, which is what lets the callers query for app.helper answer with
  // app.greet; the cases below also look for these names in lower case and for the file name
  // app.py.
  test_support::write_file(repo / "app.py", "def greet(name):\n    return helper(name)\n\n\ndef helper(name):\n    return name\n");
  test_support::write_file(repo / "tests/test_app.py", "from app import greet\n\n\ndef test_greet():\n    assert greet('a') == 'a'\n");
  test_support::git(repo, {"add", "app.py", "tests/test_app.py"});
  test_support::git(repo, {"commit", "-q", "-m", "first"});
  // Builds the index before any query runs, so the first query meets a finished one. A failed
  // rebuild is only recorded here, and the caller goes on with the path.
  const auto rebuilt = utils::run_process({VZ_CLI_EXE, "rebuild", repo.string()}, utils::ProcessOptions{repo, 180.0});
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.stderr_bytes;
  return repo;
}

// One command line and what its answer holds (a text of the printed JSON), or "" for any
// answer that is one JSON value.
struct CallCase {
  // A whole line, program name included, because command_words() checks its first two words and
  // then takes them off.
  std::string line;
  // Looked for as plain text in standard output, so quotes belong to the match: "\"helper\"" finds
  // the JSON string helper but not app.helper.
  std::string answer_holds;
};

// The shortest command line of each tool, its placeholders filled for the repository above.
const std::map<std::string, std::string> PLACEHOLDER_VALUES = {
    {"<query>", "greet"}, {"<fqn>", "app.greet"}, {"<path>", "app.py"}};

// Replaces every occurrence of each known placeholder, so "--query <query>" becomes "--query
// greet"; a placeholder absent from the map stays as it is. The search starts again from the front
// after each replacement, so a value must never contain its own placeholder, or the loop would not
// end.
std::string filled(std::string line) {
  for (const auto& [placeholder, value] : PLACEHOLDER_VALUES) {
    for (auto at = line.find(placeholder); at != std::string::npos; at = line.find(placeholder)) {
      line.replace(at, placeholder.size(), value);
    }
  }
  return line;
}

// One PrivateHome spans the whole test, so all the calls share its runtime directory and the
// daemon found there. The documented lines come from the tool registry, so a newly registered tool
// is tried here without a change to this test; if its shortest line cannot succeed, it needs an
// entry in `refused`.
TEST(QueryOptions, EveryDocumentedCommandLineAndEachKindOfOptionRunsAgainstAnIndexedRepository) {
  test_support::TempDir dir;
  PrivateHome home(dir.path());
  const fs::path repo = indexed_repository(dir.path());
  std::vector<CallCase> cases;
  // The tool reference's command-line table shows these lines, one per tool. The default
  // action of context needs a task, which the shortest line leaves out: it is refused before
  // any call, naming the option.
  const std::map<std::string, std::string> refused = {
      {"context", "vantel-zorvane query context: --task is required; `vantel-zorvane query context --help` lists the options\n"}};
  for (const tools::ToolSpec& tool : tools::TOOLS().tools()) {
    // A tool listed in `refused` is run at once and its whole standard error compared; it never
    // joins `cases`, where an exit code of 0 is demanded.
    if (const auto refusal = refused.find(tool.name); refusal != refused.end()) {
      SCOPED_TRACE(tool.name);
      const auto result = query(command_words(filled(setup::cli_usage(tool))), repo);
      EXPECT_EQ(result.exit_code, 2);
      EXPECT_EQ(result.stderr_bytes, refusal->second);
      continue;
    }
    // The empty text asks only for a JSON value without an error, as the loop covers every other
    // tool and has no answer of its own to expect for each.
    cases.push_back({filled(setup::cli_usage(tool)), ""});
  }
  // Each line tries another way of writing a value. `hel+per` and `hel.er` find `helper` only if
  // read as patterns, and HELPER only if case is ignored. `--is-regex` stands bare before another
  // option and also takes `true`. A list comes with commas, as a repeated option or as a JSON
  // array. In the line with `nothing_of_that_name`, app.helper can be found only if the option
  // beats the JSON object.
  const std::vector<CallCase> options = {
      {"vantel-zorvane query search --query greet", "app.greet"},
      {"vantel-zorvane query search code --query helper( --context-lines 0", "app.py"},
      {"vantel-zorvane query search --action code --query HELPER --case-sensitive false", "app.py"},
      {"vantel-zorvane query search code --query hel+per --is-regex --limit 1", "app.py"},
      {"vantel-zorvane query search code --query=hel.er --is-regex true --source-only", "app.py"},
      {"vantel-zorvane query search definition --query helper --file-pattern *.py", "app.helper"},
      {"vantel-zorvane query symbol callers --fqn app.helper", "app.greet"},
      {"vantel-zorvane query file symbols --path app.py", "\"helper\""},
      {"vantel-zorvane query context task --task change_greet --token-budget 2000 --prefer-kinds function --include-snippets", "app"},
      {"vantel-zorvane query files --limit 5 --offset 0", "app.py"},
      {"vantel-zorvane query symbol hierarchy --fqn app.greet --direction both", ""},
      {"vantel-zorvane query symbol similar --fqn app.greet --similarity-threshold 0.25", ""},
      {"vantel-zorvane query context docs --include readme,config", ""},
      {"vantel-zorvane query git hotspots --group-by file", ""},
      {"vantel-zorvane query status reindex --paths app.py,tests/test_app.py", ""},
      {"vantel-zorvane query status reindex --paths app.py --paths tests/test_app.py", ""},
      {"vantel-zorvane query status reindex --paths [\"app.py\"]", ""},
      // The JSON object of arguments, alone and beside options (which win).
      {"vantel-zorvane query search {\"action\":\"symbols\",\"query\":\"greet\"}", "app.greet"},
      {"vantel-zorvane query search {\"query\":\"nothing_of_that_name\"} --query helper", "app.helper"},
      {"vantel-zorvane query --repo " + repo.string() + " search --query greet", "app.greet"},
  };
  cases.insert(cases.end(), options.begin(), options.end());
  for (const CallCase& call : cases) {
    SCOPED_TRACE(call.line);
    const auto result = query(command_words(call.line), repo);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes << result.stdout_bytes;
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // the next line reports for this case while the loop goes on to the others.
    const Json answer = Json::parse(result.stdout_bytes, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << result.stdout_bytes;
    // An answer can be valid JSON and still tell of a failure, so an object with a top-level
    // `error` key fails the case whatever its exit code.
    EXPECT_FALSE(answer.is_object() && answer.contains("error")) << result.stdout_bytes;
    if (!call.answer_holds.empty()) {
      EXPECT_NE(result.stdout_bytes.find(call.answer_holds), std::string::npos) << result.stdout_bytes;
    }
  }
  // Shows that daemon_started() looks in the right place; without one test where it is true, the
  // tests that expect false would prove little.
  EXPECT_TRUE(home.daemon_started());
}

// Words refused with one line on standard error and exit code 2, before any daemon starts.
struct RefusedCase {
  // Only the words after `query`, unlike CallCase::line, and split by split_words(), so none may
  // hold a space.
  std::string words;
  // The complete line without its newline, which the test adds. The program's prefix is part of
  // the text because the "Unknown tool" messages come without it.
  std::string error;
};

class QueryOptionsRefused : public ::testing::TestWithParam<RefusedCase> {};

// The repository is initialised but never indexed, so a refusal cannot rest on an index. Comparing
// the whole of standard error, and not a part of it, is what holds the message to a single line.
TEST_P(QueryOptionsRefused, WithOneLineAndNoDaemon) {
  test_support::TempDir dir;
  PrivateHome home(dir.path());
  const fs::path repo = dir.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  const auto result = query(split_words(GetParam().words), repo);
  EXPECT_EQ(result.exit_code, 2) << result.stdout_bytes;
  EXPECT_EQ(result.stderr_bytes, GetParam().error + "\n");
  EXPECT_EQ(result.stdout_bytes, "");
  EXPECT_FALSE(home.daemon_started());
}

// Ends the messages about an option that search does not have. Those about a missing --query say
// "lists the options" instead, so they are written out in full.
const std::string SEARCH_HELP = "; `vantel-zorvane query search --help` lists its options";

// The limits are tried from outside: 500 against 1 to 200, -1 against a lowest offset of 0. The 20
// digits of 99999999999999999999 do not fit a 64-bit integer, so the message says "not an integer"
// in effect and names no range. The 80 quoted characters include the dashes: `--` and 78 letters b
// make 80, while a plain word shows 80 letters.
INSTANTIATE_TEST_SUITE_P(
    Words, QueryOptionsRefused,
    ::testing::Values(
        RefusedCase{"search --bogus 1", "vantel-zorvane query: search has no option --bogus" + SEARCH_HELP},
        RefusedCase{"search --file_pattern *.py --query a",
                    "vantel-zorvane query: search has no option --file_pattern (write --file-pattern)" + SEARCH_HELP},
        RefusedCase{"search", "vantel-zorvane query search: --query is required; `vantel-zorvane query search --help` lists the options"},
        RefusedCase{"search code --limit 3", "vantel-zorvane query search: --query is required; `vantel-zorvane query search --help` lists the options"},
        RefusedCase{"search --query", "vantel-zorvane query: --query needs a value"},
        RefusedCase{"search --query a --query b", "vantel-zorvane query: --query is given twice"},
        RefusedCase{"search --query a --limit ten", "vantel-zorvane query: --limit takes an integer, not 'ten'"},
        RefusedCase{"search --query a --limit 2.5", "vantel-zorvane query: --limit takes an integer, not '2.5'"},
        RefusedCase{"search --query a --limit 99999999999999999999",
                    "vantel-zorvane query: --limit takes an integer, not '99999999999999999999'"},
        RefusedCase{"search --query a --limit 500", "vantel-zorvane query: --limit takes an integer from 1 to 200, not 500"},
        RefusedCase{"search --query a --offset -1", "vantel-zorvane query: --offset takes an integer from 0 to 1000000, not -1"},
        RefusedCase{"search --query a --is-regex=maybe", "vantel-zorvane query: --is-regex takes true or false, not 'maybe'"},
        RefusedCase{"search symbolz --query a",
                    "vantel-zorvane query: Unknown action 'symbolz' for search; it takes: symbols, code, definition, semantic"},
        RefusedCase{"search --action nope --query a",
                    "vantel-zorvane query: Unknown action 'nope' for search; it takes: symbols, code, definition, semantic"},
        RefusedCase{"search {\"query\":\"a\"} {\"query\":\"b\"}",
                    "vantel-zorvane query: search takes at most one JSON object of arguments; '{\"query\":\"b\"}' is one word too many"},
        RefusedCase{"symbol --fqn a --direction up",
                    "vantel-zorvane query: --direction takes one of ancestors, descendants, both, not 'up'"},
        RefusedCase{"symbol similar --fqn a --similarity-threshold high",
                    "vantel-zorvane query: --similarity-threshold takes a number, not 'high'"},
        RefusedCase{"symbol similar --fqn a --similarity-threshold nan",
                    "vantel-zorvane query: --similarity-threshold takes a number, not 'nan'"},
        RefusedCase{"symbol similar --fqn a --similarity-threshold 2",
                    "vantel-zorvane query: --similarity-threshold takes a number from 0.0 to 1.0, not 2"},
        RefusedCase{"context docs --include readme,bogus",
                    "vantel-zorvane query: --include takes one of agents, wiki, report, readme, architecture, config, "
                    "contributing, changelog, api, additional, not 'bogus'"},
        RefusedCase{"status reindex --paths a,,b", "vantel-zorvane query: --paths has an empty item in 'a,,b'"},
        RefusedCase{"status reindex --paths [1]", "vantel-zorvane query: --paths takes text items, not 1"},
        RefusedCase{"status reindex --repo", "vantel-zorvane query: --repo needs a value"},
        RefusedCase{"--bogus status", "vantel-zorvane query: unknown option --bogus before the tool; name the tool first, as in: "
                                      "vantel-zorvane query search --query <query>"},
        RefusedCase{"", "vantel-zorvane query: name a tool, as in: vantel-zorvane query status; "
                        "`vantel-zorvane query --help` lists them"},
        // A word of any length is quoted by its first 80 characters.
        RefusedCase{"search --" + std::string(1800, 'b') + " 1",
                    "vantel-zorvane query: search has no option --" + std::string(78, 'b') + "..." + SEARCH_HELP},
        RefusedCase{"--" + std::string(1800, 'b') + " status",
                    "vantel-zorvane query: unknown option --" + std::string(78, 'b') +
                        "... before the tool; name the tool first, as in: vantel-zorvane query search --query <query>"},
        RefusedCase{"search --query a --limit " + std::string(1800, 't'),
                    "vantel-zorvane query: --limit takes an integer, not '" + std::string(80, 't') + "...'"},
        RefusedCase{"search {\"query\":\"a\"} " + std::string(1800, 'w'),
                    "vantel-zorvane query: search takes at most one JSON object of arguments; '" + std::string(80, 'w') +
                        "...' is one word too many"},
        RefusedCase{std::string(1800, 'n') + " --query a",
                    "Unknown tool: " + std::string(80, 'n') +
                        "...; the tools are: status, search, symbol, file, files, architecture, git, quality, "
                    "context, tests, explore, remember, wiki, config"},
        RefusedCase{"nosuch --query a",
                    "Unknown tool: nosuch; the tools are: status, search, symbol, file, files, architecture, git, quality, "
                    "context, tests, explore, remember, wiki, config"}));

TEST(QueryOptions, TooManyWordsAreRefused) {
  test_support::TempDir dir;
  PrivateHome home(dir.path());
  std::vector<std::string> words = {"status"};
  // The vector already holds `status`, so resize() adds 4096 copies and ends at 4097 words, one
  // past the bound. The tool's name therefore counts towards it, while the program and `query` do
  // not.
  words.resize(4097, "--paths=a");
  const auto result = query(words, dir.path());
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.stderr_bytes, "vantel-zorvane query: it reads at most 4096 words, not 4097\n");
}

// The help of each tool names every option of its schema, the schema of all tools holds each
// tool's own, and neither needs a repository or a daemon.
TEST(QueryOptions, HelpAndSchemasDescribeTheSameOptions) {
  test_support::TempDir dir;
  PrivateHome home(dir.path());
  const auto all = query({"--schema"}, dir.path());
  ASSERT_EQ(all.exit_code, 0) << all.stderr_bytes;
  // This parse throws on bad text, unlike the one in the test of command lines, so the exit code
  // is asserted first to show the program's own message.
  const Json schemas = Json::parse(all.stdout_bytes);
  std::vector<std::string> names;
  for (const auto& [name, schema] : schemas.items()) names.push_back(name);
  std::vector<std::string> registry_names;
  for (const tools::ToolSpec& tool : tools::TOOLS().tools()) registry_names.push_back(tool.name);
  // Sorted because the order of the tools is not under test; comparing the two full lists then
  // catches a tool missing from either side.
  std::sort(names.begin(), names.end());
  std::sort(registry_names.begin(), registry_names.end());
  EXPECT_EQ(names, registry_names);
  const auto listing = query({"--help"}, dir.path());
  ASSERT_EQ(listing.exit_code, 0) << listing.stderr_bytes;
  for (const tools::ToolSpec& tool : tools::TOOLS().tools()) {
    SCOPED_TRACE(tool.name);
    // The newline after the usage text makes the listing's line end where the usage ends, so a
    // line that goes on with further words does not match.
    EXPECT_NE(listing.stdout_bytes.find(setup::cli_usage(tool) + "\n"), std::string::npos) << listing.stdout_bytes;
    const auto one = query({tool.name, "--schema"}, dir.path());
    ASSERT_EQ(one.exit_code, 0) << one.stderr_bytes;
    EXPECT_EQ(Json::parse(one.stdout_bytes), schemas[tool.name]);
    const auto help = query({tool.name, "--help"}, dir.path());
    ASSERT_EQ(help.exit_code, 0) << help.stderr_bytes;
    // rfind() with position 0 can match only at the very start, which makes this a test of the
    // prefix.
    EXPECT_EQ(help.stdout_bytes.rfind("Usage: vantel-zorvane query " + tool.name, 0), 0u) << help.stdout_bytes;
    for (const auto& [name, property] : schemas[tool.name]["properties"].items()) {
      std::string option = name;
      // Schema names are written with underscores and options with hyphens: `file_pattern` has to
      // appear as `--file-pattern`.
      std::replace(option.begin(), option.end(), '_', '-');
      // The line break and two spaces tie the match to the start of a help line, and the space
      // after the name keeps a longer option with the same beginning from passing for this one.
      EXPECT_NE(help.stdout_bytes.find("\n  --" + option + " "), std::string::npos) << name << "\n" << help.stdout_bytes;
    }
  }
  // The loop above checks names alone; these three lines fix how a required option, a default with
  // a range, and a switch bound to one action are described.
  const auto search = query({"search", "--help"}, dir.path());
  EXPECT_NE(search.stdout_bytes.find("\n  --query <string>, required\n"), std::string::npos) << search.stdout_bytes;
  EXPECT_NE(search.stdout_bytes.find("\n  --limit <integer>, default 20, from 1 to 200\n"), std::string::npos)
      << search.stdout_bytes;
  EXPECT_NE(search.stdout_bytes.find("\n  --is-regex [true|false], default false, for code\n"), std::string::npos)
      << search.stdout_bytes;
  // Checked last, so it covers every --schema and --help call above; the working directory of them
  // all was a plain folder without a repository.
  EXPECT_FALSE(home.daemon_started());
}

}  // namespace
}  // namespace vantel_zorvane::cli::testing
