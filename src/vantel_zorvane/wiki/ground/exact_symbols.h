// The production declarations that bear exactly the names asked, as symbol records the
// grounding renders beside a context pack's: for a name that a ranking by the words of a
// task does not bring up (a constant such as a table of routes, a rare word).
//
// Reads the index only; keeps nothing. Any thread the repository allows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::wiki {

// The most declarations asked of the index for one name.
inline constexpr std::int64_t EXACT_PER_NAME = 20;

// For each name in order, its declarations in the search's order (exported first, then
// production, then by name and id), at most EXACT_PER_NAME asked, those in test code or in a
// file without a path left out: records of "fqn", "name", "file" (normalised), "kind",
// "line", "end_line", "sid", "signature" and "docstring" ("" when none). No index call for
// no names; errors of the index reach the caller.
std::vector<nlohmann::ordered_json> exact_symbols(storage::Repository& repository, const std::vector<std::string>& names);

}  // namespace vantel_zorvane::wiki
