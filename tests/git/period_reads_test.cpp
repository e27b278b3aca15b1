// The recent changes and the hotspots of a period on a real repository whose dates are
// scripted, held against what a python3 script reads from git's own log output (renames
// folded), with a real index of the repository for its languages and components.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/indexer_fixture.h"
#include "support/scoped_env.h"
#include "vantel_zorvane/git/period_history.h"
#include "vantel_zorvane/git/time_specs.h"
#include "vantel_zorvane/utils/decimal_round.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::git {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// The three starts cut the five scripted commits at different places: the first lets in all five,
// the second leaves out only "base" and keeps four, the third keeps only "late". Moving a commit
// date across one of them changes the counts expected below.
const std::string PERIOD_ALL = "2024-01-01T00:00:00+00:00";
const std::string PERIOD_MID = "2024-03-04T00:00:00+00:00";
const std::string PERIOD_LATE = "2024-03-14T00:00:00+00:00";

// The lines the history logs, in order: its git guard's and its period reads'.
std::vector<std::string> history_lines(const test_support::CapturedLog& log) {
  // Lines of other loggers are dropped because the tests compare the whole list for equality, so
  // one unrelated line at info level would fail them.
  std::vector<std::string> lines;
  for (const auto& record : log.records()) {
    if (record.logger == "vantel_zorvane.git.history_base" || record.logger == "vantel_zorvane.git.period_history") {
      lines.push_back(record.message);
    }
  }
  return lines;
}

// Builds one six-line block per name, the blank line included, with the body the same each time.
// Text appended after the blocks leaves the lines of the earlier functions untouched, which lets a
// test tell changed symbols from unchanged ones.
std::string period_js(const std::vector<std::string>& functions) {
  std::string text;
  for (const auto& name : functions) {
    text += "export function " + name + "(x) {\n  const y = x + 1;\n  const z = y * 2;\n  return z - 3;\n}\n\n";
  }
  return text;
}

// The tag sits only in the last of 21 lines, so two versions differ by a single line. That keeps
// them similar enough for git to see a rename when a file is moved and rewritten in the same
// commit.
std::string period_py(const std::string& tag) {
  std::string text;
  for (const char* name : {"build", "clean", "package", "publish"}) {
    text += std::string("def ") + name + "():\n    steps = ['one', 'two', 'three']\n    return len(steps)\n\n\n";
  }
  return text + "# " + tag + "\n";
}

// Scripts a small workspace with two packages over five dated commits, then gives each test two
// ways to ask about it: the functions under test and the python3 scripts that read git themselves.
// The expected numbers in the tests follow from the commits in SetUp, so a change to one of those
// needs the tests traced again.
class PeriodReads : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("package.json", R"({"name": "shop", "private": true, "workspaces": ["packages/*"]})");
    write("packages/cart/package.json", R"({"name": "@shop/cart"})");
    write("packages/cart/index.js", period_js({"add", "mul"}));
    write("packages/cart/lib/total.js", period_js({"total"}));
    write("packages/pay/package.json", R"({"name": "@shop/pay"})");
    write("packages/pay/index.js", period_js({"pay"}));
    write("tools/build.py", period_py("first"));
    write("README.md", "# Shop\n");
    write("tests/test_build.py", "def test_build():\n    assert True\n");
    // This file exists only to be deleted in "more". Periods that start after "base" therefore see
    // its deletion without its creation.
    write("old/gone.py", period_py("gone"));
    commit("2024-03-01T09:00:00+00:00", "base");

    write("packages/cart/index.js", period_js({"add", "mul"}) + "// two\n");
    // The first of two renames of the same file, each with new content in the same commit. A later
    // path must be followed back through tools/make.py to tools/build.py to gather its whole
    // history.
    move("tools/build.py", "tools/make.py");
    write("tools/make.py", period_py("second"));
    commit("2024-03-05T09:00:00+00:00", "edit and move");

    write("packages/cart/index.js", period_js({"add", "mul"}) + "// three\n");
    // Added here and deleted in the next commit, so a period that holds both commits has a file
    // that exists neither before it nor after it.
    write("packages/pay/tmp.js", period_js({"tmp"}));
    write("README.md", "# Shop\n\nA shop.\n");
    test_support::git(root_, {"rm", "-q", "old/gone.py"});
    commit("2024-03-10T09:00:00+00:00", "more");

    test_support::git(root_, {"rm", "-q", "packages/pay/tmp.js"});
    write("tests/test_build.py", "def test_build():\n    assert 1\n");
    write("packages/pay/index.js", period_js({"pay", "refund"}));
    // The space in the name checks that paths are not split at blanks when git's output is read.
    write("docs/guide one.md", "# Guide\n");
    commit("2024-03-12T09:00:00+00:00", "docs");

    move("tools/make.py", "tools/build2.py");
    write("tools/build2.py", period_py("third"));
    // The new function comes after the unchanged text, so this commit's changed lines in the file
    // are those of sub alone, not those of add or mul.
    write("packages/cart/index.js", period_js({"add", "mul"}) + "// three\n" + period_js({"sub"}));
    write("packages/cart/lib/total.test.js", "import { total } from './total.js';\ntotal(1);\n");
    write("docs/guide one.md", "# Guide\n\nMore.\n");
    commit("2024-03-15T09:00:00+00:00", "late");
    // Runs after the last commit, since the tests look up components and symbols by the paths and
    // lines of the final tree, such as tools/build2.py.
    pass();
  }

  void move(const std::string& from, const std::string& to) { test_support::git(root_, {"mv", from, to}); }
  // Both dates are set because git keeps them apart and its --since filter goes by the committer
  // date. With the author date alone, the commits would count as made at the time of the test run.
  // The variables last until the function returns, so they cover both git calls and do not leak
  // into the next commit.
  void commit(const std::string& date, const std::string& message) {
    ScopedEnv author("GIT_AUTHOR_DATE", date);
    ScopedEnv committer("GIT_COMMITTER_DATE", date);
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }

  // What the python3 script reads from git's own output for the period `since`.
  std::string reference(const std::string& since, const std::string& mode) {
    // The period goes through the same parse_time_spec and git_date_text as in the library, so the
    // script gets a date git can read. A mistake in that parsing would thus not show up as a
    // difference between the two sides.
    const auto result = utils::run_process(
        {"python3", std::string(VZ_TEST_DATA_DIR) + "/git/period_fold.py", root_.string(),
         git_date_text(parse_time_spec(since)), mode},
        utils::ProcessOptions{root_, 60.0});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one. After a failure the output is still handed on, and
    // the callers then parse whatever the script wrote.
    EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
    return result.stdout_bytes;
  }
  std::vector<Json> reference_changes(const std::string& since) {
    std::vector<Json> rows;
    // In this mode the script writes one JSON object per line, in the order the rows are expected;
    // the hotspots mode writes a single object instead.
    for (const auto& line : test_support::lines_of(reference(since, "changes"))) rows.push_back(Json::parse(line));
    return rows;
  }
  std::map<std::string, long long> reference_hotspots(const std::string& since) {
    std::map<std::string, long long> commits;
    const auto parsed = nlohmann::json::parse(reference(since, "hotspots"));
    for (const auto& [path, count] : parsed.items()) {
      commits[path] = count.get<long long>();
    }
    return commits;
  }

  // The default limit of 100 is well above the 13 paths that the scripted history can report, so a
  // call without paging arguments gets every row on one page.
  Json changes(const std::string& since, bool source_only = false, bool symbols = false, std::int64_t limit = 100,
               std::int64_t offset = 0, std::optional<std::string> branch = std::nullopt) {
    return recent_changes(*repository_, root_,
                          RecentChangesRequest{.since = since,
                                               .branch = std::move(branch),
                                               .include_symbols = symbols,
                                               .limit = limit,
                                               .offset = offset,
                                               .source_only = source_only});
  }
  Json spots(const std::string& since, bool source_only, const std::string& group_by = "file",
             std::int64_t limit = 100, std::int64_t offset = 0) {
    return hotspots(*repository_, root_,
                    HotspotsRequest{.since = since,
                                    .group_by = group_by,
                                    .limit = limit,
                                    .offset = offset,
                                    .source_only = source_only});
  }
  // What a python3 script counts from `git log --name-only` for the period: the commits
  // that changed each component, given the component of every path to count.
  std::map<std::string, long long> reference_component_commits(const std::string& since,
                                                               const std::map<std::string, std::string>& components) {
    // The mapping lies beside the repository, not in it, so it never appears as an untracked file
    // in the work tree that is being read.
    const fs::path mapping = root_.parent_path() / (root_.filename().string() + "-components.json");
    test_support::write_file(mapping, nlohmann::json(components).dump());
    const auto result = utils::run_process(
        {"python3", std::string(VZ_TEST_DATA_DIR) + "/git/component_commits.py", root_.string(),
         git_date_text(parse_time_spec(since)), mapping.string()},
        utils::ProcessOptions{root_, 60.0});
    // Removed before the exit code is checked, so a script that fails leaves no mapping behind
    // either.
    fs::remove(mapping);
    EXPECT_EQ(result.exit_code, 0) << result.stderr_bytes;
    std::map<std::string, long long> commits;
    const auto parsed = nlohmann::json::parse(result.stdout_bytes);
    for (const auto& [component, count] : parsed.items()) {
      commits[component] = count.get<long long>();
    }
    return commits;
  }
  // The component of each file row of a hotspots answer, as the index holds it.
  std::map<std::string, std::string> components_of(const Json& file_rows) {
    std::map<std::string, std::string> components;
    for (const auto& row : file_rows.at("hotspots")) {
      components[row.at("name")] = component_in_index(row.at("name"));
    }
    return components;
  }
  // The commits of each component row of a hotspots answer.
  static std::map<std::string, long long> component_commits(const Json& component_rows) {
    std::map<std::string, long long> commits;
    for (const auto& row : component_rows.at("hotspots")) commits[row.at("name")] = row.at("commits").get<long long>();
    return commits;
  }
  // The component each path belongs to in the index, "unknown" for none.
  std::string component_in_index(const std::string& path) {
    const std::string name = scalar(
        "SELECT coalesce(c.name, '') FROM files f LEFT JOIN components c ON c.id = f.component_id WHERE f.path = ?",
        {path});
    return name.empty() || name == "<none>" ? "unknown" : name;
  }
};

// The row without its line counts (the script reads names and statuses only).
Json period_without_counts(const Json& row) {
  // Copies the remaining keys in their order, because the rows are later compared as dumped text,
  // where a different key order would count as a difference.
  Json out = Json::object();
  for (const auto& [key, value] : row.items()) {
    if (key != "additions" && key != "deletions" && key != "symbols") out[key] = value;
  }
  return out;
}

std::vector<std::string> period_names(const Json& rows, const std::string& key) {
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.at(key));
  return names;
}

// Compares every row, in order, with the script's fold for all three periods, then spells out the
// statuses of the middle period so that an error shared by both sides would still be noticed.
TEST_F(PeriodReads, ChangesEqualGitLogWithRenamesFolded) {
  for (const std::string& since : {PERIOD_ALL, PERIOD_MID, PERIOD_LATE}) {
    const Json answer = changes(since);
    const auto expected = reference_changes(since);
    ASSERT_FALSE(expected.empty()) << since;
    std::vector<std::string> got;
    std::vector<std::string> want;
    for (const auto& row : answer.at("files")) got.push_back(period_without_counts(row).dump());
    for (const auto& row : expected) want.push_back(row.dump());
    EXPECT_EQ(got, want) << since;
    EXPECT_EQ(answer.at("since"), since);
    EXPECT_EQ(answer.at("branch"), "main");
    EXPECT_EQ(answer.at("excluded_files"), 0);
    // The count of all rows must match the script's, which also shows that the page was not cut
    // short by the limit.
    EXPECT_EQ(answer.at("total_count"), expected.size());
    // The key is absent when the limit is not reached, rather than present with the value false.
    EXPECT_FALSE(answer.contains("commit_limit_reached"));
  }
  const Json mid = changes(PERIOD_MID);
  EXPECT_EQ(mid.at("commit_count"), 4);
  // The cases the period holds, as the fold tells them.
  std::map<std::string, std::string> status;
  for (const auto& row : mid.at("files")) status[row.at("path")] = row.at("status");
  // The file was there before the period under another name and moved twice within it, so the two
  // renames fold into one row under the last path.
  EXPECT_EQ(status.at("tools/build2.py"), "renamed");
  // Added and deleted within the period: the last state wins and the row stays, instead of the two
  // changes cancelling out.
  EXPECT_EQ(status.at("packages/pay/tmp.js"), "deleted");
  EXPECT_EQ(status.at("old/gone.py"), "deleted");
  // Added in "docs" and edited in "late". The later edit does not turn a file that is new in the
  // period into a modified one.
  EXPECT_EQ(status.at("docs/guide one.md"), "added");
  EXPECT_EQ(status.at("packages/cart/index.js"), "modified");
  const Json whole = changes(PERIOD_ALL);
  for (const auto& row : whole.at("files")) {
    // With "base" in the period every surviving file was born inside it, so even the twice renamed
    // tools/build2.py counts as added. Only the two deleted paths differ.
    if (row.at("path") != "old/gone.py" && row.at("path") != "packages/pay/tmp.js") {
      EXPECT_EQ(row.at("status"), "added") << row.dump();
    }
  }
}

TEST_F(PeriodReads, ChangesPageAndSourceOnlyCountWhatIsLeftOut) {
  const auto expected = reference_changes(PERIOD_MID);
  // Limit 2 and offset 1 must give the second and third of the nine rows. The total stays at nine,
  // and more rows remain because 1 + 2 is less than 9.
  const Json page = changes(PERIOD_MID, false, false, 2, 1);
  ASSERT_EQ(page.at("files").size(), 2u);
  EXPECT_EQ(period_without_counts(page.at("files").at(0)), expected.at(1));
  EXPECT_EQ(period_without_counts(page.at("files").at(1)), expected.at(2));
  EXPECT_EQ(page.at("total_count"), expected.size());
  EXPECT_EQ(page.at("has_more"), true);
  EXPECT_EQ(page.at("offset"), 1);

  // Documents and tests are left out, deleted source stays (judged by its extension).
  const Json source = changes(PERIOD_MID, true);
  std::vector<std::string> want;
  for (const auto& row : expected) {
    const std::string path = row.at("path");
    // No package.json needs listing here, since none changed after "base". Of the nine rows these
    // four go and five stay, among them the deleted old/gone.py and packages/pay/tmp.js.
    if (path != "README.md" && path != "docs/guide one.md" && path != "tests/test_build.py" &&
        path != "packages/cart/lib/total.test.js") {
      want.push_back(path);
    }
  }
  EXPECT_EQ(period_names(source.at("files"), "path"), want);
  EXPECT_EQ(source.at("excluded_files"), 4);
  EXPECT_EQ(source.at("total_count"), want.size());
}

// Unlike the changes, hotspots have no rows for deleted files, and the commits made under a file's
// earlier names count towards its present one.
TEST_F(PeriodReads, HotspotsEqualTheCommitsOfEachFileThatExistsAtTheEnd) {
  for (const std::string& since : {PERIOD_ALL, PERIOD_MID, PERIOD_LATE}) {
    const auto expected = reference_hotspots(since);
    const Json all = spots(since, false);
    std::map<std::string, long long> got;
    for (const auto& row : all.at("hotspots")) got[row.at("name")] = row.at("commits").get<long long>();
    EXPECT_EQ(got, expected) << since;
    EXPECT_EQ(all.at("excluded_files"), 0) << since;
    // Compared as text so that the score must be written as a decimal; an integer 1 would pass a
    // numeric comparison.
    EXPECT_EQ(all.at("hotspots").at(0).at("risk_score").dump(), "1.0");

    const Json source = spots(since, true);
    std::map<std::string, long long> kept;
    long long left_out = 0;
    for (const auto& [path, count] : expected) {
      // JSON files are in this list because the package.json files change in "base", which only
      // the longest period contains.
      const bool document_or_test = path.ends_with(".md") || path.ends_with(".json") || path.starts_with("tests/") ||
                                    path.ends_with(".test.js");
      if (document_or_test) {
        ++left_out;
      } else {
        kept[path] = count;
      }
    }
    // The map still holds the unfiltered rows, and any excluded path left in it would make the
    // comparison fail.
    got.clear();
    for (const auto& row : source.at("hotspots")) got[row.at("name")] = row.at("commits").get<long long>();
    EXPECT_EQ(got, kept) << since;
    EXPECT_EQ(source.at("excluded_files"), left_out) << since;
  }
  const Json mid = spots(PERIOD_MID, true);
  std::vector<std::string> keys;
  for (const auto& [key, value] : mid.items()) keys.push_back(key);
  // Only the first ten keys and their order are fixed, so further keys may follow. The min keeps
  // resize from padding a shorter answer with empty strings.
  keys.resize(std::min<std::size_t>(keys.size(), 10));
  EXPECT_EQ(keys, (std::vector<std::string>{"since", "branch", "commit_count", "group_by", "excluded_files", "hotspots",
                                            "total_count", "truncated", "has_more", "offset"}));
  EXPECT_EQ(mid.at("commit_count"), 4);
  // Busiest first: the cart's index.js changed in three commits, tools/build2.py in two and pay's
  // index.js in one. The second score is therefore 2 / 3, rounded to 0.67.
  EXPECT_EQ(period_names(mid.at("hotspots"), "name"),
            (std::vector<std::string>{"packages/cart/index.js", "tools/build2.py", "packages/pay/index.js"}));
  EXPECT_EQ(mid.at("hotspots").at(1).at("risk_score").dump(), "0.67");
  EXPECT_EQ(mid.at("hotspots").at(0).at("component"), component_in_index("packages/cart/index.js"));
}

// A period without commits must answer with the usual keys and zero counts instead of raising an
// error.
TEST_F(PeriodReads, PeriodsWithoutCommitsAndLaterPagesAnswerPlainly) {
  const Json none = changes("2030-01-01");
  EXPECT_EQ(none.at("since"), "2030-01-01");
  EXPECT_EQ(none.at("commit_count"), 0);
  EXPECT_EQ(none.at("excluded_files"), 0);
  EXPECT_TRUE(none.at("files").empty());
  EXPECT_EQ(none.at("total_count"), 0);
  EXPECT_EQ(none.at("truncated"), false);
  EXPECT_EQ(none.at("has_more"), false);
  EXPECT_FALSE(none.contains("commit_limit_reached"));
  const Json no_spots = spots("2030-01-01", true, "component");
  EXPECT_TRUE(no_spots.at("hotspots").empty());
  EXPECT_EQ(no_spots.at("total_count"), 0);

  // A relative period is echoed as written; every stamp is UTC with whole seconds.
  const Json decade = changes("3650d");
  EXPECT_EQ(decade.at("since"), "3650d");
  EXPECT_EQ(decade.at("commit_count"), 5);
  for (const auto& row : decade.at("files")) {
    const std::string stamp = row.at("last_changed");
    // A stamp has ten characters of date, the T, eight of time and six of offset, 25 in all. The
    // size is tested first, so the index 10 is within the string when it is read.
    EXPECT_TRUE(stamp.size() == 25 && stamp.ends_with("+00:00") && stamp[10] == 'T') << stamp;
  }

  // The second page scores against the busiest row of all.
  const Json second = spots(PERIOD_MID, true, "file", 1, 1);
  ASSERT_EQ(second.at("hotspots").size(), 1u);
  EXPECT_EQ(second.at("hotspots").at(0).at("name"), "tools/build2.py");
  EXPECT_EQ(second.at("hotspots").at(0).at("risk_score").dump(), "0.67");
  EXPECT_EQ(second.at("total_count"), 3);
  EXPECT_EQ(second.at("has_more"), true);
}

TEST_F(PeriodReads, HotspotsByComponentSumTheLinesAndFilesOfTheIndexComponents) {
  // Without this check an index with no components would put every file under "unknown", and the
  // comparison would hold without testing any grouping.
  ASSERT_NE(component_in_index("packages/cart/index.js"), "unknown");
  for (const bool source_only : {false, true}) {
    const Json files = spots(PERIOD_MID, source_only);
    // files, additions, deletions; and the most and the sum of the files' commits.
    std::map<std::string, std::array<long long, 5>> sums;
    for (const auto& row : files.at("hotspots")) {
      auto& sum = sums[component_in_index(row.at("name"))];
      const long long commits = row.at("commits").get<long long>();
      sum[0] += 1;
      sum[1] += row.at("additions").get<long long>();
      sum[2] += row.at("deletions").get<long long>();
      sum[3] = std::max(sum[3], commits);
      sum[4] += commits;
    }
    const Json by_component = spots(PERIOD_MID, source_only, "component");
    std::map<std::string, std::array<long long, 5>> got;
    long long previous = -1;
    for (const auto& row : by_component.at("hotspots")) {
      const long long commits = row.at("commits").get<long long>();
      // A component name that no file row produced gets a row of zeros here. The upper bound below
      // then fails, as does the final comparison, because a real row has at least one file.
      const auto& sum = sums[row.at("name")];
      // A component's commits are at least its busiest file's, at most all its files' together.
      EXPECT_GE(commits, sum[3]) << row.dump();
      EXPECT_LE(commits, sum[4]) << row.dump();
      // The last two places are copied from the expected sums because an answer has no such
      // figures. Only files, additions and deletions are really compared, along with the set of
      // component names.
      got[row.at("name")] = {row.at("files").get<long long>(), row.at("additions").get<long long>(),
                             row.at("deletions").get<long long>(), sum[3], sum[4]};
      // Rows must come with the most commits first; -1 marks that there is no earlier row to
      // compare with.
      if (previous >= 0) EXPECT_LE(commits, previous);
      previous = commits;
    }
    EXPECT_EQ(got, sums) << source_only;
    EXPECT_EQ(by_component.at("total_count"), sums.size());
    EXPECT_EQ(by_component.at("excluded_files"), files.at("excluded_files"));
    EXPECT_EQ(by_component.at("group_by"), "component");
  }
}

// Pins the exact number that the sums can only bound: a commit that touches several files of a
// component counts once for it.
TEST_F(PeriodReads, AComponentCountsEachCommitOnceAsGitLogDoes) {
  // packages/cart has commits that changed several of its files at once.
  ASSERT_NE(component_in_index("packages/cart/index.js"), "unknown");
  for (const auto& since : {PERIOD_ALL, PERIOD_MID, PERIOD_LATE}) {
    for (const bool source_only : {false, true}) {
      // The mapping is built from the file rows of the same question, so files left out by
      // source_only and files deleted by the end do not add commits to the expected counts either.
      auto components = components_of(spots(since, source_only));
      // tools/build2.py was tools/make.py and tools/build.py before: git log lists those.
      if (const auto renamed = components.find("tools/build2.py"); renamed != components.end()) {
        components["tools/make.py"] = renamed->second;
        components["tools/build.py"] = renamed->second;
      }
      const auto expected = reference_component_commits(since, components);
      ASSERT_FALSE(expected.empty()) << since;
      const Json by_component = spots(since, source_only, "component");
      EXPECT_EQ(component_commits(by_component), expected) << since << " " << source_only;
      // The busiest component scores 1.0 and the others their share of its commits.
      const double busiest = by_component.at("hotspots").at(0).at("commits").get<double>();
      for (const auto& row : by_component.at("hotspots")) {
        EXPECT_EQ(row.at("risk_score").dump(),
                  Json(utils::round_decimals(row.at("commits").get<double>() / busiest, 2)).dump())
            << row.dump();
      }
    }
  }
  // In the whole period four commits changed the cart's files, two of them several at once.
  EXPECT_EQ(component_commits(spots(PERIOD_ALL, false, "component")).at(component_in_index("packages/cart/index.js")),
            4);
}

// The index knows the symbols and git knows the changed lines; a row lists the symbols where the
// two meet.
TEST_F(PeriodReads, SymbolsOnAPageAreThoseOnTheChangedLines) {
  std::map<std::string, std::vector<std::string>> late;
  const Json late_answer = changes(PERIOD_LATE, false, true);
  for (const auto& row : late_answer.at("files")) {
    late[row.at("path")] = period_names(row.at("symbols"), "name");
  }
  // Stops here with the whole answer printed, since the at() below would throw on a missing path
  // and say little about the cause.
  ASSERT_TRUE(late.contains("packages/cart/index.js")) << late_answer.dump();
  EXPECT_EQ(late.at("packages/cart/index.js"), (std::vector<std::string>{"sub"}));
  // Over the whole history every file counts as added: all its symbols.
  std::map<std::string, std::vector<std::string>> all;
  const Json all_answer = changes(PERIOD_ALL, false, true);
  for (const auto& row : all_answer.at("files")) {
    all[row.at("path")] = period_names(row.at("symbols"), "name");
  }
  ASSERT_TRUE(all.contains("packages/cart/index.js") && all.contains("packages/pay/index.js")) << all_answer.dump();
  EXPECT_EQ(all.at("packages/cart/index.js"), (std::vector<std::string>{"add", "mul", "sub"}));
  EXPECT_EQ(all.at("packages/pay/index.js"), (std::vector<std::string>{"pay", "refund"}));
  // An empty page gets no symbols.
  const Json empty = changes(PERIOD_LATE, false, true, 10, 1000);
  EXPECT_TRUE(empty.at("files").empty());
}

// Each question must fail with an exact text and with git_failed() false, which marks the question
// as the problem and not git.
TEST_F(PeriodReads, QuestionsThatCannotBeAnsweredKeepTheirTextsWordForWord) {
  const std::string forms(TIME_SPEC_FORMS);
  struct ErrorCase {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<ErrorCase> cases = {
      {"bad period", [&] { changes("7x"); }, "since must be " + forms + "; got '7x'"},
      {"bad period of hotspots", [&] { spots("yesterday", true); }, "since must be " + forms + "; got 'yesterday'"},
      {"group_by before the period", [&] { spots("7x", true, "File"); },
       "group_by must be 'file' or 'component'; got 'File'"},
      {"group_by plural", [&] { spots("7d", true, "components"); },
       "group_by must be 'file' or 'component'; got 'components'"},
      {"group_by empty", [&] { spots("7d", true, ""); }, "group_by must be 'file' or 'component'; got ''"},
      {"missing branch", [&] { changes("7d", false, false, 10, 0, "nope"); },
       "Branch 'nope' not found; leave branch empty to use the current branch"},
      {"option as branch", [&] { changes("7d", false, false, 10, 0, "--output=x"); },
       "Branch '--output=x' not found; leave branch empty to use the current branch"},
  };
  for (const auto& item : cases) {
    try {
      item.call();
      ADD_FAILURE() << item.name << ": no error";
    } catch (const HistoryError& error) {
      EXPECT_EQ(std::string(error.what()), item.message) << item.name;
      EXPECT_FALSE(error.git_failed()) << item.name;
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists(root_ / "=x"));
}

// With a question the history cannot answer, file_hotspots logs the reason and returns an empty
// list, where hotspots would throw. Each log capture has its own block, so it holds the lines of
// one call only.
TEST_F(PeriodReads, FileHotspotsAreAPlainListOrEmptyWhenTheHistoryCannotAnswer) {
  const auto rows = file_hotspots(*repository_, root_, PERIOD_MID, std::nullopt, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(0).at("name"), "packages/cart/index.js");
  EXPECT_TRUE(file_hotspots(*repository_, root_, PERIOD_MID, std::nullopt, 0).empty());
  {
    test_support::CapturedLog log(std::nullopt, logging::LogLevel::info);
    EXPECT_TRUE(file_hotspots(*repository_, root_, PERIOD_MID, std::string("nope"), 5).empty());
    EXPECT_EQ(history_lines(log), (std::vector<std::string>{"No hotspots for " + root_.string() +
                                                            ": Branch 'nope' not found; leave branch empty to use "
                                                            "the current branch"}));
  }
  const fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  test_support::git_init(empty);
  {
    test_support::CapturedLog log(std::nullopt, logging::LogLevel::info);
    EXPECT_TRUE(file_hotspots(*repository_, empty, "7d", std::nullopt, 5).empty());
    EXPECT_EQ(history_lines(log),
              (std::vector<std::string>{"No hotspots for " + empty.string() + ": The repository has no commit yet"}));
  }
}

// The counterpart of the empty list: when git itself breaks, file_hotspots must pass the error on,
// so that a failure is not mistaken for a quiet period.
TEST_F(PeriodReads, FileHotspotsRaiseWhenGitItselfFails) {
  // A git that names a commit but cannot read a log.
  const fs::path bin = dir_.path() / "bin";
  test_support::write_file(bin / "git",
                           "#!/bin/sh\n"
                           "case \"$1\" in\n"
                           "  rev-parse) echo 0123456789abcdef0123456789abcdef01234567; exit 0;;\n"
                           "  *) echo 'fatal: the log broke' >&2; exit 128;;\n"
                           "esac\n");
  ::chmod((bin / "git").c_str(), 0755);
  // The new directory comes first so that its git is the one found, while the old PATH behind it
  // keeps other programs within reach. PATH must be set, as a string cannot be built from a null
  // pointer.
  ScopedEnv path("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
  test_support::CapturedLog log(std::nullopt, logging::LogLevel::info);
  try {
    file_hotspots(*repository_, root_, PERIOD_MID, std::nullopt, 5);
    ADD_FAILURE() << "no error";
  } catch (const HistoryError& error) {
    EXPECT_TRUE(error.git_failed());
    EXPECT_EQ(std::string(error.what()), "git failed: fatal: the log broke");
  }
  // The failure is logged once, and no "No hotspots for" line goes with it.
  EXPECT_EQ(history_lines(log), (std::vector<std::string>{"git failed: fatal: the log broke"}));
}

// Uses its own repository because thousands of commits are needed to reach the limit; fast-import
// writes them in one process instead of starting git for each.
TEST(PeriodLimit, ThePeriodReadsAtMostTheCommitLimitAndSaysSo) {
  // 5001 commits, one a minute from 2024-01-01T00:01:00Z, each changing one file.
  test_support::TempDir dir;
  const fs::path root = dir.path() / "repo";
  fs::create_directories(root);
  test_support::git_init(root);
  std::string stream;
  for (int i = 1; i <= 5001; ++i) {
    // The content differs in every commit, so each one really changes f.txt. Its byte count,
    // newline included, is given in the data line and must be exact, or fast-import would misread
    // what follows: "1\n" counts as 2.
    const std::string content = std::to_string(i) + "\n";
    // The committer time starts at midnight UTC and adds one minute per commit. No parent is
    // named, because fast-import puts each commit on the current tip of the branch.
    stream += "commit refs/heads/main\ncommitter Limit <limit@example.invalid> " + std::to_string(1704067200 + 60 * i) +
              " +0000\ndata 1\nc\nM 644 inline f.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  const fs::path stream_file = dir.path() / "stream";
  test_support::write_file(stream_file, stream);
  // The shell is there for the redirection, since fast-import reads its stream from standard
  // input. The argument after the script text becomes $0, so the path needs no quoting of its own.
  ASSERT_EQ(utils::run_process({"sh", "-c", "git fast-import --quiet < \"$0\"", stream_file.string()},
                               utils::ProcessOptions{root, 60.0})
                .exit_code,
            0);
  storage::Repository index(dir.path() / "index.db");
  struct LimitCase {
    std::string since;
    long long commits;
    bool reached;
  };
  // The start is inclusive, so the three periods hold 5001, 5000 and 4999 commits. The first is
  // cut to 5000; the second fits exactly and is still marked, so the mark means that the limit was
  // reached, not that commits were surely left out.
  const std::vector<LimitCase> cases = {{"2024-01-01T00:01:00+00:00", 5000, true},
                                        {"2024-01-01T00:02:00+00:00", 5000, true},
                                        {"2024-01-01T00:03:00+00:00", 4999, false}};
  for (const auto& item : cases) {
    // The limit of 5 applies to file rows, not to commits, so the single row for f.txt still
    // counts thousands of commits.
    const Json answer = recent_changes(index, root, RecentChangesRequest{.since = item.since, .limit = 5});
    EXPECT_EQ(answer.at("commit_count"), item.commits) << item.since;
    EXPECT_EQ(answer.contains("commit_limit_reached"), item.reached) << item.since;
    if (item.reached) EXPECT_EQ(answer.at("commit_limit_reached"), true);
    ASSERT_EQ(answer.at("files").size(), 1u);
    EXPECT_EQ(answer.at("files").at(0).at("commits"), item.commits);
    // The newest commit is number 5001, and 5001 minutes are 3 days, 11 hours and 21 minutes.
    // Getting its time in the capped cases too shows that the limit drops the oldest commits.
    EXPECT_EQ(answer.at("files").at(0).at("last_changed"), "2024-01-04T11:21:00+00:00");
  }
}

}  // namespace
}  // namespace vantel_zorvane::git
