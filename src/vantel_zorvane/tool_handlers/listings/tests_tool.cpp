/*
 * Answers the calls of the tests tool and works out which tests to run for a change. handle_tests
 * reads the arguments and picks an action; two go to the page handlers, while "recommended"
 * collects changed files from the request, a branch diff or the work tree, maps changed lines to
 * symbols, and joins tests from four sources: changed tests, covering rows, a walk through callers
 * and the folders of changed conftest.py files. Each test found becomes a Recommended entry, and
 * reach() names its strongest link to the change, from which its rank, priority and reason follow.
 * Test support is split off before sorting and counting, and only the rows of the asked page are
 * built. Paths are compared in the index's spelling, with forward slashes.
 */
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "vantel_zorvane/git/branch_changes.h"
#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/git/line_spans.h"
#include "vantel_zorvane/git/touched_symbols.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/changed_files.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/changed_file_facts.h"
#include "vantel_zorvane/storage/queries/inline_tests.h"
#include "vantel_zorvane/storage/queries/navigation_queries.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/queries/task_pack_queries.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/listings/tests_pages.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view TOOL = "tests";
constexpr std::string_view CHANGED_MATCH = "changed";
constexpr std::string_view REACHED_MATCH = "reached";  // a test only the walk through callers found
constexpr std::string_view SUPPORT_FOLDER_MATCH = "support_folder";  // a test below a changed conftest.py
constexpr std::string_view CONFTEST_FILE = "conftest.py";
// The most tests below one changed conftest.py that are recommended.
constexpr std::int64_t MAX_TESTS_BELOW_SUPPORT = 500;

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.tool_handlers.tests_tool");
  return instance;
}

Json refusal(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

// A refusal with an empty "tests" list, for failures while the changes are read, so that a reader
// of the list finds one.
Json error_answer(std::string text) {
  Json answer = refusal(std::move(text));
  answer["tests"] = Json::array();
  return answer;
}

// The test files to run below `folder` ("" the root), by path: support files left out.
std::vector<std::string> tests_below(storage::Repository& repository, const std::string& folder) {
  // Below a folder up to 2000 paths are read for at most 500 tests, since many files there may be
  // sources or support. For the root the whole index is read.
  const std::vector<std::string> paths = folder.empty()
                                             ? repository.navigation.indexed_paths()
                                             : repository.navigation.paths_under(folder, MAX_TESTS_BELOW_SUPPORT * 4).first;
  const auto tests = storage::test_paths(repository.db(), paths);
  std::vector<std::string> found;
  for (const auto& path : paths) {
    // The cap counts the tests kept, not the paths looked at, so sources and support files do not
    // use it up.
    if (static_cast<std::int64_t>(found.size()) >= MAX_TESTS_BELOW_SUPPORT) break;
    if (tests.contains(path) && !storage::is_test_support_path(path)) found.push_back(path);
  }
  return found;
}

// The changed files of a request, where they came from, and the lines they changed.
struct Changes {
  // Paths from the request keep the caller's spelling and may repeat; handle_get_recommended_tests
  // removes repeats and respells them before a lookup.
  std::vector<std::string> paths;
  Json changes_from;
  // The lines changed per path (index spelling); none: every line of every file counts.
  std::optional<git::SpansByPath> spans;
  // Why no change was found when the default road finds none, and a step that can succeed.
  std::optional<std::string> empty_message;
  std::optional<Json> empty_step;
};

// An unknown branch or base is written as null and not left out, so the same four keys are present
// for both git roads.
Json branch_source(bool work_tree, const std::optional<std::string>& branch, const std::optional<std::string>& base,
                   long long commits) {
  Json from = Json::object();
  from["work_tree"] = work_tree;
  from["branch"] = branch ? Json(*branch) : Json(nullptr);
  from["base"] = base ? Json(*base) : Json(nullptr);
  from["commits"] = commits;
  return from;
}

// Why a branch the history could not resolve gives no change: git failed (missing, past its
// limit), else the base names no commit, else what the history said (the head has no
// commit). Asks git once more, only on this road.
std::string unresolved_branch(const std::filesystem::path& repo_root, const std::string& base,
                              const std::string& history_said) {
  // "--end-of-options" keeps git from reading a base that begins with a dash as an option, and
  // "^{commit}" makes it fail for a name that resolves to something other than a commit, such as a
  // tree.
  const auto verified =
      git::run_git_command(repo_root, {"rev-parse", "--verify", "--quiet", "--end-of-options", base + "^{commit}"});
  if (verified.err == git::GIT_TIMED_OUT || verified.err == git::GIT_NOT_FOUND) return "git failed: " + verified.err;
  // The base does resolve, so the trouble lies elsewhere and the history's own words are the
  // better answer.
  if (verified.code == 0) return history_said;
  return "base_branch names no commit of this repository: " + utils::repr(cut_text(base, tools::QUOTED_ARGUMENT_CHARS));
}

// The files of a branch's diff (a rename as its old and its new path), the index's own files
// left out.
std::vector<std::string> branch_files(const git::BranchChanges& changes) {
  std::vector<std::string> paths;
  const auto keep = [&](const std::string& path) {
    if (!path.empty() && !scope::is_index_data_path(path)) paths.push_back(path);
  };
  for (const auto& file : changes.files) {
    // A file moved from a.py to b.py gives both paths, because tests may still be tied to a.py in
    // the index.
    if (file.status == "renamed" && file.old_path) keep(*file.old_path);
    keep(file.path);
  }
  return paths;
}

// The changes of the checked-out branch since it left `base`, with the lines on the head's
// side; or why they cannot be read. A base an agent names is checked before git sees it.
std::variant<Changes, std::string> branch_since(const std::filesystem::path& repo_root, const std::string& base) {
  if (auto problem = scope::base_branch_problem(base)) return std::move(*problem);
  try {
    const auto changes = git::branch_changes(repo_root, base, std::nullopt);
    Changes found;
    found.paths = branch_files(changes);
    found.changes_from = branch_source(false, changes.head_branch, changes.base_branch, changes.commit_count);
    // A diff without files gets an empty map, not an absent one: absent spans mean that every line
    // of every file counts.
    found.spans = changes.files.empty() ? git::SpansByPath()
                                        : git::changed_line_spans(repo_root, changes.base_commit, changes.head_commit,
                                                                  changes.files, /*merge_base=*/true);
    return found;
  } catch (const git::HistoryError& error) {
    // A failing git is reported in its own words; any other history error may come from a mistyped
    // base, which unresolved_branch finds out.
    if (error.git_failed()) return std::string(error.what());
    return unresolved_branch(repo_root, base, error.what());
  }
}

// The lines of `paths` that differ between `commit` and the work tree; a path the diff has no
// lines of counts whole while it is on disk (an added or untracked file).
git::SpansByPath work_tree_spans(const std::filesystem::path& repo_root, const std::optional<std::string>& commit,
                                 const std::vector<std::string>& paths) {
  git::SpansByPath spans;
  // Without a commit there is nothing to compare with, so the loop below counts each path found on
  // disk as whole.
  if (commit && !paths.empty()) {
    spans = git::reading_git([&] {
      return git::diff_line_spans(repo_root, *commit, "", git::LineSpanRequest{.paths = paths});
    });
  }
  for (const auto& path : paths) {
    if (spans.contains(path)) continue;
    std::error_code error;
    // A deleted file is not on disk and gets no span, so none of its symbols count as changed,
    // though its path stays in the list. The overload with an error code is used so that an
    // unreadable path does not throw.
    if (std::filesystem::is_regular_file(repo_root / path, error)) spans.insert_or_assign(path, {git::WHOLE_FILE});
  }
  return spans;
}

// The default road: the work tree's changes and the checked-out branch's commits since it
// left the default branch, together; or an error answer.
std::variant<Changes, Json> work_tree_and_branch(const std::filesystem::path& repo_root) {
  auto tree = scope::changed_files_in_worktree(repo_root);
  if (tree.error) return error_answer(std::move(*tree.error));
  // A set, because a file may be both committed on the branch and edited since; it then counts
  // once, and the paths come out sorted.
  std::set<std::string> paths(tree.paths.begin(), tree.paths.end());
  const auto head = git::resolve_commit(repo_root, "HEAD");
  const auto branch = git::checked_out_branch(repo_root);
  std::optional<std::string> base;
  std::optional<std::string> compared = head;  // the commit the work tree's lines are read against
  std::optional<std::string> no_base;
  long long commits = 0;
  if (head) {
    try {
      const auto changes = git::branch_changes(repo_root, std::nullopt, std::nullopt);
      base = changes.base_branch;
      commits = changes.commit_count;
      if (!changes.files.empty()) {
        for (auto& path : branch_files(changes)) paths.insert(std::move(path));
        // Moves the comparison back to where the branch left its base, so a single diff to the
        // work tree covers the committed and the uncommitted lines. With no files from the branch
        // it stays at HEAD, and only uncommitted lines count.
        compared = git::merge_base(repo_root, changes.base_commit, changes.head_commit).value_or(*head);
      }
    } catch (const git::HistoryError& error) {
      if (error.git_failed()) return error_answer(error.what());
      // Having no default branch to compare with is not an error here: the work tree's changes are
      // still used, and the reason is kept for the case that there are none.
      no_base = error.what();
    }
  }
  Changes found;
  found.paths.assign(paths.begin(), paths.end());
  found.changes_from = branch_source(true, branch, base, commits);
  try {
    found.spans = work_tree_spans(repo_root, compared, found.paths);
  } catch (const git::HistoryError& error) {
    return error_answer(error.what());
  }
  // The cases run from the least that is known to the most: no base found, no commit at all, on
  // the base branch itself (say main against main), and last a branch with nothing of its own.
  if (found.paths.empty()) {
    if (no_base) {
      found.empty_message = "No changes: the work tree is clean, and HEAD has no default branch to be compared with (" +
                            *no_base + ").";
    } else if (!head) {
      found.empty_message = "No changes: the repository has no commit and no file to add yet.";
    } else if (branch && base && *branch == *base) {
      found.empty_message = "No changes: the work tree is clean and HEAD is on " + *base +
                            ", the default branch, so no branch commits count.";
    } else {
      found.empty_message = "No changes: the work tree is clean and HEAD has no commit that " + base.value_or("its base") +
                            " lacks.";
    }
    // HEAD~1 exists only if HEAD has a parent, so a repository with a single commit is not sent to
    // a call that would fail.
    if (head && git::resolve_commit(repo_root, "HEAD~1")) {
      found.empty_step = step("tests", "The tests of the last commit", {{"action", "recommended"}, {"base_branch", "HEAD~1"}});
    }
  }
  return found;
}

// The changed files of the request, the most explicit source first, or an error answer.
std::variant<Changes, Json> changes(const std::filesystem::path& repo_root,
                                    const std::optional<std::vector<std::string>>& changed_files,
                                    const std::optional<std::string>& base_branch) {
  // A list that is present decides even when empty: git is then not asked, and the answer says
  // there are no changes. No spans are set, so each listed file counts whole.
  if (changed_files) {
    Changes listed;
    listed.changes_from = Json{{"changed_files", true}};
    for (const auto& path : *changed_files) {
      if (!scope::is_index_data_path(indexed_spelling(path))) listed.paths.push_back(path);
    }
    return listed;
  }
  // An empty base counts as none given and leads to the default road.
  if (base_branch && !base_branch->empty()) {
    auto diff = branch_since(repo_root, *base_branch);
    if (auto* error = std::get_if<std::string>(&diff)) {
      logger().info("tests: the changes against {} could not be read: {}", utils::repr(*base_branch), *error);
      return error_answer(std::move(*error));
    }
    return std::move(std::get<Changes>(diff));
  }
  return work_tree_and_branch(repo_root);
}

// The symbols the change touched in `sources` (index spelling): those a changed line falls
// in outside every symbol nested in them; with no spans, every symbol of the files.
std::vector<storage::ChangedSymbol> changed_symbols(storage::Repository& repository,
                                                    const std::vector<std::string>& sources,
                                                    const std::optional<git::SpansByPath>& spans) {
  std::vector<storage::LineRange> ranges;
  if (spans) {
    ranges = git::line_ranges(*spans, sources);
  } else {
    for (const auto& path : sources) ranges.push_back({path, 1, storage::WHOLE_FILE_LAST_LINE});
  }
  const auto found = storage::symbols_on_lines(repository.db(), ranges, git::CHANGE_KINDS(), MAX_CHANGED_SYMBOLS_PER_FILE);
  std::unordered_map<std::string, std::vector<const storage::LineRange*>> ranges_of;
  // Holds pointers into `ranges`, which therefore must not grow or move after this point.
  for (const auto& range : ranges) ranges_of[range.path].push_back(&range);
  std::vector<storage::ChangedSymbol> changed;
  for (const auto& symbol : found) {
    // The lines of the symbol its nested symbols hold, in order.
    std::vector<std::pair<std::int64_t, std::int64_t>> nested;
    // Looks for nested symbols only among those on changed lines. One that no changed line falls
    // in is not needed, since leaving out its lines could not change the outcome.
    for (const auto& other : found) {
      if (other.id == symbol.id || other.path != symbol.path) continue;
      // The last condition asks for a smaller range, so two symbols on exactly the same lines do
      // not hide each other and both can count as changed.
      const bool inside = other.start_line >= symbol.start_line && other.end_line <= symbol.end_line &&
                          (other.start_line > symbol.start_line || other.end_line < symbol.end_line);
      if (inside) nested.emplace_back(other.start_line, other.end_line);
    }
    // The walk below moves forward only and stops at the first nested symbol past its position, so
    // it needs them by start line.
    std::sort(nested.begin(), nested.end());
    bool own_line_changed = false;
    for (const auto* range : ranges_of[symbol.path]) {
      std::int64_t first = std::max<std::int64_t>(range->first, symbol.start_line);
      const std::int64_t last = std::min<std::int64_t>(range->last, symbol.end_line);
      for (const auto& [start, end] : nested) {
        // Stops when the range is used up, or when `first` lies before the next nested symbol and
        // so is a line of the symbol's own.
        if (first > last || start > first) break;
        first = std::max(first, end + 1);
      }
      if (first <= last) {
        own_line_changed = true;
        break;
      }
    }
    if (own_line_changed) changed.push_back({symbol.id, symbol.name, symbol.path});
  }
  return changed;
}

// The changed files an answer lists: the first MAX_LISTED_CHANGES of them.
Json listed_changes(const std::vector<std::string>& paths) {
  const std::size_t shown = std::min(paths.size(), MAX_LISTED_CHANGES);
  return Json(std::vector<std::string>(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(shown)));
}

// The files an indirect test reaches the change through, "a -> b -> c".
std::string chain_text(const storage::CoveringFile& test) {
  // A row without a chain falls back to its single `via` file, or to empty text.
  if (test.chain.empty()) return test.via.value_or("");
  std::string text;
  for (const auto& path : test.chain) text += (text.empty() ? "" : " -> ") + path;
  return text;
}

// A value of the wrong type is treated like a missing one, so the handler falls back to its
// default instead of failing.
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

bool flag(const tools::HandlerArguments& arguments, std::string_view name, bool fallback) {
  const Json* value = arguments.argument(name);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::optional<std::vector<std::string>> optional_texts(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const auto& item : *value) {
    // Throws rather than skipping the item, because a shortened list would give recommendations
    // for a smaller change than the one asked about. A value that is no list at all counts as
    // absent.
    if (!item.is_string()) throw std::invalid_argument("changed_files must be a list of paths, got " + item.dump());
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// "a, b of x.py; c of y.py and 2 more": the changed symbols of `ways`, by file in the order
// they first appear, at most `shown` named.
std::string symbols_text(const std::vector<const storage::ReachedChange*>& ways, std::size_t shown = 3) {
  // A vector searched in order, not a map, so files stay in order of first appearance. `shown`
  // limits symbols and not files: of five ways, three are named and the text ends in "and 2 more".
  std::vector<std::pair<std::string, std::vector<std::string>>> by_file;
  for (std::size_t i = 0; i < ways.size() && i < shown; ++i) {
    const auto at = std::find_if(by_file.begin(), by_file.end(), [&](const auto& file) { return file.first == ways[i]->path; });
    if (at == by_file.end()) {
      by_file.push_back({ways[i]->path, {ways[i]->name}});
    } else {
      at->second.push_back(ways[i]->name);
    }
  }
  std::string text;
  for (const auto& [path, names] : by_file) {
    if (!text.empty()) text += "; ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
    text += " of " + path;
  }
  if (ways.size() > shown) text += " and " + std::to_string(ways.size() - shown) + " more";
  return text;
}

// The pointers lead into entry.reached, so they are good only while the entry lives unchanged.
// Passing `guessed` as false asks for the ways backed by evidence.
std::vector<const storage::ReachedChange*> ways_of(const Recommended& entry, std::string_view how, bool guessed) {
  std::vector<const storage::ReachedChange*> found;
  for (const auto& way : entry.reached) {
    if (way.how == how && way.guessed == guessed) found.push_back(&way);
  }
  return found;
}

// Takes guessed ways of any kind, since the reason built from them says "may reach" whether they
// are calls or imports.
std::vector<const storage::ReachedChange*> guessed_ways(const Recommended& entry) {
  std::vector<const storage::ReachedChange*> found;
  for (const auto& way : entry.reached) {
    if (way.guessed) found.push_back(&way);
  }
  return found;
}

// Whether the covering row ties the test to a changed file over evidence-backed edges.
bool reaches_a_changed_file(const Recommended& entry) {
  return entry.test && entry.test->evidence == storage::EDGE_EVIDENCE && entry.test->match != storage::INDIRECT_MATCH &&
         !entry.test->covers.empty();
}

// "reaches the changed a of x.py through b of y.py" after `lead`, for the test's nearest way
// through other code; empty without one.
std::string through_text(const Recommended& entry, std::string_view lead) {
  const auto through = ways_of(entry, storage::THROUGH_REACH, false);
  if (through.empty()) return "";
  // Takes the first way as the nearest, so it relies on the order in which the walk delivered
  // them.
  const auto& first = *through.front();
  std::string text = std::string(lead) + "reaches the changed " + first.name + " of " + first.path + " through " +
                     first.via.value_or("") + " of " + first.via_path.value_or("");
  if (through.size() > 1) text += " (and " + std::to_string(through.size() - 1) + " more changed symbols)";
  return text;
}

// Why a test that reaches changed files reaches none of their changed symbols.
std::string imports_text(const Recommended& entry, const std::vector<storage::ChangedSymbol>& changed) {
  // Needs a covering row with at least one covered file. reason_text comes here only after reach()
  // chose imports without an imported symbol, which requires both.
  const std::string& file = entry.test->covers.front();
  std::vector<std::string> names;
  // Only the symbols of the first covered file are named; further files are just counted, to keep
  // the reason to one line.
  for (const auto& symbol : changed) {
    if (symbol.path == file) names.push_back(symbol.name);
  }
  std::string text = "uses " + file;
  if (entry.test->covers.size() > 1) text += " and " + std::to_string(entry.test->covers.size() - 1) + " more changed files";
  if (names.empty()) {
    text += ", where no symbol changed";
  } else {
    text += " but calls none of its changed symbols (";
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > 3) text += " and " + std::to_string(names.size() - 3) + " more";
    text += ")";
  }
  return text + through_text(entry, "; ");
}

std::string way_text(const storage::ReachedChange& way) {
  // A guessed way gets "may call", "may import" or "may reach", so that a match by name alone does
  // not read as a fact.
  const bool calls = way.how == storage::CALLS_REACH, imports = way.how == storage::IMPORTS_REACH;
  std::string text = way.guessed ? (calls ? "may call" : imports ? "may import" : "may reach")
                                 : (calls ? "calls" : imports ? "imports" : "reaches");
  text += " " + way.name + " from " + way.path;
  if (way.via) text += " through " + *way.via + " (" + way.via_path.value_or("") + ")";
  return text;
}

Json way_row(const storage::ReachedChange& way) {
  Json row = Json::object();
  row["name"] = way.name;
  row["path"] = way.path;
  row["how"] = way.how;
  // The `via` pair and "guessed" appear only when they apply; a row without "guessed" rests on
  // evidence.
  if (way.via) {
    row["via"] = *way.via;
    row["via_path"] = way.via_path.value_or("");
  }
  if (way.guessed) row["guessed"] = true;
  return row;
}

// Whether a test named after a changed file (or for one of its methods) also uses it whole.
bool uses_whole_by_name(const storage::CoveringFile& test) {
  // Zero symbols together with a chain means the test takes the file in as a module and is not
  // tied to one of its symbols.
  return test.match == storage::NAMED_MATCH && test.evidence == storage::EDGE_EVIDENCE && test.symbols == 0 &&
         !test.chain.empty() && !test.covers.empty();
}

// "uses lib/view.js whole through index.js -> lib/app.js" for a test that uses a changed
// file whole.
std::string whole_use_text(const storage::CoveringFile& test) {
  std::string text = "uses " + (test.covers.empty() ? std::string("a changed file") : test.covers.front()) + " whole";
  if (!test.chain.empty()) text += " through " + chain_text(test);
  return text;
}

// `how` must be the value reach() gave for this same entry, as the branches rely on what it
// checked. The two whole-use cases come before the general import case, which would otherwise say
// that the test calls none of the changed symbols.
std::string reason_text(const Recommended& entry, std::string_view how,
                        const std::vector<storage::ChangedSymbol>& changed) {
  if (how == IN_CHANGE_REACH) return std::string(IN_CHANGE_REASON);
  if (how == SUPPORT_FOLDER_REACH) return "runs under the changed " + entry.support.value_or("conftest.py");
  if (how == storage::IMPORTS_REACH && entry.test && entry.test->match == storage::IMPORTED_MATCH &&
      ways_of(entry, storage::IMPORTS_REACH, false).empty()) {
    return whole_use_text(*entry.test);
  }
  if (how == storage::IMPORTS_REACH && entry.test && uses_whole_by_name(*entry.test) &&
      ways_of(entry, storage::IMPORTS_REACH, false).empty()) {
    return "named after " + entry.test->covers.front() + "; " + whole_use_text(*entry.test);
  }
  if (how == storage::CALLS_REACH) return "calls the changed " + symbols_text(ways_of(entry, storage::CALLS_REACH, false));
  if (how == storage::IMPORTS_REACH) {
    const auto imported = ways_of(entry, storage::IMPORTS_REACH, false);
    if (!imported.empty()) return "imports the changed " + symbols_text(imported);
    return imports_text(entry, changed);
  }
  if (how == storage::THROUGH_REACH) {
    // An indirect covering row may have this reach without a way of its own; the text is then
    // empty and the covering row's reason at the end is used.
    if (auto text = through_text(entry, ""); !text.empty()) return text;
  }
  if (how == GUESSED_REACH) {
    const auto guessed = guessed_ways(entry);
    if (!guessed.empty()) return "may reach the changed " + symbols_text(guessed) + " (over calls matched by name only)";
  }
  // Covers what the branches above left open, such as a test tied by its name, by its test
  // functions or by a guessed covering row.
  return entry.test ? storage::covering_test_reason(*entry.test, CHANGE_NAME) : std::string(IN_CHANGE_REASON);
}

}  // namespace

std::string indexed_spelling(std::string_view path) {
  std::string spelled(path);
  std::replace(spelled.begin(), spelled.end(), '\\', '/');
  return spelled;
}

// Returns the strongest link that holds, so the order of the checks is the meaning. A test with
// both an evidence-backed call and a way through other code is "calls". Guessed ways are passed
// over at each step, and an entry for which no check holds ends as guessed.
std::string_view reach(const Recommended& entry) {
  if (entry.match == CHANGED_MATCH) return IN_CHANGE_REACH;
  if (entry.match == SUPPORT_FOLDER_MATCH && entry.reached.empty()) return SUPPORT_FOLDER_REACH;
  for (const auto how : {storage::CALLS_REACH, storage::IMPORTS_REACH}) {
    if (!ways_of(entry, how, false).empty()) return how;
  }
  if (entry.test && entry.test->match == storage::TEST_FUNCTIONS_MATCH) return TEST_FUNCTIONS_REACH;
  // The covering row ties the test to a changed file although no changed symbol was seen to be
  // called or imported. That counts as an import, ahead of a mere match by name.
  if (reaches_a_changed_file(entry)) return storage::IMPORTS_REACH;
  if (entry.test && entry.test->match == storage::NAMED_MATCH) return NAMED_REACH;
  if (!ways_of(entry, storage::THROUGH_REACH, false).empty()) return storage::THROUGH_REACH;
  if (entry.test && entry.test->match == storage::INDIRECT_MATCH && entry.test->evidence == storage::EDGE_EVIDENCE) {
    return storage::THROUGH_REACH;
  }
  return GUESSED_REACH;
}

// The place in `order` is the sort key, lower first: in the change 0, calls 1, named 5, guessed 7.
// An unknown text gets 8 and sorts last. A new reach has to be added here and in priority(), which
// would otherwise call it "low".
int reach_rank(std::string_view how) {
  constexpr std::string_view order[] = {IN_CHANGE_REACH,        storage::CALLS_REACH, storage::IMPORTS_REACH,
                                        TEST_FUNCTIONS_REACH,   SUPPORT_FOLDER_REACH, NAMED_REACH,
                                        storage::THROUGH_REACH, GUESSED_REACH};
  for (int i = 0; i < static_cast<int>(std::size(order)); ++i) {
    if (order[i] == how) return i;
  }
  return static_cast<int>(std::size(order));
}

std::string_view priority(const Recommended& entry) {
  const std::string_view how = reach(entry);
  if (how == IN_CHANGE_REACH || how == storage::CALLS_REACH) return "high";
  if (how == storage::IMPORTS_REACH || how == TEST_FUNCTIONS_REACH || how == SUPPORT_FOLDER_REACH || how == NAMED_REACH) {
    return "medium";
  }
  return "low";
}

// "reason" is the one sentence for the strongest link, while "reasons" gathers what both the
// covering row and the walk found. Fields from a source that did not find the test are left out.
Json recommended_row(const Recommended& entry, const std::vector<storage::ChangedSymbol>& changed) {
  const std::string_view how = reach(entry);
  Json row = Json::object();
  row["path"] = entry.path;
  row["match"] = entry.match;
  row["reach"] = how;
  row["priority"] = priority(entry);
  row["reason"] = reason_text(entry, how, changed);
  Json reasons = Json::array();
  if (entry.match == CHANGED_MATCH) reasons.push_back(CHANGED_TEST_REASON);
  if (entry.test) {
    const auto& test = *entry.test;
    // Only the first covered files are listed, but "covers_count" gives the full number, so a
    // reader can tell that the list was cut.
    const std::size_t shown = std::min(test.covers.size(), COVERS_PER_ROW);
    row["evidence"] = test.evidence;
    row["symbols_count"] = test.symbols;
    row["covers"] = std::vector<std::string>(test.covers.begin(), test.covers.begin() + static_cast<std::ptrdiff_t>(shown));
    row["covers_count"] = test.covers.size();
    if (!test.test_functions.empty()) row["test_functions"] = test.test_functions;
    const bool whole = test.match == storage::IMPORTED_MATCH || uses_whole_by_name(test);
    if (test.via) {
      row["via"] = *test.via;
      if (test.chain.size() > 1) row["chain"] = test.chain;
      // Skipped for whole use, because whole_use_text already names the chain.
      if (!whole) reasons.push_back("indirectly covers the change through " + chain_text(test));
    }
    if (whole) {
      reasons.push_back(whole_use_text(test));
    } else {
      // "directly" only on evidence: calls matched by name alone may be another file's namesake.
      const std::string_view verb = test.evidence == storage::EDGE_EVIDENCE ? "directly tests " : "may test (calls matched by name only) ";
      for (std::size_t i = 0; i < shown; ++i) reasons.push_back(std::string(verb) + test.covers[i]);
    }
  }
  if (!entry.reached.empty()) {
    // The same cut serves the rows and their sentences, so "changed_symbols" and "reasons" name
    // the same ways.
    const std::size_t shown = std::min(entry.reached.size(), CHANGED_SYMBOLS_PER_ROW);
    Json ways = Json::array();
    for (std::size_t i = 0; i < shown; ++i) {
      ways.push_back(way_row(entry.reached[i]));
      reasons.push_back(way_text(entry.reached[i]));
    }
    row["changed_symbols"] = std::move(ways);
    row["changed_symbols_count"] = entry.reached.size();
    row["changed_symbols_capped"] = entry.reached.size() > shown;
  }
  row["reasons"] = std::move(reasons);
  return row;
}

// Runs in a fixed order: read the changes, part tests from sources, find covering tests and the
// reach of changed symbols, merge, split off support, sort, and build one page. The steps share
// the index's spelling of a path as their key, while a changed test is shown as the caller wrote
// it.
Json handle_get_recommended_tests(storage::Repository& repository, const std::filesystem::path& repo_root,
                                  const std::optional<std::vector<std::string>>& changed_files,
                                  const std::optional<std::string>& base_branch, bool include_transitive,
                                  std::optional<std::int64_t> limit, std::int64_t offset) {
  auto found = changes(repo_root, changed_files, base_branch);
  if (auto* error = std::get_if<Json>(&found)) return std::move(*error);
  const Changes& change = std::get<Changes>(found);
  // Ends early with the reason found while reading the changes, so an empty change does not look
  // like one that no test covers.
  if (change.paths.empty()) {
    Json answer = Json::object();
    answer["tests"] = Json::array();
    answer["total_count"] = 0;
    answer["changes_from"] = change.changes_from;
    answer["changed_files"] = Json::array();
    answer["message"] = change.empty_message.value_or(std::string(NO_CHANGES_MESSAGE));
    if (change.empty_step) answer[std::string(NEXT_STEPS_KEY)] = Json::array({*change.empty_step});
    return answer;
  }
  const auto [size, start] = page_bounds("recommended", limit, offset);
  // Repeats are dropped in the caller's spelling and the first appearance keeps its place, so the
  // listed changes follow the order of the request.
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
    // A setup file (a root jest.setup.js too) is support of the tests, not their source.
    if (tests.contains(spelled) || storage::is_test_setup_file(spelled)) {
      // A changed test keeps the caller's spelling for its row, while a source is stored as the
      // index spells it, because sources serve as lookup keys from here on.
      changed_tests.push_back(path);
    } else {
      changed_sources.push_back(spelled);
    }
  }
  // A changed support file is followed like a source to the tests that use it.
  std::vector<std::string> followed = changed_sources;
  // Respelled once more because the support lookup and `followed` need the index's form, which
  // `changed_tests` does not hold.
  std::vector<std::string> changed_test_spellings;
  for (const auto& path : changed_tests) changed_test_spellings.push_back(indexed_spelling(path));
  const auto changed_support = storage::test_support_files(repository.db(), changed_test_spellings);
  for (const auto& path : changed_test_spellings) {
    if (changed_support.contains(path)) followed.push_back(path);
  }
  std::vector<storage::CoveringFile> covering;
  if (!followed.empty()) covering = repository.covering.find_covering_tests(followed, include_transitive);
  // Points into `covering`, which must not be changed while the map is in use.
  std::unordered_map<std::string, const storage::CoveringFile*> by_path;
  for (const auto& row : covering) by_path[row.path] = &row;
  // Works on `followed`, so symbols of changed support files count as changed too, while those of
  // ordinary changed tests do not.
  const auto symbols = changed_symbols(repository, followed, change.spans);
  const auto walked = repository.covering.reach_of_changed_symbols(symbols);
  std::unordered_map<std::string, std::vector<storage::ReachedChange>> reached_by_test;
  // Without include_transitive the ways through other code are dropped. A test left with no way
  // gets no entry in the map, which keeps it out of the recommendations further down.
  for (const auto& [path, ways] : walked.tests) {
    std::vector<storage::ReachedChange> kept;
    for (const auto& way : ways) {
      if (include_transitive || way.how != storage::THROUGH_REACH) kept.push_back(way);
    }
    if (!kept.empty()) reached_by_test.emplace(path, std::move(kept));
  }
  const auto reached_of = [&](const std::string& path) {
    const auto hit = reached_by_test.find(path);
    return hit == reached_by_test.end() ? std::vector<storage::ReachedChange>() : hit->second;
  };

  std::vector<Recommended> recommended;
  // Holds the index spelling of each test already added, so a test found by several sources gives
  // one row, from the first of them: changed, covering, walked, below a conftest.py. The later
  // ways are not lost, as each entry but the last kind takes its `reached` with it.
  std::unordered_set<std::string> listed;
  for (const auto& path : changed_tests) {
    const std::string spelled = indexed_spelling(path);
    listed.insert(spelled);
    // A changed test may cover other changed files as well; its covering row is then attached
    // here, and the loop over `covering` skips it.
    const auto hit = by_path.find(spelled);
    recommended.push_back({path, std::string(CHANGED_MATCH),
                           hit == by_path.end() ? std::nullopt : std::optional<storage::CoveringFile>(*hit->second),
                           reached_of(spelled)});
  }
  for (const auto& row : covering) {
    if (!listed.insert(row.path).second) continue;
    recommended.push_back({row.path, row.match, row, reached_of(row.path)});
  }
  // Tests only the walk through the changed symbols' callers found, by path.
  for (const auto& [path, ways] : walked.tests) {
    // The second check leaves out tests whose ways were all dropped by the transitive filter.
    if (listed.contains(path) || !reached_by_test.contains(path)) continue;
    listed.insert(path);
    recommended.push_back({path, std::string(REACHED_MATCH), std::nullopt, reached_of(path)});
  }
  // pytest runs every test below a conftest.py with it.
  for (const auto& path : changed_tests) {
    const std::string spelled = indexed_spelling(path);
    if (utils::path_file_name(spelled) != CONFTEST_FILE) continue;
    // tests/unit/conftest.py gives the folder tests/unit. A conftest.py without a slash lies at
    // the root and gives an empty folder, which tests_below takes as the whole index.
    const auto slash = spelled.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : spelled.substr(0, slash);
    for (auto& test : tests_below(repository, folder)) {
      if (!listed.insert(test).second) continue;
      recommended.push_back({std::move(test), std::string(SUPPORT_FOLDER_MATCH), std::nullopt, {}, spelled});
    }
  }
  // Test support (conftest.py, a setup file, test/support/**) is no test to run: listed apart.
  std::vector<std::pair<std::string, std::string>> support;
  // Asked after all sources are merged, because any of them may have brought in a support file.
  std::vector<std::string> entry_paths;
  for (const auto& entry : recommended) entry_paths.push_back(indexed_spelling(entry.path));
  const auto support_paths = storage::test_support_files(repository.db(), entry_paths);
  std::erase_if(recommended, [&](const Recommended& entry) {
    if (!support_paths.contains(indexed_spelling(entry.path))) return false;
    // A support file past the limit still leaves the tests, it is just not listed, so the limit
    // does not let support files back into the rows or the total.
    if (support.size() < storage::MAX_LISTED_SUPPORT) {
      support.emplace_back(entry.path, reason_text(entry, reach(entry), symbols));
    }
    return true;
  });
  std::sort(support.begin(), support.end());
  // A stable sort keeps tests of equal reach in the order they were added, so the ranking of the
  // covering rows survives within each group.
  std::stable_sort(recommended.begin(), recommended.end(), [](const Recommended& a, const Recommended& b) {
    return reach_rank(reach(a)) < reach_rank(reach(b));
  });
  // Counted after support is removed and before paging, so that the total agrees with what the
  // pages together hold.
  const auto total = static_cast<std::int64_t>(recommended.size());
  const auto [first, last] = utils::page_span(total, start, size);
  Json rows = Json::array();
  // Rows are built for this page alone; entries outside it cost no more than their sort key.
  for (std::size_t i = first; i < last; ++i) rows.push_back(recommended_row(recommended[i], symbols));

  Json answer = Json::object();
  answer["tests"] = std::move(rows);
  answer["total_count"] = total;
  answer["changed_files_analyzed"] = change.paths.size();
  answer["changes_from"] = change.changes_from;
  answer["changed_files"] = listed_changes(unique);
  answer["changed_files_capped"] = unique.size() > MAX_LISTED_CHANGES;
  Json listed_symbols = Json::array();
  // The list is cut, but the count and the "capped" flag that follow refer to all changed symbols.
  for (std::size_t i = 0; i < symbols.size() && i < MAX_LISTED_SYMBOLS; ++i) {
    listed_symbols.push_back({{"name", symbols[i].name}, {"path", symbols[i].path}});
  }
  answer["changed_symbols"] = std::move(listed_symbols);
  answer["changed_symbols_count"] = symbols.size();
  answer["changed_symbols_capped"] = symbols.size() > MAX_LISTED_SYMBOLS;
  if (!support.empty()) answer["support_files"] = support_rows(support);
  // Explained only when a source changed: a change made of tests or support alone has no source
  // whose missing tests need a reason.
  if (total == 0 && !changed_sources.empty()) explain_no_tests(repository, changed_sources, include_transitive, answer);
  if (walked.capped) {
    // Tells the reader that the list may be incomplete, since tests beyond the bound of the walk
    // were not looked for.
    answer["note"] = "The walk through the callers of the changed symbols reached its bound (" +
                     std::to_string(storage::MAX_REACHED_SYMBOLS) + " symbols, " +
                     std::to_string(storage::MAX_EDGES_PER_STEP) +
                     " edges a step): tests that reach the change only further out may be missing.";
  }
  return paged_answer(answer, "tests", start);
}

// The names given here are the ones handle_tests reads from the context, so the two must be
// changed together.
const tools::HandlerSignature& tests_handler_signature() {
  static const tools::HandlerSignature signature = tools::HandlerSignature::taking({"repository", "repo_root"});
  return signature;
}

// The entry point of the tool. A missing index throws, because it is the host that has to supply
// it; mistakes in the request, such as an unknown action or no path, come back as an answer with
// "error".
Json handle_tests(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // Two checks, as the context may lack the entry or may hold a null pointer under it.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("tests needs the repository's index");
  storage::Repository& repository = **held;
  const Json* action_value = arguments.argument("action");
  // A missing action becomes null, which equals none of the names below and ends in the "Unknown
  // action" answer, where it is shown as None.
  const Json action = action_value == nullptr ? Json(nullptr) : *action_value;
  const std::optional<std::int64_t> limit = optional_number(arguments, "limit");
  const std::int64_t offset = optional_number(arguments, "offset").value_or(0);
  if (action == "recommended") {
    const std::filesystem::path* root = arguments.context<std::filesystem::path>("repo_root");
    // Checked for this action only: the other two work from the index and need no repository on
    // disk.
    if (root == nullptr || root->empty()) return refusal("repo_root not available for recommended tests");
    return handle_get_recommended_tests(repository, *root, optional_texts(arguments, "changed_files"),
                                        optional_text(arguments, "base_branch"),
                                        flag(arguments, "include_transitive", true), limit, offset);
  }
  if (action == "for_file" || action == "code_for_test") {
    const std::string name = action.get<std::string>();
    const auto path = optional_text(arguments, "path");
    // Checked before the handlers do it themselves, so that the answer can use the registry's
    // wording for missing arguments; the fixed text is for when it gives none.
    if (!path || path->empty()) {
      return refusal(tools::missing_arguments(TOOL, name, Json::object()).value_or("tests '" + name + "' needs 'path'"));
    }
    if (name == "for_file") {
      return handle_get_tests_for(repository, path, flag(arguments, "include_indirect", false), limit, offset);
    }
    return handle_get_code_for_test(repository, path, limit, offset);
  }
  // A text is shown bare, and any other value as a Python literal, so that a number or a list sent
  // as the action can be recognised in the message.
  const std::string shown = action.is_string() ? action.get<std::string>() : utils::py_literal(action);
  return refusal("Unknown action: " + shown + ". Must be one of: recommended, for_file, code_for_test");
}

}  // namespace vantel_zorvane::tool_handlers
