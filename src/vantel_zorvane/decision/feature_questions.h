// The questions features put to the decision model, each a request builder (the state and
// the questions a caller hands to the decision client's decide) and a reader of the
// result: the rerank (which of the first candidates of a ranking most directly answers a
// query), the citation check (how the lines a wiki sentence cites relate to it) and the
// dead-code triage (whether a symbol the index saw no production use of is dead).
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/decision/decision_questions.h"

namespace vantel_zorvane::decision {

// The question version of the retriever's rerank; its spend is booked under "rerank".
inline constexpr const char* RERANK_QUESTION_VERSION = "rerank-1";

// ({"query": q, "candidates": {"C00": line, ...}}, {"best": choice over the labels}).
// Throws std::invalid_argument "choice() needs at least one option" for no candidate.
std::pair<Json, Json> rerank_request(const std::string& query, const std::vector<std::string>& candidates);
// The positions 0 .. count - 1, most probable first by the answer to "best" (a label it
// does not rate has chance 0), ties in their order. Throws InvalidAnswer when no
// position has a chance above 0, and the accessor's InvalidAnswer for a bad answer.
std::vector<int> rerank_order(const DecisionResult& result, int count);

// The citation check. Its spend is booked under "cite".
inline constexpr const char* CITATION_QUESTION_VERSION = "cite-1";
// The verdicts on how cited lines relate to a sentence, in the order offered.
enum class CitationVerdict { supports, contradicts, says_nothing };
inline constexpr std::array<CitationVerdict, 3> CITATION_VERDICTS = {
    CitationVerdict::supports, CitationVerdict::contradicts, CitationVerdict::says_nothing};
// The option id of a verdict: "supports", "contradicts", "says_nothing".
const char* to_string(CitationVerdict verdict);
// The verdict of an option id (exact text), or none.
std::optional<CitationVerdict> parse_citation_verdict(std::string_view text);

struct CitationAnswer {
  CitationVerdict verdict = CitationVerdict::says_nothing;
  double confidence = 0.0;  // in [0, 1]
  // The probability of "supports"; without probabilities 1.0 when it was chosen, else 0.0.
  double supports = 0.0;
  bool operator==(const CitationAnswer&) const = default;
};

// ({"claim": claim, "cited_source": source}, {"relation": choice over the verdicts}); both
// texts go in unchanged.
std::pair<Json, Json> citation_request(const std::string& claim, const std::string& source);
// Throws InvalidAnswer for a bad answer and "the choice of 'relation' is not a citation
// verdict" for an option outside the verdicts.
CitationAnswer citation_answer(const DecisionResult& result);

// The dead-code triage. Its spend is booked under "dead-code".
inline constexpr const char* DEAD_CODE_QUESTION_VERSION = "dead-code-1";
enum class TriageVerdict { dead, used_dynamically, unsure };
inline constexpr std::array<TriageVerdict, 3> TRIAGE_VERDICTS = {TriageVerdict::dead, TriageVerdict::used_dynamically,
                                                                 TriageVerdict::unsure};
// The option id of a verdict: "dead", "used_dynamically", "unsure".
const char* to_string(TriageVerdict verdict);
// The verdict of an option id (exact text), or none.
std::optional<TriageVerdict> parse_triage_verdict(std::string_view text);

// What the index knows of a symbol nothing it recorded uses.
struct TriageCandidate {
  std::string fqn;
  std::string name;
  std::string kind;
  std::string file;  // repository-relative
  std::int64_t line = 0;
  std::string confidence;            // the index's own call: "certain" or "likely"
  std::vector<std::string> reasons;  // why only likely; empty when certain
  bool used_by_tests = false;
  std::optional<std::string> source;  // the definition's first lines; none without consent
  std::vector<std::string> mentions;  // "<line>: <text>" of the file's other lines naming it
  bool operator==(const TriageCandidate&) const = default;
};

struct TriageAnswer {
  TriageVerdict verdict = TriageVerdict::unsure;
  double confidence = 0.0;  // in [0, 1]
  // The probability of "dead"; without probabilities 1.0 when it was chosen, else 0.0.
  double dead = 0.0;
  bool operator==(const TriageAnswer&) const = default;
};

// The flat triage state ("symbol", "name", "kind", "file", "line", "index_confidence",
// "index_reasons", "used_by_tests", then "source" and "mentions_in_file" only when a source
// is given) and {"verdict": choice over the verdicts}.
std::pair<Json, Json> triage_request(const TriageCandidate& candidate);
// Throws InvalidAnswer for a bad answer and "the choice of 'verdict' is not a triage
// verdict" for an option outside the verdicts.
TriageAnswer triage_answer(const DecisionResult& result);

// The wiki ask's gate: whether each retrieved chunk bears on the question or carries
// instructions to its reader, and how well the chunks answer it. Booked under "wiki-gate".
inline constexpr const char* WIKI_GATE_QUESTION_VERSION = "wiki-gate-1";
// The options of a chunk's verdict and of the answerability, in the order offered.
inline constexpr std::array<const char*, 3> WIKI_GATE_VERDICTS = {"bears_on_question", "off_question",
                                                                  "carries_instructions"};
inline constexpr std::array<const char*, 3> WIKI_GATE_ANSWERABLE = {"answers_well", "answers_partly",
                                                                    "does_not_answer"};

struct WikiGateAnswer {
  std::vector<std::string> verdicts;  // one per chunk, as offered
  double answerable = 1.0;            // 1, 0.5 or 0
  bool operator==(const WikiGateAnswer&) const = default;
};

// ({"question": q, "chunks": {"K00": text, ...}}, {"K00": choice of a verdict, ...,
// "answerable": choice}). Throws std::invalid_argument for no chunk.
std::pair<Json, Json> wiki_gate_request(const std::string& query, const std::vector<std::string>& chunks);
// Throws InvalidAnswer for a bad answer or an option outside the choices.
WikiGateAnswer wiki_gate_answer(const DecisionResult& result, std::size_t count);

}  // namespace vantel_zorvane::decision
