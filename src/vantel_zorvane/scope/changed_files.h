// The changed files of a repository's work tree as git tells them (the uncommitted, staged
// and untracked files), the check of a base branch an agent names, and the branch HEAD has
// moved ahead of.
//
// git runs as a child with an argument vector and a time limit per command; its paths are
// read NUL-separated, so a name is taken byte for byte as the index stores it (no quoting
// of names outside ASCII). Blocking; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::scope {

inline constexpr double GIT_COMMAND_TIMEOUT_S = 30.0;
inline constexpr std::string_view GIT_TIMED_OUT = "Command timed out";

// What is wrong with a base branch an agent named, or none: a blank name, one that starts
// with "-", or one holding a NUL or a line break is refused before git runs.
std::optional<std::string> base_branch_problem(std::string_view base_branch);

// The paths of the work tree's changes or the error that ended the attempt.
struct WorkTreeChanges {
  std::vector<std::string> paths;
  std::optional<std::string> error;
};

// The tracked files that differ from HEAD, the staged files and the untracked files the
// ignore rules keep, without repeats and without the index's own files, sorted by code
// point. A command that exits non-zero is logged and the next still runs (a repository
// without commits has staged and untracked files); a command past `timeout_s` ends the attempt with GIT_TIMED_OUT, and a missing git
// with an error that says so. Any other failure to run git is logged and gives no paths.
WorkTreeChanges changed_files_in_worktree(const std::filesystem::path& repo_root,
                                          double timeout_s = GIT_COMMAND_TIMEOUT_S);

// The branch HEAD has moved ahead of: the default branch's name and the commits HEAD has
// that it lacks.
struct BranchAhead {
  std::string base;
  long long commits = 0;
  bool operator==(const BranchAhead&) const = default;
};

// The default branch (origin's HEAD, else "main", else "master") when HEAD holds commits it
// lacks; none when HEAD is on it, there is none, or git fails or passes `timeout_s`.
std::optional<BranchAhead> branch_ahead_of_default(const std::filesystem::path& repo_root,
                                                   double timeout_s = GIT_COMMAND_TIMEOUT_S);

}  // namespace vantel_zorvane::scope
