/*
 * Fills in the default row maker for guessed callers in its own copy of the request, then hands
 * that copy to the delta pack builder.
 */
#include "vantel_zorvane/tool_handlers/code/context_delta.h"

#include <utility>

#include "vantel_zorvane/tool_handlers/listings/quality_impact.h"

namespace vantel_zorvane::tool_handlers {

nlohmann::ordered_json handle_build_delta_context_pack(storage::Repository& repository,
                                                       const std::filesystem::path& repo_root,
                                                       context::DeltaRequest request) {
  // A row maker already set in the request is kept.
  if (!request.guessed_row) request.guessed_row = guessed_caller_row;
  return context::build_delta_pack(repository, repo_root, request);
}

}  // namespace vantel_zorvane::tool_handlers
