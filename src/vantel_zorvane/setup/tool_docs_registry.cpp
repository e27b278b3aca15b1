/*
 * Derives a tool's command-line schema and the two Markdown routing tables from a tool registry.
 * The schema begins as the tool's full input schema and is then edited in place. Both tables begin
 * with the same rows from registry_route_rows, so they agree route for route until skill_table
 * adds its own last row.
 */
#include "vantel_zorvane/setup/tool_docs_registry.h"

#include <algorithm>
#include <stdexcept>

#include "vantel_zorvane/setup/tool_docs_tables.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/tools/tool_schemas.h"

namespace vantel_zorvane::setup {

namespace {

std::vector<std::vector<std::string>> registry_route_rows(const tools::ToolRegistry& registry) {
  std::vector<std::vector<std::string>> rows;
  for (const tools::ToolRoute& route : tools::served_routes(registry)) {
    rows.push_back({table_cell(route.need), code_span(tools::route_call(route))});
  }
  return rows;
}

}  // namespace

Json get_cli_schema(std::string_view tool_name, const tools::ToolRegistry& registry) {
  const tools::ToolSpec& tool = registry.at(tool_name);
  Json schema = tools::input_schema(tool);
  const std::string action(tools::ACTION_PARAM);
  // The action has to leave "properties" here and "required" below; removed from one alone, the
  // schema would contradict itself.
  schema["properties"].erase(action);
  // The actions a parameter serves and its defaults by action have columns of their own on
  // the command line's help; its description says only which actions need it.
  for (const tools::ParamSpec& param : tool.params) {
    std::string description = param.description;
    if (!param.required_for.empty()) {
      std::string needed;
      // For a parameter required for search and list this appends " Needed by: search, list."; an
      // empty required_for leaves the description as it is.
      for (const std::string& name : param.required_for) needed += (needed.empty() ? "" : ", ") + name;
      description += " Needed by: " + needed + ".";
    }
    schema["properties"][param.name]["description"] = description;
  }
  Json& required = schema["required"];
  // std::remove only shifts the kept names forward, so erase must cut the leftover tail.
  required.erase(std::remove(required.begin(), required.end(), Json(action)), required.end());
  return schema;
}

std::string snake_to_kebab(std::string_view name) {
  std::string kebab(name);
  std::replace(kebab.begin(), kebab.end(), '_', '-');
  return kebab;
}

std::string rules_table(const tools::ToolRegistry& registry) {
  return joined_lines(markdown_table({"Need", "Call"}, registry_route_rows(registry)));
}

std::string skill_table(const SkillFacts& facts, const tools::ToolRegistry& registry) {
  const auto frameworks =
      std::find_if(facts.begin(), facts.end(), [](const auto& fact) { return fact.first == "frameworks"; });
  // Checked before any row is built, so a missing fact throws even when the registry has no
  // endpoints action to use it.
  if (frameworks == facts.end()) throw std::invalid_argument("the skill's routing table needs the fact 'frameworks'");
  std::vector<std::vector<std::string>> rows = registry_route_rows(registry);
  const tools::ToolSpec* architecture = registry.get("architecture");
  // The registry may lack the tool, or have it without this action; either way the table ends with
  // the shared routes.
  if (architecture != nullptr && architecture->action(Json("endpoints")) != nullptr) {
    rows.push_back({table_cell("The HTTP endpoints of " + frameworks->second),
                    code_span(tools::route_call({"", "architecture", "endpoints", ""}))});
  }
  return joined_lines(markdown_table({"Need", "Call"}, rows));
}

}  // namespace vantel_zorvane::setup
