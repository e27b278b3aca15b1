// Branches and the commits they name, in real repositories made in a temporary folder, with
// the number of git runs each question takes.
#include "vantel_zorvane/git/git_branches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantel_zorvane::git {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::TempDir;

// A commit in `root` made at `date` (author and committer alike); gives its id.
std::string branches_commit_at(const fs::path& root, const std::string& date, const std::string& message) {
  ScopedEnv author("GIT_AUTHOR_DATE", date);
  ScopedEnv committer("GIT_COMMITTER_DATE", date);
  test_support::git(root, {"commit", "-q", "--allow-empty", "-m", message});
  return utils::strip(test_support::git(root, {"rev-parse", "HEAD"}).stdout_bytes);
}

fs::path branches_new_repo(const fs::path& root) {
  fs::create_directories(root);
  test_support::git_init(root);
  return root;
}

// The answer of `ask` and how many git runs it took.
template <class F>
auto branches_counted(F ask) {
  const auto before = git_runs_started();
  auto answer = ask();
  return std::make_pair(answer, git_runs_started() - before);
}

TEST(GitBranches, DisplayBranchIsTheCheckedOutOneAndNoneOnADetachedHead) {
  TempDir temp;
  const fs::path repo = branches_new_repo(temp.path() / "repo");
  const std::string first = branches_commit_at(repo, "2021-03-01T10:00:00+00:00", "first");
  test_support::git(repo, {"checkout", "-q", "-b", "feature/x"});
  EXPECT_EQ(resolve_display_branch(repo), "feature/x");
  EXPECT_EQ(checked_out_branch(repo), "feature/x");
  test_support::git(repo, {"checkout", "-q", "--detach", first});
  EXPECT_EQ(resolve_display_branch(repo), std::nullopt);
  EXPECT_EQ(checked_out_branch(repo), std::nullopt);
  fs::create_directories(temp.path() / "outside");
  EXPECT_EQ(resolve_display_branch(temp.path() / "outside"), std::nullopt);
}

TEST(GitBranches, CheckedOutBranchReportsAFailureUnderItsLabel) {
  TempDir temp;
  utils::DegradedSteps degraded;
  EXPECT_THROW(resolve_display_branch(temp.path() / "gone"), utils::ProcessError);
  EXPECT_EQ(checked_out_branch(temp.path() / "gone"), std::nullopt);
  EXPECT_EQ(degraded.labels(), std::vector<std::string>{std::string(CHECKED_OUT_BRANCH_LABEL)});
}

struct DefaultBranchCase {
  const char* name;
  std::function<fs::path(const fs::path&)> make;  // makes the repository under a folder
  std::string expected;
  std::uint64_t runs;
};

TEST(GitBranches, DefaultBranchFollowsOriginsHeadThenMainThenMaster) {
  const DefaultBranchCase cases[] = {
      {"origin's HEAD names trunk",
       [](const fs::path& at) {
         const fs::path upstream = branches_new_repo(at / "upstream");
         test_support::git(upstream, {"checkout", "-q", "-b", "trunk"});
         branches_commit_at(upstream, "2021-03-01T10:00:00+00:00", "first");
         test_support::git(upstream, {"branch", "-q", "main"});
         test_support::git(at, {"clone", "-q", upstream.string(), (at / "clone").string()});
         return at / "clone";
       },
       "trunk", 1},
      {"master only, no remote",
       [](const fs::path& at) {
         const fs::path repo = branches_new_repo(at / "repo");
         test_support::git(repo, {"checkout", "-q", "-b", "master"});
         branches_commit_at(repo, "2021-03-01T10:00:00+00:00", "first");
         return repo;
       },
       "master", 3},
      {"main and master", [](const fs::path& at) {
         const fs::path repo = branches_new_repo(at / "repo");
         branches_commit_at(repo, "2021-03-01T10:00:00+00:00", "first");
         test_support::git(repo, {"branch", "-q", "master"});
         return repo;
       },
       "main", 2},
      {"no commit yet", [](const fs::path& at) { return branches_new_repo(at / "repo"); }, "main", 3},
      {"outside any repository",
       [](const fs::path& at) {
         fs::create_directories(at / "plain");
         return at / "plain";
       },
       "main", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path repo = c.make(temp.path());
    const auto [branch, runs] = branches_counted([&] { return get_default_branch(repo); });
    EXPECT_EQ(branch, c.expected);
    EXPECT_EQ(runs, c.runs);
  }
}

// A clone whose origin has main and a branch "feature" the clone has no local copy of.
fs::path branches_clone_with_remote_feature(const fs::path& at) {
  const fs::path upstream = branches_new_repo(at / "upstream");
  branches_commit_at(upstream, "2021-03-01T10:00:00+00:00", "first");
  test_support::git(upstream, {"branch", "-q", "feature"});
  test_support::git(at, {"clone", "-q", upstream.string(), (at / "clone").string()});
  return at / "clone";
}

TEST(GitBranches, BranchExistsLooksAtOriginsCopyAndNeverPassesAnOption) {
  struct Case {
    const char* branch;
    bool exists;
    std::uint64_t runs;
  };
  const Case cases[] = {
      {"main", true, 1},           {"feature", true, 2},       {"origin/feature", true, 1},
      {"origin/nope", false, 1},   {"nope", false, 2},         {"-x", false, 0},
      {"--output=x", false, 0},    {"", false, 0},
  };
  TempDir temp;
  const fs::path clone = branches_clone_with_remote_feature(temp.path());
  for (const auto& c : cases) {
    const auto [exists, runs] = branches_counted([&] { return branch_exists(clone, c.branch); });
    EXPECT_EQ(exists, c.exists) << c.branch;
    EXPECT_EQ(runs, c.runs) << c.branch;
  }
  EXPECT_FALSE(fs::exists(clone / "x"));
}

TEST(GitBranches, ResolveCommitPeelsToTheCommitAndRunsNoGitForAnOption) {
  TempDir temp;
  const fs::path repo = branches_new_repo(temp.path() / "repo");
  EXPECT_EQ(resolve_commit(repo, "HEAD"), std::nullopt);
  const std::string first = branches_commit_at(repo, "2021-03-01T10:00:00+00:00", "first");
  const std::string second = branches_commit_at(repo, "2021-03-02T10:00:00+00:00", "second");
  test_support::git(repo, {"tag", "-a", "-m", "annotated", "v1", first});
  const std::string tag_object = utils::strip(test_support::git(repo, {"rev-parse", "v1"}).stdout_bytes);
  ASSERT_NE(tag_object, first);
  struct Case {
    const char* name;
    std::optional<std::string> commit;
    std::uint64_t runs;
  };
  const Case cases[] = {
      {"HEAD", second, 1},       {"main", second, 1},       {"v1", first, 1},
      {"HEAD^{tree}", std::nullopt, 1}, {"no-such-branch", std::nullopt, 1},
      {"--all", std::nullopt, 0}, {"-x", std::nullopt, 0},  {"--output=x", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto [commit, runs] = branches_counted([&] { return resolve_commit(repo, c.name); });
    EXPECT_EQ(commit, c.commit) << c.name;
    EXPECT_EQ(runs, c.runs) << c.name;
  }
  EXPECT_EQ(resolve_commit(repo, first.substr(0, 10)), first);
  EXPECT_FALSE(fs::exists(repo / "x"));
}

TEST(GitBranches, CountCommitsBetweenTwoCommitsOrGitsComplaint) {
  TempDir temp;
  const fs::path repo = branches_new_repo(temp.path() / "repo");
  const std::string first = branches_commit_at(repo, "2021-03-01T10:00:00+00:00", "first");
  branches_commit_at(repo, "2021-03-02T10:00:00+00:00", "second");
  const std::string third = branches_commit_at(repo, "2021-03-03T10:00:00+00:00", "third");
  EXPECT_EQ(count_commits(repo, first, third), 2);
  EXPECT_EQ(count_commits(repo, third, first), 0);
  EXPECT_EQ(count_commits(repo, third, third), 0);
  try {
    count_commits(repo, "no-such-rev", third);
    ADD_FAILURE() << "count_commits did not throw";
  } catch (const GitError& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-rev"), std::string::npos) << error.what();
  }
  for (const auto& [base, head] : {std::pair<std::string, std::string>{"--output=x", third}, {first, "-x"}, {"", third}}) {
    const auto before = git_runs_started();
    EXPECT_THROW(count_commits(repo, base, head), GitError) << base << ".." << head;
    EXPECT_EQ(git_runs_started(), before);
  }
  EXPECT_FALSE(fs::exists(repo / "x"));
}

TEST(GitBranches, CommitBeforeAMomentIsTheNewestThatOldOrNone) {
  // git reads the moment in the local zone of its own environment.
  ScopedEnv zone("TZ", "UTC");
  TempDir temp;
  const fs::path repo = branches_new_repo(temp.path() / "repo");
  const std::string first = branches_commit_at(repo, "2021-03-01T10:00:00+00:00", "first");
  const std::string second = branches_commit_at(repo, "2021-03-02T10:00:00+00:00", "second");
  const auto day = [](int d) { return std::chrono::local_days{std::chrono::year(2021) / 3 / d}; };
  struct Case {
    const char* name;
    Moment moment;
    std::optional<std::string> commit;
  };
  const Case cases[] = {
      {"older than the first commit", Moment(day(1) + 9h), std::nullopt},
      {"the first commit's second", Moment(day(1) + 10h), first},
      {"between the two", Moment(day(1) + 23h), first},
      {"microseconds written to the second", Moment(day(2) + 10h + 999999us), second},
      {"a second before the second commit", Moment(day(2) + 9h + 59min + 59s + 999999us), first},
      {"after both", Moment(day(20)), second},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commit_before(repo, second, c.moment), c.commit) << c.name;
  }
  EXPECT_THROW(commit_before(repo, "no-such-rev", Moment(day(20))), GitError);
  const auto before = git_runs_started();
  EXPECT_THROW(commit_before(repo, "--output=x", Moment(day(20))), GitError);
  EXPECT_EQ(git_runs_started(), before);
  EXPECT_FALSE(fs::exists(repo / "x"));
}

}  // namespace
}  // namespace vantel_zorvane::git
