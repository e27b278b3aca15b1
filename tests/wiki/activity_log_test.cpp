// The wiki's activity log: one line per entry under its heading, line breaks made blanks,
// the newest 500 kept with the lines before them, and a failure that never escapes.
#include "vantel_zorvane/wiki/records/activity_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored, so a stray carriage return would show up in a
// comparison. A file that cannot be opened reads as an empty string, which then fails the
// expectation instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ActivityLog, EntriesAreAppendedOneLineEachUnderTheHeading) {
  test_support::TempDir dir;
  // The \r\n pair must come out as one blank, not two, and the newline that ends the second text
  // must leave no blank at the end of its line.
  append_activity(dir.path(), "note", "filed note-a\r\n(1 source files)", "2026-12-31T01:02:03Z");
  append_activity(dir.path(), "build", "built 3 pages\n", "2026-12-31T01:02:04Z");
  EXPECT_EQ(read_file(dir.path() / "log.md"),
            "# Activity\n\n- 2026-12-31T01:02:03Z [note] filed note-a (1 source files)\n"
            "- 2026-12-31T01:02:04Z [build] built 3 pages\n");
  // The mode must be exactly 0644: the owner writes, everybody reads.
  EXPECT_EQ(fs::status(dir.path() / "log.md").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(ActivityLog, TheNewestEntriesAreKeptWithTheLinesBeforeThem) {
  test_support::TempDir dir;
  std::string seeded = "# Activity\n\nWhat the wiki did, newest last.\n\n";
  // This seeds t0 to t499, exactly 500 entries, so each append below pushes out one old entry:
  // t500 removes t0 and t501 removes t1, which leaves t2 as the oldest.
  for (int i = 0; i < 500; ++i) seeded += "- t" + std::to_string(i) + " [build] pass\n";
  test_support::write_file(dir.path() / "log.md", seeded);
  append_activity(dir.path(), "lint", "clean", "t500");
  append_activity(dir.path(), "lint", "clean", "t501");
  const std::string log = read_file(dir.path() / "log.md");
  EXPECT_TRUE(log.starts_with("# Activity\n\nWhat the wiki did, newest last.\n\n- t2 [build] pass\n")) << log.substr(0, 120);
  EXPECT_TRUE(log.ends_with("- t499 [build] pass\n- t500 [lint] clean\n- t501 [lint] clean\n"));
  // The 4 are the heading, the sentence and the blank line after each; they do not count towards
  // the 500.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4 + 500);
}

TEST(ActivityLog, AFailureIsLoggedNotRaised) {
  test_support::TempDir dir;
  // A regular file at the directory's path makes a write of log.md beneath it fail whatever the
  // user's rights are.
  test_support::write_file(dir.path() / "wiki", "a file where the wiki directory should be");
  EXPECT_NO_THROW(append_activity(dir.path() / "wiki", "note", "filed", "t"));
  EXPECT_EQ(read_file(dir.path() / "wiki"), "a file where the wiki directory should be");
}

TEST(ActivityLog, TimesAreUtcToTheSecond) {
  using namespace std::chrono;
  const sys_seconds time = sys_days{year{2026} / 12 / 31} + hours{1} + minutes{2} + seconds{3};
  // The fraction is cut, not rounded: 03.999 seconds stays 03.
  EXPECT_EQ(iso_utc(time + milliseconds{999}), "2026-12-31T01:02:03Z");
  EXPECT_TRUE(utils::Regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)").fullmatch(now_iso()).has_value()) << now_iso();
}

}  // namespace
}  // namespace vantel_zorvane::wiki
