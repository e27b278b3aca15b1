// The git tool: its three actions over the repository's history, each one history read:
// "changes" (the files a period changed, latest change first), "hotspots" (the files or
// components a period changed most often) and "diff" (the files a branch changed since it
// left its base). It fills in a left-out period and source filter per action from the tool
// registry, and answers a history question that cannot be answered with {"error": why}.
//
// A blocking handler (git children and index queries), run on the worker's tool lane; it
// keeps no state and may run on several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The action words, in the order the unknown-action message lists them.
inline constexpr std::string_view GIT_ACTIONS[] = {"changes", "hotspots", "diff"};

// The parameters of handle_git. An absent period or source filter takes the registry's
// default for the action; an absent base branch is the repository's default branch.
struct GitRequest {
  std::optional<std::string> since;
  std::optional<std::string> branch;
  bool include_symbols = false;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  std::optional<bool> source_only;
  std::string group_by = "file";
  std::optional<std::string> base_branch;
  std::optional<std::string> head_branch;
};

// The answer of `action` (compared exactly: "changes", "hotspots" or "diff"), or {"error":
// "Unknown action: ..."} for any other word.
Json handle_git(storage::Repository& repository, std::string_view action, const std::filesystem::path& repo_root,
                const GitRequest& request = {});

// The answers of the three actions; a history error is the answer {"error": message}.
Json handle_get_recent_changes(storage::Repository& repository, const std::filesystem::path& repo_root,
                               const std::optional<std::string>& since = std::nullopt,
                               const std::optional<std::string>& branch = std::nullopt, bool include_symbols = false,
                               std::int64_t limit = 50, std::int64_t offset = 0,
                               std::optional<bool> source_only = std::nullopt);
Json handle_get_hotspots(storage::Repository& repository, const std::filesystem::path& repo_root,
                         const std::optional<std::string>& since = std::nullopt,
                         const std::optional<std::string>& branch = std::nullopt, const std::string& group_by = "file",
                         std::int64_t limit = 20, std::int64_t offset = 0,
                         std::optional<bool> source_only = std::nullopt);
Json handle_get_branch_diff(storage::Repository& repository, const std::filesystem::path& repo_root,
                            const std::optional<std::string>& base_branch = std::nullopt,
                            const std::optional<std::string>& head_branch = std::nullopt,
                            bool include_symbols = false, std::int64_t limit = 50, std::int64_t offset = 0,
                            std::optional<bool> source_only = std::nullopt);

// The period `action` looks back over: `since` as given (an empty text included), else the
// registry's default for the action. Throws what tools::action_default throws.
std::string git_since(std::string_view action, const std::optional<std::string>& since);
// The source filter of `action`: as given, else the registry's default for the action.
bool git_source_only(std::string_view action, std::optional<bool> source_only);

// The context handle_git_tool takes beside its bound arguments: "repository" (a
// storage::Repository*) and "repo_root" (a std::filesystem::path).
const tools::HandlerSignature& git_handler_signature();

// The tool's entry over the bound arguments (action, since, branch, include_symbols, limit,
// offset, source_only, group_by, base_branch, head_branch) and the context. Throws
// std::invalid_argument without a repository or its root.
Json handle_git_tool(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
