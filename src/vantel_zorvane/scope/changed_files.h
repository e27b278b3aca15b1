// The changed files of a repository as git tells them: the files a branch changed since
// it left a base branch, and the uncommitted, staged and untracked files of the work tree.
//
// git runs as a child with an argument vector and a time limit per command; its paths are
// read NUL-separated, so a name is taken byte for byte as the index stores it (no quoting
// of names outside ASCII). A base branch from outside is checked before it reaches git and
// always follows "--end-of-options", so it can never be read as an option. Blocking; any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::scope {

inline constexpr double GIT_COMMAND_TIMEOUT_S = 30.0;
inline constexpr std::string_view GIT_TIMED_OUT = "Git command timed out";

// One file a branch changed: its path (as git and the index spell it) and git's status
// letter ("A", "M", "D", "T", ...).
struct ChangedFile {
  std::string path;
  std::string status;
  bool operator==(const ChangedFile&) const = default;
};

// The files a diff found, or the error that stopped it (then no files).
struct ChangedFiles {
  std::vector<ChangedFile> files;
  std::optional<std::string> error;
};

// What is wrong with a base branch an agent named, or none: a blank name, one that starts
// with "-", or one holding a NUL or a line break is refused before git runs.
std::optional<std::string> base_branch_problem(std::string_view base_branch);

// The files changed between the merge base of `base_branch` and HEAD and HEAD, in git's
// order (renames as a deletion and an addition), the index's own files left out. Errors:
// a refused name, a base that names no commit, a missing git, a command past `timeout_s`
// (GIT_TIMED_OUT), git's failure.
ChangedFiles collect_changed_files(const std::filesystem::path& repo_root, std::string_view base_branch,
                                   double timeout_s = GIT_COMMAND_TIMEOUT_S);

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
