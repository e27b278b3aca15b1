/*
 * Checks how files refused by the limits are recorded and when they are logged. limit_skip turns a
 * refusal and the file's stat data into a Skip, and a SkipLog keeps these by path and decides
 * whether a line is due. A file that is too large is logged again only when its stamp changes or
 * it has left the record in between, while language refusals share one summary line, logged when
 * its text changes. The logging tests create a LogCapture before the first note and count its
 * messages.
 */
#include "vantel_zorvane/scope/skipped_files.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace vantel_zorvane::scope {
namespace {

using test_support::LogCapture;

// The stamp is the size and then the modification time in nanoseconds; tests vary it to play a
// changed file.
Skip size_skip(const std::string& path, Stamp stamp) {
  return Skip{path, Exclusion::size, "too large", std::string("python"), stamp};
}
Skip language_skip(const std::string& path, const std::string& language) {
  return Skip{path, Exclusion::language, "language " + language + " is not in index.languages", language, {1, 1}};
}

// Debug lines are left out, so the counts below cover just what is logged at info or above.
std::vector<std::string> infos(const LogCapture& logs) {
  std::vector<std::string> messages;
  for (const auto& record : logs.at_least(logging::LogLevel::info)) messages.push_back(record.message);
  return messages;
}

TEST(LanguageSummary, OrdersByCountThenName) {
  // java and ruby tie at 4, so the name decides between them.
  EXPECT_EQ(language_summary({{"ruby", 4}, {"go", 1}, {"java", 4}}), "java (4), ruby (4), go (1)");
  EXPECT_EQ(language_summary({}), "");
}

TEST(LimitSkip, RecordsOnlyTheLimitsRefusals) {
  struct stat info {};
  info.st_size = 10;
  info.st_mtim.tv_sec = 2;
  info.st_mtim.tv_nsec = 5;
  EXPECT_FALSE(limit_skip(Decision{}, "a.py", info).has_value());
  EXPECT_FALSE(limit_skip(Decision{false, Exclusion::ignored, "ignored", std::nullopt}, "a.py", info).has_value());
  auto skip = limit_skip(Decision{false, Exclusion::size, "big", std::string("python")}, "a.py", info);
  ASSERT_TRUE(skip.has_value());
  // Seconds and nanoseconds become one number: 2 * 1,000,000,000 + 5.
  EXPECT_EQ(skip->stamp, (Stamp{10, 2'000'000'005}));
}

TEST(SkipLog, LogsATooLargeFileOncePerChange) {
  SkipLog skips;
  LogCapture logs;
  for (int pass = 0; pass < 3; ++pass) skips.note_skips({size_skip("big.py", {10, 1})}, true);
  skips.note_skips({size_skip("big.py", {10, 2})}, true);  // touched
  skips.note_skips({size_skip("big.py", {11, 2})}, true);  // grew
  // Five notes give three lines: the first sight, the new time (1 to 2) and the new size (10 to
  // 11). The two repeats with an equal stamp add none.
  EXPECT_EQ(infos(logs), (std::vector<std::string>(3, "Skipping big.py: too large")));

  skips.forget_skip("big.py");  // admitted by a change event
  EXPECT_TRUE(skips.skipped_files().empty());
  // The stamp is the one logged last, yet a line is due, because forgetting the path dropped its
  // stamp too.
  skips.note_skip(size_skip("big.py", {11, 2}));
  EXPECT_EQ(infos(logs).size(), 4u);
  // With true the list stands for a complete look and replaces the record, so an empty one clears
  // it and the next sight counts as new.
  skips.note_skips({}, true);  // no longer too large
  skips.note_skips({size_skip("big.py", {11, 2})}, true);
  EXPECT_EQ(infos(logs).size(), 5u);
  // Forgetting a path that was never noted must do no harm.
  skips.forget_skip("never.py");
}

TEST(SkipLog, LogsTheLanguageSummaryWhenItChanges) {
  SkipLog skips;
  LogCapture logs;
  std::vector<Skip> look;
  for (int i = 0; i < 4; ++i) look.push_back(language_skip("r" + std::to_string(i) + ".rb", "ruby"));
  for (int i = 0; i < 4; ++i) look.push_back(language_skip("j" + std::to_string(i) + ".java", "java"));
  look.push_back(language_skip("g.go", "go"));
  skips.note_skips(look, true);
  skips.note_skips(look, true);
  EXPECT_EQ(infos(logs), std::vector<std::string>{
                             "Skipping 9 files whose language is not in index.languages: java (4), ruby (4), go (1)"});
  skips.note_skips({}, true);  // empties the summary
  EXPECT_EQ(skips.language_skips(), "");
  skips.note_skips(look, true);
  // The summary has the same text as the first one, but it was emptied in between, so it is logged
  // again.
  EXPECT_EQ(infos(logs).size(), 2u);

  // With false the list is a partial look: it adds to the record, and without language skips it
  // leaves the summary alone.
  skips.note_skips({size_skip("big.py", {1, 1})}, false);  // a list without language skips
  EXPECT_EQ(skips.language_skips(), "java (4), ruby (4), go (1)");
  skips.note_skips({language_skip("x.go", "go")}, false);
  // The summary counts this list by itself, so it says go (1) although g.go is still on record.
  EXPECT_EQ(skips.language_skips(), "go (1)");
  EXPECT_EQ(infos(logs).back(), "Skipping 1 files whose language is not in index.languages: go (1)");
  // 9 from the full look, then big.py and x.go.
  EXPECT_EQ(skips.skipped_files().size(), 11u);  // the lists add to the record

  auto before = infos(logs).size();
  // A language skip noted singly is logged at debug and leaves the summary as it was.
  skips.note_skip(language_skip("y.go", "go"));
  skips.note_skip(language_skip("y.go", "go"));
  EXPECT_EQ(infos(logs).size(), before);
  EXPECT_EQ(skips.language_skips(), "go (1)");
  auto debug = logs.at_least(logging::LogLevel::debug);
  EXPECT_EQ(debug.back().message, "Skipping y.go: language go is not in index.languages");
}

TEST(SkipLog, GivesACopyOfTheRecord) {
  SkipLog skips;
  skips.note_skip(size_skip("a.py", {1, 1}));
  auto copy = skips.skipped_files();
  // Emptying the returned value must not reach the log's own record.
  copy.clear();
  EXPECT_EQ(skips.skipped_files().size(), 1u);
}

}  // namespace
}  // namespace vantel_zorvane::scope
