/*
 * Runs named passes in lanes: the passes of one lane run one after another in the order given,
 * while separate lanes run as separate tasks. A trigger is merged into each lane's pending change,
 * and a lane's series starts if none is running. The series keeps taking the pending change until
 * there is none left. An idle event shared by the lanes is cleared when work is asked for and set
 * once no lane is pending or running. Closing cancels the series and wakes whoever waits for idle.
 */
#include "vantel_zorvane/worker/pass_scheduler.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::worker {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.worker.pass_scheduler");
  return instance;
}

std::string counts_text(const PassOutcome& outcome) {
  std::string out;
  for (const auto& [name, value] : outcome.counts) out += fmt::format("{}{}={}", out.empty() ? "" : " ", name, value);
  return out;
}

}  // namespace

std::string_view to_string(Trigger trigger) {
  switch (trigger) {
    case Trigger::FILE_EVENTS: return "FILE_EVENTS";
    case Trigger::DELTA_CHECK: return "DELTA_CHECK";
    case Trigger::REINDEX: return "REINDEX";
    case Trigger::MODEL_READY: return "MODEL_READY";
    case Trigger::RETRY: return "RETRY";
  }
  return "UNKNOWN";
}

Change merge_changes(const Change& first, const Change& second) {
  Change merged;
  // Without both path lists the overlap cannot be known, so the file counts are added and the
  // merged change has no list. One unlisted side makes the whole merge unlisted.
  if (!first.paths || !second.paths) {
    merged.files = first.files + second.files;
    return merged;
  }
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  // Duplicates are dropped and first-seen order is kept: {a, b} with {b, c} gives a, b, c and a
  // file count of 3.
  for (const auto* list : {&*first.paths, &*second.paths}) {
    for (const auto& path : *list) {
      if (seen.insert(path).second) paths.push_back(path);
    }
  }
  // Past the limit the list is dropped, and the count returns to the plain sum, which may count a
  // shared path twice.
  if (paths.size() > MAX_CHANGE_PATHS) {
    merged.files = first.files + second.files;
    return merged;
  }
  merged.files = static_cast<std::int64_t>(paths.size());
  merged.paths = std::move(paths);
  return merged;
}

// Lanes are made in the order their names first appear. Each is held by pointer, so the reference
// a running series keeps stays valid when the vector grows, and it refers to its passes by index
// into passes_.
PassScheduler::PassScheduler(std::vector<NamedPass> passes) : passes_(std::move(passes)) {
  for (std::size_t i = 0; i < passes_.size(); ++i) {
    auto lane = std::find_if(lanes_.begin(), lanes_.end(), [&](const auto& held) { return held->name == passes_[i].lane; });
    if (lane == lanes_.end()) {
      lanes_.push_back(std::make_unique<Lane>());
      lanes_.back()->name = passes_[i].lane;
      lane = std::prev(lanes_.end());
    }
    (*lane)->passes.push_back(i);
  }
  idle_.set();
}

PassScheduler::~PassScheduler() { close(); }

void PassScheduler::trigger(Trigger trigger, std::optional<Change> change) {
  if (closed_) return;
  // A trigger without a change (a reindex, the model ready) lists no paths.
  const Change given = change.value_or(Change{});
  for (auto& lane : lanes_) ask(*lane, trigger, given);
}

void PassScheduler::trigger_lane(const std::string& name, Trigger trigger) {
  if (closed_) return;
  for (auto& lane : lanes_) {
    if (lane->name == name) ask(*lane, trigger, Change{});
  }
}

// Merges into the pending change if there is one, which holds a value whenever `pending` is true.
// A busy period is counted only on the step from idle to busy, so several lanes asked by one
// trigger count once. A running series is not doubled: its loop finds the new pending change when
// its current passes end.
void PassScheduler::ask(Lane& lane, Trigger trigger, const Change& change) {
  lane.pending_triggers.push_back(trigger);
  lane.pending_change = lane.pending ? merge_changes(*lane.pending_change, change) : change;
  lane.pending = true;
  if (idle_.is_set()) ++busy_periods_;
  idle_.clear();
  if (!lane.runner.valid() || lane.runner.done()) lane.runner = runtime::spawn(run_series(lane), "pass_series");
}

bool PassScheduler::lane_busy(const std::string& name) const {
  for (const auto& lane : lanes_) {
    if (lane->name == name) return lane->pending || lane->running;
  }
  return false;
}

void PassScheduler::settle_idle() {
  for (const auto& lane : lanes_) {
    if (lane->pending || lane->running) return;
  }
  idle_.set();
}

asio::awaitable<void> PassScheduler::run_series(Lane& lane) {
  // Clears the flag on every way out, a cancellation thrown from a pass included.
  struct Running {
    Lane& lane;
    explicit Running(Lane& held) : lane(held) { lane.running = true; }
    ~Running() { lane.running = false; }
  } running(lane);
  while (lane.pending && !closed_) {
    // Everything pending is taken before the first pass runs, so a trigger that arrives during a
    // pass gathers into a fresh change and causes another round.
    const Change change = std::move(*lane.pending_change);
    last_triggers_ = std::move(lane.pending_triggers);
    lane.pending_triggers.clear();
    lane.pending_change.reset();
    lane.pending = false;
    // Shared by the lanes, as last_triggers_ is: one trigger that starts a series in two lanes
    // adds 2.
    ++series_run_;
    for (const std::size_t index : lane.passes) {
      const NamedPass& pass = passes_[index];
      // A pass runs once and then up to MAX_RERUNS more times with the same change while it asks
      // for more; with a limit of 3 that is four runs.
      for (int run = 0; run <= MAX_RERUNS && !closed_; ++run) {
        PassOutcome outcome;
        try {
          outcome = co_await pass.run(change);
        } catch (const runtime::CancelledError&) {
          // Cancellation has to end the whole series, so it passes through instead of being logged
          // as a failed pass. Other exceptions end only this pass, and the lane's next one runs.
          throw;
        } catch (const std::exception& error) {
          logger().warning("Pass {} failed: {}", pass.name, error.what());
          break;
        }
        if (outcome.message) {
          const std::string counts = counts_text(outcome);
          logger().log(outcome.idle ? logging::LogLevel::debug : logging::LogLevel::info,
                       counts.empty() ? *outcome.message : fmt::format("{} ({})", *outcome.message, counts));
        }
        if (!outcome.more) break;
        if (run == MAX_RERUNS) logger().warning("Pass {} still asks for more after {} runs; the next change goes on", pass.name, run + 1);
      }
    }
  }
  // Cleared by hand because settle_idle reads the flag and the guard's destructor runs only after
  // it.
  lane.running = false;
  settle_idle();
}

asio::awaitable<bool> PassScheduler::wait_idle(std::optional<double> timeout_s) {
  // A closed scheduler counts as idle. With a timeout, the result says whether idle was reached in
  // time.
  if (idle_.is_set() || closed_) co_return true;
  if (!timeout_s) {
    co_await idle_.wait();
    co_return true;
  }
  co_return co_await idle_.wait(runtime::Seconds(*timeout_s));
}

asio::awaitable<void> PassScheduler::shutdown() {
  close();
  for (auto& lane : lanes_) {
    if (!lane->runner.valid() || lane->runner.done()) continue;
    try {
      // close() only asks the series to stop; waiting here lets each one finish unwinding. How it
      // ended no longer matters, so its exception is dropped.
      co_await lane->runner.wait();
    } catch (const std::exception&) {
    }
  }
}

nlohmann::ordered_json PassScheduler::status() const {
  nlohmann::ordered_json triggers = nlohmann::ordered_json::array();
  for (const Trigger trigger : last_triggers_) triggers.push_back(std::string(to_string(trigger)));
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["running"] = !idle_.is_set();
  status["series_run"] = series_run_;
  status["last_triggers"] = std::move(triggers);
  // Per-lane states are given only when there are several lanes, since with one "running" already
  // tells it.
  if (lanes_.size() > 1) {
    nlohmann::ordered_json lanes = nlohmann::ordered_json::object();
    for (const auto& lane : lanes_) lanes[lane->name] = lane->pending || lane->running;
    status["lanes"] = std::move(lanes);
  }
  return status;
}

void PassScheduler::close() {
  if (closed_) return;
  closed_ = true;
  for (auto& lane : lanes_) {
    lane->pending = false;
    if (lane->runner.valid()) lane->runner.cancel();
  }
  // A cancelled series can leave without reaching settle_idle, so the event is set here or waiters
  // would hang.
  idle_.set();
}

}  // namespace vantel_zorvane::worker
