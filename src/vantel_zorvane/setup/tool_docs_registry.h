// What the documentation generator reads of the tool registry beyond the tools themselves:
// a tool's command-line input schema, the command-line form of a name, and the two routing
// tables (the rules block's and the skill's "Route by need"), drawn from the one list of
// routes the initialize instructions read too.
//
// Everything reads the registry it is given at the moment of the call. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::setup {

using Json = nlohmann::ordered_json;

// The facts the skill's routing table is filled with, in order ("frameworks": the display
// names of the endpoint frameworks, joined by ", ").
using SkillFacts = std::vector<std::pair<std::string, std::string>>;

// The JSON Schema of a tool's command-line input: the tool's input schema without the
// action, which the command line takes as its own word: "properties" in the order of the
// tool's parameters, "required" the names every call needs; a description is the
// parameter's own, with the actions that need it. Throws tools::UnknownToolError for a
// name the registry lacks.
Json get_cli_schema(std::string_view tool_name, const tools::ToolRegistry& registry = tools::TOOLS());

// The command-line form of a name: each underscore a hyphen (token_budget: token-budget).
std::string snake_to_kebab(std::string_view name);

// The routing table of the rules block: one row per served route, the need and its call as
// a code span; no final line feed.
std::string rules_table(const tools::ToolRegistry& registry = tools::TOOLS());

// The skill's "Route by need" table: the routes of rules_table, then the endpoints route
// naming the frameworks of `facts` when the architecture tool serves it. Throws
// std::invalid_argument when `facts` lacks "frameworks".
std::string skill_table(const SkillFacts& facts, const tools::ToolRegistry& registry = tools::TOOLS());

}  // namespace vantel_zorvane::setup
