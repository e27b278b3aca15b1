/*
 * Folds a period's commits into one history per file and shapes those histories into paged JSON
 * answers. Both queries take the same path: parse the start, resolve the tip and read its log,
 * fold, filter, sort, then cut the page. Sorting has to precede both paging and the scoring of
 * hotspots, since the scores are taken against the first row. Totals and excluded counts describe
 * the whole filtered list, not the page. The commit positions gathered while folding are what
 * later lets a component count a shared commit once.
 */
#include "vantel_zorvane/git/period_history.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/git/time_specs.h"
#include "vantel_zorvane/git/touched_symbols.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/decimal_round.h"

namespace vantel_zorvane::git {

namespace {

const logging::Logger& period_logger() {
  static const logging::Logger logger("vantel_zorvane.git.period_history");
  return logger;
}

// The UTC date and time of `seconds` since the epoch, "YYYY-MM-DDTHH:MM:SS+00:00" (civil
// calendar arithmetic, so any stamp git gives has a date).
std::string period_utc_text(long long seconds) {
  const long long day_seconds = 86400;
  long long days = seconds / day_seconds;
  long long rest = seconds % day_seconds;
  // Division truncates toward zero, so a negative stamp needs its remainder moved into 0 to 86399.
  // For -1, days 0 and rest -1 become days -1 and rest 86399, which is 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += day_seconds;
    days -= 1;
  }
  // Days since 1970-01-01 to a proleptic Gregorian date.
  const long long shifted = days + 719468;
  // An era is 400 Gregorian years, or 146097 days, counted from 1 March of year 0. Subtracting
  // 146096 from a negative count makes the truncating division round down, so day_of_era stays
  // within 0 to 146096.
  const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const long long day_of_era = shifted - era * 146097;
  // Taking out the leap days leaves years of 365 days. For 1970-01-01, shifted is 719468, era 4
  // and day_of_era 135080, which gives year_of_era 369 and day_of_year 306.
  const long long year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Years start in March here, so the leap day falls at the end and month lengths follow a fixed
  // pattern of 153 days per five months. Day 306 gives month_index 10 and day 1.
  const long long month_index = (5 * day_of_year + 2) / 153;
  const long long day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const long long month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February belong to the March-based year before, hence the added one: 369 + 4 * 400
  // + 1 is 1970.
  const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", year, month, day, rest / 3600, rest % 3600 / 60,
                     rest % 60);
}

// The tip of the period and its commits, newest first.
struct PeriodRead {
  ResolvedName tip;
  std::vector<CommitChanges> commits;
};

// The branch is resolved once and the log is read from the resulting commit, so the reported name,
// the commits and the later symbol lookup share one tip even if the branch moves meanwhile.
PeriodRead period_read_commits(const std::filesystem::path& repo_root, const std::optional<std::string>& branch,
                       Moment start) {
  return reading_git([&] {
    PeriodRead read;
    read.tip = resolve_head(repo_root, branch, "branch");
    read.commits = log_commit_changes(repo_root, start, read.tip.commit, MAX_COMMITS);
    return read;
  });
}

std::vector<std::string> period_history_paths(const std::vector<PathHistory>& items) {
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const auto& history : items) paths.push_back(history.path);
  return paths;
}

}  // namespace

Json file_hotspot_rows(const std::vector<PathHistory>& kept, const utils::OrderedMap<storage::IndexedPath>& facts) {
  Json rows = Json::array();
  // Relies on the caller having sorted by churn, so the first entry has the most commits. With 8
  // commits in front, a file with 2 scores 0.25. The 1.0 only covers an empty list.
  const double busiest = kept.empty() ? 1.0 : static_cast<double>(kept.front().commits);
  for (const auto& history : kept) {
    Json row = Json::object();
    row["name"] = history.path;
    row["type"] = "file";
    row["commits"] = history.commits;
    row["additions"] = history.additions;
    row["deletions"] = history.deletions;
    const storage::IndexedPath* fact = facts.find(history.path);
    // A file unknown to the index and one indexed without a component both give null here, where
    // the component rows use "unknown".
    row["component"] = fact != nullptr && fact->component ? Json(*fact->component) : Json(nullptr);
    row["risk_score"] = utils::round_decimals(static_cast<double>(history.commits) / busiest, 2);
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

struct PeriodComponentTotals {
  std::string name;
  std::vector<std::size_t> commit_positions;  // ascending, each once
  long long commits = 0;
  long long additions = 0;
  long long deletions = 0;
  long long files = 0;
};

}  // namespace

Json component_hotspot_rows(const std::vector<PathHistory>& kept,
                            const utils::OrderedMap<storage::IndexedPath>& facts) {
  std::vector<PeriodComponentTotals> totals;
  // Maps a component name to its index in totals. An index stays valid when the vector grows,
  // which a pointer or reference would not.
  std::unordered_map<std::string, std::size_t> slot_of;
  for (const auto& history : kept) {
    const storage::IndexedPath* fact = facts.find(history.path);
    std::string name = fact != nullptr && fact->component && !fact->component->empty() ? *fact->component : "unknown";
    // The stored index is the size before the push below, so the new entry must be appended right
    // away for the two to agree.
    auto [it, fresh] = slot_of.try_emplace(name, totals.size());
    if (fresh) totals.push_back(PeriodComponentTotals{.name = name});
    PeriodComponentTotals& total = totals[it->second];
    std::vector<std::size_t> merged;
    merged.reserve(total.commit_positions.size() + history.commit_positions.size());
    // std::set_union needs both inputs ascending, which histories() provides and each merge
    // preserves. Positions {0, 2} and {2, 5} become {0, 2, 5}: three commits, although the files'
    // own counts add up to four.
    std::set_union(total.commit_positions.begin(), total.commit_positions.end(), history.commit_positions.begin(),
                   history.commit_positions.end(), std::back_inserter(merged));
    total.commit_positions = std::move(merged);
    total.commits = static_cast<long long>(total.commit_positions.size());
    total.additions += history.additions;
    total.deletions += history.deletions;
    total.files += 1;
  }
  // Names are unique among the totals, so the name settles every tie and the order does not depend
  // on the unstable sort.
  std::sort(totals.begin(), totals.end(), [](const PeriodComponentTotals& a, const PeriodComponentTotals& b) {
    if (a.commits != b.commits) return a.commits > b.commits;
    return a.name < b.name;
  });
  // The count comes from the positions, so histories that carry none would give a zero divisor;
  // 1.0 makes their scores 0.
  const double busiest = totals.empty() || totals.front().commits == 0 ? 1.0 : static_cast<double>(totals.front().commits);
  Json rows = Json::array();
  for (const auto& total : totals) {
    Json row = Json::object();
    row["name"] = total.name;
    row["type"] = "component";
    row["commits"] = total.commits;
    row["additions"] = total.additions;
    row["deletions"] = total.deletions;
    row["files"] = total.files;
    row["risk_score"] = utils::round_decimals(static_cast<double>(total.commits) / busiest, 2);
    rows.push_back(std::move(row));
  }
  return rows;
}

// The path is the last tie-breaker because std::sort is not stable; without it, equal entries
// could shift between pages of repeated calls.
void sort_by_latest(std::vector<PathHistory>& items) {
  std::sort(items.begin(), items.end(), [](const PathHistory& a, const PathHistory& b) {
    if (a.last_changed != b.last_changed) return a.last_changed > b.last_changed;
    if (a.commits != b.commits) return a.commits > b.commits;
    return a.path < b.path;
  });
}

void sort_by_churn(std::vector<PathHistory>& items) {
  std::sort(items.begin(), items.end(), [](const PathHistory& a, const PathHistory& b) {
    if (a.commits != b.commits) return a.commits > b.commits;
    const long long a_lines = a.additions + a.deletions;
    const long long b_lines = b.additions + b.deletions;
    if (a_lines != b_lines) return a_lines > b_lines;
    return a.path < b.path;
  });
}

// The order of the tests decides mixed cases. A file added and then deleted in the period is
// "deleted", one added and then renamed is "added", and one renamed away and back is "modified"
// because its path equals its origin again.
std::string PathHistory::status() const {
  if (!exists) return "deleted";
  if (created) return "added";
  if (path == origin) return "modified";
  return "renamed";
}

FileChange PathHistory::as_change() const {
  FileChange change{.path = path, .status = status(), .additions = additions, .deletions = deletions};
  // The old path is set only for "renamed", so a file created in the period and then moved does
  // not name a path it had before.
  if (change.status == "renamed") change.old_path = origin;
  return change;
}

Moment period_start(std::string_view since) {
  try {
    return parse_time_spec(since);
  } catch (const std::invalid_argument& error) {
    // The original exception travels along as the cause, and callers have one error type to catch
    // for an unusable period.
    throw HistoryError(error.what(), std::current_exception());
  }
}

// Walks from the oldest commit to the newest, carrying each history to the file's new path when a
// rename is met. If a.cc is changed and then renamed to b.cc, the result is one history with path
// b.cc, origin a.cc and two commits.
std::vector<PathHistory> histories(const std::vector<CommitChanges>& commits) {
  // Insertion-ordered slots; a history taken away under its old path leaves an empty slot.
  std::vector<std::optional<PathHistory>> slots;
  // Holds the current path of each live history. An entry is erased whenever its slot is emptied,
  // so its size equals the number of results.
  std::unordered_map<std::string, std::size_t> slot_of;
  for (auto commit = commits.rbegin(); commit != commits.rend(); ++commit) {
    for (const FileChange& change : commit->files) {
      std::optional<std::string> moved_from;
      if (change.status == "renamed" && change.old_path) moved_from = change.old_path;
      std::optional<PathHistory> history;
      if (moved_from) {
        // The old name is released as well as the history taken, so a later file at that path
        // starts a history of its own.
        if (auto it = slot_of.find(*moved_from); it != slot_of.end()) {
          history = std::move(slots[it->second]);
          slots[it->second].reset();
          slot_of.erase(it);
        }
      }
      // Reached when no history came over with a rename. A history carried over wins over one
      // already kept at the new path and replaces it below.
      if (!history) {
        if (auto it = slot_of.find(change.path); it != slot_of.end()) history = slots[it->second];
      }
      if (!history) {
        // Only the first change seen sets origin and created. A file first met in a rename takes
        // the old path as its origin, so it still reports "renamed". A file modified, deleted and
        // added again keeps created false.
        history = PathHistory{.path = change.path,
                              .origin = moved_from && !moved_from->empty() ? *moved_from : change.path,
                              .created = change.status == "added" || change.status == "copied"};
      }
      history->path = change.path;
      // Follows the latest change, so a path that is deleted and later added again exists.
      history->exists = change.status != "deleted";
      history->commits += 1;
      // Converts the reverse iterator to an index in the newest-first list: of three commits, the
      // oldest gets 2 and the newest 0.
      const auto position = static_cast<std::size_t>(commits.rend() - commit - 1);
      // Read oldest first, so positions arrive in descending order; one commit that lists a
      // path twice counts once.
      if (history->commit_positions.empty() || history->commit_positions.back() != position) {
        history->commit_positions.push_back(position);
      }
      history->additions += change.additions;
      history->deletions += change.deletions;
      // Commit timestamps need not rise along the log, so the largest is kept rather than the last
      // one read.
      history->last_changed = std::max(history->last_changed, commit->timestamp);
      // A path that already has a slot keeps its place in the order; a renamed file normally moves
      // to a new slot at the end.
      if (auto it = slot_of.find(change.path); it != slot_of.end()) {
        slots[it->second] = std::move(history);
      } else {
        slot_of.emplace(change.path, slots.size());
        slots.push_back(std::move(history));
      }
    }
  }
  std::vector<PathHistory> result;
  result.reserve(slot_of.size());
  for (auto& slot : slots) {
    if (!slot) continue;
    // Turns the descending positions into the ascending order that the component union requires.
    std::reverse(slot->commit_positions.begin(), slot->commit_positions.end());
    result.push_back(std::move(*slot));
  }
  return result;
}

Json history_row(const PathHistory& history) {
  Json row = change_row(history.as_change());
  row["commits"] = history.commits;
  row["last_changed"] = period_utc_text(history.last_changed);
  return row;
}

Json period_fields(std::string_view since, std::string_view branch, std::size_t commit_count) {
  Json fields = Json::object();
  fields["since"] = std::string(since);
  fields["branch"] = std::string(branch);
  fields["commit_count"] = commit_count;
  // Reaching the cap does not show whether older commits were left out, so a period of exactly
  // MAX_COMMITS sets the flag too. Below the cap the key is absent.
  if (commit_count >= static_cast<std::size_t>(MAX_COMMITS)) fields["commit_limit_reached"] = true;
  return fields;
}

Json recent_changes(storage::Repository& repository, const std::filesystem::path& repo_root,
                    const RecentChangesRequest& request) {
  const Moment start = period_start(request.since);
  const PeriodRead read = period_read_commits(repo_root, request.branch, start);
  const std::vector<PathHistory> changed = histories(read.commits);
  std::vector<PathHistory> kept;
  // The index is consulted only for filtering here, so without source_only neither the facts nor
  // the test rule is loaded.
  if (request.source_only) {
    const auto facts = storage::indexed_paths(repository.db(), period_history_paths(changed));
    const auto tests = storage::stored_test_rule(repository.db());
    for (const auto& history : changed) {
      if (is_source(history.path, facts, tests)) kept.push_back(history);
    }
  } else {
    kept = changed;
  }
  sort_by_latest(kept);
  const std::vector<PathHistory> page = page_of(kept, request.limit, request.offset);
  Json rows = Json::array();
  for (const auto& history : page) rows.push_back(history_row(history));
  // Symbols are looked up for the page alone, not for every changed file. The comparison runs from
  // the commit before the period's start, when there is one, to the same tip the log was read
  // from.
  if (request.include_symbols && !page.empty()) {
    const std::optional<std::string> window_base =
        reading_git([&] { return commit_before(repo_root, read.tip.commit, start); });
    std::vector<FileChange> changes;
    changes.reserve(page.size());
    for (const auto& history : page) changes.push_back(history.as_change());
    const auto symbols = touched_symbols(repository, repo_root, window_base, read.tip.commit, changes, false);
    attach_symbols(rows, symbols);
  }
  Json result = period_fields(request.since, read.tip.name, read.commits.size());
  // Counts what the source filter removed, so it is 0 when source_only is off.
  result["excluded_files"] = changed.size() - kept.size();
  return paginated(std::move(result), "files", std::move(rows), static_cast<std::int64_t>(kept.size()),
                   request.limit, request.offset);
}

Json hotspots(storage::Repository& repository, const std::filesystem::path& repo_root,
              const HotspotsRequest& request) {
  // Checked before any git or index read, so an unknown grouping fails early and the choice below
  // needs only two branches.
  if (request.group_by != "file" && request.group_by != "component") {
    throw HistoryError("group_by must be 'file' or 'component'; got " + utils::repr(request.group_by));
  }
  const Moment start = period_start(request.since);
  const PeriodRead read = period_read_commits(repo_root, request.branch, start);
  std::vector<PathHistory> existing;
  for (auto& history : histories(read.commits)) {
    // Deleted files are dropped before the filter and therefore do not count as excluded_files.
    if (history.exists) existing.push_back(std::move(history));
  }
  // Loaded even without source_only, because the rows need each file's component.
  const auto facts = storage::indexed_paths(repository.db(), period_history_paths(existing));
  std::vector<PathHistory> kept;
  if (request.source_only) {
    const auto tests = storage::stored_test_rule(repository.db());
    for (const auto& history : existing) {
      if (is_source(history.path, facts, tests)) kept.push_back(history);
    }
  } else {
    kept = existing;
  }
  sort_by_churn(kept);
  // Rows are built from the full list before the page is cut, so a risk_score is relative to the
  // busiest row overall and does not change with the offset.
  Json rows = request.group_by == "component" ? component_hotspot_rows(kept, facts) : file_hotspot_rows(kept, facts);
  const std::vector<Json> all_rows(rows.begin(), rows.end());
  Json page = Json::array();
  for (auto& row : page_of(all_rows, request.limit, request.offset)) page.push_back(std::move(row));
  Json result = period_fields(request.since, read.tip.name, read.commits.size());
  result["group_by"] = request.group_by;
  // Counts files even when the rows are components, while the total passed below counts rows.
  result["excluded_files"] = existing.size() - kept.size();
  return paginated(std::move(result), "hotspots", std::move(page), static_cast<std::int64_t>(all_rows.size()),
                   request.limit, request.offset);
}

std::vector<Json> file_hotspots(storage::Repository& repository, const std::filesystem::path& repo_root,
                                std::string_view since, const std::optional<std::string>& branch,
                                std::int64_t limit) {
  Json result;
  try {
    result = hotspots(repository, repo_root,
                      HotspotsRequest{.since = std::string(since),
                                      .branch = branch,
                                      .group_by = "file",
                                      .limit = limit,
                                      .offset = 0,
                                      .source_only = true});
  } catch (const HistoryError& error) {
    // Only a git failure reaches the caller. Other history errors, such as a since that cannot be
    // parsed, are logged and give an empty list.
    if (error.git_failed()) throw;
    period_logger().info("No hotspots for {}: {}", repo_root.string(), error.what());
    return {};
  }
  std::vector<Json> rows;
  for (const auto& row : result.at("hotspots")) rows.push_back(row);
  return rows;
}

}  // namespace vantel_zorvane::git
