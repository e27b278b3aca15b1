// The architecture listings: the components of the repository (its project units) with
// their counts; the components one component depends on and those that depend on it, over
// evidence-backed code edges, strongest first; and the API endpoints the code declares,
// with the frameworks found. A component the index lacks answers `found` false with the
// nearest names and a step.
//
// Blocking; they only read the index. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The page size of an action called without `limit` (the registry's default).
inline constexpr std::int64_t ARCHITECTURE_DEFAULT_LIMIT = 100;
// The directions of a dependency row: the component depends on the row's, or the row's on it.
inline constexpr std::string_view DEPENDS_ON = "depends_on";
inline constexpr std::string_view USED_BY = "used_by";

// {"components": [{name, kind, layer, parent, path_pattern, file_count, symbol_count}, ...]
// (most files first, then by name), "hidden": the components without production source,
// which are not listed}.
Json handle_get_components(const storage::Repository& repository);
// One page of that listing, with "hidden" after the page's fields.
Json handle_get_components(const storage::Repository& repository, std::optional<std::int64_t> limit,
                           std::int64_t offset);

// {"dependencies": [{source, target, count}, ...]}, strongest first.
Json handle_get_dependencies(const storage::Repository& repository);
// The dependencies of one component: {"component", "components": [{name, direction, count}]
// (strongest first, then "depends_on" before "used_by", then by name), paged, "depends_on"
// and "used_by" (how many of each)}.
Json handle_get_dependencies(const storage::Repository& repository, const std::string& component,
                             std::optional<std::int64_t> limit, std::int64_t offset);

// What an empty endpoint list knows: the frameworks whose routes are read, and that routes of
// any other framework or language are not, so none found there says nothing.
inline constexpr std::string_view NO_ENDPOINTS_NOTE =
    "No endpoint found. Routes are read for FastAPI, Flask and Starlette (Python), NestJS, "
    "routing-controllers, Fastify and Express (JavaScript and TypeScript), Spring (Java) and ASP.NET "
    "(C#); the routes of other frameworks and languages (Go, Ruby, Rust, PHP among them) are not read, "
    "so an empty list says nothing of them.";

// The endpoints of the index, of one component when given: {"endpoints": [{fqn, name,
// kind, file, line, signature, component, framework, role, method, route}] (by path, then
// line), paged, "frameworks": [{framework, name, count}] over every listed endpoint (the
// known frameworks in their table order, then the others by key)}; with none listed, a
// "note" (NO_ENDPOINTS_NOTE) saying which frameworks and languages the routes are read for.
Json handle_get_endpoints(storage::Repository& repository, const std::optional<std::string>& component,
                          std::optional<std::int64_t> limit, std::int64_t offset);

// The context handle_architecture takes beside its bound arguments: "repository".
const tools::HandlerSignature& architecture_handler_signature();

// The tool's entry over the bound arguments (action, component, limit, offset). Throws
// std::invalid_argument without a repository.
Json handle_architecture(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
