// The quality tool: its four actions over the index, each answer one page of its list
// (`limit` rows from `offset`, with its counts): "dead_code" (the definitions of production
// code nothing uses, certain ones first), "duplicates" (the functions and methods whose
// bodies another shares, the largest groups first), "circular_deps" (the dependency cycles
// between components or files) and "impact" (what calls a symbol, to a depth, with the
// guessed callers apart as its neighbours). A component or symbol the index lacks is
// answered `found` false with the nearest names.
//
// A blocking handler (index queries), run on the worker's tool lane; it keeps no state and
// may run on several threads at once. The decision client and the limits it is handed are
// taken and not used: nothing here asks the decision model.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The action words, in the order the unknown-action message lists them.
inline constexpr std::string_view QUALITY_ACTIONS[] = {"dead_code", "duplicates", "circular_deps", "impact"};

// The most rows of one page, and the furthest offset, whatever a caller asks.
inline constexpr std::int64_t QUALITY_MAX_LIMIT = 500;
inline constexpr std::int64_t QUALITY_MAX_OFFSET = 1'000'000;

// The parameters of handle_quality. `limit` and `offset` are clamped to
// [0, QUALITY_MAX_LIMIT] and [0, QUALITY_MAX_OFFSET]: a limit of 0 or below is an empty page.
struct QualityRequest {
  std::optional<std::string> fqn;
  std::optional<std::string> component;
  std::string level = "component";
  std::int64_t depth = 3;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
};

// The answer of `action` (compared exactly), or {"error": ...} for an unknown action, an
// unknown level, or an impact without a symbol.
Json handle_quality(storage::Repository& repository, std::string_view action, const QualityRequest& request = {});

// The context handle_quality_tool takes beside its bound arguments: "repository" (a
// storage::Repository*), "decision_client" and "tools_config" (both unused).
const tools::HandlerSignature& quality_handler_signature();

// The tool's entry over the bound arguments (action, fqn, component, level, depth, limit,
// offset) and the context. Throws std::invalid_argument without a repository or for an
// argument of the wrong type.
Json handle_quality_tool(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
