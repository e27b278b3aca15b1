// The rerank question: which of the first candidates of a ranking most directly answers a
// query. rerank_request builds the state and the questions a caller hands to the decision
// client's decide; rerank_order reads the result into a new order of the candidates.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/decision/decision_questions.h"

namespace vantel_zorvane::decision {

// The question version of the retriever's rerank; its spend is booked under "rerank".
inline constexpr const char* RERANK_QUESTION_VERSION = "rerank-1";
// The name of the rerank's one choice question.
inline constexpr const char* RERANK_ANSWER = "best";

// ({"query": q, "candidates": {"C00": line, ...}}, {"best": choice over the labels}).
// Throws std::invalid_argument "choice() needs at least one option" for no candidate.
std::pair<Json, Json> rerank_request(const std::string& query, const std::vector<std::string>& candidates);
// The positions 0 .. count - 1, most probable first by the answer to "best" (a label it
// does not rate has chance 0), ties in their order. Throws InvalidAnswer when no
// position has a chance above 0, and the accessor's InvalidAnswer for a bad answer.
std::vector<int> rerank_order(const DecisionResult& result, int count);

}  // namespace vantel_zorvane::decision
