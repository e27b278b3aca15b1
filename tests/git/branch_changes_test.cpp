// What a branch changed since it left its base, and the diff answer built on it, on real
// repositories (the scripted history, and a small one with a real index).
#include "vantel_zorvane/git/branch_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/utils/pytext.h"
#include "support/captured_log.h"
#include "support/indexer_fixture.h"
#include "support/scoped_env.h"
#include "support/scripted_history.h"

namespace vantel_zorvane::git {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::scripted::ScriptedHistory;

// The keys of an answer, in order.
std::vector<std::string> branch_keys(const Json& answer) {
  // The tests expect keys in an order that is not alphabetical, so this holds only while Json
  // iterates in insertion order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  return keys;
}

// Returns the text of the HistoryError that `ask` throws, or an empty string when it throws
// nothing, so a call that wrongly succeeds shows up as a mismatch with the expected message.
// Exceptions outside the HistoryError family pass through and fail the test by themselves.
std::string branch_message(const std::function<void()>& ask) {
  try {
    ask();
  } catch (const HistoryError& error) {
    return error.what();
  }
  return "";
}

// The reference reader's files of base...head as change rows, the most lines changed first.
Json branch_reference_rows(const fs::path& root, const std::string& base, const std::string& head) {
  // The reference supplies the paths, statuses and counts, while the order and the row shape come
  // from by_lines_changed and change_row. A comparison with these rows therefore checks the former
  // independently; the order itself is pinned with literal data in the BranchOrder test.
  std::vector<FileChange> files;
  const auto reference = test_support::scripted::reference_read(root, {"diff", base, head});
  for (const auto& file : reference["files"]) {
    FileChange change{.path = file["path"], .status = file["status"], .additions = file["additions"],
                      .deletions = file["deletions"]};
    // A null old_path stays an unset optional, so such a row is built just as one for a file that
    // was never renamed.
    if (!file["old_path"].is_null()) change.old_path = file["old_path"].get<std::string>();
    files.push_back(std::move(change));
  }
  Json rows = Json::array();
  for (const auto& file : by_lines_changed(files)) rows.push_back(change_row(file));
  return rows;
}

// One scripted history for the suite (made once: it takes many git runs), removed at its end.
class ScriptedBranches : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's folder.
    // The remove_all below clears what an earlier process with the same id may have left.
    folder_ = new fs::path(fs::temp_directory_path() / ("vz_scripted_branches_" + std::to_string(::getpid())));
    fs::remove_all(*folder_);
    fs::create_directories(*folder_);
    // The repository gets a subfolder of its own, so the database and the extra folders made by
    // the tests stay outside its work tree and cannot turn up as changes.
    history_ = new ScriptedHistory(*folder_ / "repo");
    repository_ = new storage::Repository(*folder_ / "index.db");
  }
  static void TearDownTestSuite() {
    // The storage object goes before the folder that holds its file, and folder_ goes last because
    // remove_all still reads it. The error_code overload keeps a failed removal from throwing
    // during teardown.
    delete repository_;
    delete history_;
    std::error_code ignored;
    fs::remove_all(*folder_, ignored);
    delete folder_;
  }
  static const fs::path& root() { return history_->root(); }
  static const fs::path& folder() { return *folder_; }
  // These are shared by the tests of the suite and set once in SetUpTestSuite, so a test must not
  // commit to the history or switch its branch. Tests that need another repository make one under
  // folder(), each with a different name.
  static fs::path* folder_;
  static ScriptedHistory* history_;
  static storage::Repository* repository_;
};
fs::path* ScriptedBranches::folder_ = nullptr;
ScriptedHistory* ScriptedBranches::history_ = nullptr;
storage::Repository* ScriptedBranches::repository_ = nullptr;

// Checks each answer against two independent sources: the reference reader for the files and git's
// own rev-list for the number of commits.
TEST_F(ScriptedBranches, TheDiffIsGitsThreeDotDiffMostLinesChangedFirst) {
  struct Case {
    std::optional<std::string> base, head;
    std::string base_name, head_name;
  };
  // The cases cover a base left to the default, both directions between two branches, a head that
  // contains a merge, and plain commit ids in place of branch names. An id comes back in the
  // answer just as it was given.
  const Case cases[] = {
      {std::nullopt, "feature", "main", "feature"},
      {"feature", "main", "feature", "main"},
      {"main", "merged", "main", "merged"},
      {history_->id("c1"), history_->id("f2"), history_->id("c1"), history_->id("f2")},
  };
  for (const auto& c : cases) {
    // A limit this high keeps all files on one page; otherwise neither the comparison with the
    // unpaged reference nor total_count against the size of `files` would hold.
    const auto answer = branch_diff(*repository_, root(), {.base_branch = c.base, .head_branch = c.head, .limit = 1000});
    // There is no "note" key here: it appears only when there is something to say, as the next
    // test shows.
    EXPECT_EQ(branch_keys(answer), (std::vector<std::string>{"base_branch", "head_branch", "commit_count",
                                                             "excluded_files", "files", "total_count", "truncated",
                                                             "has_more", "offset"}));
    EXPECT_EQ(answer["base_branch"], c.base_name);
    EXPECT_EQ(answer["head_branch"], c.head_name);
    EXPECT_EQ(answer["files"], branch_reference_rows(root(), c.base_name, c.head_name)) << c.base_name << "..." << c.head_name;
    EXPECT_FALSE(answer["files"].empty());
    // Two dots count the commits reachable from the head but not from the base, whereas the files
    // come from the three-dot diff, which starts at the merge base.
    const auto count = std::stoll(history_->run({"rev-list", "--count", c.base_name + ".." + c.head_name}).stdout_bytes);
    EXPECT_EQ(answer["commit_count"], count);
    EXPECT_EQ(answer["total_count"], answer["files"].size());
    EXPECT_EQ(answer["excluded_files"], 0);
  }
}

TEST_F(ScriptedBranches, TheSameCommitRunsNoDiffAndAHeadBehindItsBaseHasNoNote) {
  // The counter keeps running across calls, so the cost of one call is the difference between the
  // readings before and after it. The feature call serves as the yardstick for the same-commit
  // call below.
  const auto before_feature = git_runs_started();
  const auto feature = branch_changes(root(), std::string("main"), std::string("feature"));
  const auto feature_runs = git_runs_started() - before_feature;
  EXPECT_EQ(feature.commit_count, 2);
  EXPECT_EQ(feature.note(), std::nullopt);

  const auto before_same = git_runs_started();
  const auto same = branch_changes(root(), std::string("main"), std::string("main"));
  EXPECT_EQ(git_runs_started() - before_same + 2, feature_runs);  // neither the diff nor the count
  EXPECT_EQ(same, (BranchChanges{"main", "main", history_->id("c5"), history_->id("c5"), 0, {}}));
  EXPECT_EQ(same.note(), std::string(SAME_COMMIT_NOTE));

  // With neither name given, the base falls back to main and the head to the current branch, which
  // is main as well. Asking for symbols changes nothing, since there is no file to attach them to.
  const auto answer = branch_diff(*repository_, root(), {.base_branch = std::nullopt, .include_symbols = true});
  EXPECT_EQ(branch_keys(answer), (std::vector<std::string>{"base_branch", "head_branch", "commit_count",
                                                           "excluded_files", "note", "files", "total_count",
                                                           "truncated", "has_more", "offset"}));
  // The wording is spelled out instead of taken from the constant, so a changed text in the answer
  // fails here.
  EXPECT_EQ(answer["note"], "Already on base branch");
  EXPECT_EQ(answer["files"], Json::array());
  EXPECT_EQ(answer["total_count"], 0);

  // merged already contains feature, so there are no commits and no files, yet the two names stand
  // for different commits. The note depends on equal commits, not on an empty result.
  const auto behind = branch_changes(root(), std::string("merged"), std::string("feature"));
  EXPECT_TRUE(behind.files.empty());
  EXPECT_EQ(behind.commit_count, 0);
  EXPECT_EQ(behind.note(), std::nullopt);
}

TEST_F(ScriptedBranches, NamesThatCannotBeReadComeBackAsTheirMessages) {
  // A repository without commits has no branch to fall back on, which leads to the two messages
  // that say there is no default branch.
  const fs::path empty = folder() / "empty";
  fs::create_directories(empty);
  test_support::git_init(empty);
  struct Case {
    fs::path repo;
    std::optional<std::string> base, head;
    std::string message;
  };
  // When both names are bad, as with "nope" and "nothing", the base is reported and the head is
  // not. Names that begin with a dash must get the ordinary not-found message, which shows they
  // were treated as names and not as git options.
  const Case cases[] = {
      {root(), "feature/x", std::nullopt,
       "Base branch 'feature/x' not found; leave base_branch empty to use the default branch 'main'"},
      {root(), "nope", "nothing", "Base branch 'nope' not found; leave base_branch empty to use the default branch 'main'"},
      {root(), std::nullopt, "topic", "Branch 'topic' not found; leave head_branch empty to use the current branch"},
      {root(), "--output=x", std::nullopt,
       "Base branch '--output=x' not found; leave base_branch empty to use the default branch 'main'"},
      {root(), std::nullopt, "--output=x",
       "Branch '--output=x' not found; leave head_branch empty to use the current branch"},
      {root(), "main", "-o", "Branch '-o' not found; leave head_branch empty to use the current branch"},
      {empty, std::nullopt, std::nullopt, "No default branch found (origin/HEAD, main or master): give base_branch"},
      {empty, "HEAD", std::nullopt, "Base branch 'HEAD' not found; and there is no default branch (origin/HEAD, main or master) either"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(branch_message([&] { branch_diff(*repository_, c.repo, {.base_branch = c.base, .head_branch = c.head}); }),
              c.message);
  }
  // The last argument is the parameter name that the message tells the caller to leave empty, here
  // since_ref in place of head_branch.
  EXPECT_EQ(branch_message([&] { branch_changes(root(), std::nullopt, std::string("gone"), "since_ref"); }),
            "Branch 'gone' not found; leave since_ref empty to use the current branch");
  // Had git read --output=x as an option, it could have written a file x, either in the repository
  // or in the directory the test runs from.
  EXPECT_FALSE(fs::exists(root() / "x"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  EXPECT_FALSE(fs::exists(root() / "o"));
}

TEST_F(ScriptedBranches, ANoCommitRepositorySaysSoForTheHead) {
  const fs::path empty = folder() / "empty_head";
  fs::create_directories(empty);
  test_support::git_init(empty);
  // Neither side can be resolved yet, and the base is the one reported, so the head's message
  // needs a base that exists.
  EXPECT_EQ(branch_message([&] { branch_changes(empty, std::string("main"), std::nullopt); }),
            "Base branch 'main' not found; and there is no default branch (origin/HEAD, main or master) either");
  // The commit gives main something to point at, and the orphan checkout then moves HEAD to a
  // branch without commits. Now the base resolves and only the head fails.
  test_support::git(empty, {"commit", "-q", "--allow-empty", "-m", "first"});
  test_support::git(empty, {"checkout", "-q", "--orphan", "fresh"});
  EXPECT_EQ(branch_message([&] { branch_changes(empty, std::string("main"), std::nullopt); }),
            "The repository has no commit yet");
}

TEST_F(ScriptedBranches, AFailedDiffIsAHistoryErrorWithOneWarning) {
  // The value is copied into a string because the pointer from getenv may no longer be valid once
  // PATH is changed below.
  const char* path = std::getenv("PATH");
  const std::string path_variable = path ? path : "/usr/bin:/bin";
  std::string real_git;
  // Walks the PATH entries. For "/a:/b", of size 5, the pieces are [0,2) and [3,5): the second
  // find returns npos, which min turns into 5, and start then becomes 6 and ends the loop.
  for (std::size_t start = 0; start <= path_variable.size();) {
    const auto end = std::min(path_variable.find(':', start), path_variable.size());
    const fs::path candidate = fs::path(path_variable.substr(start, end - start)) / "git";
    if (::access(candidate.c_str(), X_OK) == 0) {
      real_git = candidate.string();
      break;
    }
    start = end + 1;
  }
  ASSERT_FALSE(real_git.empty());
  const fs::path bin = folder() / "failing-diff-bin";
  fs::create_directories(bin);
  // The script refuses any command that has the argument `diff` and hands the rest to the real
  // git. It needs the path found above, since a bare `git` would find this script again through
  // PATH. The temporary stream closes at the end of the statement, so the file is complete before
  // it is run.
  std::ofstream(bin / "git", std::ios::trunc)
      << "#!/bin/sh\nfor a in \"$@\"; do if [ \"$a\" = diff ]; then echo 'fatal: diff refused' >&2; exit 128; fi; done\n"
      << "exec '" << real_git << "' \"$@\"\n";
  ::chmod((bin / "git").c_str(), 0755);
  // The script's folder goes in front of the old PATH, so it is found first while the shell and
  // other tools stay reachable.
  ScopedEnv path_env("PATH", bin.string() + ":" + path_variable);
  test_support::CapturedLog log("vantel_zorvane.git.history_base");
  EXPECT_EQ(branch_message([&] { branch_diff(*repository_, root(), {.head_branch = std::string("feature")}); }),
            "git failed: fatal: diff refused");
  // Exactly one warning, so the failure is logged at one level of the call chain and not again by
  // each caller that passes it on.
  const auto warnings = log.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "git failed: fatal: diff refused");
}

TEST(BranchOrder, TheMostLinesChangedComeFirstThenByPath) {
  // The sort key is additions plus deletions: big.py has 120 and mixed.py 110, although mixed.py
  // has changes of both kinds. B.py, a.py and b.py tie at 10 and fall back to the path in byte
  // order, where capitals come before small letters. The binary file counts 0 and comes last.
  const std::vector<FileChange> files{
      {.path = "b.py", .status = "modified", .additions = 5, .deletions = 5},
      {.path = "bin.dat", .status = "modified"},
      {.path = "mixed.py", .status = "modified", .additions = 50, .deletions = 60},
      {.path = "a.py", .status = "added", .additions = 10},
      {.path = "big.py", .status = "added", .additions = 120},
      {.path = "B.py", .status = "modified", .additions = 10},
  };
  std::vector<std::string> order;
  for (const auto& file : by_lines_changed(files)) order.push_back(file.path);
  EXPECT_EQ(order, (std::vector<std::string>{"big.py", "mixed.py", "B.py", "a.py", "b.py", "bin.dat"}));
}

class BranchDiffOnAnIndex : public test_support::IndexerFixture {
 protected:
  void commit(const std::string& message) {
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", message});
  }
  // main holds one file; feature adds six source files, two tests, a document and data.
  void make_branch() {
    write("keep.py", "def keep():\n    return 0\n");
    commit("main");
    test_support::git(root_, {"checkout", "-q", "-b", "feature"});
    // File i holds i functions of two lines each, so m1 adds 2 lines and m6 adds 12. The sizes all
    // differ, which makes the order of the source files certain.
    for (int i = 1; i <= 6; ++i) {
      std::string text;
      for (int line = 1; line <= i; ++line) text += "def f" + std::to_string(line) + "():\n    return 0\n";
      write("src/m" + std::to_string(i) + ".py", text);
    }
    write("tests/test_one.py", "def test_one():\n    assert True\n");
    write("src/m_test.go", "package m\n");
    // Thirteen lines, one more than m6.py, so this document leads the unfiltered list and drops
    // out when only source is wanted.
    write("docs/notes.md", "# Notes\n\nlots\nof\nwords\nhere\nand\nmore\nthan\nany\nfile\nof\ncode\n");
    write("data.json", "{\"a\": 1}\n");
    commit("feature");
    // Comes after the last write and with feature checked out, so the files of the branch are in
    // place when it runs.
    pass();
  }
};

TEST_F(BranchDiffOnAnIndex, SourceOnlyCountsWhatItLeavesOutAndPagesWhatItKeeps) {
  make_branch();
  const auto all = branch_diff(*repository_, root_, {.base_branch = std::string("main"), .limit = 100});
  // Six source files, two tests, a document and a data file; keep.py is the same on both sides and
  // does not count.
  EXPECT_EQ(all["total_count"], 10);
  EXPECT_EQ(all["excluded_files"], 0);
  const auto answer = branch_diff(*repository_, root_,
                                  {.base_branch = std::string("main"), .limit = 2, .offset = 1, .source_only = true});
  // The two tests, the document and the data file are left out before paging, so total_count
  // covers only the six that remain. Offset 1 skips m6.py, limit 2 takes m5.py and m4.py, and 1 +
  // 2 < 6 gives has_more.
  EXPECT_EQ(answer["excluded_files"], 4);
  EXPECT_EQ(answer["total_count"], 6);
  EXPECT_EQ(answer["has_more"], true);
  std::vector<std::string> paths;
  for (const auto& row : answer["files"]) paths.push_back(row["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"src/m5.py", "src/m4.py"}));
  EXPECT_FALSE(answer["files"][0].contains("symbols"));
}

TEST_F(BranchDiffOnAnIndex, SymbolsAreAddedOnlyToANonEmptyPage) {
  make_branch();
  const auto answer = branch_diff(*repository_, root_,
                                  {.base_branch = std::string("main"), .include_symbols = true, .limit = 1});
  ASSERT_EQ(answer["files"].size(), 1u);
  EXPECT_EQ(answer["files"][0]["path"], "docs/notes.md");
  const auto source = branch_diff(*repository_, root_,
                                  {.base_branch = std::string("main"), .include_symbols = true, .limit = 1,
                                   .source_only = true});
  ASSERT_EQ(source["files"].size(), 1u);
  EXPECT_EQ(source["files"][0]["path"], "src/m6.py");
  std::vector<std::string> names;
  for (const auto& symbol : source["files"][0]["symbols"]) names.push_back(symbol["name"]);
  // The whole file is new on the branch, so each of its six functions counts as changed.
  EXPECT_EQ(names, (std::vector<std::string>{"f1", "f2", "f3", "f4", "f5", "f6"}));
  EXPECT_EQ(branch_keys(source["files"][0]),
            (std::vector<std::string>{"path", "status", "additions", "deletions", "symbols"}));

  // Offset 50 lies beyond the ten files, so the page is empty. Running the same query with and
  // without symbols and comparing the git runs shows whether the symbol step cost anything.
  const auto before = git_runs_started();
  const auto past = branch_diff(*repository_, root_,
                                {.base_branch = std::string("main"), .include_symbols = true, .offset = 50});
  const auto past_runs = git_runs_started() - before;
  EXPECT_EQ(past["files"], Json::array());
  EXPECT_EQ(past["has_more"], false);
  EXPECT_EQ(past["truncated"], false);
  const auto plain_before = git_runs_started();
  branch_diff(*repository_, root_, {.base_branch = std::string("main"), .offset = 50});
  EXPECT_EQ(git_runs_started() - plain_before, past_runs);  // no patch read for an empty page
}

}  // namespace
}  // namespace vantel_zorvane::git
