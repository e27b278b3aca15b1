// Time specs against python3's own reading of ISO 8601 dates under two time zones, the
// relative specs and their messages, and the authors of a period from real git runs.
#include <gtest/gtest.h>

#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/captured_log.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/git/moment.h"
#include "vantel_zorvane/git/time_specs.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::git {

void PrintTo(const PeriodAuthor& author, std::ostream* out) {
  *out << "{" << utils::repr(author.name) << ", " << utils::repr(author.email) << ", " << author.commits << "}";
}

namespace {

namespace chrono = std::chrono;
namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

const std::string FORMS_PREFIX = "since must be " + std::string(TIME_SPEC_FORMS) + "; got ";

// TZ set for this process (and the children it starts) for one scope, tzset on both ends.
class TimeSpecsZone {
 public:
  explicit TimeSpecsZone(const std::string& zone) : env_(std::in_place, "TZ", zone) { tzset(); }
  ~TimeSpecsZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

std::string moment_text(Moment moment) {
  const auto day = chrono::floor<chrono::days>(moment);
  const chrono::year_month_day date{day};
  const chrono::hh_mm_ss time{moment - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// What our reader gives: {"moment": text} or {"refused": "value" | "overflow"}.
nlohmann::json iso_reading(const std::string& text) {
  try {
    return {{"moment", moment_text(parse_iso_moment(text))}};
  } catch (const std::overflow_error&) {
    return {{"refused", "overflow"}};
  } catch (const std::invalid_argument&) {
    return {{"refused", "value"}};
  }
}

// What the time spec gives for the same text, in the same form: the calendar message is an
// overflow, the forms message a refusal of the value.
nlohmann::json spec_reading(const std::string& text) {
  try {
    return {{"moment", moment_text(parse_time_spec(text))}};
  } catch (const std::invalid_argument& error) {
    const std::string message = error.what();
    if (message == FORMS_PREFIX + utils::repr(text)) return {{"refused", "value"}};
    if (message == "since " + utils::repr(text) + " reaches outside the calendar") return {{"refused", "overflow"}};
    return {{"unexpected", message}};
  }
}

constexpr std::string_view PYTHON_READER = R"(import datetime, json, sys

def read(text):
    try:
        moment = datetime.datetime.fromisoformat(text)
        if moment.tzinfo is not None:
            moment = moment.astimezone().replace(tzinfo=None)
    except OverflowError:
        return {"refused": "overflow"}
    except ValueError:
        return {"refused": "value"}
    return {"moment": f"{moment.year:04}-{moment.month:02}-{moment.day:02}T{moment.hour:02}:"
                      f"{moment.minute:02}:{moment.second:02}.{moment.microsecond:06}"}

with open(sys.argv[1], encoding="utf-8") as rows:
    texts = json.load(rows)
print(json.dumps([[read(text), read(text.strip())] for text in texts]))
)";

// python3's readings of each text as given and stripped, under the time zone in force.
std::vector<std::pair<nlohmann::json, nlohmann::json>> python_readings(const fs::path& folder,
                                                                       const std::vector<std::string>& texts) {
  const fs::path script = folder / "read_iso.py";
  const fs::path rows = folder / "rows.json";
  std::ofstream(script, std::ios::binary) << PYTHON_READER;
  std::ofstream(rows, std::ios::binary) << nlohmann::json(texts).dump();
  const auto result = utils::run_process({"python3", script.string(), rows.string()}, utils::ProcessOptions{folder, 60.0});
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  std::vector<std::pair<nlohmann::json, nlohmann::json>> readings;
  for (const auto& pair : nlohmann::json::parse(result.stdout_bytes)) readings.emplace_back(pair[0], pair[1]);
  EXPECT_EQ(readings.size(), texts.size());
  return readings;
}

// Every form of the reader's table and its edges: accepted and refused texts alike.
const std::vector<std::string> ISO_TEXTS = {
    // Dates, extended and basic; a date alone is midnight.
    "2026-09-01", "20260901", "2024-02-29", "0001-01-01", "9999-12-31",
    // Week dates; a week without a day is its Monday; week 53 where the year has one.
    "2026-W36", "2026-W36-3", "2026W36", "2026W363", "2026-W01-1", "2026-W53", "2020-W53-7", "0001-W01-1",
    "9999-W52-5",
    // One separator of any kind, then a time in each form.
    "2026-09-01T10:30", "2026-09-01 10:30", "2026-09-01x10:30", "2026-09-01+01:00", "2026-09-01\u00e910:30", "2026-09-01510:30",
    "2026-09-01T10", "2026-09-01T10:30:45", "2026-09-01T1030", "2026-09-01T103045", "20260901T103045",
    "2026-W36-1T10:30", "2026W363T1030", "2026-W36-10", "2026W3611030", "2026W361T10",
    // Fractions after "." or ","; the first six digits count.
    "2026-09-01T10:30:45.5", "2026-09-01T10:30:45,25", "2026-09-01T10:30:45.123456789", "2026-09-01T10.5",
    "2026-09-01T1030,75", "2026-09-01T103045.000001", "9999-12-31T23:59:59.999999",
    // Zones, converted to the local time of the instant.
    "2026-09-01T10:30:00Z", "2026-09-01T12:30:00+02:00", "2026-09-01T10:30-05", "2026-09-01T10:30+0530",
    "2026-09-01T10:30+05:30:15", "2026-09-01T10:30+05:30:15.250000", "2026-09-01T10:30:00.5-00:00",
    "2026-09-01T23:30-02:00", "2026-09-01T10:30+23:59:59.999999", "2026-09-01T10:30:00,5Z", "20260901T1030+01",
    "2026-W36-2T10:30Z",
    // Around Berlin's changes of offset: local readings stand as written, instants convert.
    "2026-03-29T02:30", "2026-10-25T02:30", "2026-03-29T00:59:59Z", "2026-03-29T01:00:00Z",
    "2026-10-25T00:59:59Z", "2026-10-25T01:00:00Z", "2026-10-25T02:30+01:00", "2026-10-25T02:30+02:00",
    // The ends of the calendar, for the instant and for its local time.
    "0001-01-01T00:00:00Z", "0001-01-01T00:30-01:00", "9999-12-31T22:59:59Z", "9999-12-31T23:00Z",
    "0001-01-01T00:30+01:00", "9999-12-31T23:59-01:00",
    // Blanks around are no part of an ISO date, but the time spec strips them.
    " 2026-09-01", "2026-09-01 10:30 ", "\u3000 2026-09-01T10:30\u00a0", "\u200b2026-09-01",
    // Refused: short or reduced texts, ordinal dates, signed or long years.
    "", "2026", "2026-09", "202609", "2026-9-1", "2026-09-1", "2026-001", "2026001", "+2026-09-01", "-2026-09-01",
    "20260-09-01", "2026-0901", "202609-01",
    // Refused: values out of range.
    "2026-13-01", "2026-00-10", "2026-02-29", "2026-02-30", "2026-09-31", "0000-01-01", "2026-09-01T24:00",
    "2026-09-01T10:60", "2026-09-01T10:30:60", "2026-W00", "2026-W54", "2025-W53", "2026-W36-0", "2026-W36-8",
    "9999-W52-7", "0000-W52-7",
    // Refused: a separator without a time, a zone without a time, and broken times.
    "2026-09-01T", "2026-09-01Z", "2026-09-01T10:30:", "2026-09-01T10:", "2026-09-01T1",
    "2026-09-01T103", "2026-09-01T10:3000", "2026-09-01T1030:00", "2026-09-01T10305", "2026-09-01T10:30:00.",
    "2026-09-01T10:30:00.5x", "2026-09-01  10:30", "2026-W36-", "2026-W3", "2026W36T", "2026-W36-1510:30",
    // Refused: broken zones and text after the last part.
    "2026-09-01T10:30+", "2026-09-01T10:30+1", "2026-09-01T10:30+01:", "2026-09-01T10:30+01:0",
    "2026-09-01T10:30+013", "2026-09-01T10:30+24:00", "2026-09-01T10:30Z+01", "2026-09-01T10:30+01:00Z",
    "2026-09-01T10:30z", "2026-09-01T10:30+01:00:0", "2026-09-01T10:30+01:00:00.",
    // Refused: digits and signs of other scripts.
    "2026-09-0\uff11", "2026\u201009\u201001", "2026-09-01T10:30\u221201:00"};

void expect_iso_table_matches_python(const std::string& zone) {
  TempDir folder;
  TimeSpecsZone in_zone(zone);
  const auto expected = python_readings(folder.path(), ISO_TEXTS);
  ASSERT_EQ(expected.size(), ISO_TEXTS.size());
  for (std::size_t row = 0; row < ISO_TEXTS.size(); ++row) {
    const std::string& text = ISO_TEXTS[row];
    EXPECT_EQ(iso_reading(text), expected[row].first) << zone << " reading " << utils::repr(text);
    if (utils::strip(text).empty()) continue;  // the time spec refuses it before reading (tested below)
    EXPECT_EQ(spec_reading(text), expected[row].second) << zone << " time spec " << utils::repr(text);
  }
}

TEST(TimeSpecsIso, EqualsPythonUnderUtc) { expect_iso_table_matches_python("UTC"); }

TEST(TimeSpecsIso, EqualsPythonUnderBerlin) { expect_iso_table_matches_python("Europe/Berlin"); }

// python3.11 reads these too, by the leniency of its parser; the reader holds to its forms.
TEST(TimeSpecsIso, RefusesWhatPythonReadsByLeniency) {
  TempDir folder;
  TimeSpecsZone in_zone("UTC");
  const std::vector<std::string> texts = {
      "2026-09-01T10:30:00.Z",              // an empty fraction before a zone
      "2026-09-01T10:30:00:5",              // a colon in place of the fraction's point
      "2026-09-01T10:30+01:75",             // a zone's minute out of range
      "2026-09-01T10:30+010000",            // a zone's seconds without colons
      "2026-09-01T10:30+01:00:00.123",      // a zone's fraction of fewer than six digits
      "2026-09-01T10:30+01:00:00,500000",   // a zone's fraction after a comma
      "2026-09-01T10:30+01:00:00.1234567",  // a zone's fraction of more than six digits
      std::string("2026-09-01T10:30\0", 17),  // a NUL after the time
  };
  const auto python = python_readings(folder.path(), texts);
  ASSERT_EQ(python.size(), texts.size());
  for (std::size_t row = 0; row < texts.size(); ++row) {
    EXPECT_TRUE(python[row].first.contains("moment")) << utils::repr(texts[row]) << " " << python[row].first;
    EXPECT_EQ(iso_reading(texts[row]), nlohmann::json({{"refused", "value"}})) << utils::repr(texts[row]);
    EXPECT_EQ(spec_reading(texts[row]), nlohmann::json({{"refused", "value"}})) << utils::repr(texts[row]);
  }
}

TEST(TimeSpecsIso, OffsetReadingsAreTheLocalTimeOfTheInstant) {
  struct Case {
    std::string zone;
    std::string text;
    std::string moment;
  };
  const std::vector<Case> cases = {
      {"UTC", "2026-09-01T10:30:00Z", "2026-09-01T10:30:00.000000"},
      {"UTC", "2026-09-01T12:30:00+02:00", "2026-09-01T10:30:00.000000"},
      {"UTC", "2026-09-01", "2026-09-01T00:00:00.000000"},
      {"UTC", "20260901", "2026-09-01T00:00:00.000000"},
      {"UTC", "2026-09-01 10:30", "2026-09-01T10:30:00.000000"},
      {"Europe/Berlin", "2026-09-01T10:30:00Z", "2026-09-01T12:30:00.000000"},
      {"Europe/Berlin", "2026-01-15T10:30:00Z", "2026-01-15T11:30:00.000000"},
      {"Europe/Berlin", "2026-09-01T10:30", "2026-09-01T10:30:00.000000"},
  };
  for (const auto& one : cases) {
    TimeSpecsZone in_zone(one.zone);
    EXPECT_EQ(moment_text(parse_time_spec(one.text)), one.moment) << one.zone << " " << one.text;
  }
}

TEST(TimeSpecsIso, ARefusalQuotesTheText) {
  try {
    parse_iso_moment("2026-13-01");
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "'2026-13-01' is not an ISO 8601 date of the accepted forms");
  }
  TimeSpecsZone in_zone("UTC");
  EXPECT_THROW(parse_iso_moment("9999-12-31T23:59-01:00"), std::overflow_error);
}

// ---- Relative specs.

TEST(TimeSpecsRelative, CountBackFromTheWallClock) {
  struct Case {
    std::string since;
    chrono::microseconds back;
  };
  const std::vector<Case> cases = {
      {"7d", chrono::days(7)},
      {"  7d\t", chrono::days(7)},
      {"07d", chrono::days(7)},
      {"30m", chrono::minutes(30)},
      {"24h", chrono::hours(24)},
      {"1d", chrono::hours(24)},
      {"2w", chrono::days(14)},
      {"2026w", chrono::weeks(2026)},
      {"\u0663d", chrono::days(3)},  // a decimal digit of another script
      {"\u00a012h\u2003", chrono::hours(12)},
  };
  for (const auto& one : cases) {
    const Moment before = local_now();
    const Moment start = parse_time_spec(one.since);
    const Moment after = local_now();
    EXPECT_LE(before - one.back, start) << utils::repr(one.since);
    EXPECT_LE(start, after - one.back) << utils::repr(one.since);
  }
}

TEST(TimeSpecsRelative, RefusesOtherTextsWithTheFormsMessage) {
  struct Case {
    std::string since;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"0d", "'0d'"},     {"00h", "'00h'"},      {"-7d", "'-7d'"},     {"7D", "'7D'"},   {" 7D ", "' 7D '"},
      {"7 d", "'7 d'"},   {"1.5h", "'1.5h'"},    {"7", "'7'"},         {"d", "'d'"},     {"2026", "'2026'"},
      {"2026-09", "'2026-09'"}, {"", "''"},      {"   ", "'   '"},      {"7s", "'7s'"},   {"+7d", "'+7d'"},
      {"7'd", "\"7'd\""}, {"\t7x\n", "'\\t7x\\n'"}, {"7d\u0085x", "'7d\\x85x'"},
  };
  for (const auto& one : cases) {
    try {
      parse_time_spec(one.since);
      ADD_FAILURE() << "accepted " << utils::repr(one.since);
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), FORMS_PREFIX + one.quoted);
    }
  }
}

TEST(TimeSpecsRelative, StartsBeforeYearOneReachOutsideTheCalendar) {
  const std::vector<std::string> specs = {"1000000d", "200000w", "9999999999999999999999999999m", "1000000000h"};
  for (const auto& since : specs) {
    try {
      parse_time_spec(since);
      ADD_FAILURE() << "accepted " << since;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), "since '" + since + "' reaches outside the calendar");
      bool overflow_kept = false;
      try {
        std::rethrow_if_nested(error);
      } catch (const std::overflow_error&) {
        overflow_kept = true;
      }
      EXPECT_TRUE(overflow_kept) << since;
    }
  }
  // Within the calendar a large amount still counts.
  const Moment start = parse_time_spec("700000d");
  EXPECT_GE(static_cast<int>(chrono::year_month_day(chrono::floor<chrono::days>(start)).year()), 1);
}

// ---- Authors of a period.

// A `git` first on PATH that writes its arguments, one a line, to `arguments` and prints
// `out` (and `err`) before exiting with `code`.
class FakeGit {
 public:
  FakeGit(const fs::path& folder, const std::string& out, const std::string& err = "", int code = 0)
      : arguments_(folder / "arguments.txt"),
        path_("PATH", (folder / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
    fs::create_directories(folder / "bin");
    std::ofstream(folder / "out.txt", std::ios::binary) << out;
    std::ofstream(folder / "err.txt", std::ios::binary) << err;
    const fs::path script = folder / "bin" / "git";
    std::ofstream(script, std::ios::binary)
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << arguments_.string() << "'\ncat '" << (folder / "out.txt").string()
        << "'\ncat '" << (folder / "err.txt").string() << "' >&2\nexit " << code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  bool ran() const { return fs::exists(arguments_); }
  std::vector<std::string> arguments() const {
    std::ifstream in(arguments_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  fs::path arguments_;
  ScopedEnv path_;
};

TEST(TimeSpecsAuthors, ListsTheAuthorsOfHeadsHistoryInThePeriod) {
  TempDir folder;
  const fs::path repo = folder.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  const long long now = std::time(nullptr);
  int serial = 0;
  const auto commit = [&](const std::string& name, const std::string& email, long long days_ago) {
    const std::string date = "@" + std::to_string(now - days_ago * 86400) + " +0000";
    ScopedEnv author_name("GIT_AUTHOR_NAME", name);
    ScopedEnv author_email("GIT_AUTHOR_EMAIL", email);
    ScopedEnv author_date("GIT_AUTHOR_DATE", date);
    ScopedEnv committer_date("GIT_COMMITTER_DATE", date);
    test_support::write_file(repo / "file.txt", std::to_string(++serial) + "\n");
    test_support::git(repo, {"add", "file.txt"});
    test_support::git(repo, {"commit", "-q", "-m", "change " + std::to_string(serial)});
  };
  commit("Old Timer", "old@example.invalid", 100);
  commit("Old Timer", "old@example.invalid", 99);
  commit("Old Timer", "old@example.invalid", 98);
  commit("Ada Lovelace", "ada@example.invalid", 10);
  commit("Ada Lovelace", "ada@example.invalid", 9);
  commit("Bob Builder", "bob@example.invalid", 8);
  commit("Cy", "", 7);
  commit("Ada Lovelace", "ada@example.invalid", 6);
  commit("Bob Builder", "bob@example.invalid", 5);
  commit("Ada Lovelace", "ada@example.invalid", 4);
  // A branch that is not checked out adds nothing.
  test_support::git(repo, {"checkout", "-q", "-b", "side"});
  commit("Dee", "dee@example.invalid", 3);
  commit("Dee", "dee@example.invalid", 2);
  commit("Dee", "dee@example.invalid", 1);
  commit("Dee", "dee@example.invalid", 1);
  test_support::git(repo, {"checkout", "-q", "main"});

  const std::vector<PeriodAuthor> expected = {
      {"Ada Lovelace", "ada@example.invalid", 4}, {"Bob Builder", "bob@example.invalid", 2}, {"Cy", "", 1}};
  EXPECT_EQ(get_authors_for_period(repo), expected);
  EXPECT_EQ(get_authors_for_period(repo, "30d"), expected);
  EXPECT_EQ(get_authors_for_period(repo, "200d"), (std::vector<PeriodAuthor>{{"Ada Lovelace", "ada@example.invalid", 4},
                                                                             {"Old Timer", "old@example.invalid", 3},
                                                                             {"Bob Builder", "bob@example.invalid", 2},
                                                                             {"Cy", "", 1}}));
  EXPECT_EQ(get_authors_for_period(repo, "1d"), std::vector<PeriodAuthor>{});
}

TEST(TimeSpecsAuthors, NamesItsRevisionAndPassesTheStartToTheSecond) {
  TempDir folder;
  FakeGit fake(folder.path(), "     2\tAda <ada@x>\n");
  const auto authors = get_authors_for_period(folder.path(), "2026-09-01T10:30:15.75");
  EXPECT_EQ(authors, (std::vector<PeriodAuthor>{{"Ada", "ada@x", 2}}));
  EXPECT_EQ(fake.arguments(), (std::vector<std::string>{"shortlog", "--since=2026-09-01 10:30:15", "-sne",
                                                        "--end-of-options", "HEAD"}));
}

TEST(TimeSpecsAuthors, ReadsOddLinesOfTheSummary) {
  TempDir folder;
  FakeGit fake(folder.path(),
               "\n   \n    12\tFirst Last <addr>\n     3\tNobody\nno tab here\n\n"
               "  4\tTwo Mails <one@x> <two@y>\n  2\tHalf <open\n  1\tBack >x<\n  7\t  Spaced  <s@x>  \n\n");
  const std::vector<PeriodAuthor> expected = {{"First Last", "addr", 12}, {"Nobody", "", 3},   {"Two Mails", "one@x", 4},
                                              {"Half <open", "", 2},      {"Back >x", "", 1}, {"Spaced", "s@x", 7}};
  EXPECT_EQ(get_authors_for_period(folder.path()), expected);
}

TEST(TimeSpecsAuthors, EmptyOutputGivesNoAuthors) {
  TempDir folder;
  FakeGit fake(folder.path(), "");
  EXPECT_EQ(get_authors_for_period(folder.path()), std::vector<PeriodAuthor>{});
  EXPECT_TRUE(fake.ran());
}

TEST(TimeSpecsAuthors, ACountThatIsNoNumberIsAnError) {
  TempDir folder;
  FakeGit fake(folder.path(), "  x\tAda <ada@x>\n");
  EXPECT_THROW(get_authors_for_period(folder.path()), std::invalid_argument);
}

TEST(TimeSpecsAuthors, AFailedRunGivesNoAuthorsAndOneDebugLine) {
  TempDir folder;
  FakeGit fake(folder.path(), "     2\tAda <ada@x>\n", "  fatal: boom \n", 3);
  test_support::CapturedLog log("vantel_zorvane.git.time_specs");
  EXPECT_EQ(get_authors_for_period(folder.path()), std::vector<PeriodAuthor>{});
  std::vector<std::string> ours;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("get_authors_for_period")) {
      EXPECT_EQ(record.level, logging::LogLevel::debug);
      ours.push_back(record.message);
    }
  }
  EXPECT_EQ(ours, std::vector<std::string>{"get_authors_for_period: git shortlog failed rc=3 stderr=fatal: boom"});
}

TEST(TimeSpecsAuthors, ABadSpecRunsNoGit) {
  TempDir folder;
  FakeGit fake(folder.path(), "     2\tAda <ada@x>\n");
  for (const std::string since : {"7D", "0d", ""}) {
    try {
      get_authors_for_period(folder.path(), since);
      ADD_FAILURE() << "accepted " << since;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), FORMS_PREFIX + utils::repr(since));
    }
  }
  EXPECT_THROW(get_authors_for_period(folder.path(), "1000000d"), std::invalid_argument);
  EXPECT_FALSE(fake.ran());
}

}  // namespace
}  // namespace vantel_zorvane::git
