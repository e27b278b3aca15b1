// The recent changes and the hotspots of periods of the scripted history repository (its
// awkward paths, renames, a type change, a merge) held against what a python3 script reads
// from git's own log output with renames folded.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/scripted_history.h"
#include "vantel_zorvane/git/period_history.h"
#include "vantel_zorvane/git/time_specs.h"

namespace vantel_zorvane::git {
namespace {

namespace fs = std::filesystem;

// What tests/data/git/period_fold.py prints for the period `since` of `ref`.
std::string scripted_fold(const fs::path& root, const std::string& since, const std::string& mode,
                          const std::string& ref) {
  // The start is read by our own parse_time_spec before the script sees it, so this reference
  // checks the reading and folding of history, not the parsing of dates.
  const auto result = utils::run_process({"python3", std::string(VZ_TEST_DATA_DIR) + "/git/period_fold.py",
                                          root.string(), git_date_text(parse_time_spec(since)), mode, ref},
                                         utils::ProcessOptions{root, 60.0});
  // EXPECT and not ASSERT, since gtest's ASSERT macros need a function returning void; after a
  // failed run the caller still gets whatever was printed.
  EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
  return result.stdout_bytes;
}

// Restates for the expected values what source_only leaves out. Folders count at the root only:
// docs/a.py is out by its folder, src/a.md by its ending, and src/docs/a.py stays in.
bool scripted_is_document_or_test(const std::string& path) {
  return path.starts_with("tests/") || path.starts_with("docs/") || path.ends_with(".txt") ||
         path.ends_with(".bin") || path.ends_with(".md");
}

TEST(PeriodScripted, ChangesAndHotspotsEqualGitLogWithRenamesFolded) {
  // Declared first so that it is destroyed last, after the index and the history that live inside
  // it.
  test_support::TempDir dir;
  test_support::scripted::ScriptedHistory history(dir.path() / "repo");
  // One index serves all eight rounds, so later queries run on an index that earlier ones have
  // already used.
  storage::Repository index(dir.path() / "index.db");
  const std::vector<std::string> periods = {"2026-03-01T00:00:00+00:00", "2026-03-03T00:00:00+00:00",
                                            "2026-03-05T00:00:00+00:00", "2026-03-08T12:00:00+00:00"};
  for (const std::string branch : {"main", "merged"}) {
    for (const auto& since : periods) {
      const std::string label = branch + " since " + since;
      // The script is given no limit, so this one must stay above the number of changed paths or
      // the lists differ.
      const Json changes = recent_changes(index, history.root(),
                                          RecentChangesRequest{.since = since, .branch = branch, .limit = 1000});
      std::vector<std::string> got;
      for (const auto& row : changes.at("files")) {
        Json named = Json::object();
        for (const auto& [key, value] : row.items()) {
          // The wanted rows carry no line counts. Every other key is kept, so a key that only one
          // side has fails the comparison.
          if (key != "additions" && key != "deletions") named[key] = value;
        }
        got.push_back(named.dump());
      }
      std::vector<std::string> want;
      for (const auto& line : test_support::lines_of(scripted_fold(history.root(), since, "changes", branch))) {
        // Parsing and dumping again gives both sides the same spacing and escapes. The vectors
        // also hold the rows to the script's order.
        want.push_back(Json::parse(line).dump());
      }
      EXPECT_EQ(got, want) << label;
      EXPECT_EQ(changes.at("branch"), branch) << label;

      std::map<std::string, long long> expected;
      const auto parsed = nlohmann::json::parse(scripted_fold(history.root(), since, "hotspots", branch));
      for (const auto& [path, count] : parsed.items()) {
        expected[path] = count.get<long long>();
      }
      const Json all = hotspots(index, history.root(),
                                HotspotsRequest{.since = since, .branch = branch, .limit = 1000, .source_only = false});
      // Keyed by path, so the counts are compared but not the order of the hotspots.
      std::map<std::string, long long> spots;
      for (const auto& row : all.at("hotspots")) spots[row.at("name")] = row.at("commits").get<long long>();
      EXPECT_EQ(spots, expected) << label;
      EXPECT_EQ(all.at("excluded_files"), 0) << label;

      const Json source = hotspots(index, history.root(),
                                   HotspotsRequest{.since = since, .branch = branch, .limit = 1000, .source_only = true});
      std::map<std::string, long long> kept;
      long long left_out = 0;
      // Splits the script's counts instead of running it again. Files are counted, not commits:
      // docs/a.md with 5 commits adds 1 to left_out.
      for (const auto& [path, count] : expected) {
        if (scripted_is_document_or_test(path)) {
          ++left_out;
        } else {
          kept[path] = count;
        }
      }
      // Without this the documents and tests of the unfiltered query would stay in the map.
      spots.clear();
      for (const auto& row : source.at("hotspots")) spots[row.at("name")] = row.at("commits").get<long long>();
      EXPECT_EQ(spots, kept) << label;
      EXPECT_EQ(source.at("excluded_files"), left_out) << label;
    }
  }
  // The cases of the history, as the fold tells them over the period from c3 on.
  const Json late = recent_changes(
      index, history.root(), RecentChangesRequest{.since = "2026-03-04T00:00:00+00:00", .limit = 1000});
  // Maps each path to its status and old path, with "-" where the row has no old path, as in
  // "added -".
  std::map<std::string, std::string> status;
  for (const auto& row : late.at("files")) {
    status[row.at("path")] = row.at("status").get<std::string>() + " " + row.value("old_path", "-");
  }
  EXPECT_EQ(status.at("twice_c.py"), "renamed twice_a.py");
  // The log of single commits lists this path as renamed; added and renamed within one period, it
  // folds to an addition under its last name.
  EXPECT_EQ(status.at("added_now.py"), "added -");
  EXPECT_EQ(status.at("gone.py"), "deleted -");
  EXPECT_EQ(status.at("src/renamed.py"), "renamed src/old_name.py");
  EXPECT_EQ(status.at("config.txt"), "modified -");
  // The name begins with the control byte 0x1e; the escape ends before the "s", which is no hex
  // digit.
  EXPECT_EQ(status.at("\x1estart.py"), "modified -");
  EXPECT_EQ(status.at(test_support::scripted::CAFE_MOVED), "renamed caf\xc3\xa9.py");
  EXPECT_EQ(late.at("commit_count"), 3);
}

}  // namespace
}  // namespace vantel_zorvane::git
