/*
 * Restarts a failing coroutine in place: one loop times a run, turns its exception into text, logs
 * it and pauses. Pause and clock come from the options, else from the runtime's sleep and the
 * steady clock. Delay and failure count are locals, so each call backs off independently.
 */
#include "vantel_zorvane/runtime/supervision.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::runtime {

namespace {

const logging::Logger& logger() {
  static const logging::Logger log("vantel_zorvane.runtime.supervision");
  return log;
}

asio::awaitable<void> loop_sleep(double seconds) { co_await sleep(Seconds(seconds)); }

double monotonic_seconds() { return Seconds(Clock::now().time_since_epoch()).count(); }

// "%.0f" as printf writes it (half to even on the exact double), as the log line fixes.
std::string whole_seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", seconds);
  return text;
}

}  // namespace

asio::awaitable<void> supervise(std::function<asio::awaitable<void>()> task_factory, std::string name,
                                SuperviseOptions options) {
  auto pause = options.sleep ? options.sleep : std::function<asio::awaitable<void>(double)>(loop_sleep);
  auto clock = options.clock ? options.clock : std::function<double()>(monotonic_seconds);
  double delay_s = options.restart_delay_s;
  int failures = 0;
  for (;;) {
    const double started = clock();
    std::string failure;
    try {
      co_await task_factory();
      co_return;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      // Only the text leaves the handler: co_await is not allowed inside one, so the pause has to
      // follow it.
      failure = error.what();
    }
    // Resetting before the increment makes a failure after a long run log as 1 in a row.
    if (clock() - started >= options.healthy_after_s) {
      delay_s = options.restart_delay_s;
      failures = 0;
    }
    ++failures;
    logger().log(logging::LogLevel::error,
                 fmt::format("Task {} failed ({} in a row); restarting in {} s", name, failures, whole_seconds(delay_s)),
                 failure);
    co_await pause(delay_s);
    // Doubled after the pause, so the defaults wait 5, 10, 20, 40, 80, 160, then 300 (320 capped).
    delay_s = std::min(delay_s * 2, options.max_delay_s);
  }
}

}  // namespace vantel_zorvane::runtime
