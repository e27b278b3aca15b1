// The tool registry: every MCP tool of the system declared once, with its actions and
// parameters.
//
// The gateway (tools/list, which calls may be repeated), the worker (admission, binding,
// dispatch, which calls are slow or write) and the agent setup (the generated tool
// documentation) all read this one table, so the schema an agent sees and the binding the
// worker does cannot disagree. The declarations hold every tool the system will serve;
// which tools and actions are served today is the one table in tool_registry_built.cpp,
// and TOOLS() is the view of the declarations that holds only what is built. Everything
// is immutable after construction; any thread may read it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tools {

using Json = nlohmann::ordered_json;

// The name under which a request names its action.
inline constexpr std::string_view ACTION_PARAM = "action";
// The argument the gateway adds to every tool to name the repository; no tool declares it.
inline constexpr std::string_view REPO_ROOT_ARGUMENT = "repo_root";

// The longest text a parameter takes unless it declares its own bound, in characters: names,
// fqns, globs and branches are far shorter; a longer one would only reach SQLite or git
// as a pattern or an argument too large to run.
inline constexpr std::size_t TEXT_MOST_CHARS = 2000;
// The longest prose or content a parameter takes (a question, a task, a fact, a setting).
inline constexpr std::size_t PROSE_MOST_CHARS = 10000;
// The longest page text a parameter takes: a wiki page an agent saves.
inline constexpr std::size_t PAGE_MOST_CHARS = 400000;
// The longest path a parameter takes: past the longest path the system opens (4096 bytes),
// so the path tools refuse a longer one in their own words and offer the nearest indexed
// paths; git and SQLite never see it.
inline constexpr std::size_t PATH_MOST_CHARS = 10000;
// The most items a list parameter takes unless it declares its own bound.
inline constexpr std::size_t LIST_MOST_ITEMS = 1000;
// The most characters of an argument's text an answer quotes back.
inline constexpr std::size_t QUOTED_ARGUMENT_CHARS = utils::QUOTED_TEXT_CHARS;
// An argument's text as an answer quotes it back: its first QUOTED_ARGUMENT_CHARS code
// points, "..." marking a cut.
std::string quoted_argument(std::string_view text);

// The documentation's grouping of tools, in declared order (core before extended).
enum class ToolTier { core, extended };
std::string_view to_string(ToolTier tier);
inline constexpr ToolTier TOOL_TIERS[] = {ToolTier::core, ToolTier::extended};

// The five parameter types, as JSON Schema names them.
enum class ParamType { integer, number, boolean, string, array };
std::string_view to_string(ParamType type);

// What an action does beyond reading: "writes_index" for a wiki action that writes pages
// (run under the wiki lock), "writes_settings" for a config action that saves a setting
// (its restart follows); "none" for everything else.
enum class ActionEffect { none, writes_index, writes_settings };
std::string_view to_string(ActionEffect effect);

// A tool's name is not in the registry (the key-lookup error of a table).
class UnknownToolError : public std::out_of_range {
 public:
  explicit UnknownToolError(std::string_view name);
};

// A declaration asked for does not exist (a tool without such a parameter).
class RegistryLookupError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// One parameter of a tool.
struct ParamSpec {
  std::string name;
  ParamType type = ParamType::string;
  std::string description;
  std::optional<ParamType> items_type;  // the items of an "array"
  std::vector<std::string> enum_values;  // the allowed texts in order; empty: any value
  // (value, tool): enum values that mean something only while that tool is served; the
  // served view drops them otherwise.
  std::vector<std::pair<std::string, std::string>> enum_needs;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::vector<std::string> synonyms;    // other names a request may use for it
  Json default_value;                   // null: no default
  // (action, default) for the actions whose default differs; a request that leaves the
  // parameter out is then bound to null and the handler asks action_default.
  std::vector<std::pair<std::string, Json>> action_defaults;
  std::vector<std::string> applies_to;    // the actions it serves; empty: every action
  bool required = false;                  // every action (or the tool without actions) needs it
  std::vector<std::string> required_for;  // the actions that need it besides
  bool blank_is_value = false;            // blank text is a value, not a value left out
  // An "array" of "string" items whose every item must be text: a number, null or an
  // object is refused instead of being taken in its text form.
  bool text_items_only = false;
  // The longest text it takes in characters (each item's for a list), and the most items of
  // a list; admission refuses anything longer, naming the bound.
  std::size_t max_chars = TEXT_MOST_CHARS;
  std::size_t max_items = LIST_MOST_ITEMS;

  bool operator==(const ParamSpec&) const = default;

  // Whether a request running `action` (none for a tool without actions) must give it.
  bool required_by(const std::optional<std::string>& action) const;
  // Whether it serves `action` (every parameter serves a tool without actions).
  bool serves(const std::optional<std::string>& action) const;
  // A sentence on the allowed values ("One of: a, b." or "Items: one of ..."), each value
  // passed through `format`; empty when any value is allowed.
  std::string values_text(const std::function<std::string(std::string_view)>& format) const;
};

// One action of a tool with actions.
struct ActionSpec {
  std::string name;
  std::string description;               // what it answers, for the agent
  std::vector<std::string> synonyms;
  bool retryable = true;                 // it only reads: safe to send again after a loss
  bool slow = false;                     // slow by nature: its lane calls take slow slots
  ActionEffect effect = ActionEffect::none;

  bool operator==(const ActionSpec&) const = default;
};

// One tool.
struct ToolSpec {
  std::string name;
  ToolTier tier = ToolTier::core;
  std::string summary;                 // one line: what the tool answers
  std::vector<ActionSpec> actions;     // empty for a tool without actions
  std::optional<std::string> default_action;
  std::vector<ParamSpec> params;       // in binding order
  std::vector<Json> examples;          // documented calls (arguments objects)
  // The flags of a tool without actions.
  bool retryable = true;
  bool slow = false;

  bool operator==(const ToolSpec&) const = default;

  bool has_actions() const { return !actions.empty(); }
  std::vector<std::string> param_names() const;
  std::vector<std::string> action_names() const;
  // The parameter a declared name or a synonym names (exact, case-sensitive), or nullptr.
  const ParamSpec* param(std::string_view name) const;
  // The action a value names: text equal to a declared name or a synonym (exact,
  // case-sensitive, as the handlers compare actions); nullptr otherwise, a value that is no
  // text included.
  const ActionSpec* action(const Json& value) const;
  // The refusal of an action the tool does not have: "Unknown action '<text form>' for
  // <tool>; it takes: a, b" (or "; it takes no action").
  std::string unknown_action_error(const Json& value) const;
  // The text the MCP tool list sends: the summary, what each action answers, an example.
  std::string mcp_text() const;
};

// Tools in registry order, looked up by name.
class ToolRegistry {
 public:
  // Throws std::invalid_argument naming the first inconsistency: a repeated tool, action,
  // parameter or synonym name, a name that clashes with the routing arguments, a default
  // action or per-action default of an action the tool lacks, an enum default outside
  // its values, a minimum above a maximum.
  explicit ToolRegistry(std::vector<ToolSpec> tools);

  const std::vector<ToolSpec>& tools() const { return tools_; }
  // The tool of a name, or nullptr (a table's get).
  const ToolSpec* get(std::string_view name) const;
  // The tool of a name; throws UnknownToolError.
  const ToolSpec& at(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name) != nullptr; }
  // The refusal of a tool it does not hold: "Unknown tool: <name>; the tools are: a, b".
  std::string unknown_tool_error(std::string_view name) const;

 private:
  std::vector<ToolSpec> tools_;
  std::unordered_map<std::string, std::size_t> by_name_;
};

// What is served of the declarations: tool name to its built actions (empty for a built
// tool without actions). A tool absent from it is not served at all.
using BuiltTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Every tool the system declares, built or not (the documentation and the tests read it).
const ToolRegistry& declared_tools();
// What is built today (tool_registry_built.cpp).
const BuiltTable& built_table();
// The view of `declared` that holds only built tools, each with only its built actions,
// the parameters that serve one of them (or every action), and their per-action defaults,
// requirements and scopes cut to the built actions; a default action that is not built is
// dropped. Throws std::invalid_argument for a built entry the declarations lack.
ToolRegistry built_view(const ToolRegistry& declared, const BuiltTable& built);
// The registry as the gateway and the worker read it: built_view of the declarations and
// the built table, made once.
const ToolRegistry& TOOLS();

}  // namespace vantel_zorvane::tools
