/*
 * Builds the planner's messages once for each kind of steering (absent, empty, whitespace only and
 * real text) and checks their roles and content. Blank steering has to behave as if none were
 * given, so a case sets what is passed in apart from whether it should show.
 */
#include "vantel_zorvane/wiki/plan/structure_plan_prompt.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

TEST(StructurePlanPrompt, ASystemThenAUserMessageWithTheBudgetTheSummaryAndAnySteering) {
  const std::string summary = "project: shop\nunits: 1, source files: 2\n\n./  [2 files]: a.py, b.py";
  const std::string steering = "pages:\n  - id: billing\n    title: Billing\n    paths: [src/billing]\n";
  struct PromptCase {
    std::string name;
    std::optional<std::string> steering;
    bool shows_steering;
  };
  const std::vector<PromptCase> cases = {
      {"no steering", std::nullopt, false},
      {"empty steering", std::string(), false},
      {"blank steering", std::string(" \n\t\n"), false},
      {"steering", steering, true},
  };
  for (const auto& c : cases) {
    // The view points into the string held by the case, which outlives the call and the checks
    // below.
    const auto messages = build_structure_plan_messages(
        summary, 7, c.steering ? std::optional<std::string_view>(*c.steering) : std::nullopt);
    ASSERT_EQ(messages.size(), 2u) << c.name;
    EXPECT_EQ(messages[0].role, "system") << c.name;
    EXPECT_NE(messages[0].content.find("JSON"), std::string::npos) << c.name;
    EXPECT_EQ(messages[1].role, "user") << c.name;
    const std::string& user = messages[1].content;
    EXPECT_NE(user.find("at most 7 code pages"), std::string::npos) << c.name;
    EXPECT_NE(user.find(summary), std::string::npos) << c.name;
    // Neither the summary nor the steering text contains the word "steering", so finding it shows
    // that the prompt added its own wording around the text.
    EXPECT_EQ(user.find("steering") != std::string::npos, c.shows_steering) << c.name;
    if (c.shows_steering) {
      EXPECT_NE(user.find(steering), std::string::npos) << c.name;
    }
    for (const char* key : {"\"pages\"", "\"id\"", "\"title\"", "\"paths\"", "\"importance\"", "\"description\""}) {
      EXPECT_NE(user.find(key), std::string::npos) << c.name << ": " << key;
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
