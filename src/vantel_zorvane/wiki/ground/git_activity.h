// The git churn of a checkout's files and the "Recent activity" fact block built from it.
//
// The churn (per production file, its commits, lines added and removed and risk over the
// last 90 days) costs one read of git history, so it is read at most once per generator
// pass and shared by every generator of the process for HOTSPOT_TTL_SECONDS per checkout
// and branch. A failed read is never kept: the next call reads git again. A churn map, once
// made, is never changed, so it is handed out shared.
//
// load_hotspots and hotspots block on git and the index; the rest does no I/O. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/ordered_map.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The period of history read, in the form the git history accepts.
inline constexpr std::string_view HOTSPOT_SINCE = "90d";
// The most hotspot rows read.
inline constexpr std::int64_t HOTSPOT_LIMIT = 50;
// Seconds a churn map is shared before it is read again.
inline constexpr double HOTSPOT_TTL_SECONDS = 300.0;
// The most (checkout, branch) entries the process keeps: a daemon serving many checkouts
// and branches would otherwise keep the churn of every one it ever read.
inline constexpr std::size_t HOTSPOT_CACHE_ENTRIES = 64;
// The most files one activity block lists.
inline constexpr std::size_t ACTIVITY_ROWS = 8;
// The heading of the activity block; it names 90 days whatever HOTSPOT_SINCE holds.
inline constexpr std::string_view ACTIVITY_HEADING = "## Recent activity (git, last 90d)";
// The label of the best-effort churn read; its failure gives an empty map.
inline constexpr std::string_view HOTSPOTS_STEP = "wiki.hotspots";

// Normalised file path (norm) to that file's hotspot row as the git history gives it
// ("name", "commits", "additions", "deletions", "risk_score" and whatever else it holds),
// the busiest file first.
using ChurnMap = utils::OrderedMap<nlohmann::ordered_json>;
// A churn map as it is handed out: shared, never changed. Never null where a function
// below gives one.
using SharedChurn = std::shared_ptr<const ChurnMap>;
// Reads the churn of one checkout and branch; may throw.
using ChurnLoader = std::function<ChurnMap()>;

// One shared empty churn map.
SharedChurn empty_churn();

// Seconds of the system's monotonic clock.
double monotonic_seconds();

// Git churn per (checkout, branch), shared by the generators of a process until it
// expires. Thread-safe: the lock guards the entries only and is never held while a load
// runs, so a slow read of one key blocks no other key; two callers that miss one key at
// once both load it and the later store wins.
class HotspotCache {
 public:
  using Clock = std::function<double()>;
  using Key = std::pair<std::string, std::string>;  // (checkout, branch)

  explicit HotspotCache(double ttl_seconds = HOTSPOT_TTL_SECONDS, Clock clock = monotonic_seconds,
                        std::size_t max_entries = HOTSPOT_CACHE_ENTRIES);

  // The cached churn of `key` while it is younger than the TTL (strictly); else what `load`
  // gives, stored under `key` with the clock read after the load (an empty map too). When
  // `load` throws nothing is stored, an older entry stays and the error reaches the caller.
  // A store first drops every expired entry, then, when the cache still holds max_entries
  // other keys, the one loaded longest ago (the smaller key on a tie).
  SharedChurn get(const Key& key, const ChurnLoader& load);

  // The number of entries held.
  std::size_t size() const;

 private:
  struct Entry {
    double loaded_at = 0.0;
    SharedChurn churn;
  };

  double ttl_;
  Clock clock_;
  std::size_t max_entries_;
  mutable std::mutex mutex_;          // guards entries_
  std::map<Key, Entry> entries_;      // ordered: eviction ties break by key
};

// The one cache of the process, with HOTSPOT_TTL_SECONDS and the monotonic clock.
HotspotCache& process_hotspot_cache();

// The churn one generator read for its pass: none until the first successful read, then
// that map. Thread-safe; its lock is held only to read or set the map.
class PassChurn {
 public:
  SharedChurn held() const;  // null before the first successful read
  void hold(SharedChurn churn);
  void clear();

 private:
  mutable std::mutex mutex_;  // guards churn_
  SharedChurn churn_;
};

// The churn map of hotspot rows in their order: each row under the norm of its "name" (a
// text, or the JSON text of another value); rows without a name are skipped, and a later
// row with the same path replaces the earlier one's row in its place.
ChurnMap churn_map(const std::vector<nlohmann::ordered_json>& rows);

// Reads the churn of `branch` (empty: the current branch) of the checkout at `repo_root`
// from git: the production source files of the last HOTSPOT_SINCE, at most HOTSPOT_LIMIT,
// busiest first. Empty when the checkout has no history to read; throws when git fails.
ChurnMap load_hotspots(storage::Repository& repository, const std::filesystem::path& repo_root,
                       std::string_view branch);

// The churn of a generator's checkout and branch: what `pass` holds, else what `cache`
// gives for (repo_root, branch) with `load`, then held by `pass`. A best-effort step
// (HOTSPOTS_STEP): any failure is reported, leaves `pass` and `cache` as they were and gives
// an empty map.
SharedChurn hotspots(PassChurn& pass, HotspotCache& cache, const std::filesystem::path& repo_root,
                     std::string_view branch, const ChurnLoader& load);
// The same with the process's cache and load_hotspots.
SharedChurn hotspots(PassChurn& pass, storage::Repository& repository, const std::filesystem::path& repo_root,
                     std::string_view branch);

// One line of the activity block: "- path: C commits, +A/-D (risk R)"; a missing field is
// written 0, integers in decimal and the risk as the row holds it (1.0, 0.75).
std::string activity_line(std::string_view path, const nlohmann::ordered_json& row);

// The "Recent activity" block of a page, or "" when the page gets none: only for a page
// type whose grounding gathers "activity" (else `churn` is not called). With source files,
// the first ACTIVITY_ROWS of them with churn in the plan's order; without, the
// ACTIVITY_ROWS files of highest risk (equal risks in the churn's order). The heading, one
// line per file, each ending in "\n".
std::string activity_block(const PagePlan& plan, const std::function<SharedChurn()>& churn);

}  // namespace vantel_zorvane::wiki
