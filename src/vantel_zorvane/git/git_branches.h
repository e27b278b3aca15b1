// Branches as people write them and as git knows them, and the commits they name. The
// questions with a natural negative answer (the checked-out branch, the default branch,
// whether a branch exists, the commit a name means) answer it when git fails, times out or
// is missing; counting commits and the commit before a moment throw GitError. A name that
// starts with "-" never reaches git.
//
// Blocking (each git run up to its limit); no state; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vantel_zorvane/git/moment.h"

namespace vantel_zorvane::git {

// The fallbacks of the default branch, in order.
inline constexpr std::string_view FALLBACK_BRANCHES[] = {"main", "master"};
inline constexpr std::string_view CHECKED_OUT_BRANCH_LABEL = "git.checked_out_branch";

// The branch checked out ("git branch --show-current"), none on a detached HEAD or any
// failure of git.
std::optional<std::string> resolve_display_branch(const std::filesystem::path& repo_root);

// As resolve_display_branch, none too when the call throws (reported under
// CHECKED_OUT_BRANCH_LABEL as every best-effort step is).
std::optional<std::string> checked_out_branch(const std::filesystem::path& repo_root);

// origin's HEAD (its "refs/remotes/origin/" removed), else "main" or "master" when git
// verifies it, else "main". Never none.
std::string get_default_branch(const std::filesystem::path& repo_root);

// Whether `branch` (or, without a leading "origin/", origin's copy of it) names a commit.
bool branch_exists(const std::filesystem::path& repo_root, std::string_view branch);

// The full commit id `name` (a branch, tag or commit) peels to, or none; an empty name or
// one starting with "-" gives none without running git.
std::optional<std::string> resolve_commit(const std::filesystem::path& repo_root, std::string_view name);

// The commits reachable from `head` and not from `base` (commit ids). Throws GitError.
long long count_commits(const std::filesystem::path& repo_root, std::string_view base, std::string_view head);

// The best common ancestor of `base` and `head`, or none (no common history, a name that
// starts with "-", or any failure of git).
std::optional<std::string> merge_base(const std::filesystem::path& repo_root, std::string_view base,
                                      std::string_view head);

// The newest commit of `ref`'s history made at or before `moment` (local time), or none when
// no commit is that old. Throws GitError.
std::optional<std::string> commit_before(const std::filesystem::path& repo_root, std::string_view ref,
                                         Moment moment);

}  // namespace vantel_zorvane::git
