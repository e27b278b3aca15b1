// A text from outside cut short for a message, with every secret taken out first, so
// that no part of a secret survives at the cut.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::utils {

// `text` with every occurrence of each non-empty secret removed (again until none is
// left, so a removal cannot join the halves of another), then cut to `limit` code points.
std::string excerpt(std::string_view text, const std::vector<std::string>& secrets, std::size_t limit);

}  // namespace vantel_zorvane::utils
