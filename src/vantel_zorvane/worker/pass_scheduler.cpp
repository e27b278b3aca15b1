#include "vantel_zorvane/worker/pass_scheduler.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::worker {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.daemon.passes");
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
  }
  return "UNKNOWN";
}

Change merge_changes(const Change& first, const Change& second) {
  Change merged;
  if (!first.paths || !second.paths) {
    merged.files = first.files + second.files;
    return merged;
  }
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (const auto* list : {&*first.paths, &*second.paths}) {
    for (const auto& path : *list) {
      if (seen.insert(path).second) paths.push_back(path);
    }
  }
  if (paths.size() > MAX_CHANGE_PATHS) {
    merged.files = first.files + second.files;
    return merged;
  }
  merged.files = static_cast<std::int64_t>(paths.size());
  merged.paths = std::move(paths);
  return merged;
}

PassScheduler::PassScheduler(std::vector<NamedPass> passes) : passes_(std::move(passes)) { idle_.set(); }

PassScheduler::~PassScheduler() { close(); }

void PassScheduler::trigger(Trigger trigger, std::optional<Change> change) {
  if (closed_) return;
  pending_triggers_.push_back(trigger);
  // A trigger without a change (a reindex, the model ready) lists no paths.
  const Change given = change.value_or(Change{});
  pending_change_ = pending_ ? merge_changes(*pending_change_, given) : given;
  pending_ = true;
  idle_.clear();
  if (!runner_.valid() || runner_.done()) runner_ = runtime::spawn(run_series(), "pass_series");
}

asio::awaitable<void> PassScheduler::run_series() {
  while (pending_ && !closed_) {
    const Change change = std::move(*pending_change_);
    last_triggers_ = std::move(pending_triggers_);
    pending_triggers_.clear();
    pending_change_.reset();
    pending_ = false;
    ++series_run_;
    for (const auto& pass : passes_) {
      for (int run = 0; run <= MAX_RERUNS && !closed_; ++run) {
        PassOutcome outcome;
        try {
          outcome = co_await pass.run(change);
        } catch (const runtime::CancelledError&) {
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
  if (!pending_) idle_.set();
}

asio::awaitable<bool> PassScheduler::wait_idle(std::optional<double> timeout_s) {
  if (idle_.is_set() || closed_) co_return true;
  if (!timeout_s) {
    co_await idle_.wait();
    co_return true;
  }
  co_return co_await idle_.wait(runtime::Seconds(*timeout_s));
}

asio::awaitable<void> PassScheduler::shutdown() {
  close();
  if (runner_.valid() && !runner_.done()) {
    try {
      co_await runner_.wait();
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
  return status;
}

void PassScheduler::close() {
  if (closed_) return;
  closed_ = true;
  pending_ = false;
  if (runner_.valid()) runner_.cancel();
  idle_.set();
}

}  // namespace vantel_zorvane::worker
