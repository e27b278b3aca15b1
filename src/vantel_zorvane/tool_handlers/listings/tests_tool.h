// The tests tool: its entry, which dispatches "recommended", "for_file" and
// "code_for_test" and refuses what they lack, and the recommended tests of a change: the
// listed files, a branch's diff against a named base, or (by default) the work tree's
// changes together with the checked-out branch's commits since it left the default branch.
// The changed symbols are those whose lines the diff's hunks touch; each test says which of
// them it reaches and how, and is ranked by that reach: a changed test file first, then the
// tests that call a changed symbol, those that import a changed file (or use it whole
// through the modules that pass it on), those that reach a changed symbol through other
// code; one page of rows.
//
// A blocking handler (git children and index queries), run on the worker's tool lane; it
// holds no lock and may run on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/covering_tests.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The paths of `covers` and the changed symbols one row shows.
inline constexpr std::size_t COVERS_PER_ROW = 5;
inline constexpr std::size_t CHANGED_SYMBOLS_PER_ROW = 5;
inline constexpr std::string_view CHANGED_TEST_REASON = "Test file was modified";
inline constexpr std::string_view CHANGE_NAME = "the change";
inline constexpr std::string_view IN_CHANGE_REASON = "the test file is in the change";
inline constexpr std::string_view NO_CHANGES_MESSAGE = "No changed files detected. Provide changed_files or base_branch.";

// The most changed files an answer lists under "changed_files" and the most changed symbols
// under "changed_symbols" (their "_count" fields count them all).
inline constexpr std::size_t MAX_LISTED_CHANGES = 50;
inline constexpr std::size_t MAX_LISTED_SYMBOLS = 20;
// The most symbols of one changed file that count as changed.
inline constexpr std::size_t MAX_CHANGED_SYMBOLS_PER_FILE = 200;

// How a recommended test reaches the change, nearest first.
inline constexpr std::string_view IN_CHANGE_REACH = "in_change";  // the test file is changed
inline constexpr std::string_view NAMED_REACH = "named";          // only its name follows a changed file's
inline constexpr std::string_view GUESSED_REACH = "guessed";      // only over calls matched by name
// A changed source file's own test functions, which call none of its changed symbols.
inline constexpr std::string_view TEST_FUNCTIONS_REACH = "test_functions";
// A test below a changed conftest.py, which pytest runs with it.
inline constexpr std::string_view SUPPORT_FOLDER_REACH = "support_folder";
// (and storage::CALLS_REACH, IMPORTS_REACH, THROUGH_REACH)

// A recommended test: a changed test file, or a test that covers the change.
struct Recommended {
  std::string path;   // a changed test as the change spelled it, a covering test as the index does
  std::string match;  // "changed", else the covering row's match ("reached" for a test only the walk found)
  std::optional<storage::CoveringFile> test;
  std::vector<storage::ReachedChange> reached;  // the changed symbols it reaches, best way first
  std::optional<std::string> support;  // the changed conftest.py it runs under
  bool operator==(const Recommended&) const = default;
};

// The path as the index spells it: every backslash a forward slash.
std::string indexed_spelling(std::string_view path);
// How the test reaches the change: IN_CHANGE_REACH, CALLS_REACH, IMPORTS_REACH (also a test
// whose code reaches a changed file but none of its changed symbols), TEST_FUNCTIONS_REACH,
// SUPPORT_FOLDER_REACH, NAMED_REACH, THROUGH_REACH or GUESSED_REACH.
std::string_view reach(const Recommended& entry);
// The place of a reach in the answer's order, 0 first.
int reach_rank(std::string_view reach);
// "high" (a changed test, a call of a changed symbol), "medium" (an import of a changed
// file, a changed file's own test functions, a test below a changed conftest.py, a test
// named after one) or "low" (through other code, or only guessed).
std::string_view priority(const Recommended& entry);
// The answer row of one recommendation; `changed` are the change's symbols (named when a test
// imports their file but reaches none of them).
Json recommended_row(const Recommended& entry, const std::vector<storage::ChangedSymbol>& changed = {});

// The recommended tests of a change. "changes_from" says where the change came from:
// {"changed_files": true} for listed files, else {"work_tree": whether the work tree's
// changes count, "branch": the checked-out branch (null when detached), "base": the branch
// compared with (null when there is none), "commits": the commits HEAD has that the base
// lacks}. Test support files (storage::is_test_support_path) are no rows: they are listed
// under "support_files". A change that finds no test says what was searched and how sure
// that is (explain_no_tests). Git failures, a refused base branch and an empty change are
// answers; any other error is thrown.
Json handle_get_recommended_tests(storage::Repository& repository, const std::filesystem::path& repo_root,
                                  const std::optional<std::vector<std::string>>& changed_files = std::nullopt,
                                  const std::optional<std::string>& base_branch = std::nullopt,
                                  bool include_transitive = true, std::optional<std::int64_t> limit = std::nullopt,
                                  std::int64_t offset = 0);

// The context handle_tests takes beside its bound arguments: "repository" (a
// storage::Repository*) and "repo_root" (a std::filesystem::path).
const tools::HandlerSignature& tests_handler_signature();

// The tool's entry over the bound arguments (action, path, changed_files, base_branch,
// include_transitive, include_indirect, limit, offset) and the context. Throws
// std::invalid_argument without a repository.
Json handle_tests(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
