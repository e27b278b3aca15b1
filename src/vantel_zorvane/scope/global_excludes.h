// The index scope's view of git outside the work tree: which global excludes file git
// applies in a repository (core.excludesFile, or git's default under the configuration
// home), asked of git itself so that every configuration level it reads is honoured.
#pragma once

#include <filesystem>
#include <optional>

namespace vantel_zorvane::scope {

// The global excludes file git applies in the repository at `root` (the file need not
// exist), or absent when git cannot say: git missing, slower than `timeout_s` (then killed),
// or failing; each of those logs one warning on vantel_zorvane.scope.global_excludes.
// Blocks for up to `timeout_s`; any thread.
std::optional<std::filesystem::path> core_excludes_file(const std::filesystem::path& root, double timeout_s);

}  // namespace vantel_zorvane::scope
