/*
 * Turns the C library's broken-down local time into a zone-less microsecond moment, and a moment
 * back into text for git. Both readers of local time fill a std::tm through localtime_r and hand
 * it to one shared builder.
 */
#include "vantel_zorvane/git/moment.h"

#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

namespace vantel_zorvane::git {

namespace {

namespace chrono = std::chrono;

// tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024.
Moment moment_of(const std::tm& fields, long long microseconds) {
  const chrono::year_month_day date{chrono::year(fields.tm_year + 1900), chrono::month(static_cast<unsigned>(fields.tm_mon + 1)),
                                    chrono::day(static_cast<unsigned>(fields.tm_mday))};
  const auto day = chrono::local_days(date);
  return chrono::time_point_cast<chrono::microseconds>(day) + chrono::hours(fields.tm_hour) +
         chrono::minutes(fields.tm_min) + chrono::seconds(fields.tm_sec) + chrono::microseconds(microseconds);
}

}  // namespace

std::string git_date_text(Moment moment) {
  // Floor, not truncation, keeps the time of day non-negative before 1970: 23:00 on 1969-12-31
  // stays on that day.
  const auto day = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{chrono::floor<chrono::seconds>(moment - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

Moment local_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm fields{};
  localtime_r(&now.tv_sec, &fields);
  return moment_of(fields, now.tv_nsec / 1000);
}

Moment local_moment_of(long long utc_seconds) {
  const std::time_t seconds = static_cast<std::time_t>(utc_seconds);
  std::tm fields{};
  // The null test comes first because the fields hold no converted time after a failure.
  if (localtime_r(&seconds, &fields) == nullptr || fields.tm_year + 1900 < 1 || fields.tm_year + 1900 > 9999) {
    throw std::overflow_error("the local time of that instant lies outside years 1 to 9999");
  }
  return moment_of(fields, 0);
}

}  // namespace vantel_zorvane::git
