// Which call answers which need: the instructions an MCP host shows the model, and the
// one version string of the package that serverInfo carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tools {

// The package version ("MAJOR.MINOR.PATCH", the build's project version); installed agent
// skills are compared against the same value.
std::string_view package_version();

// One need and the call that answers it.
struct ToolRoute {
  std::string_view need;
  std::string_view tool;
  std::optional<std::string_view> action;
  std::string_view arguments;  // shown after the action, as the call writes them

  bool operator==(const ToolRoute&) const = default;
};

// The routes whose tool and action are served, in the order an agent usually needs them:
// orientation first, writes last. The initialize instructions and the rules block both
// list them.
std::vector<ToolRoute> served_routes(const ToolRegistry& registry = TOOLS());

// The call of a route as an agent writes it: search(action="symbols", query=...).
std::string route_call(const ToolRoute& route);

// The instructions of the initialize result: one line saying what the server answers, one
// line per need whose tool and action are served ("- A name in code: search(action=
// "symbols", query=...)"), and, when `notice` is given, an empty line and the notice last.
std::string instructions_text(const std::optional<std::string>& notice = std::nullopt,
                              const ToolRegistry& registry = TOOLS());

}  // namespace vantel_zorvane::tools
