#include "vantel_zorvane/utils/best_effort.h"

#include <mutex>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::utils {

namespace {

std::mutex& reporter_mutex() {
  static std::mutex mutex;
  return mutex;
}

BestEffortReporter& reporter() {
  static BestEffortReporter current;
  return current;
}

// The open scopes of this thread, innermost last.
thread_local std::vector<DegradedSteps*> open_scopes;

}  // namespace

void set_best_effort_reporter(BestEffortReporter next) {
  std::lock_guard lock(reporter_mutex());
  reporter() = std::move(next);
}

void note_best_effort_failure(std::string_view label, std::string_view error) noexcept {
  try {
    for (DegradedSteps* scope : open_scopes) scope->labels_.emplace_back(label);
    BestEffortReporter current;
    {
      std::lock_guard lock(reporter_mutex());
      current = reporter();
    }
    if (current) {
      current(label, error);
    } else {
      static const logging::Logger logger("vantel_zorvane.utils.best_effort");
      logger.warning("Best-effort step {} failed: {}", label, error);
    }
  } catch (...) {
    // A failing reporter must not turn an absorbed failure into a new one.
  }
}

DegradedSteps::DegradedSteps() { open_scopes.push_back(this); }

DegradedSteps::~DegradedSteps() { std::erase(open_scopes, this); }

}  // namespace vantel_zorvane::utils
