// The question builders, the accessors that read one answer each and the check of a
// result against the questions asked.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vantel_zorvane/decision/decision_questions.h"

namespace vantel_zorvane::decision {
namespace {

// The message of the InvalidAnswer `call` raises, checking that it carries `result`.
std::string answers_refusal(const DecisionResult& result, const std::function<void()>& call) {
  // Only InvalidAnswer is caught; an exception of another type escapes and fails the test by
  // itself.
  try {
    call();
  } catch (const InvalidAnswer& error) {
    // Field by field: a NaN in the answers is unequal to itself.
    EXPECT_EQ(error.result().answers.dump(), result.answers.dump());
    EXPECT_EQ(error.result().model, result.model);
    EXPECT_EQ(error.result().cost, result.cost);
    EXPECT_EQ(error.result().key, result.key);
    return error.what();
  }
  // Returned when nothing was thrown, so the caller's comparison fails with a text that says so.
  return "<no error>";
}

// The JSON text holds no non-finite number: the texts "@inf", "@-inf" and "@nan" among
// the members of an answer stand for them.
Json answers_with_non_finite(Json answers) {
  for (auto& [name, answer] : answers.items()) {
    // Answers that are null, a list or a plain value are left as they are, since the tests use
    // them to provoke the refusals for a wrong shape.
    if (!answer.is_object()) continue;
    for (auto& [key, value] : answer.items()) {
      // After a replacement the value is a number and equals no further marker, so the checks need
      // no else.
      if (value == "@inf") value = std::numeric_limits<double>::infinity();
      if (value == "@-inf") value = -std::numeric_limits<double>::infinity();
      if (value == "@nan") value = std::numeric_limits<double>::quiet_NaN();
      // One level down, for the probabilities of a choice. Only "@-inf" is replaced there, so
      // another marker would stay a string.
      if (value.is_object()) {
        for (auto& [option, chance] : value.items()) {
          if (chance == "@-inf") chance = -std::numeric_limits<double>::infinity();
        }
      }
    }
  }
  return answers;
}

// Builds a result from JSON text. The other fields get fixed, non-empty values, so answers_refusal
// can notice an error that carries a result without them.
DecisionResult answers_result(const std::string& answers_text) {
  DecisionResult result;
  result.answers = answers_with_non_finite(Json::parse(answers_text));
  result.model = "m-1";
  result.cost = 0.25;
  result.key = "k";
  return result;
}

TEST(DecisionAnswersTest, BuildersWriteTheirKeysInOrderAndRefuseTooFewOptions) {
  // An option without a description is written with null, so it is still offered.
  Criteria options = {{"a", std::string("first")}, {"b", std::nullopt}};
  const Json question = choice("Pick one.", options);
  // Changed after the question was built: the dump still reads "first", so the question holds its
  // own copy.
  options[0].second = "changed";
  EXPECT_EQ(question.dump(), R"({"type":"choice","instructions":"Pick one.","criteria":{"a":"first","b":null}})");

  const Json rubric = score("Rate it.", {"low", "high"});
  EXPECT_EQ(rubric.dump(), R"({"type":"score","instructions":"Rate it.","criteria":["low","high"]})");
  EXPECT_FALSE(rubric.contains("levels"));
  // Levels may repeat and the instructions may be empty.
  EXPECT_EQ(score("", {"same", "same"})["criteria"], Json::parse(R"(["same","same"])"));

  EXPECT_EQ(probability("It holds.").dump(), R"({"type":"noul","instructions":"It holds."})");
  // Empty criteria give the same text as none: the key is left out and not written as an empty
  // object.
  EXPECT_EQ(probability("It holds.", {}).dump(), R"({"type":"noul","instructions":"It holds."})");
  EXPECT_EQ(probability("It holds.", {{"strict", "no guessing"}}).dump(),
            R"({"type":"noul","instructions":"It holds.","criteria":{"strict":"no guessing"}})");

  const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
      {[] { choice("x", {}); }, "choice() needs at least one option"},
      {[] { score("x", {"only"}); }, "score() needs at least two levels"},
      {[] { score("x", {}); }, "score() needs at least two levels"},
  };
  for (const auto& [call, message] : refusals) {
    try {
      call();
      ADD_FAILURE() << message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

// One reading of one answer: the accessor, the answer object and the message, or the
// number read when the message is empty.
struct AnswerCase {
  const char* accessor;  // "probability", "choice", "score" or "confidence" (of a score)
  const char* answer;    // the JSON of the answer under the name
  const char* message;   // "" when the answer holds
  double read = 0.0;     // the probability, the confidence of a choice or the score
};

TEST(DecisionAnswersTest, AccessorsReadEveryNumberOrRefuseWithTheirMessage) {
  // A probability and a confidence must lie in [0, 1], both ends included, while a score may be
  // negative or large, such as -3 or 250, as long as it is finite. Infinity is refused as not
  // finite and not as out of range. Refused numbers are printed as floats, so the integer 2
  // appears as 2.0, and a bool does not pass for a number. With two bad members the choice or the
  // score is reported before the confidence, as for the score "@inf" with confidence 2.
  const std::vector<AnswerCase> cases = {
      {"probability", "{\"noul\": 1}", "", 1.0},
      {"probability", "{\"noul\": 0}", "", 0.0},
      {"probability", "{\"noul\": 1.0}", "", 1.0},
      {"probability", "{\"noul\": true}", "the probability of 'x' is a bool, not a number"},
      {"probability", "{\"noul\": 2}", "the probability of 'x' is 2.0, not in [0, 1]"},
      {"probability", "{\"noul\": 1.5}", "the probability of 'x' is 1.5, not in [0, 1]"},
      {"probability", "{\"noul\": -0.00001}", "the probability of 'x' is -1e-05, not in [0, 1]"},
      {"probability", "{\"noul\": \"0.5\"}", "the probability of 'x' is a str, not a number"},
      {"probability", "{\"noul\": null}", "the probability of 'x' is None, not a number"},
      {"probability", R"({})", "the probability of 'x' is None, not a number"},
      {"probability", "{\"noul\": [0.5]}", "the probability of 'x' is a list, not a number"},
      {"probability", "{\"noul\": {}}", "the probability of 'x' is a dict, not a number"},
      {"probability", "{\"noul\": \"@inf\"}", "the probability of 'x' is inf, not a finite number"},
      {"probability", "{\"noul\": \"@nan\"}", "the probability of 'x' is nan, not a finite number"},
      {"probability", R"(null)", "no answer to 'x'"},
      {"probability", R"([])", "the answer to 'x' is a list, not an object"},
      {"probability", R"("yes")", "the answer to 'x' is a str, not an object"},
      {"probability", R"(0.5)", "the answer to 'x' is a float, not an object"},
      {"probability", R"(1)", "the answer to 'x' is a int, not an object"},
      {"choice", R"({"choice": "a", "confidence": 1})", "", 1.0},
      {"choice", R"({"choice": "", "confidence": 0.5})", "", 0.5},
      {"choice", R"({"choice": 3, "confidence": 0.5})", "the choice of 'x' is a int, not an option"},
      {"choice", R"({"choice": 0.5})", "the choice of 'x' is a float, not an option"},
      {"choice", R"({"confidence": 0.5})", "the choice of 'x' is None, not an option"},
      {"choice", R"({"choice": "a"})", "the confidence of 'x' is None, not a number"},
      {"choice", R"({"choice": "a", "confidence": 1.2})", "the confidence of 'x' is 1.2, not in [0, 1]"},
      {"choice", R"({"choice": "a", "confidence": 0.5, "probabilities": []})",
       "the probabilities of 'x' are a list, not a mapping"},
      {"choice", R"({"choice": "a", "confidence": 0.5, "probabilities": "a"})",
       "the probabilities of 'x' are a str, not a mapping"},
      {"choice", R"({"choice": "a", "confidence": 0.5, "probabilities": {"a": "0.3"}})",
       "a probability of 'x' is a str, not a number"},
      {"choice", R"({"choice": "a", "confidence": 0.5, "probabilities": {"a": 0.5, "b": 7}})",
       "a probability of 'x' is 7.0, not in [0, 1]"},
      {"choice", R"({"choice": "a", "confidence": 0.5, "probabilities": {"a": "@-inf"}})",
       "a probability of 'x' is -inf, not a finite number"},
      {"score", R"({"score": -3, "confidence": 0.5})", "", -3.0},
      {"score", R"({"score": 250, "confidence": 0.5})", "", 250.0},
      {"score", R"({"score": 1e16, "confidence": 0.5})", "", 1e16},
      {"score", R"({"score": "3", "confidence": 0.5})", "the score of 'x' is a str, not a number"},
      {"score", R"({"score": false, "confidence": 0.5})", "the score of 'x' is a bool, not a number"},
      {"score", R"({"score": "@inf", "confidence": 2})", "the score of 'x' is inf, not a finite number"},
      {"score", R"({"score": "@-inf", "confidence": 0.5})", "the score of 'x' is -inf, not a finite number"},
      {"score", R"({"score": 18446744073709551615, "confidence": 0.5})", "", 18446744073709551615.0},
      {"score", R"({"score": -9223372036854775808, "confidence": 0.5})", "", -9223372036854775808.0},
      {"confidence", R"({"score": 1, "confidence": "@nan"})", "the confidence of 'x' is nan, not a finite number"},
      {"score", R"({"score": 2, "confidence": -0.1})", "the confidence of 'x' is -0.1, not in [0, 1]"},
      {"score", R"({"score": 2})", "the confidence of 'x' is None, not a number"},
  };
  for (const AnswerCase& entry : cases) {
    SCOPED_TRACE(std::string(entry.accessor) + " " + entry.answer);
    // Each case is stored under the name x, which the messages quote. The raw text is spliced in,
    // so null, a list or a bare number can be the whole answer.
    const DecisionResult result = answers_result(std::string(R"({"x": )") + entry.answer + "}");
    // No case expects -99, so an accessor name that matches no branch shows up as a wrong number.
    double read = -99.0;
    const std::string accessor = entry.accessor;
    const auto call = [&] {
      if (accessor == "probability") read = result.probability("x");
      if (accessor == "choice") read = result.choice("x").confidence;
      if (accessor == "score") read = result.score("x").score;
      if (accessor == "confidence") read = result.score("x").confidence;
    };
    if (std::string(entry.message).empty()) {
      call();
      // Compared exactly. 18446744073709551615 has no exact double, but the literal in the table
      // rounds to the same neighbour, 2^64, as the value that is read.
      EXPECT_EQ(read, entry.read);
    } else {
      EXPECT_EQ(answers_refusal(result, call), entry.message);
    }
  }
}

TEST(DecisionAnswersTest, ChoiceKeepsTheAnswersOrderOfProbabilitiesAndTheScoreItsConfidence) {
  // In the text b stands before a, so the expected pairs would not match if the options were
  // sorted by name. Probabilities that are null or empty both read as an empty list.
  const DecisionResult result = answers_result(
      R"({"pick": {"choice": "b", "confidence": 0.5, "probabilities": {"b": 0.7, "a": 0.3}, "legend": "kept"},
          "bare": {"choice": "a", "confidence": 0, "probabilities": null},
          "empty": {"choice": "a", "confidence": 1, "probabilities": {}},
          "rated": {"score": 4, "confidence": 0.25, "legend": {"4": "good"}}})");
  EXPECT_EQ(result.choice("pick"), (ChoiceAnswer{"b", 0.5, {{"b", 0.7}, {"a", 0.3}}}));
  EXPECT_EQ(result.choice("bare"), (ChoiceAnswer{"a", 0.0, {}}));
  EXPECT_EQ(result.choice("empty"), (ChoiceAnswer{"a", 1.0, {}}));
  EXPECT_EQ(result.score("rated"), (ScoreAnswer{4.0, 0.25}));
  // The expected ChoiceAnswer has no place for the legend, which stays readable in the raw
  // answers.
  EXPECT_EQ(result.answers["pick"]["legend"], "kept");
}

TEST(DecisionAnswersTest, QuestionNamesAreQuotedAsLiterals) {
  const DecisionResult result = answers_result(R"({})");
  // Quoting follows the text: a single quote inside calls for double quotes around it, and when
  // both kinds occur the single quote is escaped instead.
  EXPECT_EQ(answers_refusal(result, [&] { result.probability("it's"); }), R"(no answer to "it's")");
  EXPECT_EQ(answers_refusal(result, [&] { result.probability("a'b\"c"); }), R"(no answer to 'a\'b"c')");
  // Tabs and newlines take their short escapes, a backslash is doubled and another control
  // character is written in hexadecimal.
  EXPECT_EQ(answers_refusal(result, [&] { result.probability("tab\there\n"); }), R"(no answer to 'tab\there\n')");
  EXPECT_EQ(answers_refusal(result, [&] { result.probability("back\\slash\x01"); }),
            R"(no answer to 'back\\slash\x01')");
  // Letters outside ASCII stay as they are.
  EXPECT_EQ(answers_refusal(result, [&] { result.probability("\u00e9t\u00e9"); }), "no answer to '\u00e9t\u00e9'");
}

TEST(DecisionAnswersTest, AnswerProblemGivesTheFirstProblemInTheOrderAsked) {
  // Asked in this order: sure, pick, rate, then a question of the type essay and one without a
  // type. No case answers the last two, yet the first case expects no problem, so their missing
  // answers are not reported.
  const Json questions = {
      {"sure", probability("It holds.")},
      {"pick", choice("Pick one.", {{"a", std::nullopt}, {"b", std::nullopt}})},
      {"rate", score("Rate it.", {"low", "high"})},
      {"odd", {{"type", "essay"}, {"instructions", "Write."}}},
      {"typeless", {{"instructions", "Nothing."}}},
  };
  struct ProblemCase {
    const char* answers;
    std::optional<std::string> problem;
  };
  // A score of -7 and an answer nobody asked for pass. The choice A is not the option a. In the
  // third case pick is wrong and rate is missing, and pick is reported because it was asked
  // earlier; in the fourth, sure comes before a bad pick for the same reason.
  const std::vector<ProblemCase> cases = {
      {R"({"sure": {"noul": 0.5}, "pick": {"choice": "a", "confidence": 1}, "rate": {"score": -7, "confidence": 0},
           "unasked": 5})",
       std::nullopt},
      {R"({"sure": {"noul": 0.5}, "pick": {"choice": "A", "confidence": 1}, "rate": {"score": 1, "confidence": 0}})",
       "the choice of 'pick' is not one of the options offered"},
      {R"({"sure": {"noul": 0.5}, "pick": {"choice": "c", "confidence": 1}})",
       "the choice of 'pick' is not one of the options offered"},
      {R"({"sure": {"noul": "high"}, "pick": {"choice": "c", "confidence": 1}})",
       "the probability of 'sure' is a str, not a number"},
      {R"({"pick": {"choice": "a", "confidence": 1}, "rate": {"score": 1, "confidence": 0}})", "no answer to 'sure'"},
      {R"({"sure": {"noul": 1}, "pick": {"choice": "b", "confidence": 0.1}, "rate": {"score": 1}})",
       "the confidence of 'rate' is None, not a number"},
  };
  for (const ProblemCase& entry : cases) {
    SCOPED_TRACE(entry.answers);
    const DecisionResult result = answers_result(entry.answers);
    EXPECT_EQ(answer_problem(result, questions), entry.problem);
    if (!entry.problem) {
      // Where no problem is found, the accessors must read the same answers without throwing, so
      // the check and the accessors have to agree.
      EXPECT_NO_THROW(result.probability("sure"));
      EXPECT_NO_THROW(result.choice("pick"));
      EXPECT_NO_THROW(result.score("rate"));
    }
  }
  // The check quotes names by the same rule as the accessors.
  const Json quoted = {{"it's", choice("Pick.", {{"a", std::nullopt}})}};
  EXPECT_EQ(answer_problem(answers_result(R"({"it's": {"choice": "b", "confidence": 1}})"), quoted),
            R"(the choice of "it's" is not one of the options offered)");
}

}  // namespace
}  // namespace vantel_zorvane::decision
