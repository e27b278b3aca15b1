/*
 * Checks how a supervised task is restarted, by counting runs and comparing pauses and log records
 * with exact values. Factories fail a set number of times and then complete, which ends
 * supervision and lets `run` return. `FakeTime` replaces the clock and the sleep, so minutes of
 * pauses pass at once and the length of a run is whatever the factory adds to `now`. The
 * cancellation test uses events instead, to stop the supervisor at a known point.
 */
#include "vantel_zorvane/runtime/supervision.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "support/captured_log.h"

namespace vantel_zorvane::runtime {
namespace {

// A fake clock that only the run lengths and the pauses move.
struct FakeTime {
  double now = 1000.0;
  std::vector<double> pauses;
  // The returned callbacks hold `this`, so the FakeTime must stay in place until supervision has
  // ended.
  SuperviseOptions options() {
    SuperviseOptions options;
    options.clock = [this] { return now; };
    options.sleep = [this](double seconds) -> asio::awaitable<void> {
      pauses.push_back(seconds);
      // Recording a pause also moves the clock, as a real sleep would, but without waiting.
      now += seconds;
      co_return;
    };
    return options;
  }
};

void run(asio::awaitable<void> body) {
  EventLoop loop;
  run_until_complete(loop, std::move(body));
}

// Each failing run has length 0, so the failure count keeps growing. The pause doubles from 5 to
// 160; the next doubling gives 320, which is held at 300 for the seventh and eighth failures.
TEST(Supervise, PausesDoubleFromFiveSecondsToThreeHundredForATaskThatFailsAtOnce) {
  test_support::CapturedLog log("vantel_zorvane.runtime.supervision", logging::log_level());
  FakeTime time;
  int runs = 0;
  auto factory = [&]() -> asio::awaitable<void> {
    // Runs 1 to 8 throw and the ninth completes, hence nine runs but eight pauses and eight log
    // lines.
    if (++runs <= 8) throw std::runtime_error("boom");
    co_return;
  };
  run(supervise(factory, "health", time.options()));
  EXPECT_EQ(runs, 9);
  EXPECT_EQ(time.pauses, (std::vector<double>{5, 10, 20, 40, 80, 160, 300, 300}));
  const std::vector<std::string> expected = {
      "Task health failed (1 in a row); restarting in 5 s",   "Task health failed (2 in a row); restarting in 10 s",
      "Task health failed (3 in a row); restarting in 20 s",  "Task health failed (4 in a row); restarting in 40 s",
      "Task health failed (5 in a row); restarting in 80 s",  "Task health failed (6 in a row); restarting in 160 s",
      "Task health failed (7 in a row); restarting in 300 s", "Task health failed (8 in a row); restarting in 300 s",
  };
  const auto records = log.records();
  // An ASSERT, because the loop below indexes both lists.
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].message, expected[i]);
    EXPECT_EQ(records[i].level, logging::LogLevel::error);
    EXPECT_EQ(records[i].exception, std::optional<std::string>("boom"));
  }
}

// The first run fails at 1000 and the pause moves the clock to 1005. A second run ending at 1305
// lasted exactly 300 s and is counted as failure 1 again; one ending at 1304.999 falls just short
// and is failure 2, with a pause of 10 s.
TEST(Supervise, ARunOfExactlyTheHealthyLengthStartsTheCountOver) {
  struct Case {
    double second_run_length;
    std::string second_line;
  };
  const std::vector<Case> cases = {
      {300.0, "Task beat failed (1 in a row); restarting in 5 s"},
      {299.999, "Task beat failed (2 in a row); restarting in 10 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_run_length);
    // Made anew for each case, so the records checked are those of this case alone.
    test_support::CapturedLog log("vantel_zorvane.runtime.supervision", logging::log_level());
    FakeTime time;
    int runs = 0;
    auto factory = [&]() -> asio::awaitable<void> {
      ++runs;
      if (runs == 2) time.now += c.second_run_length;  // the run lasts this long, then fails
      if (runs <= 2) throw std::runtime_error("lost");
      co_return;
    };
    run(supervise(factory, "beat", time.options()));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].message, c.second_line);
  }
}

TEST(Supervise, AFailingFactoryCountsAndACompletedRunEndsSupervisionSilently) {
  test_support::CapturedLog log("vantel_zorvane.runtime.supervision", logging::log_level());
  FakeTime time;
  int calls = 0;
  // Has no coroutine keyword of its own, so it runs as an ordinary function: its throw leaves the
  // call before there is any awaitable to wait on.
  std::function<asio::awaitable<void>()> factory = [&]() -> asio::awaitable<void> {
    ++calls;
    if (calls == 1) throw std::runtime_error("no awaitable");  // thrown by the call itself
    // The inner lambda captures nothing, so its coroutine needs nothing from the closure that ends
    // with this statement.
    return []() -> asio::awaitable<void> { co_return; }();
  };
  run(supervise(factory, "cleanup", time.options()));
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].message, "Task cleanup failed (1 in a row); restarting in 5 s");
}

TEST(Supervise, RestartDelayAboveTheMaximumIsUsedOnceThenTheMaximum) {
  test_support::CapturedLog log("vantel_zorvane.runtime.supervision", logging::log_level());
  FakeTime time;
  int runs = 0;
  auto factory = [&]() -> asio::awaitable<void> {
    if (++runs <= 3) throw std::runtime_error("x");
    co_return;
  };
  auto options = time.options();
  // The first pause is used as given, though above the maximum. Doubling would then give 100, so
  // the second and third pauses are held at 20.
  options.restart_delay_s = 50;
  options.max_delay_s = 20;
  run(supervise(factory, "t", options));
  EXPECT_EQ(time.pauses, (std::vector<double>{50, 20, 20}));
}

TEST(Supervise, CancellationDuringARunOrAPauseEndsItWithNoLogAndNoFurtherRun) {
  for (bool during_pause : {false, true}) {
    SCOPED_TRACE(during_pause ? "during the pause" : "during the run");
    test_support::CapturedLog log("vantel_zorvane.runtime.supervision", logging::log_level());
    int runs = 0;
    // The closure is a temporary that lives to the end of this full expression, thus until `run`
    // has returned and the coroutine no longer needs its captures.
    run([&]() -> asio::awaitable<void> {
      Event never;
      Event in_run;
      Event in_pause;
      SuperviseOptions options;
      options.sleep = [&](double) -> asio::awaitable<void> {
        // Tells the test that the supervisor has reached its pause, which then lasts until it is
        // cancelled.
        in_pause.set();
        co_await never.wait();
      };
      auto factory = [&]() -> asio::awaitable<void> {
        ++runs;
        in_run.set();
        if (during_pause) throw std::runtime_error("fail once");
        co_await never.wait();
      };
      auto supervisor = spawn(supervise(factory, "watch", options), "supervisor");
      // Waits for the point this case is about. The limit is in real seconds, so a point never
      // reached shows up as a failed check.
      bool reached = co_await (during_pause ? in_pause : in_run).wait(Seconds(10));
      EXPECT_TRUE(reached);
      supervisor.cancel();
      EXPECT_THROW(co_await supervisor.wait(), CancelledError);
    }());
    EXPECT_EQ(runs, 1);
    // The single record in the pause case belongs to the failure that led to the pause; the
    // cancellation adds none.
    EXPECT_EQ(log.records().size(), during_pause ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vantel_zorvane::runtime
