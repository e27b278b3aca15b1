// The tests tool: its entry, which dispatches "recommended", "for_file" and
// "code_for_test" and refuses what they lack, and the recommended tests of a change (the
// listed files, a branch's diff against a base, or the work tree's changes): the changed
// test files first, then the tests the index finds covering the changed source files,
// one page of rows, each with a priority, a reason and the reasons behind it.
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

#include "vantel_zorvane/scope/changed_files.h"
#include "vantel_zorvane/storage/covering_tests.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The paths of `covers` one row shows.
inline constexpr std::size_t COVERS_PER_ROW = 5;
inline constexpr std::string_view CHANGED_TEST_REASON = "Test file was modified";
inline constexpr std::string_view CHANGE_NAME = "the change";
inline constexpr std::string_view IN_CHANGE_REASON = "the test file is in the change";
inline constexpr std::string_view NO_CHANGES_MESSAGE = "No changed files detected. Provide changed_files or base_branch.";

// The most changed files an answer lists under "changed_files" ("changed_files_analyzed"
// counts them all).
inline constexpr std::size_t MAX_LISTED_CHANGES = 50;

// Where the changed files came from.
enum class ChangesFrom { changed_files, base_branch, work_tree };
std::string_view to_string(ChangesFrom from);

// A recommended test: a changed test file, or a test that covers the change.
struct Recommended {
  std::string path;   // a changed test as the change spelled it, a covering test as the index does
  std::string match;  // "changed", else the covering row's match
  std::optional<storage::CoveringFile> test;
  bool operator==(const Recommended&) const = default;
};

// What an empty work tree's answer says of a branch ahead of its default branch.
std::string branch_ahead_note(const scope::BranchAhead& ahead);
// The path as the index spells it: every backslash a forward slash.
std::string indexed_spelling(std::string_view path);
// "high", "medium" or "low": how surely the test exercises the change.
std::string_view priority(const Recommended& entry);
// The answer row of one recommendation and the symbols of the change its test reaches.
Json recommended_row(const Recommended& entry, const std::vector<storage::ReachedSymbol>& reached);

// The recommended tests of a change. Git failures, a refused base branch and an empty
// change are answers; any other error is thrown.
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
