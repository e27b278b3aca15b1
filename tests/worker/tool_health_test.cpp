/*
 * Records successes and failures for a few tools and checks the state the summary derives for each
 * one and for the whole.
 */
#include "vantel_zorvane/worker/tool_health.h"

#include <gtest/gtest.h>

namespace vantel_zorvane::worker {
namespace {

TEST(ToolHealth, EachToolIsJudgedByItsLatestCallsAndTheWorstOneGivesTheStatus) {
  ToolHealth health;
  EXPECT_EQ(health.get_health_summary(), (nlohmann::ordered_json{{"status", "healthy"}, {"tools", nlohmann::ordered_json::object()}}));
  for (int i = 0; i < 10; ++i) health.record("status", true);
  // Only the first of the three calls fails: one failure in three is degraded, while the single
  // failed wiki call is failing.
  for (int i = 0; i < 3; ++i) health.record("config", i != 0);
  health.record("wiki", false);
  const auto summary = health.get_health_summary();
  EXPECT_EQ(summary["status"], "failing");
  EXPECT_EQ(summary["tools"]["status"]["state"], "healthy");
  EXPECT_EQ(summary["tools"]["config"]["state"], "degraded");
  EXPECT_EQ(summary["tools"]["config"]["failures"], 1);
  EXPECT_EQ(summary["tools"]["wiki"]["state"], "failing");
  // Old failures leave the window: the tool is healthy again.
  for (std::size_t i = 0; i < HEALTH_WINDOW; ++i) health.record("wiki", true);
  const auto later = health.get_health_summary();
  EXPECT_EQ(later["tools"]["wiki"]["state"], "healthy");
  // The call count is not cut to the window: it still includes the failure that no longer affects
  // the state.
  EXPECT_EQ(later["tools"]["wiki"]["calls"], static_cast<long long>(HEALTH_WINDOW) + 1);
}

}  // namespace
}  // namespace vantel_zorvane::worker
