// Everyday agent tasks on real code bases of three languages, asked through the tools' own
// entries as the worker calls them (admission, binding, the handler, the last step of every
// answer): requests (Python) and cobra (Go) as Debian installs them, zod's sources (TypeScript)
// from npm. Each code base is a repository of its own with a branch that changed a function
// in a commit and another in the work tree, indexed once for the test program.
// tests/data/agent_task_checks.py works out each task's truth from the code, without the
// index, and judges each answer right, partial or wrong; every next step the answers offer
// is then followed and must answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "support/corpus.h"
#include "support/git_fixture.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/context.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/file_tool.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tool_handlers/listings/architecture.h"
#include "vantel_zorvane/tool_handlers/listings/files_tool.h"
#include "vantel_zorvane/tool_handlers/listings/git_tool.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tool_handlers/listings/search.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::tool_handlers::agent_tasks {
namespace {

namespace fs = std::filesystem;

// One line of a file replaced by itself with `added` after it (before it when `before`).
struct Edit {
  std::string file;
  // The line's text without its line break. apply() needs this text, followed by a break, to occur
  // exactly once in the file.
  std::string line;
  // One or more lines without a closing line break; apply() puts in the break between them and
  // `line`.
  std::string added;
  bool before = false;
};

// The two edits and `changed_functions` belong together: the judge takes the listed functions as
// the truth about the change, so a new edit needs its function named here.
struct CodeBase {
  std::string name;
  std::string language;
  // When this is no directory the code base is not indexed, and SetUp then skips the tests.
  fs::path from;
  // Relative to the repository, "." being its root. The paths in the edits and tasks start from
  // the root as well, so zod's begin with "src/".
  fs::path to;                        // where the copy stands in the repository
  std::vector<fs::path> also = {};    // files of `from`'s folder copied beside it
  Edit committed;                     // committed on the branch "change"
  Edit work_tree;                     // left in the work tree
  // The function of the committed edit comes first, as the commit message is made from entry 0.
  std::vector<std::string> changed_functions;
};

const fs::path DIST_PACKAGES = "/usr/lib/python3/dist-packages";
const fs::path ZOD = fs::path(VZ_SOURCE_DIR) / "node_modules/zod";

// The list is built on the first call and lives until the program ends, so the references that
// code_base() hands out stay valid.
const std::vector<CodeBase>& code_bases() {
  static const std::vector<CodeBase> all = {
      {"requests", "python", DIST_PACKAGES / "requests", "requests", {},
       {"requests/utils.py", "    safe_with_percent = \"!#$%&'()*+,/:;=?@[]~\"", "    uri = uri.strip()", true},
       {"requests/sessions.py", "    if session_setting is None:", "    request_setting = request_setting or None", true},
       {"requote_uri", "merge_setting"}},
      {"cobra", "go", "/usr/share/gocode/src/github.com/spf13/cobra", ".", {},
       {"args.go", "func MinimumNArgs(n int) PositionalArgs {", "\tif n < 0 {\n\t\tn = 0\n\t}"},
       {"flag_groups.go", "func (c *Command) MarkFlagsMutuallyExclusive(flagNames ...string) {",
        "\tif len(flagNames) == 0 {\n\t\treturn\n\t}"},
       {"MinimumNArgs", "MarkFlagsMutuallyExclusive"}},
      {"zod", "typescript", ZOD / "src", "src", {ZOD / "package.json"},
       {"src/v4/core/visit.ts",
        "export function visit(schema: schemas.SomeType, fnOrHandlers: VisitFn | VisitHandlers): AnyZod {",
        "  if (!schema) throw new Error(\"visit: no schema\");"},
       {"src/v4/classic/deep-partial.ts",
        "export function deepPartial<T extends core.SomeType>(schema: T): DeepPartial<T> {",
        "  if (!schema) throw new Error(\"deepPartial: no schema\");"},
       {"visit", "deepPartial"}},
  };
  return all;
}

// A task: the code base, what the judge checks (its kind and target), the tool call.
struct Task {
  // Begins with the code base's name and a colon. The verdicts are counted under the text before
  // the first colon, so another form would miss the floor's entry.
  std::string id;
  std::string code_base;
  std::string kind;
  // Either a file and a name from at(), the name being empty when the task is about a whole file,
  // or the whole change from change_of().
  Json target;
  std::string tool;
  Json arguments;
};

// The tool never sees this object. It goes to the judge only, so its name may be plain where the
// tool's argument is qualified.
Json at(const std::string& file, const std::string& name) { return {{"file", file}, {"name", name}}; }

// The change of a code base as the judge reads it.
Json change_of(const CodeBase& base) {
  return {{"committed", {base.committed.file}}, {"work_tree", {base.work_tree.file}},
          {"functions", base.changed_functions}};
}

const CodeBase& code_base(const std::string& name) {
  for (const auto& each : code_bases()) {
    if (each.name == name) return each;
  }
  // A misspelt name throws here instead of giving tasks with an empty change.
  throw std::invalid_argument("no code base " + name);
}

// Names no file, function or branch, so the answer has to find the change from the repository
// itself.
const std::string CHANGE_QUESTION = "what changed on this branch and which tests should I run?";

// Gives nine tasks for each code base: six written out and three from `changes`. The list is built
// anew on each call, so both tests can use it without sharing state.
std::vector<Task> tasks() {
  std::vector<Task> out;
  const auto add = [&out](std::string id, std::string base, std::string kind, Json target, std::string tool,
                          Json arguments) {
    out.push_back({std::move(id), std::move(base), std::move(kind), std::move(target), std::move(tool),
                   std::move(arguments)});
  };
  // The last two tasks have the same kind and target, so one truth judges both the direct call for
  // recommended tests and the free question to explore.
  const auto changes = [&add](const std::string& base) {
    const Json change = change_of(code_base(base));
    add(base + ": branch diff", base, "branch_diff", change, "git", {{"action", "diff"}});
    add(base + ": tests recommended", base, "change_tests", change, "tests", {{"action", "recommended"}});
    add(base + ": explore the change", base, "change_tests", change, "explore", {{"query", CHANGE_QUESTION}});
  };
  // requests
  add("requests: where redirects are followed", "requests", "where",
      at("requests/sessions.py", "resolve_redirects"), "explore", {{"query", "where are redirects followed?"}});
  add("requests: callers of merge_setting", "requests", "callers", at("requests/sessions.py", "merge_setting"),
      "symbol", {{"action", "callers"}, {"fqn", "requests.sessions.merge_setting"}});
  add("requests: explore who calls get_netrc_auth", "requests", "callers", at("requests/utils.py", "get_netrc_auth"),
      "explore", {{"query", "who calls get_netrc_auth?"}});
  // The empty name makes the whole file the target.
  add("requests: tests for sessions.py", "requests", "tests_for", at("requests/sessions.py", ""), "tests",
      {{"action", "for_file"}, {"path", "requests/sessions.py"}});
  add("requests: public API of api.py", "requests", "api", at("requests/api.py", ""), "file",
      {{"action", "symbols"}, {"path", "requests/api.py"}});
  // The tool gets the method with its class but without its module, while the judge gets the file
  // and the bare method name.
  add("requests: impact of Session.request", "requests", "impact", at("requests/sessions.py", "request"), "quality",
      {{"action", "impact"}, {"fqn", "Session.request"}});
  changes("requests");
  // cobra
  add("cobra: where flags are parsed", "cobra", "where", at("command.go", "ParseFlags"), "explore",
      {{"query", "where are the command line flags parsed?"}});
  // Here the function is named without its package, unlike the full name given for merge_setting
  // above.
  add("cobra: callers of ExactArgs", "cobra", "callers", at("args.go", "ExactArgs"), "symbol",
      {{"action", "callers"}, {"fqn", "ExactArgs"}});
  add("cobra: explore who calls ValidateArgs", "cobra", "callers", at("command.go", "ValidateArgs"), "explore",
      {{"query", "who calls ValidateArgs?"}});
  add("cobra: tests for args.go", "cobra", "tests_for", at("args.go", ""), "tests",
      {{"action", "for_file"}, {"path", "args.go"}});
  add("cobra: public API of args.go", "cobra", "api", at("args.go", ""), "file",
      {{"action", "symbols"}, {"path", "args.go"}});
  add("cobra: impact of Command.ValidateArgs", "cobra", "impact", at("command.go", "ValidateArgs"), "quality",
      {{"action", "impact"}, {"fqn", "Command.ValidateArgs"}});
  changes("cobra");
  // zod
  add("zod: where JSON Schema is made", "zod", "where", at("src/v4/core/json-schema-processors.ts", "toJSONSchema"),
      "explore", {{"query", "where is a schema converted to JSON Schema?"}});
  add("zod: callers of visit", "zod", "callers", at("src/v4/core/visit.ts", "visit"), "symbol",
      {{"action", "callers"}, {"fqn", "visit"}});
  add("zod: explore who calls convertSchema", "zod", "callers", at("src/v4/classic/from-json-schema.ts", "convertSchema"),
      "explore", {{"query", "who calls convertSchema?"}});
  add("zod: tests for deep-partial.ts", "zod", "tests_for", at("src/v4/classic/deep-partial.ts", ""), "tests",
      {{"action", "for_file"}, {"path", "src/v4/classic/deep-partial.ts"}});
  add("zod: public API of visit.ts", "zod", "api", at("src/v4/core/visit.ts", ""), "file",
      {{"action", "symbols"}, {"path", "src/v4/core/visit.ts"}});
  add("zod: impact of visit", "zod", "impact", at("src/v4/core/visit.ts", "visit"), "quality",
      {{"action", "impact"}, {"fqn", "visit"}});
  changes("zod");
  return out;
}

// More answers whose next steps are followed: each tool on a few symbols of each code base,
// named as the index names them or as an agent types them.
std::vector<std::pair<std::string, Json>> more_calls(const std::string& base) {
  // Every name in code_bases() needs an entry, as at() below throws for one that is absent. Each
  // pair is a symbol and the file used for the calls that take a path.
  static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> symbols = {
      {"requests", {{"requests.sessions.Session.send", "requests/sessions.py"},
                    {"requests.models.PreparedRequest.prepare", "requests/models.py"}}},
      {"cobra", {{"command.Command.Execute", "command.go"}, {"MarkFlagsMutuallyExclusive", "flag_groups.go"}}},
      {"zod", {{"visit", "src/v4/core/visit.ts"}, {"src.v4.classic.deep-partial.deepPartial", "src/v4/classic/deep-partial.ts"}}},
  };
  std::vector<std::pair<std::string, Json>> out;
  // Two symbols with five calls each make 10 calls, and the three after the loop bring a code base
  // to 13.
  for (const auto& [fqn, file] : symbols.at(base)) {
    out.push_back({"symbol", {{"action", "callers"}, {"fqn", fqn}}});
    out.push_back({"quality", {{"action", "impact"}, {"fqn", fqn}}});
    out.push_back({"context", {{"action", "trace"}, {"fqn", fqn}}});
    out.push_back({"file", {{"action", "symbols"}, {"path", file}}});
    out.push_back({"tests", {{"action", "for_file"}, {"path", file}}});
  }
  out.push_back({"git", {{"action", "changes"}}});
  // This call and the next are also in tasks(). They are asked twice, but the steps they offer are
  // followed once, because the test keeps a set of the steps it has seen.
  out.push_back({"git", {{"action", "diff"}}});
  out.push_back({"tests", {{"action", "recommended"}}});
  return out;
}

// A code base copied into a repository of its own, its branch made and its index built.
struct Indexed {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  // Built on the repository and declared after it, so it is destroyed first.
  std::unique_ptr<retrieval::HybridRetriever> retriever;
};

// A failed assertion marks the test as failed and returns from this function only; the caller goes
// on with its next statement.
void apply(const fs::path& root, const Edit& edit) {
  // Binary mode keeps the file's line breaks as they are. A file that cannot be opened reads as
  // empty text and is reported by the first assertion below.
  std::ifstream in(root / edit.file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // The added break keeps a longer line that merely starts with this text from matching.
  const auto found = text.find(edit.line + "\n");
  ASSERT_NE(found, std::string::npos) << edit.file << ": " << edit.line;
  // Searching on from the next byte finds a second match, which would leave it unclear which place
  // the edit means.
  ASSERT_EQ(text.find(edit.line + "\n", found + 1), std::string::npos) << "not one line: " << edit.line;
  // Only the line's own characters are replaced, so its old break stays and ends the last line of
  // the result. With line "A" and added "B", the file gets "B", break, "A" when `before` is set,
  // and "A", break, "B" otherwise.
  const auto replaced = edit.before ? edit.added + "\n" + edit.line : edit.line + "\n" + edit.added;
  text.replace(found, edit.line.size(), replaced);
  test_support::write_file(root / edit.file, text);
}

// The repositories are static because the suite's set-up runs before any fixture object exists.
// Both tests read the same indexes and work trees, so a test that changed a file would change the
// answers the other one gets.
class RealCodeAgentTasks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test programs that run at the same time apart; whatever an earlier
    // process with the same id left is removed next.
    scratch_ = fs::temp_directory_path() / ("vz_agent_tasks_" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    for (const auto& base : code_bases()) {
      // The check comes before the map entry is made, since SetUp takes an entry in indexed_ to
      // mean that the code base was there.
      if (!fs::is_directory(base.from)) continue;
      auto& indexed = indexed_[base.name];
      indexed.root = scratch_ / base.name;
      fs::create_directories(indexed.root);
      test_support::git_init(indexed.root);
      test_support::copy_tree(base.from, indexed.root / base.to);
      // For zod, `to` is "src" and its parent is empty, so package.json lands in the repository's
      // root, beside src.
      for (const auto& file : base.also) fs::copy_file(file, indexed.root / base.to.parent_path() / file.filename());
      // The order makes the change: the untouched code is committed first, then the branch is
      // made, the first edit is committed on it, and the second is applied last and left
      // uncommitted. A diff of the branch thus has one committed and one work-tree edit to show.
      test_support::git(indexed.root, {"add", "-A"});
      test_support::git(indexed.root, {"commit", "-q", "-m", "code base"});
      test_support::git(indexed.root, {"checkout", "-q", "-b", "change"});
      apply(indexed.root, base.committed);
      test_support::git(indexed.root, {"commit", "-q", "-am", "a change of " + base.changed_functions[0]});
      apply(indexed.root, base.work_tree);
      // Indexing follows both edits, so the index describes the files as they now stand in the
      // work tree, the uncommitted edit included.
      scope::prepare_index_directory(indexed.root);
      indexed.repository = std::make_unique<storage::Repository>(indexing::index_db_path(indexed.root));
      indexing::Indexer indexer(indexed.root, *indexed.repository, std::make_shared<parsing::ExtractionEngine>());
      indexing::PassOptions options;
      options.parse_threads = 4;
      indexer.run_pass(options);
      // Collects the table statistics by which the query planner picks its indexes.
      indexed.repository->db().execute("ANALYZE");  // as the worker's idle optimization leaves it
      indexed.retriever = std::make_unique<retrieval::HybridRetriever>(*indexed.repository);
    }
  }
  static void TearDownTestSuite() {
    // Destroys the retrievers and repositories before the files under them are deleted.
    indexed_.clear();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }
  void SetUp() override {
    for (const auto& base : code_bases()) {
      // One absent code base skips the whole test, not just its own tasks, because the tests look
      // up every code base with at(), which would throw.
      if (!indexed_.contains(base.name)) GTEST_SKIP() << "run scripts/setup: " << base.from;
    }
  }

  // One call as the worker makes it: admitted, bound, the handler with the worker's context,
  // the answer finished; a refusal or a failure is an answer with "error".
  static Json call(const std::string& base, const std::string& tool, const Json& params) {
    // Stands outside the try block, so an unknown code base is an error of the test and not an
    // answer of the tool.
    Indexed& indexed = indexed_.at(base);
    try {
      // The admitted arguments are kept beside the bound ones: the handler gets the bound form,
      // while the effective action and the finishing step work from the admitted form.
      const Json admitted = tools::normalize_arguments(tool, params).arguments;
      const Json bound = tools::bind_arguments(tool, admitted);
      // Every handler is offered the same entries. should_stop is constantly false, so no call is
      // told to end early, and wiki_lens is an empty value.
      std::vector<tools::ContextEntry> context = {
          {"repository", indexed.repository.get()},
          {"repo_root", indexed.root},
          {"should_stop", std::function<bool()>([] { return false; })},
          {"wiki_lens", std::any()},
          {"retriever", indexed.retriever.get()}};
      // Takes the handler as a plain function pointer, so a tool added below needs a signature and
      // a function of exactly this shape.
      const auto run = [&](const tools::HandlerSignature& signature, Json (*handler)(const tools::HandlerArguments&)) {
        return handler(tools::handler_kwargs(signature, bound, context));
      };
      // No task asks files, search or architecture directly; they are here for the next steps that
      // may name them. A step naming a tool without a branch gets the error at the end of the
      // chain and so counts as not answered.
      Json raw;
      if (tool == "explore") raw = run(explore_handler_signature(), handle_explore);
      else if (tool == "symbol") raw = run(symbol_handler_signature(), handle_symbol_call);
      else if (tool == "tests") raw = run(tests_handler_signature(), handle_tests);
      else if (tool == "file") raw = run(file_tool_signature(), handle_file_tool);
      else if (tool == "files") raw = run(files_handler_signature(), handle_files);
      else if (tool == "git") raw = run(git_handler_signature(), handle_git_tool);
      else if (tool == "quality") raw = run(quality_handler_signature(), handle_quality_tool);
      else if (tool == "context") raw = run(context_handler_signature(), handle_context);
      else if (tool == "search") raw = run(search_handler_signature(), handle_search);
      else if (tool == "architecture") raw = run(architecture_handler_signature(), handle_architecture);
      else raw = Json{{"error", "no entry for the tool " + tool + " in this test"}};
      // The error for a tool without a branch is finished like any other answer; only an exception
      // goes past this step.
      return finish_answer(raw, tool, tools::effective_action(tool, admitted), admitted);
    } catch (const std::exception& error) {
      // Turning the exception into an answer lets the remaining tasks and steps run, and this one
      // is then judged or listed with its message.
      return Json{{"error", "The " + tool + " tool failed: " + std::string(error.what())}};
    }
  }

  static inline fs::path scratch_;
  static inline std::map<std::string, Indexed> indexed_;
};

// Falls back to the bare name, which is left to be looked up, when the usual path does not exist.
std::string python_program() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// The steps an answer offers, as tool and arguments.
std::vector<std::pair<std::string, Json>> steps_of(const Json& answer) {
  std::vector<std::pair<std::string, Json>> out;
  // value() throws on JSON that is not an object, so such an answer counts as offering no steps.
  if (!answer.is_object()) return out;
  for (const auto& step : answer.value("next_steps", Json::array())) {
    // A step without a tool gets an empty name, for which call() has no entry, so it shows up as a
    // failing step instead of being dropped.
    out.push_back({step.value("tool", std::string()), step.value("args", Json::object())});
  }
  return out;
}

// The floor of right answers per code base (9 tasks each), so no mend slides back. When the
// task set was made the tools answered 4, 5 and 3 right.
const std::map<std::string, int> RIGHT_FLOOR = {{"requests", 9}, {"cobra", 9}, {"zod", 9}};

// Works in two halves: it first collects every task with its answer in one JSON file, then runs
// the judge on that file and counts the verdicts in its tab-separated output. The answers are not
// judged in C++ at all.
TEST_F(RealCodeAgentTasks, TheAnswersToEverydayTasksAreRightByTheCode) {
  Json listing = {{"code_bases", Json::object()}, {"tasks", Json::array()}};
  for (const auto& base : code_bases()) {
    // The root lets the judge read the same edited files that were indexed.
    listing["code_bases"][base.name] = {{"root", indexed_.at(base.name).root.string()}, {"language", base.language}};
  }
  for (const auto& task : tasks()) {
    listing["tasks"].push_back({{"id", task.id}, {"code_base", task.code_base}, {"kind", task.kind},
                                {"target", task.target}, {"answer", call(task.code_base, task.tool, task.arguments)}});
  }
  // Lies beside the repositories and not in one of them, so it adds nothing to a work tree that
  // the git calls look at.
  const auto path = scratch_ / "tasks.json";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // judge opens it.
  std::ofstream(path) << listing.dump(1);
  const auto run = utils::run_process(
      {python_program(), (fs::path(VZ_SOURCE_DIR) / "tests/data/agent_task_checks.py").string(), path.string()},
      utils::ProcessOptions{scratch_, 240.0, 64u << 20});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_bytes;
  std::map<std::string, std::map<std::string, int>> verdicts;
  std::istringstream lines(run.stdout_bytes);
  int judged = 0;
  std::cout << "task\tverdict\treason\n";
  for (std::string line; std::getline(lines, line);) {
    std::cout << line << "\n";
    // For "requests: branch diff", tab, "right", tab and a reason, the tabs are at 21 and 27. The
    // verdict is then the 27 - 21 - 1 = 5 characters from 22 on, "right", and the text before the
    // colon is "requests".
    const auto first = line.find('\t');
    const auto second = line.find('\t', first + 1);
    // Also catches a line with no tab: `first` is then npos, first + 1 wraps to 0, and the second
    // search finds nothing either.
    ASSERT_NE(second, std::string::npos) << line;
    ++verdicts[line.substr(0, line.find(':'))][line.substr(first + 1, second - first - 1)];
    ++judged;
  }
  // Catches a judge that exits with 0 but leaves out a task or prints an extra line.
  EXPECT_EQ(judged, static_cast<int>(tasks().size()));
  for (const auto& [base, floor] : RIGHT_FLOOR) {
    // A code base or verdict that never came up is created here with a count of 0, so it fails the
    // floor instead of throwing.
    auto& counts = verdicts[base];
    std::cout << base << ": " << counts["right"] << " right, " << counts["partial"] << " partial, "
              << counts["wrong"] << " wrong\n";
    // With nine tasks and a floor of nine, every task has to be right. A task added to a code base
    // needs its floor raised too, or one wrong answer would pass unnoticed.
    EXPECT_GE(counts["right"], floor) << base;
  }
}

// Follows steps one level deep: the steps offered by the answers to the listed calls are called,
// but those offered by the answers to these steps are not.
TEST_F(RealCodeAgentTasks, EveryNextStepOfTheAnswersAnswers) {
  std::vector<std::string> failing;
  long long followed = 0;
  for (const auto& base : code_bases()) {
    std::vector<std::pair<std::string, Json>> asked;
    for (const auto& task : tasks()) {
      if (task.code_base == base.name) asked.push_back({task.tool, task.arguments});
    }
    for (auto& each : more_calls(base.name)) asked.push_back(std::move(each));
    // Kept per code base, because the same step asks something different of another repository.
    std::set<std::string> seen;
    for (const auto& [tool, arguments] : asked) {
      const Json answer = call(base.name, tool, arguments);
      for (const auto& [step_tool, step_arguments] : steps_of(answer)) {
        // The key is the tool and its arguments as text, so a step offered by several answers is
        // called and counted once.
        if (!seen.insert(step_tool + " " + step_arguments.dump()).second) continue;
        ++followed;
        const Json next = call(base.name, step_tool, step_arguments);
        // An answer without "found" passes, as the default is true; only an explicit false is a
        // miss.
        const bool missed = next.is_object() && next.value("found", Json(true)) == Json(false);
        if (next.is_object() && !next.contains("error") && !missed) continue;
        // Records both the call that offered the step and the step itself, so a failure can be
        // traced to the answer that suggested it.
        failing.push_back(base.name + ": " + tool + " " + arguments.dump() + " -> " + step_tool + " " +
                          step_arguments.dump() + ": " +
                          (next.contains("error") ? next["error"].dump() : std::string("found false")));
      }
    }
  }
  std::cout << followed << " next steps followed, " << failing.size() << " did not answer\n";
  // Failures are gathered and printed together before the one expectation, so a single run shows
  // all of them.
  for (const auto& line : failing) std::cout << "  " << line << "\n";
  EXPECT_TRUE(failing.empty());
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers::agent_tasks
