// Branch names as a user writes them, and a repository's current branch read from its HEAD
// file without running git.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vantel_zorvane::utils {

// The branch a name read from outside means: none for none or a blank name; otherwise the
// name without surrounding blanks and without the leading "refs/heads/", "refs/remotes/",
// "remotes/" and "origin/" (as long as one leads), or none when nothing is left.
std::optional<std::string> normalize_branch_name(const std::optional<std::string>& name);

// The branch used when HEAD names none (a detached HEAD, an unreadable HEAD).
inline constexpr const char* DEFAULT_BRANCH = "main";

// The branch HEAD points at under `repo_root` (a `.git` directory, or a `.git` file that
// points to the git directory as in worktrees); on a detached or unreadable HEAD the branch
// that `refs/remotes/origin/HEAD` names, else DEFAULT_BRANCH. Blocking; reads at most a
// few small files.
std::string current_branch_from_head(const std::filesystem::path& repo_root);

}  // namespace vantel_zorvane::utils
