// The thread budget of a worker and the census of the process's threads measured against it.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/worker/worker_host.h"

namespace vantel_zorvane::worker {

// The most thread names a census lists (the count covers them all).
inline constexpr std::size_t MAX_CENSUS_NAMES = 64;

// {"tool_lane": n, "pools": the pool threads of `sizes` with the tool lane, "team": 1}.
Json thread_budget_of(int tool_lane_threads, const PoolSizes& sizes);

// The threads of the process from `task_dir` (/proc/self/task): {"budget": budget, "live":
// how many, "by_name": {name with its trailing number dropped: count} in name order,
// "over_budget": live above the budget's "pools" plus the daemon's own (`daemon_threads`)}.
// A directory that cannot be read gives "live" null. Blocking.
Json thread_census(const Json& budget, int daemon_threads,
                   const std::filesystem::path& task_dir = "/proc/self/task");

}  // namespace vantel_zorvane::worker
