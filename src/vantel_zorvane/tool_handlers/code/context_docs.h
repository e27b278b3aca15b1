// The docs action of the context tool: the bound arguments mapped to the docs pack.
// Blocking (file reads, git through the wiki page lookup); no state; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {

// The most include names and the longest name the docs action takes.
inline constexpr std::size_t MAX_DOC_INCLUDE_NAMES = 64;
inline constexpr std::size_t MAX_DOC_INCLUDE_NAME_CHARS = 100;

// The docs pack of the context "repo_root" (a std::filesystem::path) over the bound
// arguments "include" (a list of names, or absent/null for all) and "token_budget" (a whole
// number; absent or null for the pack's default). Throws std::invalid_argument without a
// root, or for an argument of the wrong type or beyond its bounds.
nlohmann::ordered_json handle_context_docs(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
