/*
 * Converts between system clock points and local wall-clock text with microseconds. Writing splits
 * the point into whole seconds and a fraction and lets localtime_r apply the time zone; reading
 * checks separators, digits and ranges by hand before mktime turns the fields back into seconds.
 * The text carries no zone offset, so both directions depend on the time zone the process runs in.
 */
#include "vantel_zorvane/utils/local_time.h"

#include <ctime>

#include <fmt/format.h>

namespace vantel_zorvane::utils {

std::string local_iso_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  long long seconds = micros / 1000000;
  long long fraction = micros % 1000000;
  // Division truncates toward zero, so a time before the epoch leaves a negative fraction;
  // borrowing one second brings it into 0..999999. Minus 1 microsecond becomes second -1 with
  // fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  const std::time_t whole = static_cast<std::time_t>(seconds);
  std::tm local {};
  ::localtime_r(&whole, &local);
  std::string text = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", local.tm_year + 1900, local.tm_mon + 1,
                                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (fraction != 0) text += fmt::format(".{:06d}", fraction);
  return text;
}

std::optional<std::chrono::system_clock::time_point> parse_local_iso_time(std::string_view text) {
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  // The length test comes first, so the fixed positions after it can be indexed.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  long long micros = 0;
  if (text.size() > 19) {
    const std::size_t count = text.size() - 20;
    if (text[19] != '.' || count < 1 || count > 6) return std::nullopt;
    const auto fraction = digits(20, count);
    if (!fraction) return std::nullopt;
    micros = *fraction;
    // Scales the digits to microseconds: ".25" reads as 25, and four tenfold steps make 250000.
    for (std::size_t i = count; i < 6; ++i) micros *= 10;
  }
  std::tm local {};
  local.tm_year = *year - 1900;
  local.tm_mon = *month - 1;
  local.tm_mday = *day;
  local.tm_hour = *hour;
  local.tm_min = *minute;
  local.tm_sec = *second;
  // Leaves it to mktime to work out whether daylight saving time applies.
  local.tm_isdst = -1;
  const std::time_t whole = std::mktime(&local);
  if (whole == static_cast<std::time_t>(-1) && local.tm_year != 69) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(whole)) + std::chrono::microseconds(micros);
}

}  // namespace vantel_zorvane::utils
