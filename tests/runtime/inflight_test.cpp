/*
 * Checks the registry of requests in progress: the handle from `track` lists a request and makes
 * it current, and its end undoes both. The second test passes in a clock and moves time by hand,
 * so ages are exact and nothing sleeps. `current_request` exists outside the registry, which is
 * why the first test checks it before and after.
 */
#include "vantel_zorvane/runtime/inflight.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantel_zorvane::runtime {
namespace {

using namespace std::chrono_literals;

TEST(InflightRegistry, TrackMakesTheRequestCurrentForItsScopeOnly) {
  InflightRegistry registry;
  EXPECT_EQ(current_request.get(), nullptr);
  {
    auto outer = registry.track(3, std::int64_t{1}, "search", "find");
    EXPECT_EQ(current_request.get(), outer.request());
    {
      // Same client as the outer request, yet a separate entry; ids may be integers or strings.
      auto inner = registry.track(3, std::string("abc"), "status", nullptr);
      EXPECT_EQ(current_request.get(), inner.request());
      EXPECT_EQ(registry.size(), 2u);
    }
    // The end of `inner` brings back the outer request; it does not just clear the variable.
    EXPECT_EQ(current_request.get(), outer.request());
    EXPECT_EQ(outer.request()->client, 3);
    EXPECT_EQ(outer.request()->tool, "search");
  }
  EXPECT_EQ(current_request.get(), nullptr);
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(registry.snapshot(), nlohmann::ordered_json::array());
}

TEST(InflightRegistry, SnapshotAndTakeOverdueFollowTheInjectedClock) {
  Clock::time_point now{};
  // The clock reads `now` by reference, so `now` must outlive the registry.
  InflightRegistry registry([&] { return now; });
  auto old_one = registry.track(1, std::int64_t{7}, "search", "find");
  now += 40s;
  auto new_one = registry.track(2, RequestId{}, "status", nullptr);
  now += 5s;
  const auto all = registry.snapshot();
  ASSERT_EQ(all.size(), 2u);
  // 40 s + 5 s = 45.0. The whole text is compared, so key order counts too.
  EXPECT_EQ(all[0].dump(), R"({"client":1,"request_id":7,"tool":"search","action":"find","age_s":45.0,"threads":[]})");
  EXPECT_EQ(all[1]["request_id"], nullptr);
  // The slow ones, leaving out the caller's own request.
  EXPECT_EQ(registry.snapshot(30.0, new_one.request()).size(), 1u);
  // `new_one` is only 5 s old and `old_one` is left out, so none remain.
  EXPECT_EQ(registry.snapshot(30.0, old_one.request()).size(), 0u);
  // Each overdue request is given once.
  auto overdue = registry.take_overdue(30.0);
  ASSERT_EQ(overdue.size(), 1u);
  EXPECT_EQ(overdue[0], old_one.request());
  EXPECT_TRUE(registry.take_overdue(30.0).empty());
  now += 60s;
  overdue = registry.take_overdue(30.0);
  // `old_one` is 105 s old by now but was already given; only `new_one`, at 65 s, is new.
  ASSERT_EQ(overdue.size(), 1u);
  EXPECT_EQ(overdue[0], new_one.request());
}

TEST(InflightRegistry, ThreadsAreAddedAndDiscardedFromManyThreads) {
  InflightRegistry registry;
  auto tracked = registry.track(1, std::int64_t{1}, "search", nullptr);
  auto request = tracked.request();
  EXPECT_EQ(stack_text(*request), "no lane thread");
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([request] {
      for (int k = 0; k < 200; ++k) {
        // Four threads make 200 add and discard pairs each, so one lost update among the 800 could
        // leave an id behind.
        request->add_thread(std::this_thread::get_id());
        request->discard_thread(std::this_thread::get_id());
      }
      request->discard_thread(std::this_thread::get_id());  // missing: no error
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(request->threads().empty());
  request->add_thread(std::this_thread::get_id());
  // `rfind` from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(stack_text(*request).rfind("thread ", 0), 0u);
}

}  // namespace
}  // namespace vantel_zorvane::runtime
