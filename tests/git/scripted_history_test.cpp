// The scripted history fixture and its python3 reference reader: the repository holds what
// the readers' tests count on, and the reference reads it back from git.
#include "support/scripted_history.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace vantel_zorvane::test_support::scripted {
namespace {

// Checks what other tests rely on: the labels and order of the commits, their dates, the branch
// left checked out and the point where feature forks.
TEST(ScriptedHistory, MakesItsCommitsOnTheirDaysQuickly) {
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  ScriptedHistory history(dir.path());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 5.0);  // well under one second on a quiet machine

  std::vector<std::string> labels;
  // Stamps must rise strictly, so a period's start can fall between any two commits.
  long long previous = 0;
  for (const auto& c : history.commits()) {
    labels.push_back(c.label);
    EXPECT_GT(c.stamp, previous) << c.label;
    previous = c.stamp;
    EXPECT_EQ(c.id.size(), 40u) << c.label;
    // Committer and author time must both equal the stamp; git's --since filters by the
    // committer's.
    const std::string stamp = history.run({"log", "-1", "--format=%ct %at %cn", c.id}).stdout_bytes;
    EXPECT_EQ(stamp, std::to_string(c.stamp) + " " + std::to_string(c.stamp) + " Script Committer\n");
  }
  // The order of creation is also the order in time, so f1 and f2 of the feature branch fall
  // between c4 and c5.
  EXPECT_EQ(labels, (std::vector<std::string>{"c1", "c2", "c3", "c4", "f1", "f2", "c5", "merge"}));
  // HEAD must end on main although the merge is made last, since git reads HEAD when no revision
  // is named.
  EXPECT_EQ(history.run({"rev-parse", "--abbrev-ref", "HEAD"}).stdout_bytes, "main\n");
  EXPECT_EQ(history.run({"merge-base", "main", "feature"}).stdout_bytes, history.id("c2") + "\n");
}

TEST(ScriptedHistory, ReferenceReadsEveryKindOfChange) {
  TempDir dir;
  ScriptedHistory history(dir.path());
  const auto log = reference_read(history.root(), {"log", "--since", "2026-01-01 00:00:00", "--ref", "merged"});
  // ASSERT, because the lines below index the first commit and need it to exist.
  ASSERT_EQ(log["commits"].size(), 8u);
  EXPECT_EQ(log["commits"][0]["id"], history.id("merge"));
  EXPECT_TRUE(log["commits"][0]["files"].empty());  // a merge shows no files

  // Changes are taken commit by commit without folding, so one path can stand under several kinds.
  // A status that never occurs gives an empty set and a failed check.
  std::map<std::string, std::set<std::string>> kinds;  // status -> paths, over the history
  for (const auto& c : log["commits"]) {
    for (const auto& f : c["files"]) kinds[f["status"].get<std::string>()].insert(f["path"].get<std::string>());
  }
  EXPECT_TRUE(kinds["renamed"].count("src/renamed.py"));
  EXPECT_TRUE(kinds["renamed"].count("twice_c.py"));
  EXPECT_TRUE(kinds["renamed"].count("added_now.py"));
  EXPECT_TRUE(kinds["renamed"].count(CAFE_MOVED));
  EXPECT_TRUE(kinds["deleted"].count("gone.py"));
  EXPECT_TRUE(kinds["modified"].count("config.txt"));  // the type change
  EXPECT_TRUE(kinds["added"].count("\x1estart.py"));
  EXPECT_TRUE(kinds["modified"].count("cr\rname.py"));

  const auto spans = reference_read(history.root(), {"spans", history.id("c1"), history.id("c3")});
  // Each entry is a pair of path and span list. Indexing this map inserts a missing path as null,
  // so presence is tested with count.
  std::map<std::string, nlohmann::json> by_path;
  for (const auto& entry : spans["spans"]) by_path[entry[0].get<std::string>()] = entry[1];
  EXPECT_EQ(by_path["top.py"], nlohmann::json::parse(R"([{"start":1,"end":1,"added":false}])"));
  EXPECT_EQ(by_path["src/app.py"].size(), 3u);
  for (const auto& path : awkward_paths()) EXPECT_TRUE(by_path.count(path)) << path;
  // The binary file must be absent altogether, not present with an empty list.
  EXPECT_FALSE(by_path.count("assets/logo.bin"));
}

}  // namespace
}  // namespace vantel_zorvane::test_support::scripted
