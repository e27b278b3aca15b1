// The timings of tool calls: how often each tool ran, how often it failed and how long it
// took, for the status tool's performance statistics. One collector per process, fed by the
// tool-call pipeline. Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::utils {

// Tools the collector keeps figures for; a name beyond them is not counted (only
// registered tools are timed, far fewer).
inline constexpr std::size_t MAX_TIMED_TOOLS = 64;
// The latest durations of a tool its percentiles are read from.
inline constexpr std::size_t TIMING_SAMPLES = 256;

class ToolTimingCollector {
 public:
  void record(std::string_view tool, double elapsed_ms, bool ok);

  // One record per tool, by name: {"tool", "count", "errors", "total_ms", "avg_ms",
  // "min_ms", "max_ms", "p50_ms", "p95_ms"} (milliseconds with two decimals; the
  // percentiles over the latest TIMING_SAMPLES calls).
  nlohmann::ordered_json get_all_stats() const;

  void reset();

 private:
  struct Figures {
    long long count = 0;
    long long errors = 0;
    double total_ms = 0.0;
    double min_ms = 0.0;
    double max_ms = 0.0;
    std::deque<double> recent;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Figures, std::less<>> tools_;  // guarded by mutex_
};

// The process's collector.
ToolTimingCollector& get_timing_collector();

}  // namespace vantel_zorvane::utils
