/*
 * Feeds known durations to the timing collector and checks its figures per tool, first on one
 * thread and then with four threads recording into the same collector. The second test also shows
 * that the number of tools it keeps is bounded.
 */
#include "vantel_zorvane/utils/timing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vantel_zorvane::utils {
namespace {

TEST(ToolTiming, CountsCallsAndFailuresPerToolWithTheirDurations) {
  ToolTimingCollector collector;
  // One call for each of 1 to 100 ms, where each tenth one counts as failed: 10 errors, and an
  // average of 5050 / 100 = 50.5. The median expected below is 50, a duration that was recorded,
  // and not the midpoint 50.5.
  for (int ms = 1; ms <= 100; ++ms) collector.record("search", ms, ms % 10 != 0);
  collector.record("explore", 2.5, true);
  const auto stats = collector.get_all_stats();
  ASSERT_EQ(stats.size(), 2u);
  // explore stands first although it was recorded last.
  EXPECT_EQ(stats[0]["tool"], "explore");
  EXPECT_EQ(stats[1]["tool"], "search");
  EXPECT_EQ(stats[1]["count"], 100);
  EXPECT_EQ(stats[1]["errors"], 10);
  EXPECT_DOUBLE_EQ(stats[1]["avg_ms"].get<double>(), 50.5);
  EXPECT_DOUBLE_EQ(stats[1]["min_ms"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(stats[1]["max_ms"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(stats[1]["p50_ms"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(stats[1]["p95_ms"].get<double>(), 95.0);
  collector.reset();
  EXPECT_TRUE(collector.get_all_stats().empty());
}

TEST(ToolTiming, KeepsBoundedFiguresUnderConcurrentCalls) {
  ToolTimingCollector collector;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&collector, t] {
      // Each thread goes through the 100 names ten times, so a name gets 40 calls in all.
      for (int i = 0; i < 1000; ++i) collector.record("tool" + std::to_string((t * 1000 + i) % 100), 1.0, true);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto stats = collector.get_all_stats();
  EXPECT_EQ(stats.size(), MAX_TIMED_TOOLS);
  long long total = 0;
  for (const auto& record : stats) total += record["count"].get<long long>();
  // A tool that has a record keeps all 40 of its calls. Names beyond the bound must neither push
  // out a kept tool nor add to its count.
  EXPECT_EQ(total, static_cast<long long>(MAX_TIMED_TOOLS) * 40);
}

}  // namespace
}  // namespace vantel_zorvane::utils
