/*
 * Supplies the git activity lines of a page's grounding. A request for churn looks first at the
 * map held for the current pass, then at a cache keyed by repository root and branch, and only
 * then loads hotspots from git; the result is shared as an immutable map. The block is then built
 * from the plan's own files or, for a plan without files, from the riskiest rows of the whole map.
 */
#include "vantel_zorvane/wiki/ground/git_activity.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "vantel_zorvane/git/period_history.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

namespace {

using ChurnJson = nlohmann::ordered_json;

// A field of an activity line: 0 when missing or null, integers in decimal, a float as
// its shortest round-trip text, a text as it is.
std::string activity_field_text(const ChurnJson& row, std::string_view key) {
  // On a row that is not an object, find gives end(), so the field reads as 0 too.
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return "0";
  if (it->is_number_float()) return utils::float_repr(it->get<double>());
  // Returned directly because dump() would put quotes around it.
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

// The risk a row is ranked by: its numeric "risk_score", else 0.
double activity_risk(const ChurnJson& row) {
  const auto it = row.find("risk_score");
  if (it == row.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

}  // namespace

SharedChurn empty_churn() {
  static const SharedChurn empty = std::make_shared<const ChurnMap>();
  return empty;
}

// A steady clock, so changes to the system time neither expire cache entries nor prolong them.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

HotspotCache::HotspotCache(double ttl_seconds, Clock clock, std::size_t max_entries)
    : ttl_(ttl_seconds), clock_(std::move(clock)), max_entries_(max_entries) {}

// Two threads that miss on the same key may both load, and the later one to finish replaces the
// other's entry. If the load throws, the cache stays as it was.
SharedChurn HotspotCache::get(const Key& key, const ChurnLoader& load) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(key);
    if (it != entries_.end() && clock_() - it->second.loaded_at < ttl_) return it->second.churn;
  }
  // Loaded with the lock released: git may take seconds, and other keys must not wait.
  SharedChurn churn = std::make_shared<const ChurnMap>(load());
  std::lock_guard<std::mutex> lock(mutex_);
  // Read after the load, so an entry's lifetime starts when its data is ready. With a ttl of 60,
  // an age of 59 is served and an age of 60 is dropped.
  const double now = clock_();
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = now - it->second.loaded_at >= ttl_ ? entries_.erase(it) : std::next(it);
  }
  // Replacing an existing key needs no room, so only a new key evicts, oldest load first. The
  // emptiness check ends the loop when the maximum is 0, in which case nothing is stored.
  if (!entries_.contains(key)) {
    while (!entries_.empty() && entries_.size() >= max_entries_) {
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.loaded_at < oldest->second.loaded_at) oldest = it;
      }
      entries_.erase(oldest);
    }
  }
  if (max_entries_ > 0) entries_.insert_or_assign(key, Entry{now, churn});
  return churn;
}

// Includes expired entries, which stay until the next miss sweeps them out.
std::size_t HotspotCache::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

HotspotCache& process_hotspot_cache() {
  static HotspotCache cache;
  return cache;
}

SharedChurn PassChurn::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return churn_;
}

void PassChurn::hold(SharedChurn churn) {
  std::lock_guard<std::mutex> lock(mutex_);
  churn_ = std::move(churn);
}

// Null means nothing is held, so the next request goes back to the cache.
void PassChurn::clear() { hold(nullptr); }

ChurnMap churn_map(const std::vector<ChurnJson>& rows) {
  ChurnMap churn;
  for (const auto& row : rows) {
    std::string name;
    if (row.is_object()) {
      const auto it = row.find("name");
      if (it != row.end() && !it->is_null()) name = it->is_string() ? it->get<std::string>() : it->dump();
    }
    std::string path = norm(name);
    if (path.empty()) continue;
    // When two names normalise to one path, the later row wins.
    churn.insert_or_assign(std::move(path), row);
  }
  return churn;
}

ChurnMap load_hotspots(storage::Repository& repository, const std::filesystem::path& repo_root,
                       std::string_view branch) {
  const std::optional<std::string> named = branch.empty() ? std::nullopt : std::optional<std::string>(branch);
  return churn_map(git::file_hotspots(repository, repo_root, HOTSPOT_SINCE, named, HOTSPOT_LIMIT));
}

SharedChurn hotspots(PassChurn& pass, HotspotCache& cache, const std::filesystem::path& repo_root,
                     std::string_view branch, const ChurnLoader& load) {
  // An empty map is still a non-null pointer, so a repository without activity is not asked again
  // during the pass.
  if (SharedChurn held = pass.held()) return held;
  // The churn is held only once the cache has returned, so a failed load leaves the pass empty and
  // a later call tries again.
  const auto step = utils::best_effort(std::string(HOTSPOTS_STEP), SharedChurn(), [&]() -> SharedChurn {
    SharedChurn churn = cache.get({repo_root.string(), std::string(branch)}, load);
    pass.hold(churn);
    return churn;
  });
  SharedChurn churn = step();
  // Callers get the shared empty map in place of null.
  return churn ? churn : empty_churn();
}

SharedChurn hotspots(PassChurn& pass, storage::Repository& repository, const std::filesystem::path& repo_root,
                     std::string_view branch) {
  return hotspots(pass, process_hotspot_cache(), repo_root, branch,
                  [&] { return load_hotspots(repository, repo_root, branch); });
}

// A row of 4 commits, 10 additions, 2 deletions and risk 0.5 gives "- a.py: 4 commits, +10/-2
// (risk 0.5)".
std::string activity_line(std::string_view path, const ChurnJson& row) {
  std::string line = "- ";
  line += path;
  line += ": " + activity_field_text(row, "commits") + " commits, +" + activity_field_text(row, "additions") + "/-" +
          activity_field_text(row, "deletions") + " (risk " + activity_field_text(row, "risk_score") + ")";
  return line;
}

std::string activity_block(const PagePlan& plan, const std::function<SharedChurn()>& churn_of) {
  const auto& grounding = plan_type(plan).grounding;
  // Checked before `churn_of` is called, so page types without activity never trigger a git load.
  if (std::find(grounding.begin(), grounding.end(), "activity") == grounding.end()) return "";
  const SharedChurn churn = churn_of();
  if (!churn || churn->empty()) return "";
  // The pointers refer into the map, which the local `churn` keeps alive until the block is built.
  std::vector<std::pair<std::string, const ChurnJson*>> rows;
  if (!plan.source_files.empty()) {
    // Keeps the plan's file order, not the risk order. Paths are normalised as the map's keys
    // were, and files without a row take no place in the row limit.
    for (const auto& file : plan.source_files) {
      std::string path = norm(file);
      if (const ChurnJson* row = churn->find(path)) rows.emplace_back(std::move(path), row);
    }
  } else {
    for (const auto& [path, row] : *churn) rows.emplace_back(path, &row);
    // Rows of equal risk keep the map's order, and a missing or non-numeric risk ranks as 0.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return activity_risk(*a.second) > activity_risk(*b.second); });
  }
  if (rows.empty()) return "";
  std::string block(ACTIVITY_HEADING);
  block += '\n';
  for (std::size_t i = 0; i < rows.size() && i < ACTIVITY_ROWS; ++i) {
    block += activity_line(rows[i].first, *rows[i].second);
    block += '\n';
  }
  return block;
}

}  // namespace vantel_zorvane::wiki
