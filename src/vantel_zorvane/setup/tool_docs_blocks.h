// The generated blocks that list the tools: the skill's tool reference, the README's tool
// table, the opening, overview and command-line table of the MCP tool reference, and each
// tool's parameter table there, with the command line that runs a tool.
//
// Each block reads the registry it is given at the moment of the call and returns its lines
// joined by "\n", without a final line feed; nothing is written. Any thread.
#pragma once

#include <string>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::setup {

using Json = nlohmann::ordered_json;

// The shortest command line that runs the tool: "vantel-zorvane query <tool-name>", then
// "--<param-name> <param_name>" for each required parameter in order.
std::string cli_usage(const tools::ToolSpec& tool);

// The block "skill-tools" of the skill text: a heading with the tool count, then the
// Tool / Actions / Use for table in documentation order.
std::string skill_tools_block(const tools::ToolRegistry& registry = tools::TOOLS());
// The block "readme-tools" of README.md: the count line, then the Tier / Tool / Actions /
// Purpose table.
std::string readme_tools_block(const tools::ToolRegistry& registry = tools::TOOLS());
// The block "mcp-intro" of docs/mcp-tools.md: three lines.
std::string mcp_intro_block(const tools::ToolRegistry& registry = tools::TOOLS());
// The block "mcp-overview": the numbered table of every tool, then one line per tier.
std::string mcp_overview_block(const tools::ToolRegistry& registry = tools::TOOLS());
// The block "mcp-cli": a paragraph on the options, then each tool's command line.
std::string mcp_cli_block(const tools::ToolRegistry& registry = tools::TOOLS());

// The block "params:<tool>": for a tool with actions its actions line, then the heading
// "#### Parameters" and one row per parameter from the command-line schema and the
// registry. Throws std::invalid_argument "<tool>: the CLI schema and the registry name
// different parameters" when the schema's names or their order differ from the tool's.
std::string mcp_params_block(const tools::ToolSpec& tool, const tools::ToolRegistry& registry = tools::TOOLS());

// The cells of a parameter table. The Type cell of a schema property ("string[]" for an
// array of strings).
std::string type_cell(const Json& property);
// The Default cell before it is made cell-safe: "--" or the default, then the defaults that
// differ by action in parentheses ("10 (search: 20, list: 50)").
std::string default_cell(const tools::ParamSpec& param);
// The Description cell, cell-safe: the description ending in a period, the allowed values,
// then the bounds ("Range: 1-100.", "At least 0.", "At most 5.").
std::string description_cell(const tools::ParamSpec& param, const Json& property);

}  // namespace vantel_zorvane::setup
