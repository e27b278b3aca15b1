// The rows of the quality tool's impact answer: a caller the impact walked, and a guessed
// caller (a neighbour), which the indexer matched between namesakes and which may call
// another definition of the same name. The delta pack lists its guessed callers with the
// same row. Pure; any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The relation every neighbour row carries.
inline constexpr std::string_view GUESSED_RELATION = "guessed";

// How the guess between namesakes was made, by the edge's resolution: "ambiguous" (the
// indexer picked one of several definitions of the name) or "model" (the decision model
// picked it); any other resolution is named as it is.
std::string guess_reason(std::string_view resolution);

// The delta pack's caller row (fqn, name, kind, file, line, call_line, null when no edge
// records it), then relation ("guessed"), resolution, reason.
Json guessed_caller_row(const quality::Caller& caller);

// fqn, name, kind, file, line, call_line (only when known), depth.
Json impact_caller_row(const quality::ImpactCaller& caller);

}  // namespace vantel_zorvane::tool_handlers
