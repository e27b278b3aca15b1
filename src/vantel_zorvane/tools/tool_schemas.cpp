/*
 * Turns tool specs into the JSON schemas of the MCP tool list and answers how a single call
 * behaves: which action it runs, whether it may be repeated, whether it is slow and what it
 * writes. input_schema builds one tool's schema from property, which takes its wording from
 * described. The questions about a call look the tool up in the registry and then, for a tool with
 * actions, use running to find the action whose flags count. An unknown tool or action gets the
 * answers false, false and none.
 */
#include "vantel_zorvane/tools/tool_schemas.h"

#include <cmath>

#include "vantel_zorvane/tools/detail.h"

namespace vantel_zorvane::tools {

namespace {

using detail::joined;

// A bound as JSON: a whole number for an integer parameter.
Json bound(const ParamSpec& param, double value) {
  // Cuts toward zero, so 2.7 becomes 2 and -2.7 becomes -2. Left as a double, 1 would be written
  // as 1.0. The registry's constructor has already refused integer bounds that do not fit 64 bits.
  if (param.type == ParamType::integer) return static_cast<std::int64_t>(std::trunc(value));
  return value;
}

// Text is shown bare, since dump would put it in JSON quotes; other values appear as JSON, such as
// true or 20.
std::string default_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string described(const ToolSpec& tool, const ParamSpec& param) {
  std::string text = param.description;
  if (tool.has_actions() && !param.applies_to.empty()) text += " Actions: " + joined(param.applies_to) + ".";
  // The schema's required list has no room for a need that depends on the action, so it is told in
  // words here.
  if (!param.required_for.empty()) text += " Needed by: " + joined(param.required_for) + ".";
  if (!param.action_defaults.empty()) {
    std::string pairs;
    for (const auto& [action, value] : param.action_defaults) {
      if (!pairs.empty()) pairs += ", ";
      pairs += action + " " + default_text(value);
    }
    text += " Default by action: " + pairs + ".";
  }
  return text;
}

Json property(const ToolSpec& tool, const ParamSpec& param) {
  Json p = Json::object();
  p["type"] = std::string(to_string(param.type));
  p["description"] = described(tool, param);
  Json enumeration = Json::array();
  for (const std::string& value : param.enum_values) enumeration.push_back(value);
  // For an array the enum limits each item, so it belongs inside items; placed on the property it
  // would be compared with the whole list.
  if (param.items_type) {
    Json items = {{"type", std::string(to_string(*param.items_type))}};
    if (!param.enum_values.empty()) items["enum"] = enumeration;
    p["items"] = std::move(items);
  } else if (!param.enum_values.empty()) {
    p["enum"] = enumeration;
  }
  if (param.minimum) p["minimum"] = bound(param, *param.minimum);
  if (param.maximum) p["maximum"] = bound(param, *param.maximum);
  // When defaults differ by action, no single default would be true for all calls; described lists
  // them in the text instead.
  if (!param.default_value.is_null() && param.action_defaults.empty()) p["default"] = param.default_value;
  return p;
}

// The action a call runs on a served tool, or nullptr when it names none the tool serves.
const ActionSpec* running(const ToolSpec& tool, const std::optional<std::string>& action) {
  // A given action wins even if the tool lacks it; the result is then nullptr, not the default
  // action. The default steps in only when no action is given.
  const std::optional<std::string> name = action ? action : tool.default_action;
  if (!name) return nullptr;
  const ActionSpec* spec = tool.action(Json(*name));
  return spec;
}

}  // namespace

// Json keeps the order of insertion, so the action comes first and the parameters follow in
// declared order. Synonyms are not shown.
Json input_schema(const ToolSpec& tool) {
  Json properties = Json::object();
  Json required = Json::array();
  if (tool.has_actions()) {
    Json action = {{"type", "string"}, {"description", "What to do."}};
    Json names = Json::array();
    for (const std::string& name : tool.action_names()) names.push_back(name);
    action["enum"] = std::move(names);
    if (tool.default_action) {
      action["default"] = *tool.default_action;
    } else {
      required.push_back(std::string(ACTION_PARAM));
    }
    properties[std::string(ACTION_PARAM)] = std::move(action);
  }
  for (const ParamSpec& param : tool.params) {
    properties[param.name] = property(tool, param);
    // Parameters needed by some actions alone stay out, because listing them would make calls of
    // the other actions invalid.
    if (param.required) required.push_back(param.name);
  }
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// Built from TOOLS() on the first call and kept, while get_mcp_tools_list builds its schemas anew
// for the registry it is given.
const Json& TOOL_SCHEMAS() {
  static const Json schemas = [] {
    Json all = Json::object();
    for (const ToolSpec& tool : TOOLS().tools()) all[tool.name] = input_schema(tool);
    return all;
  }();
  return schemas;
}

Json get_mcp_tools_list(const ToolRegistry& registry) {
  Json list = Json::array();
  for (const ToolSpec& tool : registry.tools()) {
    list.push_back({{"name", tool.name}, {"description", tool.mcp_text()}, {"inputSchema", input_schema(tool)}});
  }
  return list;
}

std::optional<std::string> effective_action(std::string_view tool, const Json& arguments,
                                            const ToolRegistry& registry) {
  if (arguments.is_object()) {
    const auto action = arguments.find(ACTION_PARAM);
    // The text is returned as sent, without checking that the tool has such an action or resolving
    // a synonym. An action that is not text counts as left out, and the tool's default is used.
    if (action != arguments.end() && action->is_string()) return action->get<std::string>();
  }
  const ToolSpec* spec = registry.get(tool);
  if (spec == nullptr) return std::nullopt;
  return spec->default_action;
}

// The tool's own flag counts only when it has no actions; otherwise the action's flag decides. A
// call that cannot be matched is reported as not retryable, so it is not taken for one that can be
// sent twice.
bool is_retryable(std::string_view tool, const std::optional<std::string>& action, const ToolRegistry& registry) {
  const ToolSpec* spec = registry.get(tool);
  if (spec == nullptr) return false;
  if (!spec->has_actions()) return spec->retryable;
  const ActionSpec* run = running(*spec, action);
  return run != nullptr && run->retryable;
}

bool is_slow_call(std::string_view tool, const std::optional<std::string>& action, const ToolRegistry& registry) {
  const ToolSpec* spec = registry.get(tool);
  if (spec == nullptr) return false;
  if (!spec->has_actions()) return spec->slow;
  const ActionSpec* run = running(*spec, action);
  return run != nullptr && run->slow;
}

ActionEffect action_effect(std::string_view tool, const std::optional<std::string>& action,
                           const ToolRegistry& registry) {
  const ToolSpec* spec = registry.get(tool);
  // A tool without actions has no field for an effect, so it reports none.
  if (spec == nullptr || !spec->has_actions()) return ActionEffect::none;
  const ActionSpec* run = running(*spec, action);
  return run == nullptr ? ActionEffect::none : run->effect;
}

}  // namespace vantel_zorvane::tools
