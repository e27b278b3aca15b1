/*
 * Collects durations per tool and turns them into statistics on request. Counts, totals and
 * extremes cover every recorded call since the last reset, while percentiles come from a bounded
 * window of recent ones. One mutex guards recording, reading and resetting, so a report is one
 * consistent snapshot.
 */
#include "vantel_zorvane/utils/timing.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantel_zorvane::utils {

namespace {

double two_decimals(double ms) { return std::round(ms * 100.0) / 100.0; }

// The nearest-rank percentile of sorted durations.
double percentile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0.0;
  // With 10 samples, a share of 0.95 gives ceil(9.5) = rank 10, index 9. The clamp below keeps the
  // rank between 1 and the size.
  const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
  return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

}  // namespace

void ToolTimingCollector::record(std::string_view tool, double elapsed_ms, bool ok) {
  // A NaN would break the sort's ordering and spoil the total; such a call still counts, with a
  // duration of 0.
  if (!std::isfinite(elapsed_ms) || elapsed_ms < 0) elapsed_ms = 0.0;
  std::lock_guard lock(mutex_);
  auto it = tools_.find(tool);
  if (it == tools_.end()) {
    // When the table is full only new names are dropped; tools already in it go on being counted.
    if (tools_.size() >= MAX_TIMED_TOOLS) return;
    it = tools_.emplace(std::string(tool), Figures{}).first;
  }
  Figures& figures = it->second;
  // The first call must set the minimum, since the initial 0 would otherwise stay the smallest.
  figures.min_ms = figures.count == 0 ? elapsed_ms : std::min(figures.min_ms, elapsed_ms);
  figures.max_ms = std::max(figures.max_ms, elapsed_ms);
  ++figures.count;
  if (!ok) ++figures.errors;
  figures.total_ms += elapsed_ms;
  figures.recent.push_back(elapsed_ms);
  if (figures.recent.size() > TIMING_SAMPLES) figures.recent.pop_front();
}

nlohmann::ordered_json ToolTimingCollector::get_all_stats() const {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& [tool, figures] : tools_) {
    // Sorts a copy, because recent must stay in arrival order for the oldest sample to be dropped
    // first.
    std::vector<double> sorted(figures.recent.begin(), figures.recent.end());
    std::sort(sorted.begin(), sorted.end());
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["tool"] = tool;
    record["count"] = figures.count;
    record["errors"] = figures.errors;
    record["total_ms"] = two_decimals(figures.total_ms);
    record["avg_ms"] = two_decimals(figures.count ? figures.total_ms / static_cast<double>(figures.count) : 0.0);
    record["min_ms"] = two_decimals(figures.min_ms);
    record["max_ms"] = two_decimals(figures.max_ms);
    record["p50_ms"] = two_decimals(percentile(sorted, 0.50));
    record["p95_ms"] = two_decimals(percentile(sorted, 0.95));
    all.push_back(std::move(record));
  }
  return all;
}

void ToolTimingCollector::reset() {
  std::lock_guard lock(mutex_);
  tools_.clear();
}

ToolTimingCollector& get_timing_collector() {
  static ToolTimingCollector collector;
  return collector;
}

}  // namespace vantel_zorvane::utils
