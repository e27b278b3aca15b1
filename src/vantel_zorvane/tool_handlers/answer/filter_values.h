// Filter values an agent spells: matched to a known value in any case, or refused with the
// valid values and the nearest one.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

// The kinds a symbol may have in the index besides those it holds now.
const std::set<std::string>& known_kinds();

// The value of the filter `name` spelled as one of `valid` (any case, blanks around it
// ignored), or the refusal {"error": "Unknown <name> '<asked>' (did you mean ...?); the
// <name> values are: ...", "valid_values", "did_you_mean" when one is near}.
std::variant<std::string, nlohmann::ordered_json> admitted(std::string_view name, const std::string& asked,
                                                           const std::set<std::string>& valid);

// The same over `known` and, when none matches, the values the column `column` of `table`
// holds (read only then; the table and column are this code's own names, never a caller's).
std::variant<std::string, nlohmann::ordered_json> admitted_in(storage::Repository& repository, std::string_view name,
                                                              const std::string& asked, std::set<std::string> known,
                                                              const std::string& table, const std::string& column);

}  // namespace vantel_zorvane::tool_handlers
