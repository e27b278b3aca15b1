/*
 * Counts how each tool's calls end and turns the counts into a health summary that can be saved.
 * Recording feeds lifetime totals and a short window of outcomes; the state is judged by the
 * window alone. One mutex guards these figures, and it is not held while the file is written.
 */
#include "vantel_zorvane/worker/tool_health.h"

#include <algorithm>

#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/files_below.h"

namespace vantel_zorvane::worker {

void ToolHealth::record(std::string_view tool, bool ok) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = tools_.find(tool);
  if (found == tools_.end()) {
    // With the map full, a new name is dropped before recorded_ moves, so it causes no save; names
    // already tracked still count.
    if (tools_.size() >= MAX_TRACKED_TOOLS) return;
    found = tools_.emplace(std::string(tool), Figures{}).first;
  }
  Figures& figures = found->second;
  ++recorded_;
  ++figures.calls;
  if (!ok) ++figures.failures;
  figures.recent.push_back(!ok);
  if (figures.recent.size() > HEALTH_WINDOW) figures.recent.pop_front();
}

nlohmann::ordered_json ToolHealth::get_health_summary() const {
  std::lock_guard<std::mutex> hold(mutex_);
  static constexpr const char* STATES[] = {"healthy", "degraded", "failing"};
  int worst = 0;
  nlohmann::ordered_json tools = nlohmann::ordered_json::object();
  for (const auto& [name, figures] : tools_) {
    const auto recent_failures = std::count(figures.recent.begin(), figures.recent.end(), true);
    int state = 0;
    // Tested before the share, which all-failed windows also meet: one failed call alone gives
    // failing, 5 of 20 degraded, 4 of 20 healthy.
    if (!figures.recent.empty() && recent_failures == static_cast<long>(figures.recent.size())) {
      state = 2;
    } else if (!figures.recent.empty() &&
               static_cast<double>(recent_failures) >= DEGRADED_FAILURE_SHARE * static_cast<double>(figures.recent.size())) {
      state = 1;
    }
    worst = std::max(worst, state);
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["calls"] = figures.calls;
    entry["failures"] = figures.failures;
    entry["recent_failures"] = recent_failures;
    entry["state"] = STATES[state];
    tools[name] = std::move(entry);
  }
  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  summary["status"] = STATES[worst];
  summary["tools"] = std::move(tools);
  return summary;
}

bool ToolHealth::has_unsaved_changes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return recorded_ != saved_;
}

void ToolHealth::flush(const std::filesystem::path& path, const std::filesystem::path& below) {
  long long recorded = 0;
  {
    // Released before get_health_summary, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> hold(mutex_);
    recorded = recorded_;
  }
  // The summary may hold a few records more than counted: they are saved again next time.
  const std::string text = get_health_summary().dump(2) + "\n";
  if (below.empty()) {
    utils::atomic_write_text(path, text);
  } else {
    utils::WriteBelowOptions options;
    options.directory_mode = 0700;
    options.mode = 0600;
    utils::write_file_below(below, path, text, options);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // Reached only if the write did not throw. With 10 counted and 2 recorded meanwhile, 12 differs
  // from 10 and a save stays due.
  saved_ = recorded;
}

}  // namespace vantel_zorvane::worker
