// The architecture listings: the components of the repository with their counts, and the
// dependencies between them over evidence-backed code edges, strongest first.
//
// Blocking; they only read the index. Any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// {"components": [{name, layer, parent, file_count, symbol_count}, ...] (most files
// first), "hidden": the components without production source, which are not listed}.
Json handle_get_components(const storage::Repository& repository);

// {"dependencies": [{source, target, count}, ...]}, strongest first.
Json handle_get_dependencies(const storage::Repository& repository);

}  // namespace vantel_zorvane::tool_handlers
