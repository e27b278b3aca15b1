// The decision questions the reranks ask and the reading of their answers.
#include <gtest/gtest.h>

#include "vantel_zorvane/decision/decision_texts.h"
#include "vantel_zorvane/decision/feature_questions.h"

namespace vantel_zorvane::decision {
namespace {

// The choice is fixed at C00 and the confidence at 0.5 while the probabilities vary. A test
// expecting another candidate first, as with {"C02", 0.9}, thereby shows that the order follows
// the probabilities and not the choice.
DecisionResult best(Json probabilities) {
  DecisionResult result;
  result.answers = Json{{"best", {{"choice", "C00"}, {"confidence", 0.5}, {"probabilities", std::move(probabilities)}}}};
  result.model = "m";
  return result;
}

// Catches InvalidAnswer alone, so an exception of another type leaves the helper and fails the
// test. When nothing is thrown, the marker text matches none of the expected messages.
std::string invalid(const std::function<void()>& call) {
  try {
    call();
  } catch (const InvalidAnswer& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(DecisionQuestionsTest, RerankRequestLabelsEveryCandidateByItsPosition) {
  // With 101 lines the last position is 100, where the two-digit label grows to three digits
  // (C100). The repeated text checks that equal lines keep separate labels instead of being
  // merged.
  std::vector<std::string> lines(101, "same line");
  lines[0] = "first";
  const auto [state, questions] = rerank_request("where is x", lines);
  EXPECT_EQ(state["query"], "where is x");
  EXPECT_EQ(state["candidates"]["C00"], "first");
  EXPECT_EQ(state["candidates"]["C01"], "same line");
  EXPECT_EQ(state["candidates"]["C10"], "same line");
  EXPECT_EQ(state["candidates"]["C100"], "same line");
  EXPECT_EQ(state["candidates"].size(), 101U);
  EXPECT_EQ(questions["best"]["type"], "choice");
  EXPECT_EQ(questions["best"]["instructions"],
            "Which candidate most directly implements or answers what the query asks about?");
  EXPECT_TRUE(questions["best"]["criteria"]["C00"].is_null());
  EXPECT_EQ(questions["best"]["criteria"].begin().key(), "C00");
  try {
    // An empty candidate list is a caller's error and raises std::invalid_argument, not
    // InvalidAnswer. ADD_FAILURE is reached when the call returns normally.
    rerank_request("q", {});
    ADD_FAILURE();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "choice() needs at least one option");
  }
}

TEST(DecisionQuestionsTest, RerankOrderSortsByChanceAndKeepsTiesInOrder) {
  EXPECT_EQ(rerank_order(best({{"C01", 0.6}, {"C00", 0.3}, {"C02", 0.1}}), 3), (std::vector<int>{1, 0, 2}));
  // C02 has no probability here, yet it stays in the order behind the two tied candidates: the
  // result names each of the 3 positions once.
  EXPECT_EQ(rerank_order(best({{"C00", 0.5}, {"C01", 0.5}}), 3), (std::vector<int>{0, 1, 2}));
  // The candidates without a probability follow in their original order, so 2 comes first and then
  // 0, 1, 3.
  EXPECT_EQ(rerank_order(best({{"C02", 0.9}}), 4), (std::vector<int>{2, 0, 1, 3}));
  const std::string none = "the answer to 'best' gives no candidate a chance";
  // With 3 candidates the valid labels are C00 to C02, so a chance given to C07 counts for
  // nothing. A zero chance, an empty mapping and a candidate count of 0 end in the same error.
  EXPECT_EQ(invalid([] { rerank_order(best({{"C07", 0.9}}), 3); }), none);
  EXPECT_EQ(invalid([] { rerank_order(best({{"C00", 0.0}}), 3); }), none);
  EXPECT_EQ(invalid([] { rerank_order(best(Json::object()), 3); }), none);
  EXPECT_EQ(invalid([] { rerank_order(best({{"C00", 1.0}}), 0); }), none);
}

TEST(DecisionQuestionsTest, AccessorsRefuseAnswersThatDoNotHold) {
  DecisionResult result;
  // Each key holds one shape of answer, named after what is odd about it. "x" is the well-formed
  // one: the integer 1 is accepted and read as 1.0.
  result.answers = Json{{"x", {{"noul", 1}}}, {"bool", {{"noul", true}}}, {"big", {{"noul", 2}}},
                        {"list", Json::array()}, {"missing", Json::object()}, {"null", nullptr},
                        {"pick", {{"choice", 3}, {"confidence", 0.5}}},
                        {"probs", {{"choice", "a"}, {"confidence", 0.5}, {"probabilities", Json::array()}}},
                        {"text", {{"choice", "a"}, {"confidence", 0.5}, {"probabilities", {{"a", "0.3"}}}}}};
  EXPECT_EQ(result.probability("x"), 1.0);
  EXPECT_EQ(invalid([&] { result.probability("bool"); }), "the probability of 'bool' is a bool, not a number");
  // The integer 2 appears as 2.0 because the message shows the value as a floating-point number.
  // Type names in these messages follow Python: None, int, str, list.
  EXPECT_EQ(invalid([&] { result.probability("big"); }), "the probability of 'big' is 2.0, not in [0, 1]");
  EXPECT_EQ(invalid([&] { result.probability("list"); }), "the answer to 'list' is a list, not an object");
  EXPECT_EQ(invalid([&] { result.probability("missing"); }), "the probability of 'missing' is None, not a number");
  EXPECT_EQ(invalid([&] { result.probability("null"); }), "no answer to 'null'");
  EXPECT_EQ(invalid([&] { result.probability("absent"); }), "no answer to 'absent'");
  EXPECT_EQ(invalid([&] { result.choice("pick"); }), "the choice of 'pick' is a int, not an option");
  EXPECT_EQ(invalid([&] { result.choice("probs"); }), "the probabilities of 'probs' are a list, not a mapping");
  EXPECT_EQ(invalid([&] { result.choice("text"); }), "a probability of 'text' is a str, not a number");
  // This is the free function that builds a question, not the member of the same name that reads
  // an answer.
  EXPECT_EQ(probability("It holds."), (Json{{"type", "noul"}, {"instructions", "It holds."}}));
}

TEST(DecisionQuestionsTest, CandidateLinesShowSourceTextOnlyWithConsent) {
  // With the flag true, the signature and the first line of the description are added; "More."
  // after the line break is dropped.
  EXPECT_EQ(candidate_line("app.Cache", "class", std::string("Keeps pages.\nMore."), std::string("class Cache"), true,
                           std::string("src/cache.ts")),
            "class app.Cache in src/cache.ts \u2014 class Cache: Keeps pages.");
  // With the flag false, both texts are left out although they were passed in. Kind, name and path
  // remain.
  EXPECT_EQ(candidate_line("app.Cache", "class", std::string("Keeps pages."), std::string("class Cache"), false,
                           std::string("src/cache.ts")),
            "class app.Cache in src/cache.ts");
  EXPECT_EQ(candidate_line("f", "function", std::nullopt, std::nullopt, true), "function f");
  EXPECT_FALSE(source_consented(nullptr));
}

}  // namespace
}  // namespace vantel_zorvane::decision
