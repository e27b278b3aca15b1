// A moment: a calendar date and a time of day to the microsecond, without a time zone, read
// as the machine's local time (years 1 to 9999).
#pragma once

#include <chrono>
#include <string>

namespace vantel_zorvane::git {

using Moment = std::chrono::local_time<std::chrono::microseconds>;

// The moment as git reads a local date: "YYYY-MM-DD HH:MM:SS" (the microseconds dropped).
std::string git_date_text(Moment moment);

// The local wall-clock time now, to the microsecond.
Moment local_now();

// The local moment of the instant `utc_seconds` since the epoch (localtime_r); throws
// std::overflow_error when it falls outside years 1 to 9999.
Moment local_moment_of(long long utc_seconds);

}  // namespace vantel_zorvane::git
