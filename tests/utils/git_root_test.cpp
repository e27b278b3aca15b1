/*
 * The search for a repository root runs on a small directory tree built afresh for each test, from
 * full paths, a relative one and the working directory. It climbs from the start to the nearest
 * directory that holds .git, and gives no value if there is none.
 */
#include "vantel_zorvane/utils/git_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace vantel_zorvane::utils {
namespace {
namespace fs = std::filesystem;

// A layout of a repository, a worktree checkout (whose .git is a file), a folder in
// neither, and a link into the repository.
class GitRootLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "repo/.git");
    fs::create_directories(root() / "repo/src/deep");
    fs::create_directories(root() / "worktree/lib");
    // The search must accept .git as a file as well as a directory. The gitdir named in it is not
    // created here, so finding the root can't depend on it.
    std::ofstream(root() / "worktree/.git") << "gitdir: " << (root() / "repo/.git/worktrees/w").string() << "\n";
    fs::create_directories(root() / "plain/a");
    fs::create_directory_symlink(root() / "repo/src", root() / "plain/link-into-repo");
  }
  fs::path root() const { return temp_.path(); }

 private:
  test_support::TempDir temp_;
};

TEST_F(GitRootLayout, FindsTheNearestDirectoryHoldingGitWithoutResolvingLinks) {
  struct Case {
    std::string start;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"repo", "repo"},
      {"repo/src/deep", "repo"},
      {"repo/src/deep/", "repo"},
      {"repo/src/../src/deep", "repo"},
      {"repo/not-yet-made/x", "repo"},
      {"worktree/lib", "worktree"},
      {"plain/a", std::nullopt},
      // The link's own path is walked, not its target's: plain holds no .git.
      {"plain/link-into-repo", std::nullopt},
  };
  // The start need not exist: repo/not-yet-made/x still leads up to repo.
  for (const auto& c : cases) {
    const auto found = find_git_root(root() / c.start);
    if (c.expected) {
      ASSERT_TRUE(found) << c.start;
      EXPECT_EQ(*found, root() / *c.expected) << c.start;
    } else {
      EXPECT_FALSE(found) << c.start << " gave " << found->string();
    }
  }
}

TEST_F(GitRootLayout, ARelativeStartAndNoStartReadTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(root() / "repo/src");
  const auto relative = find_git_root(fs::path("deep"));
  const auto none_given = find_git_root();
  // The working directory belongs to the whole process. It is put back before the first ASSERT,
  // which returns early on failure and would leave later tests in this temporary tree.
  fs::current_path(before);
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, root() / "repo");
  ASSERT_TRUE(none_given);
  EXPECT_EQ(*none_given, root() / "repo");
}

}  // namespace
}  // namespace vantel_zorvane::utils
