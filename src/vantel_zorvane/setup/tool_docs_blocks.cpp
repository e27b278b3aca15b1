/*
 * Builds the Markdown text of the tool documentation blocks. Most functions walk the tools in
 * documentation order, turn each into a row of cells, and hand the rows to markdown_table and
 * joined_lines. Tool counts are taken from the registry at each call, so headings and intro texts
 * follow it. The parameter block draws on two sources, the tool's own specification and the JSON
 * schema of its command line, and throws when their parameter names disagree.
 */
#include "vantel_zorvane/setup/tool_docs_blocks.h"

#include <set>
#include <stdexcept>
#include <vector>

#include "vantel_zorvane/setup/tool_docs_registry.h"
#include "vantel_zorvane/setup/tool_docs_tables.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::setup {

namespace {

std::string blocks_tool_names(const std::vector<tools::ToolSpec>& tools) {
  std::string names;
  for (const tools::ToolSpec& tool : tools) {
    if (!names.empty()) names += ", ";
    names += code_span(tool.name);
  }
  return names;
}

// The separator depends on the text so far, not on the position: a leading empty name adds
// nothing, but one further on leaves a doubled or trailing separator. Callers drop empty parts
// first where that matters.
std::string blocks_joined(const std::vector<std::string>& names, std::string_view separator) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += separator;
    text += name;
  }
  return text;
}

void blocks_append(std::vector<std::string>& lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
}

}  // namespace

std::string cli_usage(const tools::ToolSpec& tool) {
  std::string line = "vantel-zorvane query " + snake_to_kebab(tool.name);
  for (const tools::ParamSpec& param : tool.params) {
    // Optional parameters are left out. The option is in kebab-case while the placeholder keeps
    // the registry's spelling, so a required `file_path` adds " --file-path <file_path>".
    if (param.required) line += " --" + snake_to_kebab(param.name) + " <" + param.name + ">";
  }
  return line;
}

std::string skill_tools_block(const tools::ToolRegistry& registry) {
  std::vector<std::vector<std::string>> rows;
  for (const tools::ToolSpec& tool : ordered_tools(registry)) {
    rows.push_back({code_span(tool.name), actions_cell(tool, ONE_CALL_CELL), table_cell(tool.mcp_text())});
  }
  // The empty second line separates the heading from the table that is appended next.
  std::vector<std::string> lines = {"## Tool reference (" + std::to_string(registry.tools().size()) +
                                        " tools; MCP name = CLI `vantel-zorvane query <tool>`)",
                                    ""};
  blocks_append(lines, markdown_table({"Tool", "Actions", "Use for"}, rows));
  return joined_lines(lines);
}

std::string readme_tools_block(const tools::ToolRegistry& registry) {
  std::vector<std::vector<std::string>> rows;
  for (const tools::ToolSpec& tool : ordered_tools(registry)) {
    // Takes the tool's summary, where the skill table takes mcp_text(), so the two tables can
    // describe one tool in different words.
    rows.push_back({"**" + capitalized(tools::to_string(tool.tier)) + "**", code_span(tool.name),
                    actions_cell(tool, NONE_CELL), table_cell(tool.summary)});
  }
  std::vector<std::string> lines = {std::to_string(registry.tools().size()) + " tools for code intelligence, " +
                                        tier_counts(registry) +
                                        ". A tool with actions takes an `action` parameter that selects one.",
                                    ""};
  blocks_append(lines, markdown_table({"Tier", "Tool", "Actions", "Purpose"}, rows));
  return joined_lines(lines);
}

std::string mcp_intro_block(const tools::ToolRegistry& registry) {
  return joined_lines({"Complete reference for the **" + std::to_string(registry.tools().size()) +
                           " MCP tools** provided by Vantel Zorvane, " + tier_counts(registry) + ".",
                       "",
                       "Each tool groups related functionality behind a single endpoint; a tool with actions takes an "
                       "`action` parameter that selects the operation."});
}

std::string mcp_overview_block(const tools::ToolRegistry& registry) {
  std::vector<std::vector<std::string>> rows;
  std::size_t number = 0;
  for (const tools::ToolSpec& tool : ordered_tools(registry)) {
    // The number is raised before use, so rows count from 1 and shift when a tool is added in the
    // middle of the order.
    rows.push_back({std::to_string(++number), code_span(tool.name), actions_cell(tool, NONE_CELL),
                    capitalized(tools::to_string(tool.tier)), table_cell(tool.summary)});
  }
  std::vector<std::string> lines = markdown_table({"#", "Tool", "Actions", "Tier", "Purpose"}, rows);
  // The blank line ends the table; without it Markdown would read the tiers heading as one more
  // row.
  lines.insert(lines.end(), {"", "**Tiers:**", ""});
  for (const std::string& tier : doc_tiers()) {
    // The count and the names come from the same list, so they cannot disagree; a tier without
    // tools would still get its line, with 0.
    const std::vector<tools::ToolSpec> tools = tier_tools(tier, registry);
    lines.push_back("- **" + capitalized(tier) + "** (" + std::to_string(tools.size()) +
                    " tools): " + blocks_tool_names(tools));
  }
  return joined_lines(lines);
}

std::string mcp_cli_block(const tools::ToolRegistry& registry) {
  std::vector<std::vector<std::string>> rows;
  for (const tools::ToolSpec& tool : ordered_tools(registry)) {
    rows.push_back({code_span(tool.name), code_span(cli_usage(tool))});
  }
  // This paragraph is fixed text, unlike the table below it. A change to how the command line
  // spells options, arrays or booleans has to be made here by hand.
  std::vector<std::string> lines = {
      "Every parameter is an option of the same name in kebab-case (`token_budget` is `--token-budget`), an array is "
      "a comma-separated list, and a boolean is `--flag` or `--flag true|false`. `vantel-zorvane query <tool> --help` "
      "prints a tool's options with their full texts and `vantel-zorvane query --schema` prints them all as JSON "
      "Schema.",
      ""};
  blocks_append(lines, markdown_table({"Tool", "CLI usage"}, rows));
  return joined_lines(lines);
}

// An array with items of type string reads "string[]"; an array without "items" stays "array".
// Each property must carry "type" as a single string, since at() and get throw otherwise.
std::string type_cell(const Json& property) {
  const std::string type = property.at("type").get<std::string>();
  if (type == "array" && property.contains("items")) return property.at("items").at("type").get<std::string>() + "[]";
  return type;
}

// Action defaults follow the general default in parentheses: a default of 10 with 20 for an action
// `trace` reads "10 (trace: 20)". A parameter with action defaults alone shows NONE_CELL before
// the parentheses.
std::string default_cell(const tools::ParamSpec& param) {
  std::string cell = param.default_value.is_null() ? std::string(NONE_CELL) : value_text(param.default_value);
  std::string by_action;
  for (const auto& [action, value] : param.action_defaults) {
    if (!by_action.empty()) by_action += ", ";
    by_action += action + ": " + value_text(value);
  }
  if (!by_action.empty()) cell += " (" + by_action + ")";
  return cell;
}

// Joins up to three sentences in a fixed order: description, accepted values, bounds. "Depth of
// the walk" with minimum 1 and maximum 5 and no listed values gives "Depth of the walk. Range:
// 1-5."
std::string description_cell(const tools::ParamSpec& param, const Json& property) {
  std::vector<std::string> parts;
  std::string description =
      utils::strip(property.contains("description") ? property.at("description").get<std::string>() : "");
  // The full stop keeps the description apart from the sentences that follow; the emptiness test
  // must come first because back() needs a character.
  if (!description.empty() && description.back() != '.') description += '.';
  parts.push_back(description);
  parts.push_back(param.values_text([](std::string_view value) { return code_span(value); }));
  // Pointers tell an absent bound from a bound of zero, so a minimum of 0 alone still reads "At
  // least 0."
  const Json* low = property.contains("minimum") ? &property.at("minimum") : nullptr;
  const Json* high = property.contains("maximum") ? &property.at("maximum") : nullptr;
  if (low != nullptr && high != nullptr) {
    parts.push_back("Range: " + value_text(*low) + "-" + value_text(*high) + ".");
  } else if (low != nullptr) {
    parts.push_back("At least " + value_text(*low) + ".");
  } else if (high != nullptr) {
    parts.push_back("At most " + value_text(*high) + ".");
  }
  // Empty parts have to go before joining, or they would leave stray spaces in the cell.
  std::erase_if(parts, [](const std::string& part) { return part.empty(); });
  return table_cell(blocks_joined(parts, " "));
}

std::string mcp_params_block(const tools::ToolSpec& tool, const tools::ToolRegistry& registry) {
  const Json schema = get_cli_schema(tool.name, registry);
  const Json& properties = schema.at("properties");
  std::vector<std::string> schema_names;
  for (const auto& [name, property] : properties.items()) schema_names.push_back(name);
  // The vectors are compared element by element, so the same names in another order are refused as
  // well.
  if (schema_names != tool.param_names()) {
    throw std::invalid_argument(tool.name + ": the CLI schema and the registry name different parameters");
  }
  std::set<std::string> required;
  for (const Json& name : schema.at("required")) required.insert(name.get<std::string>());
  const bool with_actions = tool.has_actions();
  std::vector<std::string> header = {"Parameter", "CLI", "Type", "Required", "Default"};
  // The column is added under the same condition and at the same place as the cell in the row loop
  // below, between Default and Description; changing one without the other would shift the cells.
  if (with_actions) header.push_back("Actions");
  header.push_back("Description");
  std::vector<std::vector<std::string>> rows;
  for (const tools::ParamSpec& param : tool.params) {
    // Types, bounds and the Required column come from the schema, while defaults and served
    // actions come from the registry's specification.
    const Json& property = properties.at(param.name);
    std::vector<std::string> row = {code_span(param.name), code_span("--" + snake_to_kebab(param.name)),
                                    type_cell(property), required.contains(param.name) ? "Yes" : "No",
                                    table_cell(default_cell(param))};
    if (with_actions) {
      const std::string served = blocks_joined(param.applies_to, ", ");
      // An empty applies_to means the parameter is not tied to particular actions, so the cell
      // says "all".
      row.push_back(served.empty() ? "all" : served);
    }
    row.push_back(description_cell(param, property));
    rows.push_back(std::move(row));
  }
  std::vector<std::string> lines;
  if (with_actions) {
    std::vector<std::string> actions;
    for (const std::string& name : tool.action_names()) actions.push_back(code_span(name));
    // This line stands outside the table, so the bars between the action names do not split cells.
    lines.push_back("**Actions:** " + blocks_joined(actions, " | "));
    lines.push_back("");
  }
  lines.insert(lines.end(), {"#### Parameters", ""});
  blocks_append(lines, markdown_table(header, rows));
  return joined_lines(lines);
}

}  // namespace vantel_zorvane::setup
