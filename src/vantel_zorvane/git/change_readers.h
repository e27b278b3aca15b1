// Which files a change touched, read through git: the files a branch changed since it left
// its base (one three-dot `git diff`), and the commits of a period with the files each
// changed (one `git log`). The parsers read git's NUL-separated "--raw --numstat -z" records
// and the log's commit headers (the record separator and the committer time).
//
// No state; any thread. The git reads block up to the runner's limit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/git/moment.h"

namespace vantel_zorvane::git {

// The text that opens each commit of the log form: the ASCII record separator.
inline constexpr char COMMIT_START = '\x1e';

// One file of a diff. `status` is "added", "modified", "deleted", "renamed" or "copied";
// `old_path` is set for a renamed or copied file only. A binary file counts 0 and 0 lines.
struct FileChange {
  std::string path;
  std::string status;
  long long additions = 0;
  long long deletions = 0;
  std::optional<std::string> old_path;
  bool operator==(const FileChange&) const = default;
};

// The files one commit changed (git's order; empty for a merge) and its committer time.
struct CommitChanges {
  long long timestamp = 0;
  std::vector<FileChange> files;
  bool operator==(const CommitChanges&) const = default;
};

// The files `head` changed since it left `base` (commit ids). Throws GitError.
std::vector<FileChange> diff_file_changes(const std::filesystem::path& repo_root, std::string_view base,
                                          std::string_view head);

// The commits of `ref` (none: HEAD) made since `since`, newest first, at most `max_commits`.
// Throws GitError, and GitError too for a commit header whose stamp is no number.
std::vector<CommitChanges> log_commit_changes(const std::filesystem::path& repo_root, Moment since,
                                              const std::optional<std::string>& ref, long long max_commits);

// The files of one diff's "--raw --numstat -z" output, in git's order.
std::vector<FileChange> parse_file_changes(std::string_view output);

// The commits of one log output of the form log_commit_changes asks for, in its order.
// Throws GitError for a commit header whose stamp is no whole number.
std::vector<CommitChanges> parse_commit_changes(std::string_view output);

// The files of a sequence of raw and numstat tokens.
std::vector<FileChange> file_changes(const std::vector<std::string_view>& tokens);

// One count field of a numstat record: its decimal digits' value, 0 for "-" or anything else.
long long line_count(std::string_view field);

}  // namespace vantel_zorvane::git
