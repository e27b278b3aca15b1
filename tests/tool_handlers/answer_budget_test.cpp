// The answer draft and its fitting to a token budget: what is kept first, how rows are
// cut, the one truncated mark, the retry step, and tokens_used measured on the answer's
// own text.
#include <gtest/gtest.h>

#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"

namespace vantel_zorvane::tool_handlers {
namespace {

// Files repeat with period three, so row(1) and row(4) both name src/file_1.py; the last test uses
// that to show a repeated file is listed once.
Json row(int n) {
  return {{"fqn", "pkg.module.function_" + std::to_string(n)}, {"file", "src/file_" + std::to_string(n % 3) + ".py"},
          {"line", n}};
}

// Related rows are numbered from 100, so they differ from the symbol rows at the sizes used here.
// With related at 0 the block is left out rather than left empty. The draft brings exactly one
// step, so a next_steps size of 1 means no retry was added.
Draft draft_of(int symbols, int related) {
  Draft draft("how are rows cut", "question");
  draft.blocks["symbols"] = Json::array();
  for (int n = 0; n < symbols; ++n) draft.blocks["symbols"].push_back(row(n));
  if (related > 0) {
    draft.blocks["related"] = Json::array();
    for (int n = 0; n < related; ++n) draft.blocks["related"].push_back(row(100 + n));
  }
  draft.notes.push_back("a note");
  draft.steps.push_back(step("symbol", "The definition", {{"action", "detail"}}));
  return draft;
}

// The text measured here already contains tokens_used, so a match means the number is right for a
// text that includes its own digits.
std::int64_t measured(const Json& answer) { return estimate_tokens(tool_result_text(answer)); }

// Tests compare this step by equality, and its wording stays the same for whichever budget a test
// passes.
const Json RETRY = step("explore", "The answer was cut to 100 tokens: ask with more", {{"token_budget", 200}});

// The quotient is rounded down, then raised to 1 for non-empty text: 7 characters give 1, 8 give
// 2. The eight three-byte characters give 2, where counting their 24 bytes would give 6. The
// second argument replaces the divisor of four.
TEST(AnswerBudget, TokensAreCodePointsByFourAtLeastOne) {
  EXPECT_EQ(estimate_tokens(std::nullopt), 0);
  EXPECT_EQ(estimate_tokens(""), 0);
  EXPECT_EQ(estimate_tokens("a"), 1);
  EXPECT_EQ(estimate_tokens("abcdefg"), 1);
  EXPECT_EQ(estimate_tokens("abcdefgh"), 2);
  EXPECT_EQ(estimate_tokens("\u00e9\u00e9\u00e9"), 1);
  EXPECT_EQ(estimate_tokens("\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5\u65e5"), 2);
  EXPECT_EQ(estimate_tokens("abc", 100.0), 1);
}

TEST(AnswerBudget, AnAnswerThatFitsKeepsEveryRowAndOffersNoRetry) {
  const auto answer = fitted(draft_of(3, 2), 2000, RETRY);
  EXPECT_EQ(answer["symbols"].size(), 3u);
  EXPECT_EQ(answer["related"].size(), 2u);
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer[std::string(NEXT_STEPS_KEY)].size(), 1u);
  EXPECT_EQ(answer["tokens_used"], measured(answer));
  // Comparing the keys in sequence fixes the order of the answer as well as its content. The
  // absent "capped" shows that this key is not written when the flag is unset.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"route", "symbols", "related", "notes", "truncated", "tokens_used",
                                            "next_steps"}));
}

TEST(AnswerBudget, ATightBudgetCutsRowsMainBlockFirstAndOffersTheRetryFirst) {
  const Draft draft = draft_of(30, 10);
  // Budget 1 is below even the smallest answer, while 300 still cannot hold all 40 rows, so each
  // pass must cut.
  for (const std::int64_t budget : {1, 60, 100, 150, 300}) {
    const auto answer = fitted(draft, budget, RETRY);
    const auto& symbols = answer["symbols"];
    // The answer is const, so this lookup needs the key to exist: a block that loses all its rows
    // must stay as an empty array.
    const auto& related = answer["related"];
    ASSERT_LT(symbols.size() + related.size(), 40u) << budget;
    EXPECT_EQ(answer["truncated"], true);
    EXPECT_EQ(answer[std::string(NEXT_STEPS_KEY)][0], RETRY);
    EXPECT_EQ(answer["tokens_used"], measured(answer));
    // Each block keeps a prefix of its rows, and the main block is filled first.
    for (std::size_t n = 0; n < symbols.size(); ++n) EXPECT_EQ(symbols[n], draft.blocks["symbols"][n]);
    if (!related.empty()) EXPECT_EQ(symbols.size(), 30u);
    // The main block's best row stays whatever the budget; the rows beyond it fit.
    ASSERT_FALSE(symbols.empty()) << budget;
    EXPECT_EQ(symbols[0], draft.blocks["symbols"][0]);
    // A lone row is exempt because it is kept even when it alone exceeds the budget; from the
    // second row on, the budget binds.
    if (symbols.size() > 1) EXPECT_LE(answer["tokens_used"].get<std::int64_t>(), budget) << budget;
    // The next row would not have fitted.
    if (symbols.size() < 30 && !symbols.empty()) {
      Json more = answer;
      more["symbols"].push_back(draft.blocks["symbols"][symbols.size()]);
      EXPECT_GT(measured(more), budget) << budget;
    }
  }
  // Without a retry step the cut is still said.
  const auto plain = fitted(draft, 100, std::nullopt);
  EXPECT_EQ(plain["truncated"], true);
  // The one step left is the draft's own.
  EXPECT_EQ(plain[std::string(NEXT_STEPS_KEY)].size(), 1u);
}

TEST(AnswerBudget, ACappedListSaysSoButIsNotTruncatedAndOffersNoRetry) {
  Draft draft = draft_of(2, 0);
  // This flag travels with the draft and is independent of the fitting: both rows fit, so
  // truncated stays false and the retry is not offered.
  draft.capped = true;
  const auto answer = fitted(draft, 2000, RETRY);
  EXPECT_EQ(answer.value("capped", false), true);
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer["symbols"].size(), 2u);
  EXPECT_EQ(answer[std::string(NEXT_STEPS_KEY)].size(), 1u);
}

TEST(AnswerBudget, ARowThatDoesNotFitEndsTheFittingSoNoLaterBlockTakesItsRoom) {
  Draft draft("q", "identifier");
  // The first row's name alone is 600 characters, or 150 tokens, over the budget of 100. It stays
  // as the best row, and the tiny rows after it are dropped, in its own block and in callers.
  draft.blocks["symbols"] = Json::array({{{"fqn", std::string(600, 'a')}}, {{"fqn", "b"}}});
  draft.blocks["callers"] = Json::array({{{"fqn", "c"}}, {{"fqn", "d"}}});
  const auto answer = fitted(draft, 100, std::nullopt);
  EXPECT_EQ(answer["symbols"], Json::array({draft.blocks["symbols"][0]}));
  EXPECT_EQ(answer["callers"], Json::array());
  EXPECT_EQ(answer["truncated"], true);
  EXPECT_EQ(answer["tokens_used"], measured(answer));
}

// The query is about 1000 tokens, and both the search step and the retry carry it, so neither can
// stay within 200. The short symbol step survives although it follows a step that was cut, and the
// retry has no protection of its own.
TEST(AnswerBudget, StepsThatRepeatALongQueryAreCutWhileTheAnswerExceedsItsBudget) {
  const std::string query(4000, 'q');
  Draft draft(query, "question");
  draft.blocks["symbols"] = Json::array({row(1)});
  draft.steps.push_back(step("search", "Search the text", {{"action", "code"}, {"query", query}}));
  draft.steps.push_back(step("symbol", "The definition", {{"action", "detail"}}));
  const auto answer = fitted(draft, 200, step("explore", "More", {{"query", query}, {"token_budget", 400}}));
  EXPECT_LE(answer["tokens_used"].get<std::int64_t>(), 200);
  EXPECT_EQ(answer[std::string(NEXT_STEPS_KEY)], Json::array({draft.steps[1]}));
  EXPECT_EQ(answer["tokens_used"], measured(answer));
}

TEST(AnswerBudget, TheLastStepMeasuresTokensUsedAgainOnTheTextItSends) {
  Json answer = fitted(draft_of(3, 0), 2000, RETRY);
  const Json block = Json{{"index", "indexing"}, {"hint", "An index pass is running"}};
  const Json finished = finish_answer(answer, "explore", std::nullopt, nullptr, block);
  EXPECT_EQ(finished["freshness"], block);
  EXPECT_EQ(finished["tokens_used"], measured(finished));
  // This also needs the call to leave the caller's answer unchanged: had it updated that object,
  // the two counts would be equal.
  EXPECT_GT(finished["tokens_used"].get<std::int64_t>(), answer["tokens_used"].get<std::int64_t>());
}

TEST(AnswerBudget, FactsComeAfterTheRouteAnEmptyBlockStaysAndNoEmptySteps) {
  Draft draft("nothing_here", "identifier");
  draft.facts["found"] = false;
  draft.facts["did_you_mean"] = Json::array({"something_here"});
  draft.blocks["symbols"] = Json::array();
  // A budget of 0 still gives truncated false, since there is no row to cut and facts are not
  // dropped to save room.
  const auto answer = fitted(draft, 0, std::nullopt);
  // The expected text is 118 characters long, and 118 / 4 rounded down is 29.
  EXPECT_EQ(answer.dump(), R"({"route":"identifier","found":false,"did_you_mean":["something_here"],"symbols":[],)"
                           R"("truncated":false,"tokens_used":29})");
  EXPECT_EQ(answer["tokens_used"], measured(answer));
}

TEST(AnswerBudget, TheFilesOfADraftAreItsRowsFilesEachOnceInOrder) {
  Draft draft("q", "path");
  draft.blocks["files"] = Json::array({"b.py", "a.py"});
  // Rows 1 and 4 share a file, and the row "x" has none, so four rows add two paths. Keeping b.py
  // ahead of a.py shows that the list is not sorted.
  draft.blocks["symbols"] = Json::array({row(1), row(2), row(4), {{"fqn", "x"}}});
  draft.blocks["wiki_pages"] = Json::array({{{"page_id", "p"}}});
  EXPECT_EQ(draft.files(), (std::vector<std::string>{"b.py", "a.py", "src/file_1.py", "src/file_2.py"}));
  EXPECT_TRUE(Draft("q", "question").files().empty());
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
