// The rerank of the search tool's "semantic" action: one decision-model call reorders
// the shortlist of the cosine ranking by which candidate implements what the query asks
// about, and asks in the same call whether any of them does, so the search can say when
// nothing in its head fits. Any failure keeps the cosine order.
//
// Blocking for one decision call (bounded by the client's interactive deadline); any
// thread; keeps no state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

inline constexpr const char* EXISTS_ANSWER = "exists";
// Below this chance that any candidate implements the query, the result says so.
inline constexpr double EXISTS_MIN = 0.3;
// The least shortlist the rerank is meant for (the caller checks it).
inline constexpr std::size_t RERANK_MIN = 2;
// Its spend is booked under the feature "semantic_rerank" (the version less its "-3").
inline constexpr const char* SEMANTIC_RERANK_QUESTION_VERSION = "semantic_rerank-3";
// The switch of the "decision_model" section that turns the rerank on.
inline constexpr const char* SEMANTIC_RERANK_FEATURE = "semantic_rerank_results";

struct SemanticRerank {
  std::vector<models::Symbol> symbols;  // the shortlist in its new order (or as it came)
  std::optional<std::string> note;      // the "no confident match" warning, or none
  // "calls", "cached", "input_tokens", "cost_usd" (both 0 for a cached answer), "exists";
  // or "calls", "error".
  Json calls = Json::object();
};

// The rerank request: rerank_request's state and "best" question, and the true/false
// question "exists". Throws std::invalid_argument for no line.
std::pair<Json, Json> exists_request(const std::string& query, const std::vector<std::string>& lines);

// The shortlist reordered by one decision call; `paths` maps a symbol id to its file's
// path. A decision error or any other failure of the call keeps the cosine order and is
// reported under "error" (logged as a warning).
SemanticRerank rerank_shortlist(decision::DecisionClient& client, const std::string& query,
                                const std::vector<models::Symbol>& shortlist,
                                const std::map<std::int64_t, std::string>& paths);

}  // namespace vantel_zorvane::tool_handlers
