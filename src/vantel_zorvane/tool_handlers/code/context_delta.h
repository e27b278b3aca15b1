// The delta action of the context tool: the delta pack of a branch, its guessed callers
// written as the quality tool writes them (relation, resolution, reason).
//
// Blocking (git children, the index, file reads); run on the worker's tool lane; no state.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/context/delta_pack.h"

namespace vantel_zorvane::tool_handlers {

// build_delta_pack with guessed_caller_row for the neighbours when the request has no row
// maker of its own.
nlohmann::ordered_json handle_build_delta_context_pack(storage::Repository& repository,
                                                       const std::filesystem::path& repo_root,
                                                       context::DeltaRequest request);

}  // namespace vantel_zorvane::tool_handlers
