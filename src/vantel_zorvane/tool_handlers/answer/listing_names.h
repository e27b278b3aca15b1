// The names a listing filter may take and the nearest of them to one the index lacks, for
// the `files` and `architecture` answers of a miss.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::tool_handlers {

// How many near names a miss offers, and the least similarity it keeps.
inline constexpr std::size_t NEAR_NAMES = 5;
inline constexpr double NEAR_NAME_RATIO = 0.6;
// The most characters of a wanted name compared (a longer one is cut first).
inline constexpr std::size_t NEAR_NAME_CHARS = 256;

// The names most like `wanted`, compared in lower case: best first, then by name; at
// least NEAR_NAME_RATIO alike, at most NEAR_NAMES.
std::vector<std::string> nearest_names(const std::vector<std::string>& names, std::string_view wanted);

}  // namespace vantel_zorvane::tool_handlers
