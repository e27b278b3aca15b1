/*
 * Checks tool declarations, finds tools by name and cuts the declarations down to what is served.
 * The ToolRegistry constructor walks each tool and throws std::invalid_argument at the first
 * inconsistency, so code holding a registry can rely on unique names and sound bounds. built_view
 * first checks the built table against the declarations, then trims a copy of each wanted tool and
 * passes the copies through the same constructor, which checks the trimmed result again. TOOLS()
 * keeps one such view for the whole process. The other functions turn specs and refused values
 * into the texts that answers and the tool list show.
 */
#include "vantel_zorvane/tools/tool_registry.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "vantel_zorvane/tools/detail.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tools {

namespace detail {

std::string quoted_prefix(std::string_view text) { return utils::quoted_excerpt(text); }

// The excerpt is cut before NUL characters are escaped, so the cut cannot split an escape; each
// NUL then makes the result one character longer than the excerpt.
std::string quoted_form(const Json& value) {
  const std::string shown = quoted_prefix(value.is_string() ? value.get_ref<const std::string&>() : utils::py_literal(value));
  std::string out;
  for (const char c : shown) {
    // A raw NUL would end the text early for a reader that takes it as a C string.
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

// Text is cut first and put in quotes afterwards, so the closing quote survives the cut. Other
// values are written out first and then cut, so a long list may lose its closing bracket.
std::string quoted_literal(const Json& value) {
  if (value.is_string()) return utils::repr(quoted_prefix(value.get_ref<const std::string&>()));
  return quoted_prefix(utils::py_literal(value));
}

}  // namespace detail

std::string quoted_argument(std::string_view text) { return detail::quoted_prefix(text); }

namespace {

using detail::joined;
using detail::text_form;

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Looks at how the JSON value is stored: 3 fits both integer and number, 3.0 fits number alone,
// and true fits neither. For an array the items are not looked at.
bool fits_type(const Json& value, ParamType type) {
  switch (type) {
    case ParamType::integer:
      return value.is_number_integer();
    case ParamType::number:
      return value.is_number();
    case ParamType::boolean:
      return value.is_boolean();
    case ParamType::string:
      return value.is_string();
    case ParamType::array:
      return value.is_array();
  }
  return false;
}

[[noreturn]] void refuse(const ToolSpec& tool, const std::string& what) {
  throw std::invalid_argument("tool " + utils::repr(tool.name) + ": " + what);
}

void check_param(const ToolSpec& tool, const ParamSpec& param) {
  const std::string where = "parameter " + utils::repr(param.name);
  // Comparing the two conditions with != refuses both mismatches: an array without an items type
  // and a scalar with one. The schema code decides by items_type alone whether to write "items".
  if ((param.type == ParamType::array) != param.items_type.has_value()) {
    refuse(tool, where + " has items_type exactly when it is an array");
  }
  // Equal bounds pass and leave one allowed value. A NaN bound gets through here, because each
  // comparison with NaN is false; the isnan test below catches it.
  if (param.minimum && param.maximum && *param.minimum > *param.maximum) {
    refuse(tool, where + " has a minimum above its maximum");
  }
  if (param.max_chars == 0 || param.max_items == 0) refuse(tool, where + " takes no text or no items at all");
  // A whole number's bound is used as a signed 64-bit number, so it must be one.
  constexpr double END = 9223372036854775808.0;
  for (const std::optional<double>& bound : {param.minimum, param.maximum}) {
    // END is 2^63, and both comparisons are strict. The largest 64-bit integer,
    // 9223372036854775807, rounds up to 2^63 as a double and is therefore refused. Converting a
    // double outside the range to a 64-bit integer, as the schema code does with these bounds,
    // would be undefined behaviour.
    if (bound && (std::isnan(*bound) || (param.type == ParamType::integer && !(*bound > -END && *bound < END)))) {
      refuse(tool, where + " has a bound that is no number or lies beyond the whole numbers of 64 bits");
    }
  }
  // ToolSpec::action also accepts synonyms, so the name it finds is compared with the text given.
  // A scope must use the declared name, because serves and required_by compare plain text and
  // resolve no synonym. In a tool without actions, any scope entry is refused.
  auto check_action = [&](const std::string& action, const char* field) {
    if (tool.action(Json(action)) == nullptr || tool.action(Json(action))->name != action) {
      refuse(tool, where + " names the action " + utils::repr(action) + " in " + field + ", which the tool lacks");
    }
  };
  for (const std::string& action : param.applies_to) check_action(action, "applies_to");
  for (const std::string& action : param.required_for) check_action(action, "required_for");
  // Null passes because it stands for no default. The enum test covers string parameters; for an
  // array the enum describes the items, not the whole value.
  auto check_default = [&](const Json& value, const std::string& which) {
    if (value.is_null()) return;
    if (!fits_type(value, param.type)) refuse(tool, where + " has a " + which + " of another type");
    if (!param.enum_values.empty() && param.type == ParamType::string &&
        !listed(param.enum_values, value.get<std::string>())) {
      refuse(tool, where + " has a " + which + " outside its values");
    }
  };
  check_default(param.default_value, "default");
  for (const auto& [action, value] : param.action_defaults) {
    check_action(action, "action_defaults");
    check_default(value, "default for " + action);
  }
}

}  // namespace

std::string_view to_string(ToolTier tier) {
  switch (tier) {
    case ToolTier::core:
      return "core";
    case ToolTier::extended:
      return "extended";
  }
  return "core";
}

std::string_view to_string(ParamType type) {
  // In the order of ParamType.
  constexpr std::string_view names[] = {"integer", "number", "boolean", "string", "array"};
  // The enumerator's value is the index, so a type added to ParamType needs its name at the same
  // position here, or this reads past the array.
  return names[static_cast<std::size_t>(type)];
}

std::string_view to_string(ActionEffect effect) {
  switch (effect) {
    case ActionEffect::none:
      return "none";
    case ActionEffect::writes_index:
      return "writes_index";
    case ActionEffect::writes_settings:
      return "writes_settings";
  }
  return "none";
}

// The name comes from a caller and may be very long, so it is cut before it is quoted into the
// message.
UnknownToolError::UnknownToolError(std::string_view name)
    : std::out_of_range("No tool is named " + utils::repr(detail::quoted_prefix(name))) {}

// Without an action just the required flag counts. With required_for holding "get", the action
// "get" needs the parameter and "list" does not.
bool ParamSpec::required_by(const std::optional<std::string>& action) const {
  if (required) return true;
  return action && listed(required_for, *action);
}

// An empty applies_to means no restriction, so a list that becomes empty widens the parameter to
// all actions; built_view takes care to avoid that.
bool ParamSpec::serves(const std::optional<std::string>& action) const {
  return applies_to.empty() || !action || listed(applies_to, *action);
}

std::string ParamSpec::values_text(const std::function<std::string(std::string_view)>& format) const {
  if (enum_values.empty()) return {};
  std::string values;
  for (const std::string& value : enum_values) {
    if (!values.empty()) values += ", ";
    values += format(value);
  }
  return (type == ParamType::array ? "Each one of: " : "One of: ") + values + ".";
}

std::vector<std::string> ToolSpec::param_names() const {
  std::vector<std::string> names;
  for (const ParamSpec& p : params) names.push_back(p.name);
  return names;
}

std::vector<std::string> ToolSpec::action_names() const {
  std::vector<std::string> names;
  for (const ActionSpec& a : actions) names.push_back(a.name);
  return names;
}

// Declared names are tried before synonyms. In a registry the two passes cannot disagree, since
// the constructor refuses a word used twice. The pointer refers into params and holds as long as
// this spec is alive and its list unchanged.
const ParamSpec* ToolSpec::param(std::string_view name) const {
  for (const ParamSpec& p : params) {
    if (p.name == name) return &p;
  }
  for (const ParamSpec& p : params) {
    if (listed(p.synonyms, name)) return &p;
  }
  return nullptr;
}

// A value that is not text is never converted, so the number 1 does not match an action named "1".
// The result points into actions, with the same lifetime as the result of param.
const ActionSpec* ToolSpec::action(const Json& value) const {
  if (!value.is_string()) return nullptr;
  const std::string& text = value.get_ref<const std::string&>();
  for (const ActionSpec& a : actions) {
    if (a.name == text) return &a;
  }
  for (const ActionSpec& a : actions) {
    if (listed(a.synonyms, text)) return &a;
  }
  return nullptr;
}

std::string ToolSpec::unknown_action_error(const Json& value) const {
  const std::string takes = actions.empty() ? "; it takes no action" : "; it takes: " + joined(action_names(), ", ");
  return "Unknown action " + utils::repr(detail::quoted_prefix(text_form(value))) + " for " + name + takes;
}

// Two actions a and b with default a give "<summary> Actions: a (...); b (...). Default action:
// a." The first example alone is shown, so the order of examples matters.
std::string ToolSpec::mcp_text() const {
  std::string text = summary;
  if (!actions.empty()) {
    text += " Actions:";
    for (std::size_t i = 0; i < actions.size(); ++i) {
      text += (i == 0 ? " " : "; ") + actions[i].name + " (" + actions[i].description + ")";
    }
    text += ".";
    if (default_action) text += " Default action: " + *default_action + ".";
  }
  if (!examples.empty()) {
    text += " Example: " + name + " " + utils::json_dumps(examples.front(), {.separators = {{", ", ": "}}}) + ".";
  }
  return text;
}

// Positions, not pointers, go into by_name_, so they stay right when the registry is copied or
// moved. The tools must keep their order after this.
ToolRegistry::ToolRegistry(std::vector<ToolSpec> tools) : tools_(std::move(tools)) {
  static const std::set<std::string, std::less<>> routing = {std::string(REPO_ROOT_ARGUMENT), "repo"};
  for (std::size_t i = 0; i < tools_.size(); ++i) {
    const ToolSpec& tool = tools_[i];
    if (tool.name.empty()) throw std::invalid_argument("a tool has no name");
    if (!by_name_.emplace(tool.name, i).second) refuse(tool, "declared twice");
    // Names and synonyms share one set, so a word leads to at most one action of the tool. The set
    // is made anew for each tool, and two tools may both have an action "list".
    std::set<std::string, std::less<>> action_words;
    for (const ActionSpec& action : tool.actions) {
      if (!action_words.insert(action.name).second) refuse(tool, "the action " + utils::repr(action.name) + " repeats");
      for (const std::string& synonym : action.synonyms) {
        if (!action_words.insert(synonym).second) refuse(tool, "the action word " + utils::repr(synonym) + " repeats");
      }
    }
    // The default must be a declared name and not a synonym, because built_view compares it with
    // the built action names as plain text.
    if (tool.has_actions() && tool.default_action && !listed(tool.action_names(), *tool.default_action)) {
      refuse(tool, "its default action is none of its actions");
    }
    if (!tool.has_actions() && tool.default_action) refuse(tool, "has a default action but no actions");
    std::set<std::string, std::less<>> param_words;
    for (const ParamSpec& param : tool.params) {
      // The parameter's name and its synonyms go through the same tests. The list returned by the
      // lambda lives until the loop ends.
      for (const std::string& word : [&] {
             std::vector<std::string> words = {param.name};
             words.insert(words.end(), param.synonyms.begin(), param.synonyms.end());
             return words;
           }()) {
        // A parameter with one of these names would collide with the action or with the arguments
        // that name the repository. "action" is reserved even in a tool without actions.
        if (word == ACTION_PARAM || routing.count(word) > 0) refuse(tool, "a parameter takes the reserved name " + word);
        if (!param_words.insert(word).second) refuse(tool, "the parameter word " + utils::repr(word) + " repeats");
      }
      check_param(tool, param);
    }
  }
}

const ToolSpec* ToolRegistry::get(std::string_view name) const {
  const auto found = by_name_.find(std::string(name));
  return found == by_name_.end() ? nullptr : &tools_[found->second];
}

std::string ToolRegistry::unknown_tool_error(std::string_view name) const {
  std::string text = "Unknown tool: " + utils::quoted_excerpt(name) + "; the tools are: ";
  for (std::size_t i = 0; i < tools_.size(); ++i) text += (i == 0 ? "" : ", ") + tools_[i].name;
  if (tools_.empty()) text += "none";
  return text;
}

const ToolSpec& ToolRegistry::at(std::string_view name) const {
  const ToolSpec* tool = get(name);
  if (tool == nullptr) throw UnknownToolError(name);
  return *tool;
}

// The first loop must finish before the second starts, because an enum value of one tool may
// depend on whether another tool is wanted. The second loop follows the declarations, so the view
// keeps their order whatever the order of the table.
ToolRegistry built_view(const ToolRegistry& declared, const BuiltTable& built) {
  std::map<std::string, std::vector<std::string>, std::less<>> wanted;
  for (const auto& [name, actions] : built) {
    const ToolSpec* tool = declared.get(name);
    if (tool == nullptr) throw std::invalid_argument("the built table names the undeclared tool " + utils::repr(name));
    // Erasing all actions would leave something that looks like a tool without actions, so an
    // empty list is refused here.
    if (tool->has_actions() && actions.empty()) {
      throw std::invalid_argument("the built table names no action of " + utils::repr(name));
    }
    for (const std::string& action : actions) {
      if (!listed(tool->action_names(), action)) {
        throw std::invalid_argument("the built table names the undeclared action " + utils::repr(action) + " of " +
                                    name);
      }
    }
    wanted[name] = actions;
  }
  std::vector<ToolSpec> view;
  for (const ToolSpec& tool : declared.tools()) {
    const auto found = wanted.find(tool.name);
    if (found == wanted.end()) continue;
    const std::vector<std::string>& actions = found->second;
    auto is_built = [&](const std::string& action) { return listed(actions, action); };
    ToolSpec served = tool;
    std::erase_if(served.actions, [&](const ActionSpec& a) { return !is_built(a.name); });
    // Once the default is gone, the input schema lists the action as required.
    if (served.default_action && !is_built(*served.default_action)) served.default_action.reset();
    // This must run before applies_to is trimmed below. With applies_to {a, b} and only b built,
    // the parameter stays; with only c built, it goes. Trimmed first, its list would be empty and
    // would read as serving every action.
    std::erase_if(served.params, [&](const ParamSpec& p) {
      return !p.applies_to.empty() && std::none_of(p.applies_to.begin(), p.applies_to.end(), is_built);
    });
    for (ParamSpec& p : served.params) {
      // Needs are looked up among all wanted tools, not just this one. If a string parameter's
      // default is a value dropped here, the constructor call at the end throws.
      for (const auto& [value, needed] : p.enum_needs) {
        if (!wanted.contains(needed)) std::erase(p.enum_values, value);
      }
      std::erase_if(p.applies_to, [&](const std::string& a) { return !is_built(a); });
      std::erase_if(p.required_for, [&](const std::string& a) { return !is_built(a); });
      std::erase_if(p.action_defaults, [&](const auto& pair) { return !is_built(pair.first); });
    }
    std::erase_if(served.examples, [&](const Json& example) {
      if (!tool.has_actions()) return false;
      const auto action = example.find(ACTION_PARAM);
      // An example that names no action runs the default one. The declared tool is asked, since
      // the copy may have lost its default above; the example then goes along with that unbuilt
      // default.
      const std::optional<std::string> name =
          action != example.end() && action->is_string() ? std::optional(action->get<std::string>()) : tool.default_action;
      return !name || !is_built(*name);
    });
    view.push_back(std::move(served));
  }
  return ToolRegistry(std::move(view));
}

// The static is made on the first call, and the language makes that safe across threads. If
// built_view throws, the caller gets the exception and the next call tries again.
const ToolRegistry& TOOLS() {
  static const ToolRegistry served = built_view(declared_tools(), built_table());
  return served;
}

}  // namespace vantel_zorvane::tools
