// Registries for the tools tests: the declarations with everything served.
#pragma once

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tools::registries {

// A built table that serves every declared tool and action.
inline BuiltTable everything_built(const ToolRegistry& declared) {
  BuiltTable built;
  for (const ToolSpec& tool : declared.tools()) built.emplace_back(tool.name, tool.action_names());
  return built;
}

inline const ToolRegistry& all_served() {
  static const ToolRegistry served = built_view(declared_tools(), everything_built(declared_tools()));
  return served;
}

}  // namespace vantel_zorvane::tools::registries
