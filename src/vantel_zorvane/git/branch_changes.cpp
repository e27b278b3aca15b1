/*
 * Compares a branch with its base and shapes the result into a paged answer. branch_changes
 * resolves both names to commits and reads the files and the commit count between them;
 * branch_diff sorts those files, optionally keeps source files only, cuts out one page and
 * attaches symbols to that page alone. Filtering comes before paging, so limit and offset count
 * the files that remain.
 */
#include "vantel_zorvane/git/branch_changes.h"

#include <algorithm>
#include <tuple>

#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/git/touched_symbols.h"

namespace vantel_zorvane::git {

std::optional<std::string> BranchChanges::note() const {
  if (base_commit == head_commit) return std::string(SAME_COMMIT_NOTE);
  return std::nullopt;
}

// The names are resolved to commit ids once, and the diff and the count both use those ids, so a
// branch that moves in between cannot make them disagree.
BranchChanges branch_changes(const std::filesystem::path& repo_root, const std::optional<std::string>& base_branch,
                             const std::optional<std::string>& head_branch, std::string_view head_parameter) {
  return reading_git([&] {
    // The base first: when both names are wrong, the base's error is the one reported.
    auto base = resolve_base(repo_root, base_branch);
    auto head = resolve_head(repo_root, head_branch, head_parameter);
    BranchChanges changes{.base_branch = std::move(base.name),
                          .head_branch = std::move(head.name),
                          .base_commit = std::move(base.commit),
                          .head_commit = std::move(head.commit)};
    // Returns with no files and a count of 0, without running the diff or the count; note() then
    // explains the empty result.
    if (changes.base_commit == changes.head_commit) return changes;
    changes.files = diff_file_changes(repo_root, changes.base_commit, changes.head_commit);
    changes.commit_count = count_commits(repo_root, changes.base_commit, changes.head_commit);
    return changes;
  });
}

// The sums are negated so that the ascending sort puts the largest first: 10 added and 5 deleted
// give -15, ahead of -3. Equal sums fall back to the path, which keeps pages stable from one call
// to the next.
std::vector<FileChange> by_lines_changed(std::vector<FileChange> files) {
  std::stable_sort(files.begin(), files.end(), [](const FileChange& a, const FileChange& b) {
    return std::make_tuple(-(a.additions + a.deletions), std::string_view(a.path)) <
           std::make_tuple(-(b.additions + b.deletions), std::string_view(b.path));
  });
  return files;
}

Json branch_diff(storage::Repository& repository, const std::filesystem::path& repo_root,
                 const BranchDiffRequest& request) {
  const auto changes = branch_changes(repo_root, request.base_branch, request.head_branch);
  auto sorted = by_lines_changed(changes.files);
  std::vector<FileChange> kept;
  if (request.source_only) {
    std::vector<std::string> paths;
    paths.reserve(sorted.size());
    // The paths are copied because the files themselves are moved into kept afterwards.
    for (const auto& file : sorted) paths.push_back(file.path);
    const auto facts = storage::indexed_paths(repository.db(), paths);
    const auto tests = storage::stored_test_rule(repository.db());
    for (auto& file : sorted) {
      if (is_source(file.path, facts, tests)) kept.push_back(std::move(file));
    }
  } else {
    kept = std::move(sorted);
  }
  const auto page = page_of(kept, request.limit, request.offset);
  Json rows = Json::array();
  for (const auto& file : page) rows.push_back(change_row(file));
  // Symbols are looked up for the files of this page only, so the work follows the page size
  // rather than the size of the diff.
  if (request.include_symbols && !page.empty()) {
    attach_symbols(rows, touched_symbols(repository, repo_root, changes.base_commit, changes.head_commit, page,
                                         /*merge_base=*/true));
  }
  Json answer = Json::object();
  answer["base_branch"] = changes.base_branch;
  answer["head_branch"] = changes.head_branch;
  answer["commit_count"] = changes.commit_count;
  // Counts what the source filter removed, not what paging left out: 12 changed files with 9 kept
  // give 3. Without the filter it is 0.
  answer["excluded_files"] = static_cast<std::int64_t>(changes.files.size() - kept.size());
  if (auto note = changes.note()) answer["note"] = *note;
  return paginated(std::move(answer), "files", std::move(rows), static_cast<std::int64_t>(kept.size()), request.limit,
                   request.offset);
}

}  // namespace vantel_zorvane::git
