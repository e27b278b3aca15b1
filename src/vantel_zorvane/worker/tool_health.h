// The tool-health tracker of a worker: how each tool's calls have ended since the worker
// started, and the limits the quality tool reads. A tool whose recent calls fail often is
// "degraded", one whose recent calls all fail is "failing". Thread-safe.
#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::worker {

// The latest outcomes of a tool its state is judged by, and the tools tracked at most
// (only registered tools are dispatched, far fewer).
inline constexpr std::size_t HEALTH_WINDOW = 20;
inline constexpr std::size_t MAX_TRACKED_TOOLS = 64;
// The share of failures among the latest outcomes at which a tool counts as degraded.
inline constexpr double DEGRADED_FAILURE_SHARE = 0.25;

class ToolHealth {
 public:
  // The limits handed to the quality tool as its `tools_config`; null: none set.
  nlohmann::ordered_json limits = nullptr;

  void record(std::string_view tool, bool ok);
  // {"status": worst state, "tools": {tool: {"calls", "failures", "recent_failures",
  // "state"}}} with the tools in name order; "status" is "healthy" without calls.
  nlohmann::ordered_json get_health_summary() const;

  // True when calls were recorded since the last save.
  bool has_unsaved_changes() const;
  // Writes the summary to `path` atomically; the calls recorded meanwhile stay unsaved.
  // With `below` (a root `path` lies below), no symbolic link from there is followed. Throws
  // std::system_error, utils::LinkRefused for a link (the history then stays unsaved).
  void flush(const std::filesystem::path& path, const std::filesystem::path& below = {});

 private:
  struct Figures {
    long long calls = 0;
    long long failures = 0;
    std::deque<bool> recent;  // true: failed
  };
  mutable std::mutex mutex_;
  std::map<std::string, Figures, std::less<>> tools_;  // guarded by mutex_
  long long recorded_ = 0;  // guarded by mutex_: every record counts
  long long saved_ = 0;     // guarded by mutex_: the records the last save held
};

}  // namespace vantel_zorvane::worker
