/*
 * Turns the parse worker pool's counters into a status block and a log sentence. The block shows
 * the totals as they stand, while the sentence is built from the difference between two snapshots,
 * so it covers only what happened between them.
 */
#include "vantel_zorvane/worker/parse_worker_counts.h"

#include <fmt/format.h>

namespace vantel_zorvane::worker {
namespace {

std::string counted(int count, const char* one, const char* many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

}  // namespace

nlohmann::ordered_json parse_workers_status(const parsing::ParseWorkerPoolStats& stats, int processes) {
  nlohmann::ordered_json block = nlohmann::ordered_json::object();
  block["processes"] = processes;
  block["started"] = stats.started;
  // The three causes add up to the total: 2 crashed, 1 timed out and 1 died idle give 4.
  block["died"] = stats.crashed + stats.timed_out + stats.died_idle;
  block["crashed"] = stats.crashed;
  block["ended_by_watchdog"] = stats.timed_out;
  block["died_idle"] = stats.died_idle;
  block["files_parsed_again"] = stats.retried;
  block["files_lost"] = stats.lost;
  block["counted_for"] = "every repository of the daemon, since it started";
  return block;
}

std::optional<std::string> parse_worker_deaths(const parsing::ParseWorkerPoolStats& before,
                                               const parsing::ParseWorkerPoolStats& after) {
  const int crashed = after.crashed - before.crashed;
  const int ended = after.timed_out - before.timed_out;
  // Processes that died idle are left out, as they ended over no file. Retried or lost files alone
  // give no sentence either.
  if (crashed + ended <= 0) return std::nullopt;
  return fmt::format("{} during the pass: {} crashed, {} ended by the watchdog; {} again, {}",
                     counted(crashed + ended, "parse worker died", "parse workers died"), crashed, ended,
                     counted(after.retried - before.retried, "file parsed", "files parsed"),
                     counted(after.lost - before.lost, "file lost", "files lost"));
}

}  // namespace vantel_zorvane::worker
