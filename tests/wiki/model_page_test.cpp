// What a model is asked for one page and what its reply is held to: the prompt carries the
// model's rules and no agent session's, with the word budget stated once; a refusal is told
// from a page; every location the grounding shows grounds a citation; too few citations and
// missing sections are findings, and only a page citing nothing of a grounding that shows
// nothing is no fault another reply could mend.
#include "vantel_zorvane/wiki/author/model_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/wiki/author/page_contract.h"
#include "vantel_zorvane/wiki/author/page_rules.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ModelPagePrompt, CarriesTheModelsRulesAndTheWordBudgetOnce) {
  PagePlan plan;
  plan.page_id = "store";
  plan.title = "Item store";
  plan.source_files = {"src/store/a.py", "src/store/b.py", "src/cache/c.py", "src/cache/d.py"};
  const PageType& type = plan_type(plan);
  // The second line holds the only location in square brackets, and it is the one expected further
  // down as the prompt's example of a citation. Changing it here means changing that expectation.
  const std::string grounding = "— src/store/a.py:L3 def put\ncalls (static): adapt [src/adapters.py:L158]";
  const std::vector<ChatMessage> messages = page_messages(plan, page_contract(plan, grounding, 3), grounding);
  // Stops the test on any other size, because both messages are indexed from here on.
  ASSERT_EQ(messages.size(), 2u);
  // Both messages are searched as one text, so a budget stated once in each would be counted as
  // two.
  const std::string prompt = messages[0].content + messages[1].content;
  for (const char* agent_only : {"page_context", "save_page", "page_type.words"}) {
    EXPECT_EQ(prompt.find(agent_only), std::string::npos) << agent_only;
  }
  for (const std::string& rule : rules_for("api")) EXPECT_NE(messages[0].content.find(rule), std::string::npos) << rule;
  if (!type.guardrail.empty()) EXPECT_NE(messages[0].content.find(type.guardrail), std::string::npos);
  // Both the guardrail and this rule may be absent for a page type, so each is looked for only
  // when there is one.
  const std::optional<std::string> split = responsibility_rule(type, plan.stored_source_files());
  if (split) EXPECT_NE(messages[0].content.find(*split), std::string::npos);
  EXPECT_NE(messages[0].content.find("For example [src/adapters.py:L158] from the grounding"), std::string::npos);
  EXPECT_NE(messages[0].content.find(DATA_RULE), std::string::npos);
  EXPECT_EQ(occurrences(prompt, "Prose words:"), 1u);
  // Counts the bare digits anywhere in the prompt, even inside a longer number. The titles, paths
  // and line numbers of this fixture must therefore not contain the maximum.
  EXPECT_EQ(occurrences(prompt, std::to_string(type.words.maximum)), 1u) << prompt;
  EXPECT_EQ(occurrences(prompt, "word budget"), 0u);
  EXPECT_TRUE(messages[1].content.ends_with("Write the page now."));
}

TEST(ModelPageReply, ARefusalIsToldFromAPage) {
  struct Case {
    std::string reply;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"I'm sorry, but I can't help with that request.", true},
      {"I\xE2\x80\x99m sorry, but I can\xE2\x80\x99t help with that.", true},
      {"  \n\n", true},
      {"", true},
      {"## Purpose\n\nToo short.", true},
      {"<<NEED: cart>>", true},
      {"As an AI language model, I am unable to describe this repository for you in any useful way.", true},
      {"## Purpose\n\nI'm sorry to say the cart sums its items in one loop [shop/cart.py:L1-L2].\n", false},
      {"## Purpose\n\nThe cart sums the prices of its items and applies the discount once per order.\n", false},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> finding = refusal_finding(c.reply);
    EXPECT_EQ(finding.has_value(), c.refused) << c.reply;
    if (finding) EXPECT_TRUE(finding->starts_with("reply-refused: ")) << *finding;
  }
  // The finding quotes the start of the reply, so a reader sees what was answered.
  EXPECT_NE(refusal_finding("I'm sorry, but I can't help with that request.")->find("\"I'm sorry, but I can't help"),
            std::string::npos);
  // A JSON answer is no prose: only an empty one or an apology refuses.
  EXPECT_EQ(refusal_finding("No JSON here.", 1), std::nullopt);
  EXPECT_TRUE(refusal_finding(" ", 1));
  EXPECT_TRUE(refusal_finding("I cannot provide a plan for this repository.", 1));
}

TEST(ModelPageReply, EveryLocationTheGroundingShowsIsOne) {
  // Each location is listed once, where it first appears, so the second shop/cart.py:L3 adds
  // nothing. Brackets are not needed, and a range such as L4-L9 gives its first line, 4. ":L5" has
  // no path, L0 is no line and Lz no number, so none of them is listed. The expected vector stands
  // in parentheses because the macro would otherwise split it at its commas.
  EXPECT_EQ(shown_locations("— shop/cart.py:L3 def total\ncalls (static): price [shop/prices.py:L12] (guessed), "
                            "see [docs/a.md:L4-L9], again shop/cart.py:L3, not :L5 nor x.py:L0 nor y.py:Lz"),
            (std::vector<std::pair<std::string, std::int64_t>>{
                {"shop/cart.py", 3}, {"shop/prices.py", 12}, {"docs/a.md", 4}}));
  EXPECT_TRUE(shown_locations("").empty());
}

FinishedPage cited_page(const std::vector<std::string>& paths) {
  FinishedPage page;
  page.citations = Json::array();
  for (const std::string& path : paths) page.citations.push_back({{"path", path}, {"line_start", 1}, {"line_end", 2}});
  return page;
}

TEST(ModelPageReply, CitationsAreHeldToWhatTheGroundingShows) {
  const std::string grounding =
      "— shop/cart.py:L3 def total\n— shop/cart.py:L9 def add\ncalls (static): price [shop/prices.py:L12]";
  // The kinds are the parts of the findings before the first colon. A review is not mendable when
  // it has no finding at all, and also when its finding is one that no other reply could remove.
  struct Case {
    std::string name;
    std::vector<std::string> cited;
    std::string grounding;
    std::int64_t min_citations;
    std::vector<std::string> kinds;
    bool mendable;
  };
  const std::vector<Case> cases = {
      {"a callee line of another file", {"shop/cart.py", "shop/cart.py", "shop/prices.py"}, grounding, 3, {}, false},
      {"a file the grounding never shows", {"shop/cart.py", "shop/cart.py", "api/routes.py"}, grounding, 3,
       {"citations-ungrounded"}, true},
      {"fewer than asked of a grounding that shows more", {"shop/cart.py"}, grounding, 3, {"citations-few"}, true},
      {"all a grounding of one location shows", {"shop/cart.py"}, "— shop/cart.py:L3 def total", 3, {}, false},
      {"nothing of a grounding that shows lines", {}, grounding, 3, {"citations-none"}, true},
      {"nothing of a grounding that shows none", {}, "## Overview\n\nNo lines here.", 3, {"citations-none"}, false},
  };
  for (const Case& c : cases) {
    const GroundingReview review = grounding_findings(cited_page(c.cited), {"shop/cart.py"}, c.grounding, c.min_citations);
    std::vector<std::string> kinds;
    for (const std::string& finding : review.findings) kinds.push_back(finding.substr(0, finding.find(':')));
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(review.mendable, c.mendable) << c.name;
  }
  const GroundingReview outside = grounding_findings(cited_page({"api/routes.py"}), {"shop/cart.py"}, grounding, 1);
  // The finding must name the path that is not shown; at() throws if there is no finding, where an
  // index would be undefined.
  EXPECT_NE(outside.findings.at(0).find("api/routes.py"), std::string::npos);
}

TEST(ModelPageReply, MissingSectionsOfTheOfferedOutlineAreAFinding) {
  PagePlan plan;
  plan.page_id = "store";
  plan.title = "Item store";
  plan.source_files = {"src/store/a.py"};
  const PageType& type = plan_type(plan);
  // The first section is kept and the last is expected to be missing further down, so they must be
  // two different ones.
  ASSERT_GE(type.sections.size(), 2u);
  FinishedPage page;
  // The outline holds keys while the markdown holds headings, so the check has to go through the
  // page type to match them.
  for (const OutlineSection& section : type.sections) page.outline.push_back(section.key);
  for (const OutlineSection& section : type.sections) page.markdown += "## " + section.heading + "\n\nText.\n\n";
  EXPECT_EQ(missing_sections_finding(plan, page), std::nullopt);

  // The outline still offers all sections, so those after the first are now missing.
  page.markdown = "## " + type.sections.front().heading + "\n\nText.\n";
  const std::optional<std::string> missing = missing_sections_finding(plan, page);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->starts_with("sections-missing: ")) << *missing;
  EXPECT_NE(missing->find(type.sections.back().heading), std::string::npos) << *missing;
  // A section the page was not offered is not asked of it.
  page.outline = {type.sections.front().key};
  EXPECT_EQ(missing_sections_finding(plan, page), std::nullopt);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
