// Where git keeps the ignore rules of a work tree, and reading one ignore file: the git
// directory (a ".git" directory, or the target of a "gitdir:" pointer file in a linked
// worktree), the common directory that holds the shared info/exclude, and the rule set of
// one file. Every call reads the disk afresh; nothing here raises for a missing file.
#pragma once

#include <filesystem>
#include <optional>

#include "vantel_zorvane/scope/gitignore_matcher.h"

namespace vantel_zorvane::scope {

inline constexpr const char* GITDIR_POINTER = "gitdir:";

// The rule set of one ignore file (bad UTF-8 replaced by U+FFFD), or absent when the
// file is missing, a path component is not a directory (both silent), it cannot be read
// (a warning on vantel_zorvane.scope.gitignore_files), or it holds no rule.
std::optional<gitignore::RuleSet> read_ignore_rules(const std::filesystem::path& path);

// The git directory of the work tree at `root`, or absent when there is no ".git" or its
// pointer file names nothing. A relative pointer is joined to `root` without resolving.
std::optional<std::filesystem::path> git_dir(const std::filesystem::path& root);

// The directory holding what a linked worktree shares with its repository (its
// "commondir", joined without resolving); any other git directory is its own.
std::filesystem::path common_dir(const std::filesystem::path& git_dir);

}  // namespace vantel_zorvane::scope
