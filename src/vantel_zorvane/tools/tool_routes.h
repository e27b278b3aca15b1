// Which call answers which need: the instructions an MCP host shows the model, and the
// one version string of the package that serverInfo carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tools {

// The package version ("MAJOR.MINOR.PATCH", the build's project version); installed agent
// skills are compared against the same value.
std::string_view package_version();

// The instructions of the initialize result: one line saying what the server answers, one
// line per need whose tool and action are served ("- A name in code: search(action=
// "symbols", query=...)"), and, when `notice` is given, an empty line and the notice last.
std::string instructions_text(const std::optional<std::string>& notice = std::nullopt,
                              const ToolRegistry& registry = TOOLS());

}  // namespace vantel_zorvane::tools
