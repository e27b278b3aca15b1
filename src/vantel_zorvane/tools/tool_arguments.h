// Admission and binding of a tool request's arguments, both read off the tool registry.
//
// Admission (normalize_arguments) reads every argument of a request against the tool's
// declaration: synonyms become declared names, blank text is a value left out, text is
// coerced to the parameter's type, enum values are found whatever their case, numbers are
// brought within their bounds, the default action is filled in; and every problem of the
// request (an unknown parameter or action, a value of the wrong type, a missing one) is
// raised together in one ArgumentError whose message says what to send instead. Binding
// (bind_arguments) then gives a handler every declared parameter, the request's value or
// the default, and nothing else; handler_kwargs adds the context a handler declares it
// takes. No handler keeps a check or a refusal text of its own. Everything here is pure
// over its arguments and the registry; any thread.
#pragma once

#include <any>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tools {

// A request's arguments as its handler takes them, and what was changed to get there.
struct NormalizedArguments {
  // Declared names to normalized values, with the action under ACTION_PARAM for a tool
  // with actions; parameters the request left out are absent (binding supplies defaults).
  Json arguments = Json::object();
  std::vector<std::string> notes;  // one line per change the caller should know of
  bool alias_hit = false;          // a parameter or an action was named by a synonym

  bool operator==(const NormalizedArguments&) const = default;
};

// The arguments of a request its tool cannot take; the message names every problem,
// joined by "; ", and says what to send instead.
class ArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The least similarity ratio at which a declared name is offered as the nearest.
inline constexpr double NEAR_NAME_CUTOFF = 0.6;
// The argument names that route a call to a repository; admission skips them.
inline constexpr std::string_view ROUTING_PARAMS[] = {REPO_ROOT_ARGUMENT, "repo"};

// Admits a request's arguments (a JSON object, read in its own order; null reads as an
// empty one) for a tool. Throws ArgumentError when anything is wrong; arguments that are
// not an object are refused with what the tool lacks without them. Two cases beyond the plain reading: a number that
// is not finite (NaN, an infinity) is refused with the argument's name, and so is a value
// holding one, since no answer may carry such a token; and a whole number beyond the
// signed 64-bit range (as a number, a whole float or text) gets the declared bound on its
// side with the bound note, or is refused when no bound lies on that side. An admitted
// whole number is always a signed 64-bit one.
NormalizedArguments normalize_arguments(const ToolSpec& tool, const Json& arguments);
// The same for a tool given by name; throws UnknownToolError before reading any argument.
NormalizedArguments normalize_arguments(std::string_view tool, const Json& arguments,
                                        const ToolRegistry& registry = TOOLS());

// What a call lacks that its action needs, in admission's words ("tests 'for_file' needs
// 'path'", joined by "; "), or none when nothing is missing. Throws UnknownToolError.
std::optional<std::string> missing_arguments(std::string_view tool, const std::optional<std::string>& action,
                                             const Json& arguments, const ToolRegistry& registry = TOOLS());

// The keyword arguments of a tool's handler for one admitted request: for a tool with
// actions first ACTION_PARAM (the request's action, else the default action, else null),
// then every declared parameter in registry order, bound to the request's value (null
// included), else to null when its default differs by action, else to its default.
Json bind_arguments(const ToolSpec& tool, const Json& arguments);
// The same for a tool given by name; throws UnknownToolError.
Json bind_arguments(std::string_view tool, const Json& arguments, const ToolRegistry& registry = TOOLS());

// What a request that runs `action` and leaves the parameter `name` out gets: the
// parameter's default for that action, else its own default (null when it has none).
// Throws UnknownToolError, and RegistryLookupError "the registry's <tool> tool declares no
// '<name>'" for a parameter the tool does not declare.
Json action_default(std::string_view tool, std::string_view name, std::string_view action,
                    const ToolRegistry& registry = TOOLS());

// Which context a handler takes: the names it declares, or any (every offered entry).
struct HandlerSignature {
  std::optional<std::vector<std::string>> names;  // none: takes any named argument

  static HandlerSignature any() { return {}; }
  static HandlerSignature taking(std::vector<std::string> names) { return {std::move(names)}; }
};

// One context value the daemon offers a handler (the repository, its root, an engine).
struct ContextEntry {
  std::string name;
  std::any value;
};

// The keyword arguments a handler is called with: bound arguments (JSON) and the context
// entries it takes, by name, in order. Owns copies of both.
class HandlerArguments {
 public:
  using Value = std::variant<Json, std::any>;

  explicit HandlerArguments(std::vector<std::pair<std::string, Value>> entries) : entries_(std::move(entries)) {}

  std::vector<std::string> names() const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // A bound argument; nullptr when absent or when a context entry holds the name.
  const Json* argument(std::string_view name) const;
  // A context value of type T; nullptr when absent, not a context entry or of another type.
  template <class T>
  const T* context(std::string_view name) const {
    const Value* value = find(name);
    if (value == nullptr) return nullptr;
    const std::any* held = std::get_if<std::any>(value);
    return held == nullptr ? nullptr : std::any_cast<T>(held);
  }

 private:
  const Value* find(std::string_view name) const;

  std::vector<std::pair<std::string, Value>> entries_;
};

// The bound arguments in order, then each context entry the signature names (every entry
// for a handler that takes any), in the context's order; a context entry named like a bound
// argument replaces it in place. A context entry the handler does not name is dropped.
HandlerArguments handler_kwargs(const HandlerSignature& handler, const Json& bound, std::vector<ContextEntry> context);

}  // namespace vantel_zorvane::tools
