// What a branch changed since it left its base: the files, their line counts, the commits,
// and the diff answer of the git tool built on it.
//
// Blocking (git, the index); no state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/git/change_readers.h"
#include "vantel_zorvane/git/history_base.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::git {

inline constexpr std::string_view SAME_COMMIT_NOTE = "Already on base branch";

// What a head changed since it left its base, and the two commits compared.
struct BranchChanges {
  std::string base_branch;
  std::string head_branch;
  std::string base_commit;
  std::string head_commit;
  long long commit_count = 0;
  std::vector<FileChange> files;  // git's order
  bool operator==(const BranchChanges&) const = default;

  // SAME_COMMIT_NOTE when the head is the base, else none.
  std::optional<std::string> note() const;
};

// Resolves the base (first) and the head, then one three-dot diff and one count (none when
// both are one commit). Throws HistoryError.
BranchChanges branch_changes(const std::filesystem::path& repo_root, const std::optional<std::string>& base_branch,
                             const std::optional<std::string>& head_branch,
                             std::string_view head_parameter = "head_branch");

// The files, the most lines changed first, then by path.
std::vector<FileChange> by_lines_changed(std::vector<FileChange> files);

struct BranchDiffRequest {
  std::optional<std::string> base_branch;
  std::optional<std::string> head_branch;
  bool include_symbols = false;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  bool source_only = false;
};

// The diff answer: base_branch, head_branch, commit_count, excluded_files, note (when the
// head is the base), then the page of change rows under "files" and the pagination fields.
// Throws HistoryError.
Json branch_diff(storage::Repository& repository, const std::filesystem::path& repo_root,
                 const BranchDiffRequest& request);

}  // namespace vantel_zorvane::git
