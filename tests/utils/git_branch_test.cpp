/*
 * Branch names are brought to a short form from text, and the current branch is read from HEAD in
 * repositories made with git, with DEFAULT_BRANCH where HEAD names none.
 */
#include "vantel_zorvane/utils/git_branch.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace vantel_zorvane::utils {
namespace {

using test_support::git;
using test_support::git_init;
using test_support::TempDir;
using test_support::write_file;

// Prefixes are stripped until none leads the name, so origin/origin/dev becomes dev, while
// feature/origin/x keeps its inner origin. A name with nothing left, such as refs/heads/, counts
// as none.
TEST(GitBranch, ANameIsNormalisedToItsShortForm) {
  const struct {
    std::optional<std::string> name, normal;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"main", "main"},
      {"  refs/heads/feature/x ", "feature/x"},
      {"refs/remotes/origin/dev", "dev"},
      {"remotes/origin/dev", "dev"},
      {"origin/origin/dev", "dev"},
      {"refs/heads/", std::nullopt},
      {"feature/origin/x", "feature/origin/x"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name.value_or("<none>"));
    EXPECT_EQ(normalize_branch_name(test.name), test.normal);
  }
}

TEST(GitBranch, TheCurrentBranchIsReadFromHeadInARepositoryAndItsWorktree) {
  TempDir dir;
  const auto root = dir.path() / "repo";
  std::filesystem::create_directories(root);
  git_init(root);
  write_file(root / "a.txt", "a\n");
  git(root, {"add", "-A"});
  // The worktree and the detached checkout below both need a commit to start from.
  git(root, {"commit", "-q", "-m", "a"});
  git(root, {"checkout", "-q", "-b", "topic/one"});
  EXPECT_EQ(current_branch_from_head(root), "topic/one");
  git(root, {"worktree", "add", "-q", "-b", "side", (dir.path() / "side").string()});
  EXPECT_EQ(current_branch_from_head(dir.path() / "side"), "side");
  git(root, {"checkout", "-q", "--detach"});
  // A detached HEAD holds a commit id and no branch name.
  EXPECT_EQ(current_branch_from_head(root), DEFAULT_BRANCH);
  EXPECT_EQ(current_branch_from_head(dir.path() / "nothing-here"), DEFAULT_BRANCH);
}

}  // namespace
}  // namespace vantel_zorvane::utils
