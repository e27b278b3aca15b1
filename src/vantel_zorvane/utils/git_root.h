// The git repository a directory lies in: the nearest directory, the directory itself
// first, that holds a `.git` entry (a directory, or a file as in worktrees and submodules).
#pragma once

#include <filesystem>
#include <optional>

namespace vantel_zorvane::utils {

// Makes `start` absolute without resolving links (none: the working directory), then looks
// at it and each of its parents, nearest first; gives the first that holds `.git`, or none
// when no directory up to the file system's root does. Reads the file system and blocks;
// any thread. An unreadable directory counts as holding no `.git`.
std::optional<std::filesystem::path> find_git_root(const std::optional<std::filesystem::path>& start = std::nullopt);

}  // namespace vantel_zorvane::utils
