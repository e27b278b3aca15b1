// The changed files of a repository's work tree as git tells them (the uncommitted, staged
// and untracked files) and the check of a base branch an agent names.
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

}  // namespace vantel_zorvane::scope
