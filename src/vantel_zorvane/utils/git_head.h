// The branch that a repository's HEAD names, read from the git files without running git
// (a worktree's or submodule's ".git" file is followed to its git directory).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantel_zorvane::utils {

// The branch name of "ref: refs/heads/NAME" in HEAD; none on a detached HEAD, for another
// ref, or when the files cannot be read. Reads at most a few KiB. Any thread.
std::optional<std::string> head_branch(const std::filesystem::path& repo_root);

}  // namespace vantel_zorvane::utils
