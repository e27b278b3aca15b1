// Local wall-clock times as the daemon's state file and the workers' status answers write them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::utils {

// A local wall-clock time in the form "YYYY-MM-DDTHH:MM:SS.ffffff", the point and
// microseconds left out when they are zero.
std::string local_iso_time(std::chrono::system_clock::time_point time);
// Reads that form back (also with a space for "T" and 1 to 6 fraction digits); nothing for
// any other text.
std::optional<std::chrono::system_clock::time_point> parse_local_iso_time(std::string_view text);

}  // namespace vantel_zorvane::utils
