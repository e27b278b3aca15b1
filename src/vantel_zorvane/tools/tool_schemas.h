// The JSON Schemas and call facts drawn from the tool registry.
//
// Generated from the same declarations that admission and binding read, so an agent never
// sees a parameter, a bound or an action the worker would refuse. Everything here reads the
// registry as served (TOOLS(), or the registry a test passes): unbuilt tools have no schema
// and unbuilt actions are in no enumeration. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tools {

// The input schema of one tool: {"type": "object", "properties": {...}, "required": [...]}.
// The action comes first (for a tool with actions: its enumeration and default), then each
// parameter in registry order with its type, description, items, enumeration, bounds and
// default; a default that differs by action is only described. "required" names what
// every call needs (the action too when the tool has no default action).
Json input_schema(const ToolSpec& tool);

// The schemas of the served tools, keyed by name in registry order, made once.
const Json& TOOL_SCHEMAS();

// A new tools/list array: {"name", "description", "inputSchema"} per served tool; the
// caller may change it.
Json get_mcp_tools_list(const ToolRegistry& registry = TOOLS());

// The action a call runs: its "action" argument when that is text, else the tool's default
// action; none when neither (a tool without actions, or an unknown tool name).
std::optional<std::string> effective_action(std::string_view tool, const Json& arguments,
                                            const ToolRegistry& registry = TOOLS());

// Whether a call only reads, so it may be sent once more after the connection to the
// worker was lost. `action` is the call's "action" as sent (none when absent: the default
// runs). False for an unknown tool or action.
bool is_retryable(std::string_view tool, const std::optional<std::string>& action,
                  const ToolRegistry& registry = TOOLS());

// Whether a call is slow by nature (its lane calls then take slow slots). False for an
// unknown tool or action.
bool is_slow_call(std::string_view tool, const std::optional<std::string>& action,
                  const ToolRegistry& registry = TOOLS());

// What an action does beyond reading; ActionEffect::none for anything unknown.
ActionEffect action_effect(std::string_view tool, const std::optional<std::string>& action,
                           const ToolRegistry& registry = TOOLS());

}  // namespace vantel_zorvane::tools
