// The worker's upkeep loops, beside the file watcher: the tool-health flush saves the
// tool-health history whenever it changed, the fallback delta check runs a delta pass every
// `delta_check_interval_s` so that changes the watcher missed still reach the index, and the
// idle optimization refreshes SQLite's planner statistics once the worker has been idle for
// `idle_timeout_s`. The loops are members of RepoWorker (upkeep_loops.cpp); this header holds
// their timings and the optimization itself.
#pragma once

#include <string_view>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::worker {

// The file in the index directory the tool-health flush saves the history to.
inline constexpr std::string_view TOOL_HEALTH_FILE = "tool_health.json";

// The fixed periods of the loops (tests shorten them).
struct UpkeepTimings {
  double tool_health_flush_s = 5.0;           // between two looks at the history
  double optimization_wake_s = 60.0;          // between two looks of the idle optimization
  double min_optimization_interval_s = 300.0;  // from the end of one optimization to the next
};

// What one optimization took, in milliseconds.
struct OptimizationTimings {
  double total_ms = 0;
  double analyze_ms = 0;
};

// Runs "ANALYZE" and "PRAGMA optimize" on the index. Blocking; throws DatabaseError.
OptimizationTimings run_optimization(storage::Database& db);

}  // namespace vantel_zorvane::worker
