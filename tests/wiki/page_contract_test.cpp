// The contract an agent writes a planned page to.
#include "vantel_zorvane/wiki/author/page_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/wiki/author/page_rules.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

TEST(PageContract, GivesTheTypeOutlineBudgetRulesAndCitationForm) {
  PagePlan plan;
  plan.page_id = "store";
  plan.title = "Item store";
  plan.source_files = {"src/store/a.py", "src/store/b.py", "src/cache/c.py", "src/cache/d.py"};
  // The expected values below are read from this type and not written out, so the test still holds
  // when an outline or a word budget is edited.
  const PageType& type = plan_type(plan);
  // The grounding cites a range first and a single line second; the contract's example is the
  // range, copied as it stands. The last argument is the least number of citations to ask for.
  const Json contract = page_contract(plan, "## Facts\n\nSee [src/store/a.py:L3-L9] and [src/x.py:L1].", 3);

  std::vector<std::string> keys;
  for (const auto& [key, value] : contract.items()) keys.push_back(key);
  // The JSON type keeps insertion order, so this comparison fixes the order of the keys as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"page_type", "outline", "word_budget", "rules", "word_rule", "citation_form"}));
  EXPECT_EQ(contract.at("page_type"), type.id);
  Json outline = Json::array();
  for (const OutlineSection& section : type.sections) outline.push_back(section.heading);
  EXPECT_EQ(contract.at("outline"), outline);
  EXPECT_EQ(contract.at("word_budget"), (Json{{"min", type.words.minimum}, {"max", type.words.maximum}}));
  EXPECT_EQ(contract.at("rules"), Json(session_rules(type, plan.source_files)));
  EXPECT_EQ(contract.at("word_rule"), WORD_RULE);
  EXPECT_EQ(contract.at("citation_form"),
            "[path/to/file.py:L10-L20]\nCited paths must be files of the index, with lines inside the file; a "
            "citation that is not is removed when the page is saved. Cite at least 3 line ranges.\nFor example "
            "[src/store/a.py:L3-L9] from the grounding.");

  // Without grounding there is no token to quote, so the example sentence is dropped and the text
  // ends at the count. A negative count is raised to 0.
  const std::string bare = page_contract(plan, "", -4).at("citation_form").get<std::string>();
  EXPECT_TRUE(bare.ends_with("Cite at least 0 line ranges.")) << bare;
}

}  // namespace
}  // namespace vantel_zorvane::wiki
