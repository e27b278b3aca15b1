// One look at a repository and what a delta pass does with it. Discovery starts from git's
// own listing (tracked files, and untracked ones git does not ignore), or walks the tree
// where the root is no git work tree; every candidate is judged by the index scope with the
// ignore rules read afresh. A file that cannot be looked at, or a directory that cannot be
// listed, is kept apart from an absent file, so the change scan keeps its index rows.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "vantel_zorvane/models/file.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/scope/skipped_files.h"

namespace vantel_zorvane::scope {

// What git lists of a work tree (relative paths).
struct GitListing {
  std::vector<std::string> files;    // the tracked files and the untracked ones no ignore rule leaves out, each once
  std::vector<std::string> tracked;  // the tracked ones among them

  bool operator==(const GitListing&) const = default;
};

// The work tree's files as git lists them in one run, or absent when the root is no work
// tree or git did not list it all (failure, time-out).
std::optional<GitListing> git_listing(const std::filesystem::path& root, double timeout_s);

// The files git tracks at the root (one run of `git ls-files`), or absent when git cannot
// list them (no work tree, failure, time-out).
std::optional<std::vector<std::string>> tracked_files(const std::filesystem::path& root, double timeout_s);

// True when the error number of a failed status read proves that the path does not exist.
bool confirms_absence(int error_number);

// A file's modification time in seconds, as the index stores and compares it.
double mtime_seconds(const struct stat& info);
// What the change scan compares of the file of this status read.
models::FileStatus file_status(const struct stat& info);

// The outcome of a single-file job whose file vanished before it was read: a skip.
inline constexpr std::string_view GONE = "gone";
// The outcome text of a failed read of `path`: GONE when the error proves the file is
// gone, else "read_error: " and the error's text.
std::string read_failure(const std::filesystem::path& path, const std::system_error& error);
// Whether a job's outcome text is a failure (counted as an error) rather than a skip.
bool is_failed_observation(std::string_view error);

// One file a look found (the name stays apart from the binding outcome `Found`).
struct FoundFile {
  std::filesystem::path path;  // the root joined with `relative`
  std::string relative;
  models::FileStatus status;  // from the status read that judged the file

  bool operator==(const FoundFile&) const = default;
};

// What a delta pass applying a look does to the index (relative paths, sorted).
struct Scan {
  std::vector<std::string> added;
  std::vector<std::string> updated;  // stored with another status (time, size, change time, inode) or none
  std::vector<std::string> removed;  // stored, not found, and neither unobserved nor unlisted

  bool operator==(const Scan&) const = default;
  bool empty() const { return added.empty() && updated.empty() && removed.empty(); }
};

struct Discovery {
  std::vector<FoundFile> found;                        // sorted by relative path
  std::map<std::string, std::string> unobserved;   // file -> error text
  std::map<std::string, std::string> unlisted;     // directory ("" for the root) -> error text

  // The delta of the stored rows against this look; compares in memory only. Rows of an
  // unobserved file, or below an unlisted directory, are kept.
  Scan scan(const std::vector<models::File>& rows) const;
};

// The error log's line: (path text, kind, message).
using ErrorLog = std::function<void(const std::string& path, const std::string& kind, const std::string& message)>;

struct DiscoveryOptions {
  double git_timeout_s = 30.0;
  DirectoryLister lister = list_directory;  // the walk's seam
};

// One look (blocks: one git run, a walk without a listing, one lstat per candidate).
// Refreshes the scope's rules and gives it the tracked files of the listing (none without
// one), hands the look's skips to `skips` with replace set, logs one warning when files or
// directories could not be looked at.
Discovery discover(IndexScope& scope, SkipLog& skips, const ErrorLog& error_log, const DiscoveryOptions& options = {});

// The scope's decision on one file not yet looked at, noting a limit skip; without a size
// when the status read fails (nothing is then recorded).
Decision judge(const IndexScope& scope, SkipLog& skips, const std::filesystem::path& file_path,
               const std::string& relative);

// The paths of an explicit list that are kept, in order and as given: those the scope
// admits, and those without a status (the read reports them). A path whose real location
// lies outside the repository is refused with a warning.
std::vector<std::filesystem::path> admit_paths(const IndexScope& scope, SkipLog& skips,
                                               const std::vector<std::filesystem::path>& paths);

}  // namespace vantel_zorvane::scope
