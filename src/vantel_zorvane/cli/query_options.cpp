/*
 * Turns the words after `query` into a QueryWords value and writes the help and schema texts for
 * the same tools. read_query_words makes one pass from left to right; once a word has named the
 * tool, that tool's schema decides how later options are found and converted, so the tool must
 * come before its options. Values given to options are converted and checked as they are read, and
 * the first bad word ends the pass with a QueryWordsError. tool_help lists its options from the
 * same schema.
 */
#include "vantel_zorvane/cli/query_options.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <set>
#include <string_view>

#include "vantel_zorvane/setup/tool_docs_blocks.h"
#include "vantel_zorvane/setup/tool_docs_registry.h"
#include "vantel_zorvane/setup/tool_docs_tables.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/utils/json_depth.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::cli {

namespace {

constexpr std::string_view QUERY_OPTIONS_ACTION = "action";

// A word given on the command line as an error quotes it back.
std::string shown(std::string_view word) { return utils::quoted_excerpt(word); }

// Tries the registry's own spelling first, then each tool name in kebab case, so a tool named a_b
// answers to both a_b and a-b.
const tools::ToolSpec& query_options_tool(const std::string& word, const tools::ToolRegistry& registry) {
  if (const tools::ToolSpec* tool = registry.get(word)) return *tool;
  for (const tools::ToolSpec& tool : registry.tools()) {
    if (setup::snake_to_kebab(tool.name) == word) return tool;
  }
  throw UnknownQueryToolError(registry.unknown_tool_error(word));
}

// Returns null for a schema property without a parameter of that name. Callers must handle it: the
// item limit then falls back to LIST_MOST_ITEMS, and tool_help leaves out the facts a ParamSpec
// gives.
const tools::ParamSpec* query_options_param(const tools::ToolSpec& tool, std::string_view name) {
  for (const tools::ParamSpec& param : tool.params) {
    if (param.name == name) return &param;
  }
  return nullptr;
}

std::string query_options_joined(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
  return joined;
}

// "from 1 to 200", "at least 0", "at most 10", or "" without bounds.
std::string query_options_bounds(const Json& property) {
  const auto minimum = property.find("minimum");
  const auto maximum = property.find("maximum");
  if (minimum != property.end() && maximum != property.end()) {
    return fmt::format("from {} to {}", setup::value_text(*minimum), setup::value_text(*maximum));
  }
  if (minimum != property.end()) return fmt::format("at least {}", setup::value_text(*minimum));
  if (maximum != property.end()) return fmt::format("at most {}", setup::value_text(*maximum));
  return {};
}

// Both bounds are inclusive, and a missing or non-numeric bound sets no limit. With minimum 1 and
// maximum 200, 200 passes and 201 is refused. Integers arrive here as doubles, which hold them
// exactly up to 2^53.
void query_options_check_bounds(const Json& property, double value, const std::string& option, const std::string& type,
                                const std::string& text) {
  const auto minimum = property.find("minimum");
  const auto maximum = property.find("maximum");
  const bool low = minimum != property.end() && minimum->is_number() && value < minimum->get<double>();
  const bool high = maximum != property.end() && maximum->is_number() && value > maximum->get<double>();
  if (low || high) {
    throw QueryWordsError(fmt::format("{} takes {} {}, not {}", option, type, query_options_bounds(property), shown(text)));
  }
}

// An array is named after its items, such as integer[]; tool_help looks for the [] ending to add
// its sentence on list forms.
std::string query_options_type_name(const Json& property) {
  const std::string type = property.value("type", std::string("string"));
  if (type != "array") return type;
  return property.contains("items") ? property["items"].value("type", std::string("string")) + "[]" : "array";
}

// One value of the option's text, converted by the property's type.
Json query_options_value(const Json& property, const std::string& text, const std::string& option) {
  const std::string type = property.value("type", std::string("string"));
  if (type == "integer") {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no white space and stops at the first character it cannot use, so stop must
    // equal end: "12abc" stops after 2 characters and is refused. A number outside the int64 range
    // comes back as a failure, not as a wrapped value.
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc() || stop != end) {
      throw QueryWordsError(fmt::format("{} takes an integer, not '{}'", option, shown(text)));
    }
    query_options_check_bounds(property, static_cast<double>(value), option, "an integer", text);
    return value;
  }
  if (type == "number") {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan" as doubles, so isfinite is needed to refuse them; JSON
    // has no form for either.
    if (text.empty() || failure != std::errc() || stop != end || !std::isfinite(value)) {
      throw QueryWordsError(fmt::format("{} takes a number, not '{}'", option, shown(text)));
    }
    query_options_check_bounds(property, value, option, "a number", text);
    return value;
  }
  if (type == "boolean") {
    if (text == "true") return true;
    if (text == "false") return false;
    throw QueryWordsError(fmt::format("{} takes true or false, not '{}'", option, shown(text)));
  }
  if (type == "object") {
    if (utils::json_too_deep(text)) {
      throw QueryWordsError(fmt::format("{} is nested deeper than {} levels", option, utils::MAX_JSON_DEPTH));
    }
    // With exceptions off, a syntax error yields a discarded value, which is_object refuses along
    // with arrays, numbers and other valid JSON.
    Json value = Json::parse(text, nullptr, false);
    if (!value.is_object()) throw QueryWordsError(fmt::format("{} takes one JSON object, not '{}'", option, shown(text)));
    return value;
  }
  // What is left is text, and only this path checks an enum: the whole text must equal a listed
  // value, case included.
  if (const auto values = property.find("enum"); values != property.end() && values->is_array()) {
    if (std::find(values->begin(), values->end(), Json(text)) == values->end()) {
      std::vector<std::string> names;
      for (const Json& value : *values) names.push_back(setup::value_text(value));
      throw QueryWordsError(fmt::format("{} takes one of {}, not '{}'", option, query_options_joined(names), shown(text)));
    }
  }
  return text;
}

// The items of an array option: a JSON array, or the text split at each comma.
std::vector<Json> query_options_items(const Json& property, const std::string& text, const std::string& option) {
  // Items without a schema are strings. For a text list the JSON form refuses other types, so [1]
  // is an error and does not become "1".
  const Json items = property.value("items", Json{{"type", "string"}});
  const bool text_items = items.value("type", std::string("string")) == "string";
  std::vector<Json> converted;
  // Only a bracket as the very first character selects the JSON form. It is the one way to pass an
  // item that holds a comma, as in ["a,b"], and [] gives no items at all.
  if (!text.empty() && text.front() == '[') {
    if (utils::json_too_deep(text)) {
      throw QueryWordsError(fmt::format("{} is nested deeper than {} levels", option, utils::MAX_JSON_DEPTH));
    }
    const Json list = Json::parse(text, nullptr, false);
    if (!list.is_array()) throw QueryWordsError(fmt::format("{} takes a JSON array or a comma-separated list, not '{}'", option, shown(text)));
    for (const Json& item : list) {
      if (text_items && !item.is_string()) {
        throw QueryWordsError(fmt::format("{} takes text items, not {}", option, shown(item.dump())));
      }
      // Items go back to text so that one converter serves both forms: 5 is dumped as "5" and
      // parsed again, and a string "5" is accepted in an integer list too.
      converted.push_back(query_options_value(items, item.is_string() ? item.get<std::string>() : item.dump(), option));
    }
    return converted;
  }
  // For "a,b" the first comma is at 1, giving "a" and start 2; the next search finds none, so the
  // rest, "b", is the last item. Refusing empty items covers "a,,b", a trailing comma and an empty
  // text.
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) throw QueryWordsError(fmt::format("{} has an empty item in '{}'", option, shown(text)));
    converted.push_back(query_options_value(items, item, option));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return converted;
}

}  // namespace

// The order of the branches matters: help and schema, --repo, options, the tool, its action, then
// the JSON text. `at` is shared with next_value, so an option that takes the following word also
// moves the loop past it.
QueryWords read_query_words(const std::vector<std::string>& words, const tools::ToolRegistry& registry) {
  if (words.size() > QUERY_MOST_WORDS) {
    throw QueryWordsError(fmt::format("it reads at most {} words, not {}", QUERY_MOST_WORDS, words.size()));
  }
  for (const std::string& word : words) {
    if (word.size() > QUERY_WORD_MOST_BYTES) {
      throw QueryWordsError(fmt::format("a word of {} bytes is longer than the {} bytes it reads", word.size(), QUERY_WORD_MOST_BYTES));
    }
  }
  QueryWords read;
  const tools::ToolSpec* tool = nullptr;
  Json schema;
  std::set<std::string> given;
  bool action_word = false;
  std::size_t at = 0;
  // The next word is taken whatever it looks like, so a negative number works as a value, and an
  // option name in that place is read as a value too.
  const auto next_value = [&](const std::string& option) -> const std::string& {
    if (at + 1 >= words.size()) throw QueryWordsError(fmt::format("{} needs a value", option));
    return words[++at];
  };
  for (; at < words.size(); ++at) {
    const std::string& word = words[at];
    // Splits at the first equals sign, so --query=a=b gives the name --query and the value a=b.
    // `attached` tells an absent value from an empty one, as in --query= with nothing after it.
    const std::size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const std::optional<std::string> attached =
        equals == std::string::npos ? std::nullopt : std::optional<std::string>(word.substr(equals + 1));
    // The pass goes on after this word, so `--help search` still records the tool, and errors in
    // later words are still thrown. When help and schema are both asked for, the later one wins.
    if (word == "--help" || word == "-h") {
      read.ask = QueryAsk::help;
      continue;
    }
    if (word == "--schema") {
      read.ask = QueryAsk::schema;
      continue;
    }
    // Handled before the check for a tool, so --repo may stand anywhere among the words.
    if (name == "--repo") {
      read.repo = attached ? *attached : next_value(name);
      if (read.repo.empty()) throw QueryWordsError("--repo needs a path");
      continue;
    }
    if (word.size() > 1 && word.front() == '-') {
      if (tool == nullptr) {
        throw QueryWordsError(fmt::format("unknown option {} before the tool; name the tool first, as in: "
                                          "vantel-zorvane query search --query <query>", shown(name)));
      }
      const std::string tool_word = setup::snake_to_kebab(tool->name);
      // Matched ahead of the schema's properties and stored under the same key as the bare action
      // word, so a bare action followed by --action is refused as given twice.
      if (name == "--action") {
        const std::string value = attached ? *attached : next_value(name);
        if (!tool->has_actions()) throw QueryWordsError(tool->unknown_action_error(Json(value)));
        if (read.options.contains(QUERY_OPTIONS_ACTION)) throw QueryWordsError("the action is given twice");
        if (tool->action(Json(value)) == nullptr) throw QueryWordsError(tool->unknown_action_error(Json(value)));
        read.options[std::string(QUERY_OPTIONS_ACTION)] = value;
        read.options_given = true;
        continue;
      }
      std::string key;
      // Properties are compared in kebab case: token_budget is matched by --token-budget, while
      // --token_budget finds nothing here and only earns the hint below.
      for (const auto& [property_name, property] : schema["properties"].items()) {
        if (name == "--" + setup::snake_to_kebab(property_name)) key = property_name;
      }
      if (key.empty()) {
        std::string hint;
        for (const auto& [property_name, property] : schema["properties"].items()) {
          if (name == "--" + property_name) hint = fmt::format(" (write --{})", setup::snake_to_kebab(property_name));
        }
        throw QueryWordsError(fmt::format("{} has no option {}{}; `vantel-zorvane query {} --help` lists its options",
                                          tool->name, shown(name), hint, tool_word));
      }
      const Json& property = schema["properties"][key];
      const std::string type = property.value("type", std::string("string"));
      read.options_given = true;
      if (type == "array") {
        const std::vector<Json> items = query_options_items(property, attached ? *attached : next_value(name), name);
        // Lists gather across repeats, so `--x a,b --x c` leaves three items under one key, and
        // the limit is checked on the sum before anything is added. An ordered_json object keeps
        // its members in a vector, so no other key may be inserted while `list` is in use.
        Json& list = read.options[key];
        if (!list.is_array()) list = Json::array();
        const tools::ParamSpec* param = query_options_param(*tool, key);
        const std::size_t most = param != nullptr ? param->max_items : tools::LIST_MOST_ITEMS;
        if (list.size() + items.size() > most) {
          throw QueryWordsError(fmt::format("{} takes at most {} items, not {}", name, most, list.size() + items.size()));
        }
        for (const Json& item : items) list.push_back(item);
        continue;
      }
      if (!given.insert(key).second) throw QueryWordsError(fmt::format("{} is given twice", name));
      std::string text;
      if (attached) {
        text = *attached;
      } else if (type == "boolean") {
        // A flag alone is true; a following "true" or "false" is its value.
        const bool valued = at + 1 < words.size() && (words[at + 1] == "true" || words[at + 1] == "false");
        // A following word other than true or false is not consumed; the next turn of the loop
        // reads it as a word of its own.
        text = valued ? words[++at] : "true";
      } else {
        text = next_value(name);
      }
      read.options[key] = query_options_value(property, text, name);
      continue;
    }
    if (tool == nullptr) {
      tool = &query_options_tool(word, registry);
      read.tool = tool->name;
      schema = setup::get_cli_schema(tool->name, registry);
      continue;
    }
    // A bare word is the action only before the JSON text and while no action is set. A word that
    // names no action of the tool goes on to the JSON check below.
    if (!action_word && !read.json_text && !read.options.contains(QUERY_OPTIONS_ACTION) && tool->has_actions() &&
        tool->action(Json(word)) != nullptr) {
      action_word = true;
      read.options[std::string(QUERY_OPTIONS_ACTION)] = word;
      read.options_given = true;
      continue;
    }
    if (!read.json_text) {
      // Only the first non-blank character is judged, so `  {"a":1}` counts as JSON by its brace
      // at index 2. The text is stored unparsed, and a syntax error in it is not found here.
      const std::size_t first = word.find_first_not_of(" \t\r\n");
      const bool json_like = first != std::string::npos && std::string_view("{[\"-0123456789tfn").find(word[first]) !=
                                                                std::string_view::npos;
      if (!json_like && tool->has_actions()) throw QueryWordsError(tool->unknown_action_error(Json(word)));
      read.json_text = word;
      continue;
    }
    throw QueryWordsError(fmt::format("{} takes at most one JSON object of arguments; '{}' is one word too many",
                                      tool->name, shown(word)));
  }
  return read;
}

std::vector<std::string> missing_options(const tools::ToolSpec& tool, const Json& arguments) {
  // An action in the arguments replaces the tool's default, but only when it is a string. With
  // neither, --action itself is reported, ahead of the parameters.
  std::optional<std::string> action = tool.default_action;
  if (const auto given = arguments.find(std::string(QUERY_OPTIONS_ACTION)); given != arguments.end() && given->is_string()) {
    action = given->get<std::string>();
  }
  std::vector<std::string> missing;
  if (tool.has_actions() && !action) missing.push_back("--action");
  for (const tools::ParamSpec& param : tool.params) {
    const auto value = arguments.find(param.name);
    // An explicit null counts as missing, just like an absent key.
    if (param.required_by(action) && (value == arguments.end() || value->is_null())) {
      missing.push_back("--" + setup::snake_to_kebab(param.name));
    }
  }
  return missing;
}

// For each schema property, short facts are collected in a fixed order (type, required, default,
// bounds, actions) and joined on the option's line, with the description below. The facts
// "<integer>", "default 20" and "from 1 to 200" become `<integer>, default 20, from 1 to 200`.
std::string tool_help(const tools::ToolSpec& tool, const tools::ToolRegistry& registry) {
  const Json schema = setup::get_cli_schema(tool.name, registry);
  const std::string tool_word = setup::snake_to_kebab(tool.name);
  std::string text = fmt::format("Usage: vantel-zorvane query {}{} [--OPTION VALUE ...] [--repo PATH]\n", tool_word,
                                 tool.has_actions() ? " [ACTION]" : "");
  text += fmt::format("       vantel-zorvane query {}{} JSON-ARGUMENTS [--repo PATH]\n\n", tool_word,
                      tool.has_actions() ? " [ACTION]" : "");
  text += setup::table_cell(tool.summary) + "\n";
  if (tool.has_actions()) {
    std::vector<std::string> actions;
    for (const std::string& name : tool.action_names()) {
      actions.push_back(tool.default_action == name ? name + " (default)" : name);
    }
    text += fmt::format("\nActions (the word after the tool, or --action): {}\n", query_options_joined(actions));
  }
  text += "\nOptions:\n";
  // The schema is const here, and operator[] on a const object cannot add a missing key, so both
  // `required` and `properties` must be present in it.
  const std::set<std::string> required(schema["required"].begin(), schema["required"].end());
  for (const auto& [name, property] : schema["properties"].items()) {
    const std::string type = query_options_type_name(property);
    std::vector<std::string> facts;
    facts.push_back(type == "boolean" ? "[true|false]" : "<" + type + ">");
    if (required.contains(name)) facts.push_back("required");
    const tools::ParamSpec* param = query_options_param(tool, name);
    // A default in the schema wins; defaults that differ by action are shown only when it has
    // none.
    if (property.contains("default")) {
      facts.push_back("default " + setup::value_text(property["default"]));
    } else if (param != nullptr && !param->action_defaults.empty()) {
      std::vector<std::string> defaults;
      for (const auto& [action, value] : param->action_defaults) defaults.push_back(action + ": " + setup::value_text(value));
      facts.push_back("default by action (" + query_options_joined(defaults) + ")");
    }
    if (const std::string bounds = query_options_bounds(property); !bounds.empty()) facts.push_back(bounds);
    if (param != nullptr && !param->applies_to.empty()) facts.push_back("for " + query_options_joined(param->applies_to));
    std::string line;
    for (const std::string& fact : facts) line += (line.empty() ? "" : ", ") + fact;
    text += fmt::format("  --{} {}\n", setup::snake_to_kebab(name), line);
    std::string description = property.value("description", std::string());
    if (param != nullptr) {
      if (const std::string values = param->values_text([](std::string_view value) { return std::string(value); });
          !values.empty()) {
        description += (description.empty() ? "" : " ") + values;
      }
    }
    if (type.ends_with("[]")) description += (description.empty() ? "" : " ") + std::string("A comma-separated list, a JSON array, or the option repeated.");
    if (!description.empty()) text += "      " + setup::table_cell(description) + "\n";
  }
  if (schema["properties"].empty()) text += "  (none)\n";
  text += "\n  --repo PATH  the repository (default: the git repository of the working directory)\n";
  text += "  --schema     this tool's options as JSON Schema\n";
  return text;
}

std::string query_help(const tools::ToolRegistry& registry) {
  std::string text =
      "Usage: vantel-zorvane query TOOL [ACTION] [--OPTION VALUE ...] [--repo PATH]\n"
      "       vantel-zorvane query TOOL [ACTION] JSON-ARGUMENTS [--repo PATH]\n"
      "       vantel-zorvane query TOOL --help\n"
      "       vantel-zorvane query [TOOL] --schema\n\n"
      "Calls one tool of the repository's worker (the daemon is started when none runs) and prints its answer as JSON.\n"
      "Every parameter is an option of the same name in kebab-case (token_budget is --token-budget), an array is a\n"
      "comma-separated list, and a boolean is --flag or --flag true|false.\n\n"
      "Tools:\n";
  for (const tools::ToolSpec& tool : setup::ordered_tools(registry)) {
    // Names are padded to 13 columns so that the usage texts line up; a longer name is not cut but
    // shifts its own line.
    text += fmt::format("  {:<13} {}\n", tool.name, setup::cli_usage(tool));
  }
  return text;
}

Json query_schemas(const tools::ToolRegistry& registry) {
  // An ordered_json object keeps insertion order, so the keys come out in the order ordered_tools
  // gives.
  Json schemas = Json::object();
  for (const tools::ToolSpec& tool : setup::ordered_tools(registry)) {
    schemas[tool.name] = setup::get_cli_schema(tool.name, registry);
  }
  return schemas;
}

}  // namespace vantel_zorvane::cli
