// Supervision of the daemon's background tasks: runs a task, and when it fails runs it
// again after a pause that doubles with each failure in a row (5 s up to 300 s by default)
// and starts over once a run has lasted long enough. Never gives up: a daemon without its
// health check is worse than any one failure of it.
#pragma once

#include <functional>
#include <string>

#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::runtime {

struct SuperviseOptions {
  double restart_delay_s = 5.0;    // the pause after the first failure in a row
  double max_delay_s = 300.0;      // the longest pause the doubling reaches
  double healthy_after_s = 300.0;  // a run this long before it fails counts as a first failure
  // Seams for tests: the pause between runs (default: the loop's own `sleep`) and the
  // monotonic clock in seconds (default: the steady clock).
  std::function<asio::awaitable<void>(double seconds)> sleep;
  std::function<double()> clock;
};

// Runs `task_factory()` and awaits it in place, inside the calling task, until a run
// completes (then it completes). A `std::exception` from the factory or the run is a
// failure: logged at error level under "vantel_zorvane.runtime.supervision" as
// "Task <name> failed (<n> in a row); restarting in <pause> s" with the error attached,
// then the pause, then a new run. `CancelledError` and anything not derived from
// `std::exception` pass through unlogged; so does an error of the clock, the log or the
// pause. Loop thread.
asio::awaitable<void> supervise(std::function<asio::awaitable<void>()> task_factory, std::string name,
                                SuperviseOptions options = {});

}  // namespace vantel_zorvane::runtime
