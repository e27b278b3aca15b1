// The answers of a repository whose index is not initialized: each tool's usual shape,
// empty, with the reason under "error" (the status tool reports the state itself).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view NOT_INITIALIZED = "Repository not initialized";

// The table of empty answers, tool name to answer, made once (never changed).
const Json& EMPTY_TOOL_RESPONSES();

// A new copy of the tool's empty answer followed by "error": NOT_INITIALIZED; for "status"
// (compared exactly) the copy alone; for a tool without an entry {"error": ...} alone.
Json get_empty_response(std::string_view tool_name);

}  // namespace vantel_zorvane::tool_handlers
