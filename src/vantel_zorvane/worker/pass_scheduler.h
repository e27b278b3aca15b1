// The pass scheduler of a repository worker: after every change of the index (watcher
// events, the delta check, a forced reindex, the embedding model becoming ready) it runs
// the worker's fixed series of passes, in order, off the caller. The passes are grouped in
// lanes (the embedding pass in one, the index upkeep in another), and each lane runs its
// own series, side by side with the others, so that a slow pass holds back only the passes
// of its lane: one series at a time per lane; triggers that arrive meanwhile are merged
// into the lane's next series with their changes combined; a pass that reports `more`
// runs again (up to MAX_RERUNS in one series).
//
// Loop thread only. A pass does its blocking work on a lane and is awaited on the loop.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::worker {

// What started an index change.
enum class Trigger { FILE_EVENTS, DELTA_CHECK, REINDEX, MODEL_READY, RETRY };
std::string_view to_string(Trigger trigger);

// What an index change touched: the changed paths (none: not listed) and how many files.
struct Change {
  std::optional<std::vector<std::string>> paths;
  std::int64_t files = 0;
  bool operator==(const Change&) const = default;
};

// The most paths a merged change lists; past it the paths are "not listed".
inline constexpr std::size_t MAX_CHANGE_PATHS = 10000;

// Two changes as one: the paths of both in order without repeats (none when either is
// none or the list grows past MAX_CHANGE_PATHS), the files summed where the paths are
// not listed, else counted from the merged list.
Change merge_changes(const Change& first, const Change& second);

// What one run of a pass reports.
struct PassOutcome {
  std::optional<std::string> message;  // the run's line, or none when the pass logged its own
  std::vector<std::pair<std::string, std::int64_t>> counts;
  bool more = false;  // work was left behind: run the pass again
  bool idle = false;  // nothing was to do
  bool cut_short = false;  // the worker's stop ended it, nothing written: the next start does it again
  bool operator==(const PassOutcome&) const = default;
};

// The worker's stop as a pass's loops look at it: true once the worker stops. Empty: never.
using StopRequested = std::function<bool()>;

// Thrown by a pass's step that saw the stop; the pass ends with nothing written.
class PassCutShort : public std::runtime_error {
 public:
  PassCutShort() : std::runtime_error("cut short by the worker's stop") {}
};

// The rows a pass's loop handles between two looks at the stop.
inline constexpr std::size_t STOP_CHECK_ROWS = 1024;

// Throws PassCutShort when the stop came. `row`, when given, looks only at every
// STOP_CHECK_ROWS-th row of a loop.
inline void check_stop(const StopRequested& stop, std::size_t row = 0) {
  if (stop && row % STOP_CHECK_ROWS == 0 && stop()) throw PassCutShort();
}

struct NamedPass {
  std::string name;
  std::function<asio::awaitable<PassOutcome>(const Change& change)> run;
  std::string lane;  // the passes of one lane run in one series, in their order
};

class PassScheduler {
 public:
  // Reruns of one pass that `more` may ask for in one series: a bound, not a budget
  // (8,000 symbols a run gives 8 million).
  static constexpr int MAX_RERUNS = 1000;

  explicit PassScheduler(std::vector<NamedPass> passes);
  // Closes. The owner awaits `shutdown` first when a series may still run, since the
  // series task refers to the scheduler.
  ~PassScheduler();
  PassScheduler(const PassScheduler&) = delete;
  PassScheduler& operator=(const PassScheduler&) = delete;

  // Asks every lane for a series; never blocks and never runs a pass inside the call.
  // Does nothing once closed.
  void trigger(Trigger trigger, std::optional<Change> change = std::nullopt);
  // Asks one lane for a series (none of that name: nothing), as `trigger` does.
  void trigger_lane(const std::string& lane, Trigger trigger);
  // Ends once no series runs or is asked for in any lane (true), or at the timeout (false).
  asio::awaitable<bool> wait_idle(std::optional<double> timeout_s = std::nullopt);
  bool idle() const { return idle_.is_set(); }
  // Whether a series of the lane runs or is asked for.
  bool lane_busy(const std::string& lane) const;
  // Stops: no further series; the running one is cancelled.
  void close();
  // Closes and waits until the running series has ended.
  asio::awaitable<void> shutdown();
  // The triggers of the series that started last (of any lane), in their order of
  // arrival (for status lines).
  const std::vector<Trigger>& last_triggers() const { return last_triggers_; }
  // The series started so far, of every lane.
  std::int64_t series_run() const { return series_run_; }
  // How many times the scheduler left idle: the series run from one such time until it is
  // idle again serve changes that came together (one batch), as at a worker's start.
  std::int64_t busy_periods() const { return busy_periods_; }
  // {"running", "series_run", "last_triggers"}: whether a series runs or is asked for,
  // how many have started, and the triggers of the last one; with more than one lane also
  // "lanes": {lane: whether a series of it runs or is asked for}.
  nlohmann::ordered_json status() const;

 private:
  struct Lane {
    std::string name;
    std::vector<std::size_t> passes;  // into passes_, in order
    std::vector<Trigger> pending_triggers;
    std::optional<Change> pending_change;
    bool pending = false;
    bool running = false;
    runtime::Task<void> runner;
  };

  void ask(Lane& lane, Trigger trigger, const Change& change);
  asio::awaitable<void> run_series(Lane& lane);
  void settle_idle();

  std::vector<NamedPass> passes_;
  std::vector<std::unique_ptr<Lane>> lanes_;  // in the order of their first pass
  bool closed_ = false;
  runtime::Event idle_;
  std::vector<Trigger> last_triggers_;
  std::int64_t series_run_ = 0;
  std::int64_t busy_periods_ = 0;
};

}  // namespace vantel_zorvane::worker
