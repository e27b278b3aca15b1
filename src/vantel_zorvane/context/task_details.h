// The details of a task pack's first rows that the symbol's documentation gives. Pure;
// any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vantel_zorvane/context/context_pack.h"

namespace vantel_zorvane::context {

// The parameters a docstring describes, each {"name", "description", "type" when known}:
// those of a Google "Args:" block first, then Sphinx ":param" fields (their types from
// ":type" lines), then JSDoc or TypeDoc "@param" tags; each name once, by the first form
// that names it. None for no docstring or no parameter. A docstring whose matching runs
// past the bound of an outside text gives what the forms before it found.
std::optional<std::vector<Json>> extract_parameters(std::optional<std::string_view> docstring);

}  // namespace vantel_zorvane::context
