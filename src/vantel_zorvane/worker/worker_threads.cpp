/*
 * Works out how many threads a worker's pools may have and counts the process's live threads
 * against that number. The budget object goes into the census, which reads its "pools" value, adds
 * the daemon's own threads and reports whether the live count is higher.
 */
#include "vantel_zorvane/worker/worker_threads.h"

#include <map>
#include <string>

#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/worker/mcp_methods.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

Json thread_budget_of(int tool_lane_threads, const PoolSizes& sizes) {
  Json budget = Json::object();
  budget["tool_lane"] = tool_lane_threads;
  // With a team of 1 each lane thread counts once.
  budget["pools"] = pool_threads_of(1, tool_lane_threads, sizes);
  budget["team"] = 1;
  return budget;
}

Json thread_census(const Json& budget, int daemon_threads, const fs::path& task_dir) {
  Json report = Json::object();
  report["budget"] = budget;
  std::map<std::string, long long> by_name;
  long long live = 0;
  std::error_code error;
  fs::directory_iterator entries(task_dir, error);
  // Without a count nothing can be over budget, so the answer says false.
  if (error) {
    report["live"] = nullptr;
    report["by_name"] = Json::object();
    report["over_budget"] = false;
    return report;
  }
  for (const auto& entry : entries) {
    ++live;
    utils::FileReadError failure;
    utils::FileReadOptions options;
    options.limit = 256;
    std::string name = utils::read_regular_file(entry.path() / "comm", failure, options).value_or("?");
    // Threads of one pool fall together: "lane-12" and its newline become "lane". A name of digits
    // alone becomes "?".
    while (!name.empty() && (name.back() == '\n' || (name.back() >= '0' && name.back() <= '9') || name.back() == '-')) {
      name.pop_back();
    }
    if (name.empty()) name = "?";
    // Once the list is full, new names are left out while listed ones still count.
    if (by_name.size() < MAX_CENSUS_NAMES || by_name.contains(name)) ++by_name[name];
  }
  report["live"] = live;
  Json names = Json::object();
  for (const auto& [name, count] : by_name) names[name] = count;
  report["by_name"] = std::move(names);
  const long long allowed = budget.value("pools", 0LL) + daemon_threads;
  report["over_budget"] = live > allowed;
  return report;
}

}  // namespace vantel_zorvane::worker
