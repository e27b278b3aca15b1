// Best-effort steps: a labelled step whose failure is reported as a warning and yields a
// default, so the answer or page it serves goes on without it.
//
// A step is wrapped once, `best_effort(label, fallback, fn)`, and called like `fn`. An
// exception inside never reaches the caller. Each absorbed failure goes to the process's
// reporter (a warning carrying the label and the error) and to every DegradedSteps scope
// open on the calling thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::utils {

// Receives the label and the error text of each absorbed failure. Without one, each
// failure is logged as a warning carrying the label and the error.
using BestEffortReporter = std::function<void(std::string_view label, std::string_view error)>;

// Replaces the reporter (empty restores the default). Thread-safe.
void set_best_effort_reporter(BestEffortReporter reporter);

// Reports one absorbed failure: to the reporter and to the open DegradedSteps scopes of
// this thread. Never throws.
void note_best_effort_failure(std::string_view label, std::string_view error) noexcept;

// A scope that collects, in order, the labels of the best-effort steps that fell back on
// this thread while it is open. Scopes nest: an inner step is recorded in each.
class DegradedSteps {
 public:
  DegradedSteps();
  ~DegradedSteps();
  DegradedSteps(const DegradedSteps&) = delete;
  DegradedSteps& operator=(const DegradedSteps&) = delete;

  const std::vector<std::string>& labels() const { return labels_; }

 private:
  friend void note_best_effort_failure(std::string_view, std::string_view) noexcept;
  std::vector<std::string> labels_;
};

template <class Fallback, class F>
class BestEffort {
 public:
  BestEffort(std::string label, Fallback fallback, F fn)
      : label_(std::move(label)), fallback_(std::move(fallback)), fn_(std::move(fn)) {}

  template <class... Args>
  auto operator()(Args&&... args) const {
    using Result = std::invoke_result_t<const F&, Args...>;
    try {
      return std::invoke(fn_, std::forward<Args>(args)...);
    } catch (const std::exception& error) {
      note_best_effort_failure(label_, error.what());
    } catch (...) {
      note_best_effort_failure(label_, "unknown error");
    }
    return static_cast<Result>(fallback_);
  }

  const std::string& label() const { return label_; }

 private:
  std::string label_;
  Fallback fallback_;
  F fn_;
};

// Wraps `fn` as a best-effort step labelled `label` whose failure yields `fallback`.
template <class Fallback, class F>
BestEffort<Fallback, F> best_effort(std::string label, Fallback fallback, F fn) {
  return BestEffort<Fallback, F>(std::move(label), std::move(fallback), std::move(fn));
}

// Runs `fn`; an exception it raises is logged under `logger` as a warning naming the step
// ("Failed while <description>: <error>") and goes no further.
template <class F>
void logged_suppress(const logging::Logger& logger, std::string_view description, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (const std::exception& error) {
    logger.logf(logging::LogLevel::warning, "Failed while %s: %s", std::string(description), error.what());
  } catch (...) {
    logger.logf(logging::LogLevel::warning, "Failed while %s: an unknown error", std::string(description));
  }
}

}  // namespace vantel_zorvane::utils
