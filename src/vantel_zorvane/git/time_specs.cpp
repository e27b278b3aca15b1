#include "vantel_zorvane/git/time_specs.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>

#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::git {

namespace {

namespace chrono = std::chrono;

const logging::Logger& time_specs_logger() {
  static const logging::Logger logger("vantel_zorvane.git.time_specs");
  return logger;
}

constexpr std::int64_t MICROS_PER_SECOND = 1'000'000;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;
// Longer than any span inside years 1 to 9999 (about 3.2e11 seconds); an amount past it
// leaves the calendar whatever the clock says, and below it the arithmetic stays in 64 bits.
// The most code points of a refused spec that its error quotes.
constexpr std::size_t QUOTED_SPEC_CHARS = 80;
constexpr std::int64_t MAX_SPAN_SECONDS = 10'000LL * 366 * SECONDS_PER_DAY;

const Moment& first_moment() {
  static const Moment moment{chrono::local_days(chrono::year(1) / 1 / 1)};
  return moment;
}

const Moment& end_of_calendar() {
  static const Moment moment{chrono::local_days(chrono::year(10000) / 1 / 1)};
  return moment;
}

bool in_calendar(Moment moment) { return moment >= first_moment() && moment < end_of_calendar(); }

// ---- The relative form: one or more decimal digits (any script's, as \d reads them) and a
// unit letter.

struct RelativeSpec {
  std::optional<std::int64_t> amount;  // none: too large to count
  std::int64_t unit_seconds = 0;
};

std::int64_t unit_seconds_of(char32_t letter) {
  switch (letter) {
    case U'm':
      return 60;
    case U'h':
      return 3600;
    case U'd':
      return SECONDS_PER_DAY;
    case U'w':
      return 7 * SECONDS_PER_DAY;
    default:
      return 0;
  }
}

// The decimal value of a code point of category Nd, or -1.
int decimal_digit_value(char32_t code_point) {
  if (u_charType(static_cast<UChar32>(code_point)) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(static_cast<UChar32>(code_point));
}

std::optional<RelativeSpec> read_relative_spec(std::u32string_view spec) {
  if (spec.size() < 2) return std::nullopt;
  const std::int64_t unit = unit_seconds_of(spec.back());
  if (unit == 0) return std::nullopt;
  RelativeSpec relative{std::int64_t{0}, unit};
  for (const char32_t code_point : spec.substr(0, spec.size() - 1)) {
    const int digit = decimal_digit_value(code_point);
    if (digit < 0) return std::nullopt;
    if (relative.amount && (__builtin_mul_overflow(*relative.amount, 10, &*relative.amount) ||
                            __builtin_add_overflow(*relative.amount, digit, &*relative.amount))) {
      relative.amount.reset();
    }
  }
  return relative;
}

Moment relative_start(const RelativeSpec& relative) {
  if (!relative.amount || *relative.amount > MAX_SPAN_SECONDS / relative.unit_seconds) {
    throw std::overflow_error("the amount is too large to count");
  }
  const Moment start = local_now() - chrono::seconds(*relative.amount * relative.unit_seconds);
  if (!in_calendar(start)) throw std::overflow_error("the start falls before year 1");
  return start;
}

// ---- The ISO 8601 reader, over code points.

// Thrown inside the reader; parse_iso_moment gives it a message that quotes the text.
class IsoRefused : public std::invalid_argument {
 public:
  IsoRefused() : std::invalid_argument("not an ISO 8601 date of the accepted forms") {}
};

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The whole number written by exactly `count` ASCII digits at `at`; refuses anything else.
int digits_at(std::u32string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) throw IsoRefused();
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_ascii_digit(text[i])) throw IsoRefused();
    value = value * 10 + static_cast<int>(text[i] - U'0');
  }
  return value;
}

// Where the date ends: the forms are told apart by the characters after the year, and the
// separator may be any character, a digit too. A week date followed by more digits is read
// the longer way (YYYY-Www-D, YYYYWwwD) unless the digits after it then fit a time better.
std::size_t date_length(std::u32string_view text) {
  if (text.size() == 7) return 7;
  if (text[4] == U'-') {
    if (text[5] != U'W') return 10;
    if (text.size() > 8 && text[8] == U'-') {
      if (text.size() == 9) throw IsoRefused();
      return text.size() > 10 && is_ascii_digit(text[10]) ? 8 : 10;
    }
    return 8;
  }
  if (text[4] == U'W') {
    std::size_t end = 7;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    if (end < 9) return end;
    return end % 2 == 0 ? 7 : 8;
  }
  return 8;
}

bool has_53_weeks(int year) {
  const chrono::weekday first{chrono::local_days(chrono::year(year) / 1 / 1)};
  return first == chrono::Thursday || (first == chrono::Wednesday && chrono::year(year).is_leap());
}

chrono::local_days week_date(int year, int week, int day) {
  if (week < 1 || week > 53 || (week == 53 && !has_53_weeks(year)) || day < 1 || day > 7) throw IsoRefused();
  const chrono::local_days january_4{chrono::year(year) / 1 / 4};
  const chrono::weekday weekday{january_4};
  const chrono::local_days first_monday = january_4 - chrono::days(weekday.iso_encoding() - 1);
  const chrono::local_days date = first_monday + chrono::days((week - 1) * 7 + (day - 1));
  const int date_year = static_cast<int>(chrono::year_month_day(date).year());
  if (date_year < 1 || date_year > 9999) throw IsoRefused();
  return date;
}

// The date of exactly `date` (one of the date forms, nothing after it).
chrono::local_days read_date(std::u32string_view date) {
  const int year = digits_at(date, 0, 4);
  if (year < 1) throw IsoRefused();
  std::size_t at = 4;
  const bool extended = at < date.size() && date[at] == U'-';
  if (extended) ++at;
  if (at < date.size() && date[at] == U'W') {
    const int week = digits_at(date, at + 1, 2);
    at += 3;
    int day = 1;
    if (at < date.size()) {
      if (extended && date[at++] != U'-') throw IsoRefused();
      day = digits_at(date, at, 1);
      ++at;
    }
    if (at != date.size()) throw IsoRefused();
    return week_date(year, week, day);
  }
  const int month = digits_at(date, at, 2);
  at += 2;
  if (extended && (at >= date.size() || date[at++] != U'-')) throw IsoRefused();
  const int day = digits_at(date, at, 2);
  if (at + 2 != date.size()) throw IsoRefused();
  const chrono::year_month_day ymd{chrono::year(year), chrono::month(static_cast<unsigned>(month)),
                                   chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) throw IsoRefused();
  return chrono::local_days(ymd);
}

struct ClockReading {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  std::int64_t microseconds = 0;
  std::size_t end = 0;  // where the reading stopped
};

// HH, HH:MM or HH:MM:SS (HHMM, HHMMSS without the colons) from `at`; with `fraction`,
// then a fraction of a second after "." or ",", of which the first six digits count.
ClockReading read_clock(std::u32string_view text, std::size_t at, bool fraction) {
  ClockReading reading;
  reading.hours = digits_at(text, at, 2);
  at += 2;
  const bool extended = at < text.size() && text[at] == U':';
  int* later_fields[] = {&reading.minutes, &reading.seconds};
  for (int* field : later_fields) {
    if (extended) {
      if (at >= text.size() || text[at] != U':') break;
      *field = digits_at(text, at + 1, 2);
      at += 3;
    } else {
      if (at >= text.size() || !is_ascii_digit(text[at])) break;
      *field = digits_at(text, at, 2);
      at += 2;
    }
  }
  if (fraction && at < text.size() && (text[at] == U'.' || text[at] == U',')) {
    ++at;
    const std::size_t first = at;
    while (at < text.size() && is_ascii_digit(text[at])) {
      if (at - first < 6) reading.microseconds = reading.microseconds * 10 + static_cast<std::int64_t>(text[at] - U'0');
      ++at;
    }
    if (at == first) throw IsoRefused();
    for (std::size_t counted = at - first; counted < 6; ++counted) reading.microseconds *= 10;
  }
  if (reading.hours > 23 || reading.minutes > 59 || reading.seconds > 59) throw IsoRefused();
  reading.end = at;
  return reading;
}

// The UTC offset written from `at` to the end ("Z", or a sign and HH, HH:MM, HHMM,
// HH:MM:SS or HH:MM:SS.ffffff), in microseconds east of UTC.
std::int64_t read_offset(std::u32string_view text, std::size_t at) {
  if (text[at] == U'Z') {
    if (at + 1 != text.size()) throw IsoRefused();
    return 0;
  }
  const std::int64_t sign = text[at] == U'-' ? -1 : 1;
  ++at;
  const std::size_t length = text.size() - at;
  ClockReading reading;
  reading.hours = digits_at(text, at, 2);
  if (length == 4) {
    reading.minutes = digits_at(text, at + 2, 2);
  } else if (length >= 5) {
    if (text[at + 2] != U':') throw IsoRefused();
    reading.minutes = digits_at(text, at + 3, 2);
    if (length >= 6) {
      if (length != 8 && length != 15) throw IsoRefused();
      if (text[at + 5] != U':') throw IsoRefused();
      reading.seconds = digits_at(text, at + 6, 2);
      if (length == 15) {
        if (text[at + 8] != U'.') throw IsoRefused();
        reading.microseconds = digits_at(text, at + 9, 6);
      }
    }
  } else if (length != 2) {
    throw IsoRefused();
  }
  if (reading.hours > 23 || reading.minutes > 59 || reading.seconds > 59) throw IsoRefused();
  return sign * ((reading.hours * 3600LL + reading.minutes * 60LL + reading.seconds) * MICROS_PER_SECOND +
                 reading.microseconds);
}

// The local moment of the UTC reading `utc`; outside the calendar (the reading or its local
// time) an overflow.
Moment local_moment_of_utc(chrono::local_time<chrono::microseconds> utc) {
  if (!in_calendar(utc)) throw std::overflow_error("the instant lies outside years 1 to 9999");
  const std::int64_t micros = utc.time_since_epoch().count();
  std::int64_t seconds = micros / MICROS_PER_SECOND;
  std::int64_t rest = micros % MICROS_PER_SECOND;
  if (rest < 0) {
    rest += MICROS_PER_SECOND;
    --seconds;
  }
  return local_moment_of(seconds) + chrono::microseconds(rest);
}

// A whole number as git's shortlog writes a count; refuses anything else.
long long shortlog_count(std::string_view text) {
  const std::string trimmed = utils::strip(text);
  const std::u32string code_points = utils::to_code_points(trimmed);
  std::size_t at = 0;
  bool negative = false;
  if (!code_points.empty() && (code_points[0] == U'+' || code_points[0] == U'-')) {
    negative = code_points[0] == U'-';
    at = 1;
  }
  long long count = 0;
  bool fits = at < code_points.size();
  for (; at < code_points.size() && fits; ++at) {
    const int digit = decimal_digit_value(code_points[at]);
    fits = digit >= 0 && !__builtin_mul_overflow(count, 10, &count) && !__builtin_add_overflow(count, digit, &count);
  }
  if (!fits) throw std::invalid_argument("git shortlog wrote a count that is no whole number: " + utils::repr(trimmed));
  return negative ? -count : count;
}

PeriodAuthor author_of_line(std::string_view trimmed_line, std::size_t tab) {
  PeriodAuthor author;
  author.commits = shortlog_count(trimmed_line.substr(0, tab));
  const std::string_view rest = trimmed_line.substr(tab + 1);
  const std::size_t open = rest.find('<');
  if (open != std::string_view::npos && rest.find('>') != std::string_view::npos) {
    author.name = utils::strip(rest.substr(0, open));
    const std::string_view tail = rest.substr(open + 1);
    author.email = std::string(tail.substr(0, tail.find_first_of("<>")));
  } else {
    author.name = std::string(rest);
  }
  return author;
}

Moment read_iso_moment(std::string_view text) {
  const std::u32string code_points = utils::to_code_points(text);
  const std::u32string_view whole = code_points;
  if (whole.size() < 7) throw IsoRefused();
  const std::size_t date_end = date_length(whole);
  if (date_end > whole.size()) throw IsoRefused();
  const chrono::local_days date = read_date(whole.substr(0, date_end));
  if (date_end == whole.size()) return Moment{date};
  // One separator, then a time: a separator alone, or a zone without a time, is refused.
  const std::size_t time_start = date_end + 1;
  if (time_start >= whole.size()) throw IsoRefused();
  const ClockReading clock = read_clock(whole, time_start, true);
  const Moment naive = Moment{date} + chrono::hours(clock.hours) + chrono::minutes(clock.minutes) +
                       chrono::seconds(clock.seconds) + chrono::microseconds(clock.microseconds);
  if (clock.end == whole.size()) return naive;
  const char32_t zone = whole[clock.end];
  if (zone != U'Z' && zone != U'+' && zone != U'-') throw IsoRefused();
  const std::int64_t offset = read_offset(whole, clock.end);
  return local_moment_of_utc(naive - chrono::microseconds(offset));
}

}  // namespace

Moment parse_iso_moment(std::string_view text) {
  try {
    return read_iso_moment(text);
  } catch (const IsoRefused& refused) {
    throw std::invalid_argument(utils::repr(text) + " is " + refused.what());
  }
}

Moment parse_time_spec(std::string_view since) {
  const std::string spec = utils::strip(since);
  const std::u32string code_points = utils::to_code_points(spec);
  const std::optional<RelativeSpec> relative = read_relative_spec(code_points);
  const auto forms_error = [&] {
    return std::invalid_argument("since must be " + std::string(TIME_SPEC_FORMS) + "; got " + utils::repr(utils::cut_with_mark(since, QUOTED_SPEC_CHARS)));
  };
  if ((relative && relative->amount == 0) || spec.empty()) throw forms_error();
  try {
    return relative ? relative_start(*relative) : parse_iso_moment(spec);
  } catch (const std::overflow_error&) {
    // The overflow stays reachable as the nested cause.
    std::throw_with_nested(std::invalid_argument("since " + utils::repr(since) + " reaches outside the calendar"));
  } catch (const std::invalid_argument&) {
    throw forms_error();
  }
}

std::vector<PeriodAuthor> get_authors_for_period(const std::filesystem::path& repo_root, std::string_view since) {
  const Moment start = parse_time_spec(since);
  GitResult result;
  try {
    result = run_git_command(repo_root, {"shortlog", "--since=" + git_date_text(start), "-sne", "--end-of-options", "HEAD"});
  } catch (const GitError& error) {
    result = GitResult{"", error.what(), 1};
  } catch (const utils::ProcessError& error) {
    result = GitResult{"", error.what(), 1};
  }
  if (result.code != 0) {
    time_specs_logger().debug("get_authors_for_period: git shortlog failed rc={} stderr={}", result.code,
                              utils::strip(result.err));
    return {};
  }
  std::vector<PeriodAuthor> authors;
  const std::string out = utils::strip(result.out);
  std::size_t line_start = 0;
  while (line_start <= out.size() && !out.empty()) {
    std::size_t line_end = out.find('\n', line_start);
    if (line_end == std::string::npos) line_end = out.size();
    const std::string line = utils::strip(std::string_view(out).substr(line_start, line_end - line_start));
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) authors.push_back(author_of_line(line, tab));
    line_start = line_end + 1;
  }
  return authors;
}

}  // namespace vantel_zorvane::git
