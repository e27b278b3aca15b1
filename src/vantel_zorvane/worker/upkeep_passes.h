// The passes after an index change beside the embedding pass and the edge resolution
// (edge_resolver.h): the index report and the count of changes toward a wiki rebuild; and
// the writing of the index report that the `status` tool's report action shares.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/worker/pass_scheduler.h"

namespace vantel_zorvane::worker {

// The least time between two report refreshes of the passes (a forced write is not held).
inline constexpr double REPORT_REFRESH_INTERVAL_S = 60.0;

// An outcome with its line that found nothing to do.
PassOutcome idle_outcome(std::string message, std::vector<std::pair<std::string, std::int64_t>> counts = {});

// Writes the report of the index to REPORT.md and its file graph to graph.json, each
// atomically, and gives the report's figures. Blocking.
indexing::IndexReport write_index_report(storage::Repository& repository, const std::filesystem::path& repo_root);

// When the passes last wrote the report, on the steady clock, and whether a refresh was
// held back since; any thread.
class ReportPace {
 public:
  explicit ReportPace(double interval_s = REPORT_REFRESH_INTERVAL_S) : interval_s_(interval_s) {}
  // The least time between two refreshes (tests shorten it).
  void set_interval(double interval_s);
  // True (and the time taken) when the interval passed since the last refresh; else false,
  // and the refresh held back is due once the interval has passed.
  bool take(double now_s);
  // When the refresh held back since the last one is due, on the clock `take` is given;
  // none when no refresh waits.
  std::optional<double> held_back_due_s();
  // The last refresh did not happen (a stop cut it short): the next `take` succeeds.
  void forget_last();

 private:
  std::mutex mutex_;
  double interval_s_;
  std::optional<double> last_s_;
  bool held_back_ = false;
};

// Refreshes REPORT.md and graph.json unforced: at most once per the pace's interval, each
// only when its text changed; a refresh held back is left due in the pace. `gated_write`,
// when given, runs the writes once both texts are made, or refuses them (the index directory
// may be being deleted) and writes nothing. `stop`, when given, is looked at between the
// steps and within the graph's loops: once it says stop, the pass ends cut short, writes
// nothing and leaves the refresh due. Blocking.
using GatedWrite = std::function<bool(const std::function<void()>& write)>;
PassOutcome refresh_report_pass(storage::Repository& repository, const std::filesystem::path& repo_root,
                                ReportPace& pace, double now_s, const GatedWrite& gated_write = {},
                                const StopRequested& stop = {});

// The wiki pass's outcome once the change's files are counted: "Wiki rebuild started" when
// the count started a build, else "Wiki: change counted toward a rebuild", idle; both with
// the change's files and the files counted since the last build.
PassOutcome wiki_change_outcome(const Change& change, std::int64_t since_last_build, bool started);
// Whether a count of changed files since the last build may start a rebuild of a wiki that
// was built: `threshold` (wiki.rebuild_after_changes) above 0 and reached. The worker then
// starts one only when a stored page is stale.
bool wiki_rebuild_due(std::int64_t since_last_build, std::int64_t threshold, bool built);

}  // namespace vantel_zorvane::worker
