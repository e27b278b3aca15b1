// What a period changed on one branch: its commits (one `git log`) folded into one history
// per file followed across renames, the recent changes answer, and the hotspots (files or
// components the period changed most often).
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
#include "vantel_zorvane/git/moment.h"
#include "vantel_zorvane/storage/queries/changed_file_facts.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::git {

// The most commits of one period that are read.
inline constexpr long long MAX_COMMITS = 5000;

// What a period did to one file, followed across renames.
struct PathHistory {
  std::string path;    // its last path in the period
  std::string origin;  // its path when the period first touched it
  bool created = false;
  bool exists = true;
  long long commits = 0;
  long long additions = 0;
  long long deletions = 0;
  long long last_changed = 0;  // seconds since the epoch
  // The positions, in the period's commits (newest first), of the commits that changed it,
  // in ascending order: a component counts a commit once, whichever of its files it changed.
  std::vector<std::size_t> commit_positions;
  bool operator==(const PathHistory&) const = default;

  // "deleted", "added", "modified" or "renamed".
  std::string status() const;
  FileChange as_change() const;
};

// The start of the period `since` names. Throws HistoryError with the time spec's message.
Moment period_start(std::string_view since);

// The histories of `commits` (newest first), in the order their paths were first kept.
std::vector<PathHistory> histories(const std::vector<CommitChanges>& commits);

// The change row of the history's change, then "commits" and "last_changed" (UTC,
// "YYYY-MM-DDTHH:MM:SS+00:00").
Json history_row(const PathHistory& history);

// "since" (as written), "branch", "commit_count", and "commit_limit_reached" when the
// period reached MAX_COMMITS.
Json period_fields(std::string_view since, std::string_view branch, std::size_t commit_count);

// The order of recent changes: the latest change first, then more commits, then the path.
void sort_by_latest(std::vector<PathHistory>& items);
// The order of hotspots: more commits first, then more lines changed, then the path.
void sort_by_churn(std::vector<PathHistory>& items);

// The hotspot rows of `kept` (in sort_by_churn order) by file, or by component ("unknown" for a
// file the index holds without one or not at all), each scored against the busiest row. A
// component's commits are the commits that changed any of its files, each counted once (the
// union of their commit_positions); its lines and files are summed.
Json file_hotspot_rows(const std::vector<PathHistory>& kept, const utils::OrderedMap<storage::IndexedPath>& facts);
Json component_hotspot_rows(const std::vector<PathHistory>& kept,
                            const utils::OrderedMap<storage::IndexedPath>& facts);

struct RecentChangesRequest {
  std::string since;
  std::optional<std::string> branch;
  bool include_symbols = false;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  bool source_only = false;
};

// The files the period changed, the latest change first. Throws HistoryError.
Json recent_changes(storage::Repository& repository, const std::filesystem::path& repo_root,
                    const RecentChangesRequest& request);

struct HotspotsRequest {
  std::string since;
  std::optional<std::string> branch;
  std::string group_by = "file";  // "file" or "component"
  std::int64_t limit = 20;
  std::int64_t offset = 0;
  bool source_only = true;
};

// The files (or components) the period changed most often, with their share of the busiest
// row's commits as "risk_score". Throws HistoryError.
Json hotspots(storage::Repository& repository, const std::filesystem::path& repo_root,
              const HotspotsRequest& request);

// The production-source file hotspots of a period as a plain list of at most `limit` rows;
// empty when the history cannot answer, except that a failed git command throws.
std::vector<Json> file_hotspots(storage::Repository& repository, const std::filesystem::path& repo_root,
                                std::string_view since, const std::optional<std::string>& branch,
                                std::int64_t limit);

}  // namespace vantel_zorvane::git
