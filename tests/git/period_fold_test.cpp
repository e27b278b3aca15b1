// The fold of a period's commits into one history per file, its rows, the period fields,
// the two sorts and the hotspot rows, over commits built here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/git/period_history.h"

namespace vantel_zorvane::git {
namespace {

// Builds one file change. The defaults of one added and no deleted line suit the cases where the
// counts do not matter.
FileChange period_change(std::string path, std::string status, long long additions = 1, long long deletions = 0,
                       std::optional<std::string> old_path = std::nullopt) {
  return FileChange{.path = std::move(path),
                    .status = std::move(status),
                    .additions = additions,
                    .deletions = deletions,
                    .old_path = std::move(old_path)};
}

// Commits given oldest first, as a story reads; the fold gets them newest first, as git lists them.
std::vector<CommitChanges> period_log(std::vector<CommitChanges> oldest_first) {
  // Reverses the commits but not the files inside each one, which keep the order they were written
  // in.
  return std::vector<CommitChanges>(oldest_first.rbegin(), oldest_first.rend());
}

struct PeriodFoldCase {
  std::string name;
  std::vector<CommitChanges> oldest_first;
  std::vector<std::string> expected;  // one "path status old_path commits +adds -dels" per history
};

// Goes through as_change, so the status and the old path are those derived from the whole period,
// not those of one commit. A dash stands for no old path.
std::string period_fold_line(const PathHistory& history) {
  const FileChange change = history.as_change();
  return change.path + " " + change.status + " " + change.old_path.value_or("-") + " " +
         std::to_string(history.commits) + " +" + std::to_string(change.additions) + " -" +
         std::to_string(change.deletions);
}

// One history gathers all the changes of a file, whatever its names were. Its status compares the
// start of the period with the end: a file added and later renamed is still added, and one deleted
// and added again is modified if it existed before.
TEST(PeriodFold, FollowsEachFileAcrossRenamesCopiesAndDeletions) {
  // In "renamed twice" the counts add up across the names: 2 + 1 + 3 = 6 additions and 1 + 1 + 0 =
  // 2 deletions, from a.py to c.py. A file renamed back to its first path has no old path left. A
  // copy starts a history of its own and leaves the source's alone. A rename onto a path that
  // already has a history replaces it, so b.py shows the 1 + 1 additions of the file that was a.py
  // and nothing of the former b.py.
  const std::vector<PeriodFoldCase> cases = {
      {"renamed twice",
       {{10, {period_change("a.py", "modified", 2, 1)}},
        {20, {period_change("b.py", "renamed", 1, 1, "a.py")}},
        {30, {period_change("c.py", "renamed", 3, 0, "b.py")}}},
       {"c.py renamed a.py 3 +6 -2"}},
      {"renamed and back",
       {{10, {period_change("b.py", "renamed", 0, 0, "a.py")}}, {20, {period_change("a.py", "renamed", 0, 0, "b.py")}}},
       {"a.py modified - 2 +0 -0"}},
      {"added then renamed",
       {{10, {period_change("new.py", "added", 5, 0)}}, {20, {period_change("final.py", "renamed", 1, 0, "new.py")}}},
       {"final.py added - 2 +6 -0"}},
      {"copied",
       {{10, {period_change("a.py", "modified", 1, 0)}},
        {20, {period_change("b.py", "copied", 4, 0, "a.py")}},
        {30, {period_change("a.py", "modified", 1, 1)}}},
       {"a.py modified - 2 +2 -1", "b.py added - 1 +4 -0"}},
      {"deleted and added again",
       {{10, {period_change("a.py", "deleted", 0, 7)}}, {20, {period_change("a.py", "added", 3, 0)}}},
       {"a.py modified - 2 +3 -7"}},
      {"added, deleted and added again",
       {{10, {period_change("a.py", "added", 2, 0)}},
        {20, {period_change("a.py", "deleted", 0, 2)}},
        {30, {period_change("a.py", "added", 1, 0)}}},
       {"a.py added - 3 +3 -2"}},
      {"added and deleted",
       {{10, {period_change("tmp.py", "added", 4, 0)}}, {20, {period_change("tmp.py", "deleted", 0, 4)}}},
       {"tmp.py deleted - 2 +4 -4"}},
      {"renamed then deleted",
       {{10, {period_change("b.py", "renamed", 0, 0, "a.py")}}, {20, {period_change("b.py", "deleted", 0, 3)}}},
       {"b.py deleted - 2 +0 -3"}},
      {"renamed onto a path kept before",
       {{10, {period_change("a.py", "modified"), period_change("b.py", "modified")}},
        {20, {period_change("b.py", "renamed", 1, 0, "a.py")}}},
       {"b.py renamed a.py 2 +2 -0"}},
      {"merge commit without files", {{10, {}}, {20, {period_change("a.py", "modified")}}}, {"a.py modified - 1 +1 -0"}},
      {"no commits", {}, {}},
  };
  for (const auto& item : cases) {
    std::vector<std::string> lines;
    // histories expects the newest commit first, so each case is turned round before the fold.
    for (const auto& history : histories(period_log(item.oldest_first))) lines.push_back(period_fold_line(history));
    EXPECT_EQ(lines, item.expected) << item.name;
  }
}

// The order comes from the first appearance counted from the oldest commit, although the input
// starts with the newest: z.py and a.py, then m.py. The last two timestamps run backwards on
// purpose, as commit dates may, and the position in the log still decides the order.
TEST(PeriodFold, KeepsFirstSeenOrderAndLatestTimestamp) {
  const auto folded = histories(period_log({{100, {period_change("z.py", "modified"), period_change("a.py", "added")}},
                                          {300, {period_change("z.py", "modified")}},
                                          {200, {period_change("m.py", "modified")}}}));
  // The lines below index three histories, so a wrong count has to stop the test here.
  ASSERT_EQ(folded.size(), 3u);
  EXPECT_EQ(folded[0].path, "z.py");
  // z.py was changed at 100 and at 300 and reports the later time. The commit at 200 follows in
  // the log but does not touch it.
  EXPECT_EQ(folded[0].last_changed, 300);
  EXPECT_EQ(folded[1].path, "a.py");
  EXPECT_TRUE(folded[1].created);
  EXPECT_EQ(folded[2].path, "m.py");
  EXPECT_EQ(folded[2].last_changed, 200);
}

// The positions let the component rows count a commit once even when it changed several files of a
// component. They have to survive a rename, or the commits made under the old name would be lost.
TEST(PeriodFold, RecordsWhichCommitsChangedEachHistoryAcrossRenames) {
  // Oldest first here; positions count from the newest commit (0).
  const auto folded = histories(period_log({{100, {period_change("a.py", "added"), period_change("b.py", "added")}},
                                          {200, {period_change("c.py", "renamed", 0, 0, "a.py")}},
                                          {300, {period_change("b.py", "modified")}},
                                          {400, {period_change("c.py", "modified"), period_change("b.py", "modified")}}}));
  ASSERT_EQ(folded.size(), 2u);
  // b.py comes first because the rename gives c.py a new place at the end, although a.py was seen
  // before b.py.
  EXPECT_EQ(folded[0].path, "b.py");
  EXPECT_EQ(folded[0].commit_positions, (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_EQ(folded[1].path, "c.py");
  // The newest commit (0), the rename (2) and the addition under the old name a.py (3). Position 1
  // changed b.py alone.
  EXPECT_EQ(folded[1].commit_positions, (std::vector<std::size_t>{0, 2, 3}));
}

// The status follows from the fields. A path that differs from its origin is a rename with an old
// path, unless the file was created in the period or no longer exists: those rows say added or
// deleted and leave the old path out. The times are written in UTC with an explicit offset, and
// the cases include the epoch, a leap day and the last second of the year 9999.
TEST(PeriodFold, HistoryRowWritesChangeThenCommitsAndUtcTime) {
  struct RowCase {
    PathHistory history;
    std::string expected;
  };
  const std::vector<RowCase> cases = {
      {PathHistory{.path = "b.py", .origin = "a.py", .commits = 2, .additions = 3, .deletions = 1,
                   .last_changed = 1700000000},
       R"({"path":"b.py","status":"renamed","old_path":"a.py","additions":3,"deletions":1,"commits":2,)"
       R"("last_changed":"2023-11-14T22:13:20+00:00"})"},
      {PathHistory{.path = "a.py", .origin = "a.py", .commits = 1, .last_changed = 0},
       R"({"path":"a.py","status":"modified","additions":0,"deletions":0,"commits":1,)"
       R"("last_changed":"1970-01-01T00:00:00+00:00"})"},
      {PathHistory{.path = "n.py", .origin = "o.py", .created = true, .commits = 1, .last_changed = 951782400},
       R"({"path":"n.py","status":"added","additions":0,"deletions":0,"commits":1,)"
       R"("last_changed":"2000-02-29T00:00:00+00:00"})"},
      {PathHistory{.path = "d.py", .origin = "c.py", .exists = false, .commits = 1, .last_changed = 253402300799},
       R"({"path":"d.py","status":"deleted","additions":0,"deletions":0,"commits":1,)"
       R"("last_changed":"9999-12-31T23:59:59+00:00"})"},
  };
  for (const auto& item : cases) EXPECT_EQ(history_row(item.history).dump(), item.expected);
}

// The limit is 5000 commits, and reaching it is enough: 4999 has no mark, 5000 and 5001 do. Below
// the limit the key is missing, not false, so readers must test for its presence.
TEST(PeriodFold, PeriodFieldsMarkTheCommitLimitOnlyWhenReached) {
  struct FieldsCase {
    std::size_t commits;
    std::string expected;
  };
  const std::vector<FieldsCase> cases = {
      {0, R"({"since":"7d","branch":"main","commit_count":0})"},
      {4999, R"({"since":"7d","branch":"main","commit_count":4999})"},
      {5000, R"({"since":"7d","branch":"main","commit_count":5000,"commit_limit_reached":true})"},
      {5001, R"({"since":"7d","branch":"main","commit_count":5001,"commit_limit_reached":true})"},
  };
  for (const auto& item : cases) EXPECT_EQ(period_fields("7d", "main", item.commits).dump(), item.expected);
}

// Takes the list by value, so the sort under test reorders a copy and both sorts start from the
// same unsorted items.
std::vector<std::string> period_sorted_paths(std::vector<PathHistory> items, void (*sort)(std::vector<PathHistory>&)) {
  sort(items);
  std::vector<std::string> paths;
  for (const auto& history : items) paths.push_back(history.path);
  return paths;
}

// By time, d.py at 90 leads, and among the three at 50 the one with more commits, c.py, comes
// first. By churn, commits weigh before lines: c.py leads with 3 commits and no changed line, then
// a.py with 9 lines. b.py and e.py tie on 2 commits and 2 lines, so a later key has to settle
// them.
TEST(PeriodFold, SortsLatestFirstAndBusiestFirstWithPathLast) {
  const std::vector<PathHistory> items = {
      {.path = "b.py", .commits = 2, .additions = 1, .deletions = 1, .last_changed = 50},
      {.path = "a.py", .commits = 2, .additions = 9, .deletions = 0, .last_changed = 50},
      {.path = "c.py", .commits = 3, .additions = 0, .deletions = 0, .last_changed = 50},
      {.path = "d.py", .commits = 1, .additions = 0, .deletions = 0, .last_changed = 90},
      {.path = "e.py", .commits = 2, .additions = 2, .deletions = 0, .last_changed = 10},
  };
  EXPECT_EQ(period_sorted_paths(items, sort_by_latest), (std::vector<std::string>{"d.py", "c.py", "a.py", "b.py", "e.py"}));
  EXPECT_EQ(period_sorted_paths(items, sort_by_churn), (std::vector<std::string>{"c.py", "a.py", "b.py", "e.py", "d.py"}));
}

TEST(PeriodFold, HotspotRowsScoreAgainstTheBusiestRow) {
  // Two of util.py's commits changed core.py too.
  const std::vector<PathHistory> kept = {
      {.path = "src/core.py", .commits = 8, .additions = 10, .deletions = 2,
       .commit_positions = {0, 1, 2, 3, 4, 5, 6, 7}},
      {.path = "src/util.py", .commits = 3, .additions = 1, .deletions = 1, .commit_positions = {1, 2, 9}},
      {.path = "lib/x.py", .commits = 1, .additions = 1, .deletions = 0, .commit_positions = {3}},
      {.path = "README.py", .commits = 1, .additions = 0, .deletions = 0, .commit_positions = {8}},
  };
  // README.py is left out of the facts on purpose. Its file row says null for the component, while
  // the empty name of lib/x.py is kept as "". The component rows put both under "unknown".
  utils::OrderedMap<storage::IndexedPath> facts;
  facts.insert_or_assign("src/core.py", storage::IndexedPath{"python", "src"});
  facts.insert_or_assign("src/util.py", storage::IndexedPath{"python", "src"});
  facts.insert_or_assign("lib/x.py", storage::IndexedPath{"python", ""});
  EXPECT_EQ(file_hotspot_rows(kept, facts).dump(),
            R"([{"name":"src/core.py","type":"file","commits":8,"additions":10,"deletions":2,"component":"src",)"
            R"("risk_score":1.0},)"
            R"({"name":"src/util.py","type":"file","commits":3,"additions":1,"deletions":1,"component":"src",)"
            R"("risk_score":0.38},)"
            R"({"name":"lib/x.py","type":"file","commits":1,"additions":1,"deletions":0,"component":"",)"
            R"("risk_score":0.12},)"
            R"({"name":"README.py","type":"file","commits":1,"additions":0,"deletions":0,"component":null,)"
            R"("risk_score":0.12}])");
  // 9 commits in src (each once, whichever of its files it changed), 2 in "unknown" (no
  // entry, and an empty component name): 2/9 rounds to 0.22.
  EXPECT_EQ(component_hotspot_rows(kept, facts).dump(),
            R"([{"name":"src","type":"component","commits":9,"additions":11,"deletions":3,"files":2,"risk_score":1.0},)"
            R"({"name":"unknown","type":"component","commits":2,"additions":1,"deletions":0,"files":2,)"
            R"("risk_score":0.22}])");
  // With no rows there is no busiest one to divide by. The answer must be an empty array, not
  // null.
  EXPECT_EQ(file_hotspot_rows({}, facts).dump(), "[]");
  EXPECT_EQ(component_hotspot_rows({}, facts).dump(), "[]");
}

// Eighths are exact in binary, so 0.125, 0.375 and 0.625 are true ties and go to the even digit:
// 0.12, 0.38 and 0.62. 1/200 is no tie, because the nearest double lies slightly above 0.005, and
// it rounds up to 0.01. Rounding halves up would give 0.13 for 1/8.
TEST(PeriodFold, ScoresRoundTheBinaryQuotientWithTiesToEven) {
  struct ScoreCase {
    long long commits;
    long long busiest;
    std::string score;
  };
  const std::vector<ScoreCase> cases = {{1, 8, "0.12"}, {3, 8, "0.38"}, {5, 8, "0.62"}, {1, 3, "0.33"},
                                        {2, 3, "0.67"}, {1, 200, "0.01"}, {1, 201, "0.0"}, {7, 7, "1.0"}};
  for (const auto& item : cases) {
    // The busiest file comes first and the scored one second, which is why the score is read from
    // row 1.
    const std::vector<PathHistory> kept = {{.path = "a", .commits = item.busiest}, {.path = "b", .commits = item.commits}};
    const Json rows = file_hotspot_rows(kept, {});
    EXPECT_EQ(rows.at(1).at("risk_score").dump(), item.score) << item.commits << "/" << item.busiest;
  }
}

// The input order is neither alphabetical nor the expected one, so the names must have been
// sorted. x/1.py has no facts and is placed as "unknown", by that label and not by its path.
TEST(PeriodFold, ComponentsWithEqualCommitsGoByName) {
  const std::vector<PathHistory> kept = {
      {.path = "x/1.py", .commits = 2}, {.path = "zeta/1.py", .commits = 2}, {.path = "alpha/1.py", .commits = 2}};
  utils::OrderedMap<storage::IndexedPath> facts;
  facts.insert_or_assign("zeta/1.py", storage::IndexedPath{"python", "zeta"});
  facts.insert_or_assign("alpha/1.py", storage::IndexedPath{"python", "alpha"});
  std::vector<std::string> names;
  for (const auto& row : component_hotspot_rows(kept, facts)) names.push_back(row.at("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "unknown", "zeta"}));
}

}  // namespace
}  // namespace vantel_zorvane::git
