// The answers an agent session's wiki calls share: a page outside the plan, and the steps
// an answer was made without.
#include "vantel_zorvane/wiki/records/agent_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// Only the id is set and the other fields keep their defaults. Repeated ids are kept, so the plan
// itself can hold the same page twice.
std::vector<PagePlan> answers_plans(const std::vector<std::string>& ids) {
  std::vector<PagePlan> plans;
  for (const std::string& id : ids) {
    PagePlan plan;
    plan.page_id = id;
    plans.push_back(plan);
  }
  return plans;
}

TEST(AgentAnswers, NotPlannedListsNearIdsFirst) {
  // Nearness ignores case: "store" equals the id, "stores-index" begins with it and "st" is the
  // beginning of it. The rest follow in plan order, and the doubled "cache" is listed once.
  const Json answer = not_planned("Store", answers_plans({"overview", "stores-index", "cache", "store", "st", "cache"}));
  EXPECT_EQ(answer, (Json{{"error", "page 'Store' is not in the current plan"},
                          {"planned_pages", {"store", "stores-index", "st", "overview", "cache"}},
                          {"hint", "call wiki(action=\"plan\") for the current plan"}}));
}

TEST(AgentAnswers, NotPlannedQuotesOnlyTheStartOfALongId) {
  const Json answer = not_planned(std::string(1900, 'y'), answers_plans({"overview"}));
  // The quoted id is cut to 80 characters and then marked with three dots, so a 1900-character id
  // cannot fill the answer.
  EXPECT_EQ(answer.at("error"), "page '" + std::string(80, 'y') + "...' is not in the current plan");
}

TEST(AgentAnswers, NotPlannedListsAtMostFiftyIds) {
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) ids.push_back("page-" + std::to_string(i));
  // An empty id brings no page forward, so the plan's order stands and the cut at the limit leaves
  // page-0 to page-49.
  const Json answer = not_planned("", answers_plans(ids));
  ASSERT_EQ(answer.at("planned_pages").size(), MAX_LISTED_PLANNED_PAGES);
  EXPECT_EQ(answer.at("planned_pages").front(), "page-0");
  EXPECT_EQ(answer.at("planned_pages").back(), "page-49");
}

TEST(AgentAnswers, WithDegradedAddsTheStepsLast) {
  const Json answer = {{"degraded", {"old"}}, {"page_id", "store"}, {"saved", true}};
  // Without steps the answer comes back untouched, even with the "degraded" list it already had.
  EXPECT_EQ(with_degraded(answer, {}), answer);
  // The dumped text shows the key order: the old list is replaced, not extended, and the key moves
  // from first to last.
  EXPECT_EQ(with_degraded(answer, {"embedding", "lint"}).dump(),
            R"({"page_id":"store","saved":true,"degraded":["embedding","lint"]})");
  // An answer that is not an object has no place for the key and is returned as it is.
  EXPECT_EQ(with_degraded(Json::array(), {"x"}), Json::array());
}

}  // namespace
}  // namespace vantel_zorvane::wiki
