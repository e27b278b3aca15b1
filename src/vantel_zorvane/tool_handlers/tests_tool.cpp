/*
 * Serves the tests tool: it reads and checks the bound arguments, dispatches on the action, and
 * works out the recommended tests itself. For those, the changed paths are taken from one source,
 * split into test files and sources, and the sources are looked up in the index for covering
 * tests. Changed tests go in front of covering ones, the list is cut to one page, and only that
 * page's rows are enriched with the symbols they reach. Expected failures come back as answers
 * with an "error" key, while malformed arguments and broken internal expectations are thrown.
 */
#include "vantel_zorvane/tool_handlers/tests_tool.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "vantel_zorvane/git/branch_changes.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/changed_files.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/tool_handlers/next_steps.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/storage/task_pack_queries.h"
#include "vantel_zorvane/storage/test_paths.h"
#include "vantel_zorvane/tool_handlers/tests_pages.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view TOOL = "tests";
constexpr std::string_view CHANGED_MATCH = "changed";

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.tool_handlers.tests_tool");
  return instance;
}

Json refusal(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

// Carries an empty "tests" list beside the error, so a reader of that key finds an array here as
// in a successful answer.
Json error_answer(std::string text) {
  Json answer = refusal(std::move(text));
  answer["tests"] = Json::array();
  return answer;
}

// The paths keep the spelling and the order of their source and may hold repeats;
// handle_get_recommended_tests removes those.
struct Changes {
  std::vector<std::string> paths;
  ChangesFrom from;
};

// Why a branch the history could not resolve gives no change: git failed (missing, past its
// limit), else the base names no commit, else what the history said (the head has no
// commit). Asks git once more, only on this road.
std::string unresolved_branch(const std::filesystem::path& repo_root, const std::string& base,
                              const std::string& history_said) {
  // The option terminator keeps a base that begins with a dash from being read as an option. The
  // ^{commit} suffix makes git follow a tag to its commit and fail for a name that leads to none.
  const auto verified =
      git::run_git_command(repo_root, {"rev-parse", "--verify", "--quiet", "--end-of-options", base + "^{commit}"});
  // A run that timed out or found no git says nothing about the base, so this is settled before
  // the exit code is read.
  if (verified.err == git::GIT_TIMED_OUT || verified.err == git::GIT_NOT_FOUND) return "git failed: " + verified.err;
  if (verified.code == 0) return history_said;
  return "base_branch names no commit of this repository: " + utils::repr(base);
}

// The files the checked-out branch changed since it left `base` (a rename as its old and
// its new path), the index's own files left out; or why they cannot be read. A base an
// agent names is checked before git sees it.
std::variant<std::vector<std::string>, std::string> branch_paths(const std::filesystem::path& repo_root,
                                                                 const std::string& base) {
  if (auto problem = scope::base_branch_problem(base)) return std::move(*problem);
  std::optional<git::BranchChanges> changes;
  try {
    changes = git::branch_changes(repo_root, base, std::nullopt);
  } catch (const git::HistoryError& error) {
    // When git itself failed its message is the answer; only the other history errors are worth a
    // second question to git.
    if (error.git_failed()) return std::string(error.what());
    return unresolved_branch(repo_root, base, error.what());
  }
  std::vector<std::string> paths;
  // Both names of a rename pass through here, the old one first, so a.cpp renamed to b.cpp gives
  // two paths.
  const auto keep = [&](const std::string& path) {
    if (!path.empty() && !scope::is_index_data_path(path)) paths.push_back(path);
  };
  for (const auto& file : changes->files) {
    if (file.status == "renamed" && file.old_path) keep(*file.old_path);
    keep(file.path);
  }
  return paths;
}

// The changed files of the request, the most explicit source first, or an error answer.
std::variant<Changes, Json> changes(const std::filesystem::path& repo_root,
                                    const std::optional<std::vector<std::string>>& changed_files,
                                    const std::optional<std::string>& base_branch) {
  // A given list settles the source even when it is empty: base_branch and the work tree are then
  // not looked at, and the answer says "changed_files".
  if (changed_files) {
    Changes listed{{}, ChangesFrom::changed_files};
    for (const auto& path : *changed_files) {
      // The index's spelling is used for this check only; the path is kept as the caller wrote it.
      if (!scope::is_index_data_path(indexed_spelling(path))) listed.paths.push_back(path);
    }
    return listed;
  }
  // An empty base_branch counts as not given and falls through to the work tree.
  if (base_branch && !base_branch->empty()) {
    auto diff = branch_paths(repo_root, *base_branch);
    if (auto* error = std::get_if<std::string>(&diff)) {
      logger().info("tests: the changes against {} could not be read: {}", utils::repr(*base_branch), *error);
      return error_answer(std::move(*error));
    }
    return Changes{std::move(std::get<std::vector<std::string>>(diff)), ChangesFrom::base_branch};
  }
  auto tree = scope::changed_files_in_worktree(repo_root);
  if (tree.error) return error_answer(std::move(*tree.error));
  return Changes{std::move(tree.paths), ChangesFrom::work_tree};
}

// The changed files an answer lists: the first MAX_LISTED_CHANGES of them.
Json listed_changes(const std::vector<std::string>& paths) {
  const std::size_t shown = std::min(paths.size(), MAX_LISTED_CHANGES);
  return Json(std::vector<std::string>(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(shown)));
}

// The files an indirect test reaches the change through, "a -> b -> c".
std::string chain_text(const storage::CoveringFile& test) {
  // Without a chain the single file in `via` stands for it, or "" when that is unset too.
  if (test.chain.empty()) return test.via.value_or("");
  std::string text;
  for (const auto& path : test.chain) text += (text.empty() ? "" : " -> ") + path;
  return text;
}

// A value of another type reads as absent, not as an error.
std::optional<std::string> optional_text(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::int64_t> optional_number(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr) return std::nullopt;
  return utils::clamped_whole(*value);
}

// Only a JSON boolean counts: the string "false" or the number 0 gives the fallback.
bool flag(const tools::HandlerArguments& arguments, std::string_view name, bool fallback) {
  const Json* value = arguments.argument(name);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

// A value that is no array reads as absent, which lets changes() move on to the next source. An
// array with an item that is no string throws instead, so ["a.cpp", 3] is refused with "got 3"
// rather than silently shortened.
std::optional<std::vector<std::string>> optional_texts(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& item : *value) {
    if (!item.is_string()) throw std::invalid_argument("changed_files must be a list of paths, got " + item.dump());
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

}  // namespace

std::string_view to_string(ChangesFrom from) {
  switch (from) {
    case ChangesFrom::changed_files:
      return "changed_files";
    case ChangesFrom::base_branch:
      return "base_branch";
    case ChangesFrom::work_tree:
      return "work_tree";
  }
  // Reached only by a value outside the enumerators, since each case returns.
  return "work_tree";
}

// The base is quoted in the hint so that it can be copied into the next call as it stands.
std::string branch_ahead_note(const scope::BranchAhead& ahead) {
  return "The work tree has no change, but this branch is " + std::to_string(ahead.commits) +
         (ahead.commits == 1 ? " commit" : " commits") + " ahead of " + ahead.base +
         ": ask again with base_branch=" + utils::repr(ahead.base) + " for the tests of the branch's changes.";
}

// Nothing but the separators changes: .\tests\x.py becomes ./tests/x.py, with the leading dot and
// the letter case kept.
std::string indexed_spelling(std::string_view path) {
  std::string spelled(path);
  std::replace(spelled.begin(), spelled.end(), '\\', '/');
  return spelled;
}

// The order of the tests decides. A changed test is "high" whatever its evidence, and the check
// for a missing covering row must precede the lines that read it. Evidence by name alone is tested
// before the indirect match, so a row with both is "low", not "medium".
std::string_view priority(const Recommended& entry) {
  if (entry.match == CHANGED_MATCH || !entry.test) return "high";
  if (entry.test->evidence == storage::NAME_MATCH_EVIDENCE) return "low";
  if (entry.match == storage::INDIRECT_MATCH) return "medium";
  return "high";
}

// Builds the row from up to three sources: the change itself, the covering row if there is one,
// and the reached symbols. A changed test that also covers a changed source gets reasons from all
// of them.
Json recommended_row(const Recommended& entry, const std::vector<storage::ReachedSymbol>& reached) {
  Json row = Json::object();
  row["path"] = entry.path;
  row["match"] = entry.match;
  row["priority"] = priority(entry);
  const bool in_change = entry.match == CHANGED_MATCH || !entry.test;
  // A row without a covering test always counts as in the change, so the test is read only when
  // present.
  row["reason"] = in_change ? std::string(IN_CHANGE_REASON) : storage::covering_test_reason(*entry.test, CHANGE_NAME);
  Json reasons = Json::array();
  if (entry.match == CHANGED_MATCH) reasons.push_back(CHANGED_TEST_REASON);
  if (entry.test) {
    const auto& test = *entry.test;
    // Caps both the listed covers and the "directly tests" reasons, while covers_count keeps the
    // full number: 8 covers give 5 entries, 5 reasons and a count of 8.
    const std::size_t shown = std::min(test.covers.size(), COVERS_PER_ROW);
    row["evidence"] = test.evidence;
    row["symbols_count"] = test.symbols;
    row["covers"] = std::vector<std::string>(test.covers.begin(), test.covers.begin() + static_cast<std::ptrdiff_t>(shown));
    row["covers_count"] = test.covers.size();
    if (test.via) {
      row["via"] = *test.via;
      // A chain of a single file is left out, as `via` is already in the row.
      if (test.chain.size() > 1) row["chain"] = test.chain;
      reasons.push_back("indirectly covers the change through " + chain_text(test));
    }
    for (std::size_t i = 0; i < shown; ++i) reasons.push_back("directly tests " + test.covers[i]);
  }
  for (const auto& symbol : reached) reasons.push_back("calls " + symbol.name + " from " + symbol.path);
  row["reasons"] = std::move(reasons);
  return row;
}

// Runs in a fixed order: find the change, answer at once if it failed or is empty, split it, look
// up covering tests, merge, page, then enrich the page. Paging comes after the merge so that
// total_count and the offsets cover changed and covering tests alike.
Json handle_get_recommended_tests(storage::Repository& repository, const std::filesystem::path& repo_root,
                                  const std::optional<std::vector<std::string>>& changed_files,
                                  const std::optional<std::string>& base_branch, bool include_transitive,
                                  std::optional<std::int64_t> limit, std::int64_t offset) {
  auto found = changes(repo_root, changed_files, base_branch);
  if (auto* error = std::get_if<Json>(&found)) return std::move(*error);
  // Refers into `found`, which has to stay alive and unmoved until the answer is built.
  const Changes& change = std::get<Changes>(found);
  if (change.paths.empty()) {
    Json answer = Json::object();
    answer["tests"] = Json::array();
    answer["total_count"] = 0;
    answer["changes_from"] = to_string(change.from);
    answer["changed_files"] = Json::array();
    answer["message"] = NO_CHANGES_MESSAGE;
    // Only an empty work tree leads to this hint. The suggested step names base_branch, so the
    // follow-up call takes the branch's diff instead of finding the same empty tree again.
    if (change.from == ChangesFrom::work_tree) {
      if (const auto ahead = scope::branch_ahead_of_default(repo_root)) {
        answer["note"] = branch_ahead_note(*ahead);
        answer[std::string(NEXT_STEPS_KEY)] = Json::array(
            {step("tests", "The tests of the branch's changes since " + ahead->base,
                  {{"action", "recommended"}, {"base_branch", ahead->base}})});
      }
    }
    return answer;
  }
  const auto [size, start] = page_bounds("recommended", limit, offset);
  // Repeats are dropped by exact text and the first appearance keeps its place.
  std::vector<std::string> unique;
  std::unordered_set<std::string> seen;
  for (const auto& path : change.paths) {
    if (seen.insert(path).second) unique.push_back(path);
  }
  std::vector<std::string> changed_tests, changed_sources;
  // Tests are told and sources looked up by the index's spelling (`tests\\x.py` is tests/x.py).
  std::vector<std::string> spellings;
  for (const auto& path : unique) spellings.push_back(indexed_spelling(path));
  const auto tests = storage::test_paths(repository.db(), spellings);
  for (const auto& path : unique) {
    const std::string spelled = indexed_spelling(path);
    if (tests.contains(spelled)) {
      // A changed test keeps the caller's spelling because it is shown in the answer; a source
      // takes the index's spelling because it is only looked up.
      changed_tests.push_back(path);
    } else {
      changed_sources.push_back(spelled);
    }
  }
  std::vector<storage::CoveringFile> covering;
  // A change made of tests alone skips the query and leaves `covering` empty.
  if (!changed_sources.empty()) covering = repository.covering.find_covering_tests(changed_sources, include_transitive);
  // The map points into `covering`, so that vector must not grow or be reordered while the map is
  // in use.
  std::unordered_map<std::string, const storage::CoveringFile*> by_path;
  for (const auto& row : covering) by_path[row.path] = &row;

  std::vector<Recommended> recommended;
  std::unordered_set<std::string> in_front;
  for (const auto& path : changed_tests) {
    const std::string spelled = indexed_spelling(path);
    in_front.insert(spelled);
    // A changed test that also covers a changed source carries its covering row, and with it the
    // evidence and covers.
    const auto hit = by_path.find(spelled);
    recommended.push_back({path, std::string(CHANGED_MATCH),
                           hit == by_path.end() ? std::nullopt : std::optional<storage::CoveringFile>(*hit->second)});
  }
  for (const auto& row : covering) {
    // Already placed in front, so it is not listed twice. With 2 changed tests and 3 covering
    // ones, one of them changed, the total is 4.
    if (in_front.contains(row.path)) continue;
    recommended.push_back({row.path, row.match, row});
  }
  const auto total = static_cast<std::int64_t>(recommended.size());
  const auto [first, last] = utils::page_span(total, start, size);

  // Only the rows of this page are asked about, which keeps the symbol lookup to the page's size
  // however many tests were found. Rows without a covering test are left out.
  std::vector<storage::CoveringFile> asked;
  for (std::size_t i = first; i < last; ++i) {
    if (recommended[i].test) asked.push_back(*recommended[i].test);
  }
  const auto reached = repository.covering.first_symbols_reached(asked);
  // The answers are paired with the rows by position alone. A different count would read past the
  // end or give a test another one's symbols, so it stops here.
  if (reached.size() != asked.size()) {
    throw std::logic_error("first_symbols_reached answered " + std::to_string(reached.size()) + " rows for " +
                           std::to_string(asked.size()));
  }
  Json rows = Json::array();
  std::size_t next = 0;
  for (std::size_t i = first; i < last; ++i) {
    // One shared empty list serves the rows without a covering test. `next` moves only for rows
    // that have one: for a page of X without, then A and B with, A takes entry 0 and B entry 1.
    static const std::vector<storage::ReachedSymbol> none;
    rows.push_back(recommended_row(recommended[i], recommended[i].test ? reached[next++] : none));
  }
  Json answer = Json::object();
  answer["tests"] = std::move(rows);
  answer["total_count"] = total;
  // Counts the paths as the source gave them, repeats included: a, a, b gives 3 here and two
  // entries under "changed_files".
  answer["changed_files_analyzed"] = change.paths.size();
  answer["changes_from"] = to_string(change.from);
  answer["changed_files"] = listed_changes(unique);
  return paged_answer(answer, "tests", start);
}

// Built once on first use and shared by later calls. The two names have to match those
// handle_tests asks the context for.
const tools::HandlerSignature& tests_handler_signature() {
  static const tools::HandlerSignature signature = tools::HandlerSignature::taking({"repository", "repo_root"});
  return signature;
}

Json handle_tests(const tools::HandlerArguments& arguments) {
  // The context holds a pointer, so this is a pointer to it: the entry may be absent or may hold
  // null, and both are refused before the dereference.
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("tests needs the repository's index");
  storage::Repository& repository = **held;
  const Json* action_value = arguments.argument("action");
  // An absent action becomes JSON null, which equals none of the action names and so ends in the
  // refusal at the bottom.
  const Json action = action_value == nullptr ? Json(nullptr) : *action_value;
  const std::optional<std::int64_t> limit = optional_number(arguments, "limit");
  const std::int64_t offset = optional_number(arguments, "offset").value_or(0);
  if (action == "recommended") {
    // The root is required for this action only; the other two work from the index without it.
    const std::filesystem::path* root = arguments.context<std::filesystem::path>("repo_root");
    if (root == nullptr || root->empty()) return refusal("repo_root not available for recommended tests");
    return handle_get_recommended_tests(repository, *root, optional_texts(arguments, "changed_files"),
                                        optional_text(arguments, "base_branch"),
                                        flag(arguments, "include_transitive", true), limit, offset);
  }
  if (action == "for_file" || action == "code_for_test") {
    // The comparison above has proved the action to be a string, so this conversion cannot throw.
    const std::string name = action.get<std::string>();
    const auto path = optional_text(arguments, "path");
    if (!path || path->empty()) {
      // Asked with an empty object, so an empty path or one of another type is reported just as an
      // absent one. The text after it serves when missing_arguments gives none.
      return refusal(tools::missing_arguments(TOOL, name, Json::object()).value_or("tests '" + name + "' needs 'path'"));
    }
    if (name == "for_file") {
      // Indirect tests are left out here unless asked for, whereas "recommended" includes
      // transitive ones by default.
      return handle_get_tests_for(repository, path, flag(arguments, "include_indirect", false), limit, offset);
    }
    return handle_get_code_for_test(repository, path, limit, offset);
  }
  // A string is shown bare; another type is shown as a literal, so the message can name whatever
  // was sent.
  const std::string shown = action.is_string() ? action.get<std::string>() : utils::py_literal(action);
  return refusal("Unknown action: " + shown + ". Must be one of: recommended, for_file, code_for_test");
}

}  // namespace vantel_zorvane::tool_handlers
