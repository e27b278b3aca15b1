/*
 * These tests cover the places ignore rules come from: a rules file, the repository's exclude file
 * and the global excludes file that git is configured with. For the exclude file, git_dir finds
 * the directory behind .git, common_dir leads from there to the directory shared by linked
 * worktrees, and info/exclude lies below it. The lookups that can fail return an empty optional,
 * and the captured log tells a normal absence, which is silent, from a real failure, which gives
 * one warning.
 */
#include "vantel_zorvane/scope/gitignore_files.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/scoped_env.h"
#include "vantel_zorvane/scope/global_excludes.h"

namespace vantel_zorvane::scope {
namespace {

using test_support::ScopedEnv;
using test_support::LogCapture;
using test_support::TempDir;
using test_support::write_file;

TEST(ReadIgnoreRules, GivesNoneForFilesWithoutRules) {
  TempDir dir;
  LogCapture logs;
  write_file(dir.path() / "comments", "# one\n\n   \n# two\n");
  write_file(dir.path() / "negated", "!keep.txt\n");
  write_file(dir.path() / "empty", "");
  EXPECT_FALSE(read_ignore_rules(dir.path() / "comments").has_value());
  EXPECT_FALSE(read_ignore_rules(dir.path() / "empty").has_value());
  auto negated = read_ignore_rules(dir.path() / "negated");
  ASSERT_TRUE(negated.has_value());
  // A lone negation still counts as a rule. The answer false means "explicitly kept", which
  // differs from an empty optional, meaning that no rule matched.
  EXPECT_EQ(negated->match("keep.txt", false), std::optional<bool>(false));
  EXPECT_FALSE(read_ignore_rules(dir.path() / "missing").has_value());
  // This path runs through a regular file, so it cannot exist; it is treated as quietly as a
  // missing file.
  EXPECT_FALSE(read_ignore_rules(dir.path() / "negated" / "below").has_value());
  EXPECT_TRUE(logs.at_least(logging::LogLevel::warning).empty());
}

TEST(ReadIgnoreRules, WarnsOnceForADirectoryInPlaceOfTheFile) {
  TempDir dir;
  LogCapture logs;
  std::filesystem::create_directories(dir.path() / ".gitignore");
  EXPECT_FALSE(read_ignore_rules(dir.path() / ".gitignore").has_value());
  auto warnings = logs.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].logger, "vantel_zorvane.scope.gitignore_files");
  // Searching backwards from position 0 makes this a "starts with" test. The text after the colon
  // is the reason for the failure and is left open.
  EXPECT_EQ(warnings[0].message.rfind("Cannot read the ignore rules in " + (dir.path() / ".gitignore").string() + ": ", 0),
            0u);
}

TEST(ReadIgnoreRules, ReadsPastBytesThatAreNotUtf8) {
  TempDir dir;
  // The first line holds two bytes that are invalid in UTF-8 and ends in CR LF. A vertical tab
  // separates the other two rules.
  write_file(dir.path() / "rules", "caf\xE9\xFF.txt\r\n*.log\x0b" "tmp/\n");
  auto rules = read_ignore_rules(dir.path() / "rules");
  ASSERT_TRUE(rules.has_value());
  // Three patterns mean that the vertical tab ended a line and that the undecodable rule was kept,
  // not dropped.
  EXPECT_EQ(rules->patterns().size(), 3u);
  EXPECT_EQ(rules->match("x.log", false), std::optional<bool>(true));
  EXPECT_EQ(rules->match("tmp", true), std::optional<bool>(true));
}

TEST(GitDir, FindsTheDirectoryOrFollowsThePointer) {
  TempDir dir;
  const auto& root = dir.path();
  EXPECT_FALSE(git_dir(root / "none").has_value());
  std::filesystem::create_directories(root / "plain" / ".git");
  EXPECT_EQ(git_dir(root / "plain"), root / "plain" / ".git");
  // The target is not created, so the pointer is followed without a check that it exists.
  write_file(root / "absolute" / ".git", "gitdir: " + (root / "elsewhere").string() + "\n");
  EXPECT_EQ(git_dir(root / "absolute"), root / "elsewhere");
  write_file(root / "relative" / ".git", "  gitdir: ../main/.git/worktrees/feature  \n");
  // A relative pointer is joined to the directory that holds the .git file, not to the working
  // directory of the process. The ".." stays in the result, as nothing normalises the path.
  EXPECT_EQ(git_dir(root / "relative")->string(), (root / "relative").string() + "/../main/.git/worktrees/feature");
  // The "gitdir:" prefix is case-sensitive.
  write_file(root / "wrong" / ".git", "GITDIR: /x\n");
  EXPECT_FALSE(git_dir(root / "wrong").has_value());
  write_file(root / "nowhere" / ".git", "gitdir:   \n");
  EXPECT_FALSE(git_dir(root / "nowhere").has_value());
}

TEST(CommonDir, IsTheGitDirectoryUnlessItNamesAnother) {
  TempDir dir;
  const auto& root = dir.path();
  std::filesystem::create_directories(root / "main");
  EXPECT_EQ(common_dir(root / "main"), root / "main");
  write_file(root / "linked" / "commondir", "../..\n");
  EXPECT_EQ(common_dir(root / "linked").string(), (root / "linked").string() + "/../..");
  write_file(root / "absolute" / "commondir", (root / "main").string());
  EXPECT_EQ(common_dir(root / "absolute"), root / "main");
  // A blank commondir file counts as absent and gives back the directory itself, whereas a blank
  // gitdir pointer gives no result.
  write_file(root / "empty" / "commondir", "  \n");
  EXPECT_EQ(common_dir(root / "empty"), root / "empty");
}

TEST(CommonDir, LeadsALinkedWorktreeToTheMainRepositorysExcludeFile) {
  TempDir dir;
  auto main = dir.path() / "main";
  std::filesystem::create_directories(main);
  test_support::git_init(main);
  write_file(main / "a.txt", "a\n");
  test_support::git(main, {"add", "a.txt"});
  // The new worktree checks out a commit, so the repository needs one first.
  test_support::git(main, {"commit", "-q", "-m", "first"});
  test_support::git(main, {"worktree", "add", "-q", (dir.path() / "feature").string()});
  auto gitdir = git_dir(dir.path() / "feature");
  ASSERT_TRUE(gitdir.has_value());
  // The worktree's git directory is main/.git/worktrees/feature, and its commondir leads up two
  // levels to main/.git. Making both sides canonical resolves the ".." parts, and also requires
  // the exclude file to exist.
  EXPECT_EQ(std::filesystem::canonical(common_dir(*gitdir) / "info" / "exclude"),
            std::filesystem::canonical(main / ".git" / "info" / "exclude"));
}

TEST(CoreExcludesFile, FollowsGitsConfigurationAndDefault) {
  TempDir dir;
  const auto& root = dir.path();
  test_support::git_init(root);
  ScopedEnv home("HOME", (root / "home").string());
  // With the global file redirected and the system file switched off, the configuration of the
  // machine cannot supply a value.
  ScopedEnv global("GIT_CONFIG_GLOBAL", (root / "home" / "gitconfig").string());
  ScopedEnv system("GIT_CONFIG_NOSYSTEM", "1");
  LogCapture logs;
  test_support::git(root, {"config", "--unset", "core.excludesFile"});
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(core_excludes_file(root, 30.0), root / "home" / ".config" / "git" / "ignore");
  }
  {
    // An empty XDG_CONFIG_HOME counts as unset, so the path still starts from HOME and not from an
    // empty prefix.
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    EXPECT_EQ(core_excludes_file(root, 30.0), root / "home" / ".config" / "git" / "ignore");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (root / "xdg").string());
    EXPECT_EQ(core_excludes_file(root, 30.0), root / "xdg" / "git" / "ignore");
  }
  test_support::git(root, {"config", "core.excludesFile", "~/my-ignores"});
  // The "~" is expanded with the redirected HOME. The file does not exist, so the function reports
  // where the rules would be, not whether they are there.
  EXPECT_EQ(core_excludes_file(root, 30.0), root / "home" / "my-ignores");
  test_support::git(root, {"config", "core.excludesFile", "rules/ignore"});
  // A relative value is resolved against the repository root.
  EXPECT_EQ(core_excludes_file(root, 30.0), root / "rules" / "ignore");
  EXPECT_TRUE(logs.at_least(logging::LogLevel::warning).empty());

  // A value set to nothing differs from an unset one: there is no fallback to the default path,
  // and a warning is logged with 0 in its parentheses and nothing after the colon.
  test_support::git(root, {"config", "core.excludesFile", ""});
  EXPECT_FALSE(core_excludes_file(root, 30.0).has_value());
  auto warnings = logs.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].logger, "vantel_zorvane.scope.global_excludes");
  EXPECT_EQ(warnings[0].message, "git config core.excludesFile failed in " + root.string() + " (0): ");
}

TEST(CoreExcludesFile, WarnsOnceWhenGitCannotBeRunOrIsTooSlow) {
  TempDir dir;
  const auto& root = dir.path();
  // A PATH without git: the start fails.
  {
    // The directory empty-bin is never created, so the search for git finds nothing.
    ScopedEnv path("PATH", (root / "empty-bin").string());
    LogCapture logs;
    EXPECT_FALSE(core_excludes_file(root, 30.0).has_value());
    auto warnings = logs.at_least(logging::LogLevel::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message.rfind("Cannot ask git for core.excludesFile in " + root.string() + ": ", 0), 0u);
  }
  // A git that hangs: killed at the limit.
  write_file(root / "slow-bin" / "git", "#!/bin/sh\nexec sleep 30\n");
  // The script needs its execute bit to be started as git. Its exec turns the shell into sleep, so
  // killing that one process leaves no child behind.
  std::filesystem::permissions(root / "slow-bin" / "git", std::filesystem::perms::owner_all);
  {
    // The slow directory comes first to shadow the real git; the system directories remain so that
    // the script can find sleep.
    ScopedEnv path("PATH", (root / "slow-bin").string() + ":/usr/bin:/bin");
    LogCapture logs;
    // The limit of 0.3 seconds is far below the 30 seconds of sleep, so a return without the kill
    // would take about a hundred times longer.
    EXPECT_FALSE(core_excludes_file(root, 0.3).has_value());
    auto warnings = logs.at_least(logging::LogLevel::warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].message.find("killed"), std::string::npos);
  }
}

}  // namespace
}  // namespace vantel_zorvane::scope
