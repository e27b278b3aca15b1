// Time specs ("7d", "24h", "2w", "30m", or an ISO 8601 date) and the authors of a period.
//
// Pure apart from the clock and the local time zone; get_authors_for_period runs git.
// No state; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/git/moment.h"

namespace vantel_zorvane::git {

inline constexpr std::string_view TIME_SPEC_FORMS =
    "a positive whole number followed by m (minutes), h (hours), d (days) or w (weeks), such as 7d or 24h, "
    "or an ISO date such as 2026-09-01";

// The start of the period `since` names, in local time. Throws std::invalid_argument with
// "since must be <TIME_SPEC_FORMS>; got <repr(since)>" for any other text, and with
// "since <repr(since)> reaches outside the calendar" when the start leaves years 1 to 9999.
Moment parse_time_spec(std::string_view since);

// The ISO 8601 forms parse_time_spec accepts after the relative ones: the moment in local
// time (an offset or "Z" converted to the local time of that instant), or
// std::invalid_argument for any other text; std::overflow_error outside the calendar.
Moment parse_iso_moment(std::string_view text);

// One author of a period, as git's shortlog summary lists them.
struct PeriodAuthor {
  std::string name;
  std::string email;  // empty when the line carried none
  long long commits = 0;
  bool operator==(const PeriodAuthor&) const = default;
};

// The authors who committed on HEAD's history since `since`, most commits first. A bad
// spec throws before git runs; a failed git run gives an empty list (logged at debug).
std::vector<PeriodAuthor> get_authors_for_period(const std::filesystem::path& repo_root,
                                                 std::string_view since = "30d");

}  // namespace vantel_zorvane::git
