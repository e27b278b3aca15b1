// The shared base of the history reads: its error and git guard, the base and head
// resolvers on real repositories, change rows, the production-source test and pages.
#include "vantel_zorvane/git/history_base.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/utils/pytext.h"
#include "support/captured_log.h"
#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantel_zorvane::git {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

// The logger whose records the guard test captures. The single-warning check below counts what is
// logged under this name.
constexpr const char* HISTORY_LOGGER = "vantel_zorvane.git.history_base";

// Makes one commit and returns its full id, stripped of the newline that rev-parse prints, so it
// can be compared directly with the commit in a ResolvedName. --allow-empty lets a test commit
// without touching a file. Both dates are pinned, so the id does not depend on the clock. Two
// commits with the same parent, tree and message would therefore share an id, so give the commits
// of one test different messages.
std::string history_commit(const fs::path& root, const std::string& message) {
  ScopedEnv author("GIT_AUTHOR_DATE", "2022-05-01T10:00:00+00:00");
  ScopedEnv committer("GIT_COMMITTER_DATE", "2022-05-01T10:00:00+00:00");
  test_support::git(root, {"commit", "-q", "--allow-empty", "-m", message});
  return utils::strip(test_support::git(root, {"rev-parse", "HEAD"}).stdout_bytes);
}

// Makes the folder and an initialised repository without any commit. Tests that need a branch to
// resolve must call history_commit next, while the "no commit yet" case uses the result as it is.
fs::path history_repo(const fs::path& root, const std::string& branch = "main") {
  fs::create_directories(root);
  test_support::git_init(root);
  // Before the first commit, checkout -b only renames the branch that HEAD will create. A
  // repository made with "trunk" thus has no main at all, which the cases without a default branch
  // depend on.
  if (branch != "main") test_support::git(root, {"checkout", "-q", "-b", branch});
  return root;
}

// The message of the HistoryError `ask` throws ("" when it throws none).
std::string history_message(const std::function<void()>& ask) {
  // Only HistoryError is caught. An exception of another type leaves the helper and fails the
  // test, so a raw git error cannot pass for a message.
  try {
    ask();
  } catch (const HistoryError& error) {
    return error.what();
  }
  // No expected message in these tests is empty, so a call that unexpectedly succeeds shows up as
  // a mismatch.
  return "";
}

// A clone of a repository with main and dev that has dev checked out and no local main:
// main is known only as origin/main.
struct RemoteOnlyMain {
  // The order of the steps matters. The commit comes before the branch, because dev needs a commit
  // to point at. The clone is taken while the origin has main checked out, so it starts with a
  // local main. That one can be deleted only after dev is checked out, since git refuses to delete
  // the current branch.
  explicit RemoteOnlyMain(const fs::path& folder) {
    const fs::path origin = history_repo(folder / "origin");
    main_commit = history_commit(origin, "first");
    // dev is created on the same commit as main, so the id alone cannot tell the two apart. The
    // name in each ResolvedName is what shows that main was found.
    test_support::git(origin, {"branch", "dev"});
    test_support::git(folder, {"clone", "-q", origin.string(), "clone"});
    clone = folder / "clone";
    test_support::git(clone, {"checkout", "-q", "dev"});
    // Removes the local branch and leaves refs/remotes/origin/main in place, so a lookup of plain
    // "main" has to go on to the remote-tracking form.
    test_support::git(clone, {"branch", "-q", "-D", "main"});
  }
  fs::path clone;
  std::string main_commit;
};

TEST(HistoryBase, ABaseOnlyOnTheRemoteResolvesInItsRemoteTrackingForm) {
  TempDir temp;
  const RemoteOnlyMain repo(temp.path());
  EXPECT_EQ(resolve_branch(repo.clone, "main"), (ResolvedName{"origin/main", repo.main_commit}));
  EXPECT_EQ(resolve_base(repo.clone, std::string("main")), (ResolvedName{"origin/main", repo.main_commit}));
  // With no name given the default branch is looked up, and it too is reported under the name that
  // really exists, origin/main. The error text below quotes the same form.
  EXPECT_EQ(resolve_base(repo.clone, std::nullopt), (ResolvedName{"origin/main", repo.main_commit}));
  EXPECT_EQ(history_message([&] { resolve_base(repo.clone, std::string("feature/x")); }),
            "Base branch 'feature/x' not found; leave base_branch empty to use the default branch 'origin/main'");
}

// The resolver tries "origin/" in front of a name, but not when the name already begins with it.
// The local branch origin/origin/x is the bait: if the prefix were added twice over, asking for
// "origin/x" would find it. "y" has no branch of its own and is found as origin/y, here a local
// branch with that name.
TEST(HistoryBase, ANameThatStartsWithOriginIsTriedOnlyAsGiven) {
  TempDir temp;
  const fs::path repo = history_repo(temp.path() / "repo");
  const std::string commit = history_commit(repo, "first");
  test_support::git(repo, {"branch", "origin/origin/x"});
  test_support::git(repo, {"branch", "origin/y"});
  EXPECT_EQ(resolve_branch(repo, "origin/x"), std::nullopt);
  EXPECT_EQ(resolve_branch(repo, "origin/y"), (ResolvedName{"origin/y", commit}));
  EXPECT_EQ(resolve_branch(repo, "y"), (ResolvedName{"origin/y", commit}));
}

// Each message has to name what was asked for and the parameter to change. Names are quoted as
// Python's repr does: it's switches to double quotes, and the single backslash of topic\1 is shown
// doubled. An empty string counts as a name that was given, while nullopt asks for the default.
TEST(HistoryBase, TheResolversSayWhatIsMissingAndWhatToChange) {
  TempDir temp;
  const fs::path with_main = history_repo(temp.path() / "with_main");
  history_commit(with_main, "first");
  const fs::path on_trunk = history_repo(temp.path() / "on_trunk", "trunk");
  history_commit(on_trunk, "first");
  // No commit is made here, so HEAD names a branch that does not exist yet.
  const fs::path empty = history_repo(temp.path() / "empty");
  struct Case {
    const char* name;
    fs::path repo;
    // The repository is passed in as an argument, so the lambdas in the table capture nothing and
    // each row can be read by itself.
    std::function<void(const fs::path&)> ask;
    std::string message;
  };
  const Case cases[] = {
      {"a missing base beside main", with_main, [](const fs::path& r) { resolve_base(r, std::string("feature/x")); },
       "Base branch 'feature/x' not found; leave base_branch empty to use the default branch 'main'"},
      {"a missing base with a quote", with_main, [](const fs::path& r) { resolve_base(r, std::string("it's")); },
       "Base branch \"it's\" not found; leave base_branch empty to use the default branch 'main'"},
      {"an empty base is a name given", with_main, [](const fs::path& r) { resolve_base(r, std::string()); },
       "Base branch '' not found; leave base_branch empty to use the default branch 'main'"},
      {"a missing base and no default", on_trunk, [](const fs::path& r) { resolve_base(r, std::string("nope")); },
       "Base branch 'nope' not found; and there is no default branch (origin/HEAD, main or master) either"},
      {"no base and no default", on_trunk, [](const fs::path& r) { resolve_base(r, std::nullopt); },
       "No default branch found (origin/HEAD, main or master): give base_branch"},
      {"a missing head", with_main, [](const fs::path& r) { resolve_head(r, std::string("topic\\1"), "head_branch"); },
       "Branch 'topic\\\\1' not found; leave head_branch empty to use the current branch"},
      {"a missing head of another parameter", with_main,
       [](const fs::path& r) { resolve_head(r, std::string("gone"), "since_ref"); },
       "Branch 'gone' not found; leave since_ref empty to use the current branch"},
      {"no head and no commit yet", empty, [](const fs::path& r) { resolve_head(r, std::nullopt, "branch"); },
       "The repository has no commit yet"},
      {"a head outside any repository", temp.path(), [](const fs::path& r) { resolve_head(r, std::nullopt, "branch"); },
       "The repository has no commit yet"},
  };
  // A call that throws nothing gives "" here and fails under the name of its case.
  for (const auto& c : cases) EXPECT_EQ(history_message([&] { c.ask(c.repo); }), c.message) << c.name;
}

// Without a name the current branch is reported by its name, and a given name is resolved without
// regard to what is checked out.
TEST(HistoryBase, TheHeadIsTheCheckedOutBranchOrHeadWhenDetached) {
  TempDir temp;
  const fs::path repo = history_repo(temp.path() / "repo");
  const std::string first = history_commit(repo, "first");
  test_support::git(repo, {"checkout", "-q", "-b", "feature/y"});
  const std::string second = history_commit(repo, "second");
  EXPECT_EQ(resolve_head(repo, std::nullopt, "head_branch"), (ResolvedName{"feature/y", second}));
  EXPECT_EQ(resolve_head(repo, std::string("main"), "head_branch"), (ResolvedName{"main", first}));
  // Detached on the commit that main also points at. The answer must still be HEAD, as no branch
  // is checked out, even though one with the same commit exists.
  test_support::git(repo, {"checkout", "-q", "--detach", first});
  EXPECT_EQ(resolve_head(repo, std::nullopt, "head_branch"), (ResolvedName{"HEAD", first}));
}

// Names with a leading dash would be read by git as options, and --output=x would make it write a
// file. They must be answered as not found, with the same messages as any other missing branch.
TEST(HistoryBase, AnOptionLikeNameNeverReachesGit) {
  TempDir temp;
  const fs::path repo = history_repo(temp.path() / "repo");
  history_commit(repo, "first");
  // Git may refuse this branch name, hence allow_fail. Where it accepts it, the origin/ form of
  // --output=x exists, and the expected nullopt shows that the name is turned down before that
  // form is tried.
  test_support::git(repo, {"branch", "origin/--output=x"}, /*allow_fail=*/true);
  for (const std::string name : {"--output=x", "-x", "--output=../x"}) {
    // The counter is compared around resolve_branch alone. resolve_base and resolve_head are left
    // outside, because an error text that names the default branch 'main' has to be looked up in
    // the repository.
    const auto before = git_runs_started();
    EXPECT_EQ(resolve_branch(repo, name), std::nullopt) << name;
    EXPECT_EQ(git_runs_started(), before) << name;
    EXPECT_EQ(history_message([&] { resolve_base(repo, name); }),
              "Base branch " + utils::repr(name) + " not found; leave base_branch empty to use the default branch 'main'");
    EXPECT_EQ(history_message([&] { resolve_head(repo, name, "head_branch"); }),
              "Branch " + utils::repr(name) + " not found; leave head_branch empty to use the current branch");
  }
  // The three places where a written x could land: the repository, its parent for "../x", and the
  // working directory of the test itself.
  EXPECT_FALSE(fs::exists(repo / "x"));
  EXPECT_FALSE(fs::exists(temp.path() / "x"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST(HistoryBase, TheGuardTurnsAGitFailureIntoAHistoryErrorWithOneWarning) {
  test_support::CapturedLog log(HISTORY_LOGGER);
  try {
    // A lambda that only throws would be deduced to return void. The explicit int gives the guard
    // a read that has a value to return.
    reading_git([]() -> int { throw GitError("fatal: bad revision 'nope'"); });
    // FAIL returns from the test, so a guard that swallowed the error could not slip past the
    // catch block unnoticed.
    FAIL() << "no error";
  } catch (const HistoryError& error) {
    EXPECT_STREQ(error.what(), "git failed: fatal: bad revision 'nope'");
    EXPECT_TRUE(error.git_failed());
  }
  const auto warnings = log.at_least(logging::LogLevel::warning);
  // ASSERT rather than EXPECT, because the next line indexes the first warning and must not run on
  // an empty list.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "git failed: fatal: bad revision 'nope'");

  try {
    reading_git([]() -> int { throw GitOutputTooLarge("git printed more than 268435456 bytes"); });
    FAIL() << "no error";
  } catch (const HistoryError& error) {
    // Output over the size limit gets a message of its own in place of git's text, and the
    // original exception stays reachable through cause(), with its type intact.
    EXPECT_TRUE(std::string(error.what()).starts_with("The history is too large to read at once")) << error.what();
    EXPECT_TRUE(error.git_failed());
    EXPECT_THROW(std::rethrow_exception(error.cause()), GitOutputTooLarge);
  }

  // Anything else passes through unchanged, a HistoryError included.
  EXPECT_EQ(history_message([] { reading_git([]() -> int { throw HistoryError("as it was"); }); }), "as it was");
  // An error built directly is not marked as a git failure, which lets callers tell a bad request
  // from a failed git run.
  EXPECT_FALSE(HistoryError("as it was").git_failed());
  EXPECT_THROW(reading_git([]() -> int { throw std::out_of_range("other"); }), std::out_of_range);
  EXPECT_EQ(reading_git([] { return 7; }), 7);
}

// The rows are compared as dumped text, so the order of the keys is fixed too. Without an old path
// the key is left out altogether, not written as null.
TEST(HistoryBase, AChangeRowHasAnOldPathOnlyWhenTheChangeHasOne) {
  EXPECT_EQ(change_row(FileChange{.path = "b.py", .status = "renamed", .additions = 2, .deletions = 1, .old_path = "a.py"})
                .dump(),
            R"({"path":"b.py","status":"renamed","old_path":"a.py","additions":2,"deletions":1})");
  EXPECT_EQ(change_row(FileChange{.path = "c.py", .status = "modified", .additions = 0, .deletions = 3}).dump(),
            R"({"path":"c.py","status":"modified","additions":0,"deletions":3})");
}

// A test path is rejected first, whatever its language. After that a known language decides alone:
// node_modules/lib/index.js counts as source and README.md does not. Without a language the
// extension and the directory decide, so the similar web/node_modules/x/index.js is rejected.
TEST(HistoryBase, ProductionSourceIsNoTestAndNotGenerated) {
  struct Case {
    const char* path;
    std::optional<std::string> language;
    bool source;
  };
  const Case cases[] = {
      {"tests/test_app.py", "python", false},         // a test whatever its language
      {"src/app_test.go", "go", false},
      {"node_modules/lib/index.js", "javascript", true},  // the index's language wins over the directory
      {"README.md", "markdown", false},
      {"src/app.py", "python", true},
      {"src/app.py", std::nullopt, true},              // a deleted file: its extension and directory
      {"app.py", std::nullopt, true},
      {"build/gen/app.py", std::nullopt, false},
      {"web/node_modules/x/index.js", std::nullopt, false},
      {"pkg/__pycache__/m.py", std::nullopt, false},
      {"pkg/thing.egg-info/setup.py", std::nullopt, false},
      {"docs/guide.md", std::nullopt, false},
      {"src/builder/app.py", std::nullopt, true},
      {"tests/test_app.py", std::nullopt, false},
  };
  // The default rule, with no settings applied, decides what is a test in this table.
  const storage::TestFileRule conventions;
  for (const auto& c : cases) EXPECT_EQ(is_source_path(c.path, c.language, conventions.is_test(c.path)), c.source) << c.path;

  // is_source looks the path up among the indexed facts. dist/app.js has an entry and counts
  // through its language, whereas dist/other.js has none and falls back to its directory, which is
  // skipped.
  utils::OrderedMap<storage::IndexedPath> facts;
  facts.insert_or_assign("dist/app.js", storage::IndexedPath{.language = "javascript"});
  EXPECT_TRUE(is_source("dist/app.js", facts, conventions));
  EXPECT_FALSE(is_source("dist/other.js", facts, conventions));
}

// A directory is skipped when one whole component matches, at any depth: src/build and
// a/node_modules/b are, while vendors and distance merely begin like a skipped name. The empty
// path and "." stand for the root and are kept.
TEST(HistoryBase, SkippedDirectoriesAreThoseOfBuildOutputDependenciesAndCaches) {
  const std::pair<const char*, bool> cases[] = {
      {".", false},          {"src", false},       {"src/build", true},  {"build", true},
      {"a/node_modules/b", true}, {"vendor", true}, {"vendors", false}, {"a/.venv/lib", true},
      {"target/debug", true}, {"distance", false},  {"", false},         {"out", true},
  };
  for (const auto& [directory, skipped] : cases) EXPECT_EQ(should_skip_path(directory), skipped) << directory;
}

// page_of and paginated each receive the raw limit and offset, so both must clamp them alike. A
// negative offset becomes 0 and a limit of 0 or less gives an empty page. More remains when offset
// plus page length is below the total: limit 2 at offset 0 gives 2 of 5, while offset 4 gives 4 +
// 1 = 5 and ends the list.
TEST(HistoryBase, PagesAndTheirFieldsClampTheOffsetAndAgree) {
  const std::vector<int> items{1, 2, 3, 4, 5};
  struct Case {
    std::int64_t limit, offset;
    std::vector<int> page;
    bool truncated, has_more;
    // The offset reported back: negative values are raised to 0, but one past the end, such as 7
    // of 5, is returned as given.
    std::int64_t shown_offset;
  };
  // The last row uses the largest 64-bit value for both numbers. Adding limit and offset there
  // would overflow, so the end of a page cannot be worked out by a plain sum.
  const Case cases[] = {
      {2, 0, {1, 2}, true, true, 0},    {2, 4, {5}, false, false, 4}, {10, 7, {}, false, false, 7},
      {2, -3, {1, 2}, true, true, 0},   {0, 1, {}, true, true, 1},    {-1, 0, {}, true, true, 0},
      {5, 0, {1, 2, 3, 4, 5}, false, false, 0},
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), {}, false, false,
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    const auto page = page_of(items, c.limit, c.offset);
    EXPECT_EQ(page, c.page) << c.limit << " " << c.offset;
    const Json answer = paginated(Json{{"base_branch", "main"}}, "files", Json(page), 5, c.limit, c.offset);
    // The key order is part of the answer: the caller's own fields, the list, then the page
    // fields. The hint comes last and is present just when more items remain.
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer.items()) keys.push_back(key);
    std::vector<std::string> expected{"base_branch", "files", "total_count", "truncated", "has_more", "offset"};
    if (c.has_more) expected.push_back("hint");
    EXPECT_EQ(keys, expected) << c.limit << " " << c.offset;
    EXPECT_EQ(answer["total_count"], 5);
    EXPECT_EQ(answer["truncated"], c.truncated) << c.limit << " " << c.offset;
    EXPECT_EQ(answer["has_more"], c.has_more) << c.limit << " " << c.offset;
    EXPECT_EQ(answer["offset"], c.shown_offset);
  }
}

}  // namespace
}  // namespace vantel_zorvane::git
