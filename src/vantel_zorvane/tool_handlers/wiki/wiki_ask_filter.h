// The decision model's gate over a wiki ask's kept chunks: a chunk off the question or
// carrying instructions to its reader is dropped, and the gate says how well the rest answer
// the question. Off (decision_model.wiki_ask_gate) or without a client: the chunks pass
// ungated. A failed gate passes them too and says so in its summary.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/decision/decision_client.h"

namespace vantel_zorvane::tool_handlers {

// The most characters of one chunk the gate is shown.
inline constexpr std::size_t GATE_CHUNK_CHARS = 800;

// The kept chunks and the gate's summary ({"calls", "cached", "input_tokens", "cost_usd",
// "kept", "dropped", "excluded_injection", "answerable"}, or {"calls": 0, "error": true,
// "detail"} when it failed), none when no gate ran. Within decision_model.tool_deadline_s.
std::pair<std::vector<nlohmann::ordered_json>, std::optional<nlohmann::ordered_json>> filter_chunks(
    decision::DecisionClient* client, std::string_view query, const std::vector<nlohmann::ordered_json>& chunks);

}  // namespace vantel_zorvane::tool_handlers
