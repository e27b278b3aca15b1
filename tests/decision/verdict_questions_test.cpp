// The citation check and the dead-code triage: their requests and the reading of their
// verdicts.
#include <gtest/gtest.h>

#include <string>

#include "vantel_zorvane/decision/feature_questions.h"

namespace vantel_zorvane::decision {
namespace {

// Files one answer under the question name that the reader looks up, so a test can also use a
// wrong name on purpose. The answer is parsed from JSON text, which lets each case leave out
// fields such as confidence or probabilities, and malformed text throws here before any reader
// runs.
DecisionResult verdict_result(const std::string& name, const std::string& answer_text) {
  DecisionResult result;
  result.answers = Json{{name, Json::parse(answer_text)}};
  result.model = "m";
  return result;
}

// Turns a refusal into its text so that a table can compare it. Only InvalidAnswer is caught:
// another exception type escapes and fails the test, and a call that refuses nothing yields a text
// that matches no expected message.
std::string verdict_refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const InvalidAnswer& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(VerdictQuestionsTest, CitationRequestAsksOneChoiceOverTheVerdictsWithTheirDescriptions) {
  // The long claim, and a source with a line break, a non-ASCII letter, a tab and quotes, show
  // that the request carries both texts whole and unescaped in its state.
  const std::string claim(5000, 'c');
  const std::string source = "12: return cache.get(key)\n\u00e9\t\"quoted\"";
  const auto [state, questions] = citation_request(claim, source);
  EXPECT_EQ(state, (Json{{"claim", claim}, {"cited_source", source}}));
  // In sorted order "cited_source" would come before "claim", so this holds only while the JSON
  // object keeps insertion order.
  EXPECT_EQ(state.begin().key(), "claim");
  // Comparing the dumped text fixes the order of the keys and criteria as well as their wording,
  // so a change to either shows up here.
  EXPECT_EQ(
      questions.dump(),
      R"({"relation":{"type":"choice","instructions":"How does the cited_source relate to the claim?","criteria":{)"
      R"("supports":"The cited_source states the claim or directly implies that it is true",)"
      R"("contradicts":"The cited_source states the opposite of the claim or implies it is false",)"
      R"("says_nothing":"The cited_source does not address what the claim asserts, either way"}}})");
  // Writing and parsing must be inverses for each listed verdict.
  for (const CitationVerdict verdict : CITATION_VERDICTS) EXPECT_EQ(parse_citation_verdict(to_string(verdict)), verdict);
  for (const TriageVerdict verdict : TRIAGE_VERDICTS) EXPECT_EQ(parse_triage_verdict(to_string(verdict)), verdict);
  // Parsing is case-sensitive, and an unknown text gives nullopt instead of throwing.
  EXPECT_EQ(parse_citation_verdict("Supports"), std::nullopt);
  EXPECT_EQ(parse_triage_verdict(""), std::nullopt);
  EXPECT_STREQ(CITATION_QUESTION_VERSION, "cite-1");
  EXPECT_STREQ(DEAD_CODE_QUESTION_VERSION, "dead-code-1");
}

TEST(VerdictQuestionsTest, VerdictReadersGiveTheFocusChanceOrRefuse) {
  // The last field is the chance of the focus verdict, which is supports for citations, not of the
  // verdict chosen: contradicts wins with 0.7, yet 0.2 is reported.
  EXPECT_EQ(citation_answer(verdict_result("relation", R"({"choice": "contradicts", "confidence": 0.7,
                "probabilities": {"supports": 0.2, "contradicts": 0.7, "says_nothing": 0.1}})")),
            (CitationAnswer{CitationVerdict::contradicts, 0.7, 0.2}));
  // Without probabilities the focus chance comes from the choice alone: 1.0 when supports was
  // chosen, whatever the confidence, and 0.0 for says_nothing below.
  EXPECT_EQ(citation_answer(verdict_result("relation", R"({"choice": "supports", "confidence": 0.9})")),
            (CitationAnswer{CitationVerdict::supports, 0.9, 1.0}));
  EXPECT_EQ(citation_answer(verdict_result("relation", R"({"choice": "says_nothing", "confidence": 0.9})")),
            (CitationAnswer{CitationVerdict::says_nothing, 0.9, 0.0}));
  // Once probabilities are given, a missing focus entry counts as 0.0 even though supports was
  // chosen; the fallback to 1.0 no longer applies.
  EXPECT_EQ(citation_answer(verdict_result(
                "relation", R"({"choice": "supports", "confidence": 0.6, "probabilities": {"contradicts": 0.4}})")),
            (CitationAnswer{CitationVerdict::supports, 0.6, 0.0}));
  // For triage the focus verdict is dead, hence 0.05 here and not the 0.9 of the choice.
  EXPECT_EQ(triage_answer(verdict_result("verdict", R"({"choice": "used_dynamically", "confidence": 0.9,
                "probabilities": {"dead": 0.05, "used_dynamically": 0.9, "unsure": 0.05}})")),
            (TriageAnswer{TriageVerdict::used_dynamically, 0.9, 0.05}));
  EXPECT_EQ(triage_answer(verdict_result("verdict", R"({"choice": "dead", "confidence": 1})")),
            (TriageAnswer{TriageVerdict::dead, 1.0, 1.0}));

  // A verdict is checked against its own question's set, so "dead" is refused as a citation
  // verdict although triage accepts it. A missing confidence is reported as None, and an answer
  // filed under another name counts as no answer.
  const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
      {[] { triage_answer(verdict_result("verdict", R"({"choice": "maybe", "confidence": 0.5})")); },
       "the choice of 'verdict' is not a triage verdict"},
      {[] { triage_answer(verdict_result("verdict", R"({"choice": "Dead", "confidence": 0.5})")); },
       "the choice of 'verdict' is not a triage verdict"},
      {[] { citation_answer(verdict_result("relation", R"({"choice": "dead", "confidence": 0.5})")); },
       "the choice of 'relation' is not a citation verdict"},
      {[] { citation_answer(verdict_result("relation", R"({"choice": "supports"})")); },
       "the confidence of 'relation' is None, not a number"},
      {[] { citation_answer(verdict_result("other", R"({"choice": "supports", "confidence": 1})")); },
       "no answer to 'relation'"},
  };
  for (const auto& [call, message] : refusals) EXPECT_EQ(verdict_refusal(call), message);
}

TEST(VerdictQuestionsTest, TriageStateCarriesSourceAndMentionsOnlyWhenASourceIsGiven) {
  TriageCandidate certain{"pkg.mod.helper", "helper", "function", "pkg/mod.py", 12, "certain"};
  // Mentions are set but no source is, so the request must drop the mentions too: the state below
  // has neither key.
  certain.mentions = {"40: # helper is unused"};
  const auto [state, questions] = triage_request(certain);
  EXPECT_EQ(state.dump(),
            R"({"symbol":"pkg.mod.helper","name":"helper","kind":"function","file":"pkg/mod.py","line":12,)"
            R"("index_confidence":"certain","index_reasons":[],"used_by_tests":false})");
  EXPECT_EQ(state.size(), 8U);
  EXPECT_EQ(
      questions.dump(),
      R"({"verdict":{"type":"choice","instructions":"The code index recorded no use of this symbol in production )"
      R"(code. Is it dead code?","criteria":{"dead":"Nothing uses the symbol: removing it changes no behaviour",)"
      R"("used_dynamically":"Something uses the symbol in a way a static index misses: by its name in a string or )"
      R"(a registry, through reflection, a framework or a decorator, as a JSX element or a type, or from outside )"
      R"(the repository","unsure":"The facts given do not settle whether anything uses the symbol"}}})");

  // An empty source still counts as given, unlike an absent one. It adds both "source" and
  // "mentions_in_file" to the eight basic keys, the latter as an empty list.
  TriageCandidate empty_source{"a.B", "B", "class", "a.ts", 3, "likely", {"exported", "named in a string"}, true,
                               std::string()};
  EXPECT_EQ(triage_request(empty_source).first.dump(),
            R"({"symbol":"a.B","name":"B","kind":"class","file":"a.ts","line":3,"index_confidence":"likely",)"
            R"("index_reasons":["exported","named in a string"],"used_by_tests":true,"source":"",)"
            R"("mentions_in_file":[]})");

  TriageCandidate with_mentions = empty_source;
  with_mentions.source = "class B {}";
  with_mentions.mentions = {"9: new B()", "10: B.x"};
  const Json shown = triage_request(with_mentions).first;
  EXPECT_EQ(shown.size(), 10U);
  // Two plain strings in braces make a JSON array, not a key and value, so this checks the order
  // of the mentions as well.
  EXPECT_EQ(shown["mentions_in_file"], (Json{"9: new B()", "10: B.x"}));
}

}  // namespace
}  // namespace vantel_zorvane::decision
