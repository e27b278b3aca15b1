// The readers of git's "--raw --numstat -z" records and of the log's commits, over literal
// output and over the scripted repository.
#include "vantel_zorvane/git/change_readers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/scripted_history.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/git/line_spans.h"
#include "vantel_zorvane/git/moment.h"

namespace vantel_zorvane::git {
namespace {

using namespace std::string_literals;

// Fills FileChange by position, so the arguments must follow the order in which its fields are
// declared. An old path is given only for renames and copies.
FileChange changed(std::string path, std::string status, long long additions, long long deletions,
                   std::optional<std::string> old_path = std::nullopt) {
  return FileChange{std::move(path), std::move(status), additions, deletions, std::move(old_path)};
}

// `name` is printed when a case fails, since the outputs themselves hold NUL bytes and read badly.
struct FileChangesCase {
  const char* name;
  std::string output;
  std::vector<FileChange> expected;
};

TEST(ChangeReaders, ReadsRawAndNumstatRecords) {
  // Everything of a raw record up to its status letter. It holds no NUL and can be a plain
  // literal; the pieces added to it need the s suffix, because a plain literal would be cut at its
  // first NUL.
  const std::string raw = ":100644 100644 1111111 2222222 ";
  // Raw records give the status and numstat records the counts, joined by path in either order. A
  // rename or copy has two paths, and its numstat record leaves the path after the second tab
  // empty, with the old and new paths as the next two tokens. A numstat record alone yields
  // nothing, and a raw record alone yields zero counts. For a path recorded twice the later status
  // wins, but the entry keeps its first place: A a, M b, D a gives a deleted, then b.
  const std::vector<FileChangesCase> cases = {
      {"empty output", "", {}},
      {"a modified file", raw + "M\0src/a.py\0"s + "3\t1\tsrc/a.py\0"s, {changed("src/a.py", "modified", 3, 1)}},
      {"counts before statuses", "3\t1\tsrc/a.py\0"s + raw + "M\0src/a.py\0"s, {changed("src/a.py", "modified", 3, 1)}},
      {"a rename with edits",
       raw + "R087\0old.py\0new.py\0"s + "2\t1\t\0old.py\0new.py\0"s,
       {changed("new.py", "renamed", 2, 1, "old.py")}},
      {"a copy", raw + "C075\0a.py\0b.py\0"s + "4\t0\t\0a.py\0b.py\0"s, {changed("b.py", "copied", 4, 0, "a.py")}},
      {"a binary file", raw + "M\0logo.bin\0"s + "-\t-\tlogo.bin\0"s, {changed("logo.bin", "modified", 0, 0)}},
      {"added and deleted",
       raw + "A\0n.py\0"s + raw + "D\0d.py\0"s + "5\t0\tn.py\0"s + "0\t2\td.py\0"s,
       {changed("n.py", "added", 5, 0), changed("d.py", "deleted", 0, 2)}},
      {"letters outside the table",
       raw + "T\0t\0"s + raw + "U\0u\0"s + raw + "X\0x\0"s,
       {changed("t", "modified", 0, 0), changed("u", "modified", 0, 0), changed("x", "modified", 0, 0)}},
      {"a status left empty", raw + "\0e.py\0"s, {changed("e.py", "modified", 0, 0)}},
      {"a numstat record without its raw record", "1\t1\tlonely.py\0"s, {}},
      {"newlines before records", "\n\n"s + raw + "M\0a\0"s + "\n1\t2\ta\0"s, {changed("a", "modified", 1, 2)}},
      {"a path that begins with a newline",
       raw + "M\0\nodd\0"s + "1\t0\t\nodd\0"s,
       {changed("\nodd", "modified", 1, 0)}},
      {"a path that begins with a colon",
       raw + "M\0:colon\0"s + "1\t0\t:colon\0"s,
       {changed(":colon", "modified", 1, 0)}},
      {"a path with a tab and spaces",
       raw + "M\0tab\there and there\0"s + "1\t2\ttab\there and there\0"s,
       {changed("tab\there and there", "modified", 1, 2)}},
      {"a path that begins with the record separator",
       raw + "A\0\x1estart.py\0"s + "8\t0\t\x1estart.py\0"s,
       {changed("\x1estart.py", "added", 8, 0)}},
      {"the stream ends after a status", raw + "M"s, {}},
      {"a rename whose new path is missing", raw + "R100\0old.py"s, {}},
      {"a path recorded twice",
       raw + "A\0a\0"s + raw + "M\0b\0"s + raw + "D\0a\0"s,
       {changed("a", "deleted", 0, 0), changed("b", "modified", 0, 0)}},
      {"tokens of no kind", "junk\0\0one\ttab\0"s + raw + "M\0k\0"s, {changed("k", "modified", 0, 0)}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_file_changes(c.output), c.expected) << c.name;
}

TEST(ChangeReaders, CountsDigitsOnly) {
  // A field counts only if it consists wholly of digits, so "1a" gives 0 and not 1, and the "-" of
  // binary files gives 0 too. A number too large for long long stops at its maximum instead of
  // wrapping.
  const std::vector<std::pair<std::string, long long>> cases = {
      {"12", 12}, {"0", 0},  {"-", 0},  {"", 0},
      {"1a", 0},  {" 1", 0}, {"+1", 0}, {"99999999999999999999999", std::numeric_limits<long long>::max()},
  };
  for (const auto& [field, count] : cases) EXPECT_EQ(line_count(field), count) << field;
}

struct CommitChangesCase {
  const char* name;
  std::string output;
  std::vector<CommitChanges> expected;
};

TEST(ChangeReaders, ReadsCommitsByTheRecordGrammar) {
  // Below, "\x1e" stands in a literal of its own wherever a digit or a letter from a to f follows,
  // because a hex escape takes in as many hex digits as it can: "\x1e200" would be read as one
  // oversized character.
  const std::string raw = ":100644 100644 1111111 2222222 ";
  // A separator opens a commit only where a new record may begin. In the case with odd paths,
  // "\x1e7" follows the status A and is therefore a path, though it looks like a header with stamp
  // 7; "\x1e50" comes after a finished record and starts the second commit. After R090 two tokens
  // are taken as paths, after D just one. A header directly followed by another gives a commit
  // without files, and records before the first header are dropped.
  const std::vector<CommitChangesCase> cases = {
      {"empty output", "", {}},
      {"a header alone",
       "\x1e"
       "1700000000",
       {{1700000000, {}}}},
      {"a stamp with white space", "\x1e 1700000000\n\0"s, {{1700000000, {}}}},
      {"two commits, newest first",
       "\x1e"
       "200\0\n"s +
           raw + "M\0a.py\0"s + "1\t1\ta.py\0"s +
           "\x1e"
           "100\0\n"s +
           raw + "A\0a.py\0"s + "4\t0\ta.py\0"s,
       {{200, {changed("a.py", "modified", 1, 1)}}, {100, {changed("a.py", "added", 4, 0)}}}},
      {"a merge between two commits",
       "\x1e"
       "300\0\x1e"
       "200\0\n"s +
           raw + "M\0a\0"s,
       {{300, {}}, {200, {changed("a", "modified", 0, 0)}}}},
      {"tokens before the first header",
       "1\t1\ta\0"s + raw + "M\0a\0"s +
           "\x1e"
           "5\0"s,
       {{5, {}}}},
      {"paths that begin with the record separator",
       "\x1e"
       "100\0\n"s +
           raw +
           "A\0\x1e"
           "7\0"s +
           raw +
           "R090\0\x1e"
           "old\0\x1e"
           "new\0"s +
           "8\t0\t\x1e"
           "7\0"s +
           "1\t1\t\0\x1e"
           "old\0\x1e"
           "new\0"s +
           "\x1e"
           "50\0"s,
       {{100,
         {changed("\x1e"
                  "7",
                  "added", 8, 0),
          changed("\x1e"
                  "new",
                  "renamed", 1, 1,
                  "\x1e"
                  "old")}},
        {50, {}}}},
      {"a header after a record's last path",
       "\x1e"
       "9\0\n"s +
           raw +
           "D\0gone\0\x1e"
           "8\0"s,
       {{9, {changed("gone", "deleted", 0, 0)}}, {8, {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_commit_changes(c.output), c.expected) << c.name;
}

TEST(ChangeReaders, RefusesAHeaderWhoseStampIsNoNumber) {
  // The stamps are a word, nothing at all, digits with a letter behind them, and a number beyond
  // long long. Unlike line_count, which falls back to 0 or the maximum, a bad stamp is an error.
  // In the last case a good commit comes first, so the read fails as a whole and does not return
  // the part it had.
  for (const std::string output : {"\x1e"
                                   "abc\0"s,
                                   "\x1e\0"s,
                                   "\x1e"
                                   "12x\0"s,
                                   "\x1e"
                                   "5\0\x1e"
                                   "99999999999999999999\0"s}) {
    try {
      parse_commit_changes(output);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the remaining outputs are still tried.
      ADD_FAILURE() << "read " << output;
    } catch (const GitError& error) {
      EXPECT_NE(std::string(error.what()).find("not a whole number"), std::string::npos) << error.what();
    }
  }
}

TEST(ChangeReaders, ReadsTheLogOfTheScriptedRepository) {
  test_support::TempDir dir;
  test_support::scripted::ScriptedHistory history(dir.path());
  // The start is the stamp of c3 itself, and c3 is expected in the result, so the lower bound is
  // inclusive.
  const Moment start = local_moment_of(history.commit("c3").stamp);
  const auto commits = log_commit_changes(history.root(), start, std::nullopt, 100);
  std::vector<long long> stamps;
  for (const auto& c : commits) stamps.push_back(c.timestamp);
  EXPECT_EQ(stamps, (std::vector<long long>{history.commit("c5").stamp, history.commit("c4").stamp,
                                            history.commit("c3").stamp}));
  // The limit counts commits, and 0 means none, not unlimited.
  EXPECT_EQ(log_commit_changes(history.root(), start, std::nullopt, 1).size(), 1u);
  EXPECT_TRUE(log_commit_changes(history.root(), start, std::nullopt, 0).empty());
  const auto merged = log_commit_changes(history.root(), start, std::string("merged"), 100);
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(merged.front().timestamp, history.commit("merge").stamp);
  // git log shows no changes for a merge commit by default, so the merge comes back with its stamp
  // and an empty list.
  EXPECT_TRUE(merged.front().files.empty());
}

TEST(ChangeReaders, NeverPassesAnOptionAsARevision) {
  test_support::TempDir dir;
  test_support::scripted::ScriptedHistory history(dir.path());
  const Moment start = local_moment_of(history.commit("c1").stamp);
  // Each place that takes a revision is tried with a name that looks like an option: the log's,
  // then the diff's first and second. The check for x below shows that git did not act on it.
  EXPECT_THROW(log_commit_changes(history.root(), start, std::string("--output=x"), 10), GitError);
  EXPECT_THROW(diff_file_changes(history.root(), "--output=x", history.id("c2")), GitError);
  EXPECT_THROW(diff_file_changes(history.root(), history.id("c2"), "--output=x"), GitError);
  EXPECT_FALSE(std::filesystem::exists(history.root() / "x"));
  // A well-formed name that does not exist is an error as well, so it cannot be mistaken for a
  // diff without changes.
  EXPECT_THROW(diff_file_changes(history.root(), history.id("c2"), "no-such-branch"), GitError);
}

// Seeded random edits of git's own output: the readers give a result or a GitError, never
// anything else, and never read out of bounds.
TEST(ChangeReaders, SurviveEditedOutput) {
  test_support::TempDir dir;
  test_support::scripted::ScriptedHistory history(dir.path());
  // The format puts the separator and the commit time in front of each commit, the same header
  // that parse_commit_changes looks for, so the edits start from input it can read.
  const std::string log = git_output(
      history.root(), {"log", "--format=%x1e%ct", "--raw", "--numstat", "-M", "-z", "--end-of-options", "merged"});
  const std::string patch = git_output(
      history.root(), {"diff", "--no-prefix", "-U0", "-M", "--end-of-options", history.id("c1"), history.id("c4")});
  // Made of characters that mean something to the readers, such as separators, signs, digits and
  // status letters, so that edits tend to hit the grammar. The s suffix matters: the first
  // character is NUL, and without it the string would be empty and the modulo below would divide
  // by zero.
  const std::string alphabet = "\0\x1e\n\t:-+@ ,0123456789RCM\"\\/"s;
  // A fixed seed, used with plain modulo and no distribution class, gives the same edits in each
  // run, so a failing round can be repeated.
  std::mt19937 random(48);
  for (int round = 0; round < 300; ++round) {
    std::string edited_log = log;
    std::string edited_patch = patch;
    for (std::string* text : {&edited_log, &edited_patch}) {
      for (int edit = 0; edit < 8; ++edit) {
        // The position may equal the size, which lets an insertion append; an erase there has no
        // character to remove and is skipped.
        const std::size_t at = random() % (text->size() + 1);
        const char c = alphabet[random() % alphabet.size()];
        if (random() % 2 == 0) {
          text->insert(at, 1, c);
        } else if (at < text->size()) {
          text->erase(at, 1);
        }
      }
      // Every fourth round also cuts the text at a random point, possibly down to nothing, to end
      // the input in the middle of a record. The new length is at most the old one, so resize
      // never pads.
      if (round % 4 == 0) text->resize(random() % (text->size() + 1));
    }
    // Only the commit reader may refuse its input, and only with GitError. The two calls after it
    // stand outside the try, so any exception from them fails the test: they must give a result
    // for whatever text they get.
    try {
      parse_commit_changes(edited_log);
    } catch (const GitError&) {
    }
    parse_file_changes(edited_log);
    parse_line_spans(edited_patch);
  }
}

}  // namespace
}  // namespace vantel_zorvane::git
