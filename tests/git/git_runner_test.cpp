// The git runner against real git in temporary repositories, and against stand-in `git`
// scripts first on PATH for what real git does not do on demand (sleep, print set bytes).
#include "vantel_zorvane/git/git_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"
#include "support/captured_log.h"
#include "support/git_fixture.h"
#include "support/leftover_processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantel_zorvane::git {
namespace {

namespace fs = std::filesystem;
using test_support::CapturedLog;
using test_support::ScopedEnv;
using test_support::TempDir;

constexpr const char* RUNNER_LOGGER = "vantel_zorvane.git.git_runner";

std::string runner_path_variable() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/bin:/bin";
}

// An executable `git` in `dir` that runs `body` under /bin/sh.
void runner_write_fake_git(const fs::path& dir, const std::string& body) {
  fs::create_directories(dir);
  const fs::path script = dir / "git";
  std::ofstream(script, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
  ::chmod(script.c_str(), 0755);
}

std::vector<std::string> runner_messages_at(const CapturedLog& log, logging::LogLevel level) {
  std::vector<std::string> found;
  for (const auto& record : log.records()) {
    if (record.level == level) found.push_back(record.message);
  }
  return found;
}

TEST(GitRunner, ATimedOutGitIsKilledWithItsWholeGroup) {
  test_support::mark_test_program();
  TempDir temp;
  const fs::path pids = temp.path() / "pids";
  // The script and a grandchild both sleep far past the limit; each writes its pid first.
  runner_write_fake_git(temp.path() / "bin",
                        "echo $$ >> '" + pids.string() + "'\nsleep 60 &\necho $! >> '" + pids.string() + "'\nwait\n");
  ScopedEnv path("PATH", (temp.path() / "bin").string() + ":" + runner_path_variable());
  CapturedLog log(RUNNER_LOGGER);

  const auto started = std::chrono::steady_clock::now();
  const GitResult result = run_git_command(temp.path(), {"status", "--short"}, 1.0);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  EXPECT_EQ(result, (GitResult{"", "Command timed out", 1}));
  EXPECT_LT(elapsed, 3.0);
  EXPECT_EQ(runner_messages_at(log, logging::LogLevel::warning),
            std::vector<std::string>{"git command timed out after 1s: args=['status', '--short']"});
  std::ifstream in(pids);
  std::vector<pid_t> written;
  for (pid_t pid = 0; in >> pid;) written.push_back(pid);
  EXPECT_EQ(written.size(), 2u) << "the stand-in git did not start its sleeper";
  EXPECT_TRUE(test_support::wait_for_leftovers(5.0).empty()) << test_support::describe(test_support::leftover_processes());
  for (pid_t pid : written) {
    const auto stat = test_support::process_stat(pid);
    EXPECT_TRUE(!stat || stat->state == 'Z') << "pid " << pid << " still runs";
  }
}

TEST(GitRunner, WithoutGitOnPathEveryRunSaysSoAndWarnsOnce) {
  TempDir temp;
  test_support::git_init(temp.path());
  fs::create_directories(temp.path() / "empty-bin");
  ScopedEnv path("PATH", (temp.path() / "empty-bin").string());
  CapturedLog log(RUNNER_LOGGER);

  EXPECT_EQ(run_git_command(temp.path(), {"log", "-1"}), (GitResult{"", "git not found", 1}));
  EXPECT_EQ(runner_messages_at(log, logging::LogLevel::warning),
            std::vector<std::string>{"git executable not found while running args=['log', '-1']"});
  try {
    git_output(temp.path(), {"status"});
    ADD_FAILURE() << "git_output did not throw";
  } catch (const GitError& error) {
    EXPECT_STREQ(error.what(), "git not found");
  }
  EXPECT_EQ(runner_messages_at(log, logging::LogLevel::warning).size(), 2u);
  EXPECT_EQ(get_head_commit(temp.path()), std::nullopt);
  EXPECT_EQ(runner_messages_at(log, logging::LogLevel::warning).size(), 3u);
  EXPECT_EQ(get_default_branch(temp.path()), "main");
  EXPECT_EQ(runner_messages_at(log, logging::LogLevel::warning).size(), 6u);
  EXPECT_EQ(resolve_display_branch(temp.path()), std::nullopt);
  EXPECT_EQ(runner_messages_at(log, logging::LogLevel::warning).size(), 7u);
  // Names git would read as options, and the empty name, never start git: no warning.
  for (const std::string name : {"--all", "-x", "--output=x", ""}) {
    EXPECT_EQ(resolve_commit(temp.path(), name), std::nullopt) << name;
    EXPECT_FALSE(branch_exists(temp.path(), name)) << name;
  }
  EXPECT_EQ(runner_messages_at(log, logging::LogLevel::warning).size(), 7u);
}

TEST(GitRunner, AWorkingDirectoryThatDoesNotExistReachesTheCaller) {
  TempDir temp;
  try {
    run_git_command(temp.path() / "gone", {"status"});
    ADD_FAILURE() << "run_git_command did not throw";
  } catch (const utils::ProcessError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot run git in " + (temp.path() / "gone").string() + ": it is not a directory");
  }
}

// What a stand-in git prints and how it exits, and what the runner makes of it.
struct FakeGitCase {
  const char* name;
  const char* script;
  GitResult result;
  const char* strict_error;  // git_output's GitError message, or null when it returns
  const char* debug_line;    // the runner's debug line, or null for none
};

TEST(GitRunner, DecodesAndReportsWhatGitPrintedAsItWasWritten) {
  const FakeGitCase cases[] = {
      {"a complaint and 128", "echo 'fatal: not a git repository' >&2; exit 128",
       {"", "fatal: not a git repository\n", 128}, "fatal: not a git repository",
       "git command failed: args=['show'] rc=128 stderr=fatal: not a git repository"},
      {"exit 1 with nothing said", "exit 1", {"", "", 1}, "git exited with code 1",
       "git command failed: args=['show'] rc=1 stderr="},
      {"exit 1 with white space only", "printf ' \\n\\t\\n' >&2; exit 1", {"", " \n\t\n", 1},
       "git exited with code 1", "git command failed: args=['show'] rc=1 stderr="},
      {"bytes that are not UTF-8", "printf 'a\\377b\\303(\\0c\\n'; printf '\\376x' >&2",
       {std::string("a\xEF\xBF\xBD" "b\xEF\xBF\xBD(\0c\n", 12), "\xEF\xBF\xBDx", 0}, nullptr, nullptr},
      {"CR LF and a lone CR stay", "printf 'one\\r\\ntwo\\rthree\\0four\\r\\n'; printf 'e\\r\\n' >&2",
       {std::string("one\r\ntwo\rthree\0four\r\n", 21), "e\r\n", 0}, nullptr, nullptr},
      {"credentials in git's words",
       "echo \"fatal: unable to access 'https://ann:s3cret@example.invalid/r.git/': no route\" >&2; exit 128",
       {"", "fatal: unable to access 'https://example.invalid/r.git/': no route\n", 128},
       "fatal: unable to access 'https://example.invalid/r.git/': no route",
       "git command failed: args=['show'] rc=128 stderr=fatal: unable to access "
       "'https://example.invalid/r.git/': no route"},
  };
  TempDir temp;
  ScopedEnv path("PATH", (temp.path() / "bin").string() + ":" + runner_path_variable());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runner_write_fake_git(temp.path() / "bin", c.script);
    CapturedLog log(RUNNER_LOGGER);
    EXPECT_EQ(run_git_command(temp.path(), {"show"}), c.result);
    const auto debug = runner_messages_at(log, logging::LogLevel::debug);
    if (c.debug_line) {
      EXPECT_EQ(debug, std::vector<std::string>{c.debug_line});
    } else {
      EXPECT_TRUE(debug.empty());
    }
    if (c.strict_error) {
      try {
        git_output(temp.path(), {"show"});
        ADD_FAILURE() << "git_output did not throw";
      } catch (const GitError& error) {
        EXPECT_EQ(std::string(error.what()), c.strict_error);
      }
    } else {
      EXPECT_EQ(git_output(temp.path(), {"show"}), c.result.out);
    }
  }
}

TEST(GitRunner, TheLogLinesQuoteNoCredentialsOfTheArguments) {
  TempDir temp;
  runner_write_fake_git(temp.path() / "bin", "exit 2");
  ScopedEnv path("PATH", (temp.path() / "bin").string() + ":" + runner_path_variable());
  CapturedLog log(RUNNER_LOGGER);
  run_git_command(temp.path(), {"ls-remote", "https://bob:hunter2@example.invalid/x.git"});
  EXPECT_EQ(runner_messages_at(log, logging::LogLevel::debug),
            std::vector<std::string>{"git command failed: args=['ls-remote', 'https://example.invalid/x.git'] rc=2 stderr="});
}

TEST(GitRunner, PrintingPastTheBoundThrowsAndLeavesNoChild) {
  test_support::mark_test_program();
  TempDir temp;
  runner_write_fake_git(temp.path() / "bin", "exec head -c 300000000 /dev/zero");
  ScopedEnv path("PATH", (temp.path() / "bin").string() + ":" + runner_path_variable());
  try {
    run_git_command(temp.path(), {"log"});
    ADD_FAILURE() << "run_git_command did not throw";
  } catch (const GitOutputTooLarge& error) {
    EXPECT_NE(std::string(error.what()).find("git printed more than 256 MiB"), std::string::npos) << error.what();
  }
  EXPECT_TRUE(test_support::wait_for_leftovers(5.0).empty());
}

TEST(GitRunner, PathsWithACarriageReturnAndBadBytesComeBackAsGitListsThem) {
  TempDir temp;
  test_support::git_init(temp.path());
  const std::string names[] = {"cr\r\nlf.txt", "lone\rcr.txt", "bad\xFFname.txt", "na\xC3\xAFve.txt"};
  for (const auto& name : names) test_support::write_file(temp.path() / name, "x\n");
  test_support::git(temp.path(), {"add", "-A"});
  const std::string listed = git_output(temp.path(), {"ls-files", "-z"});
  EXPECT_EQ(listed, std::string("bad\xEF\xBF\xBDname.txt\0cr\r\nlf.txt\0lone\rcr.txt\0na\xC3\xAFve.txt\0", 49));
}

TEST(GitRunner, AnArgumentReachesGitAsOneUnchangedArgument) {
  TempDir temp;
  test_support::git_init(temp.path());
  test_support::git(temp.path(), {"commit", "-q", "--allow-empty", "-m", "first"});
  const std::string format = "a b  'single' \"double\" $(touch made) `touch made` ; | & > made \\ *";
  EXPECT_EQ(git_output(temp.path(), {"log", "-1", "--format=tformat:" + format}), format + "\n");
  EXPECT_FALSE(fs::exists(temp.path() / "made"));
}

TEST(GitRunner, HeadCommitIsAbsentBeforeTheFirstCommitAndShortOrFullAfter) {
  TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo / "inner");
  fs::create_directories(temp.path() / "outside");
  test_support::git_init(repo);
  EXPECT_EQ(get_head_commit(repo), std::nullopt);
  EXPECT_EQ(get_head_commit(repo, false), std::nullopt);
  test_support::git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
  const std::string full = utils::strip(test_support::git(repo, {"rev-parse", "HEAD"}).stdout_bytes);
  const std::string abbreviated = utils::strip(test_support::git(repo, {"rev-parse", "--short", "HEAD"}).stdout_bytes);
  EXPECT_EQ(get_head_commit(repo, false), full);
  EXPECT_EQ(get_head_commit(repo, true), abbreviated);
  EXPECT_EQ(get_head_commit(repo / "inner", false), full);
  EXPECT_EQ(full.size(), 40u);
  EXPECT_TRUE(full.starts_with(abbreviated));
  EXPECT_EQ(get_head_commit(temp.path() / "outside"), std::nullopt);
}

TEST(GitRunner, CountsTheGitChildrenItStarts) {
  TempDir temp;
  test_support::git_init(temp.path());
  const auto before = git_runs_started();
  run_git_command(temp.path(), {"status"});
  get_head_commit(temp.path());
  EXPECT_EQ(git_runs_started() - before, 2u);
}

TEST(GitRunner, FindRepoRootGivesTheRepositoryElseTheWorkingDirectory) {
  TempDir temp;
  fs::create_directories(temp.path() / "repo");
  test_support::git_init(temp.path() / "repo");
  fs::create_directories(temp.path() / "repo" / "a" / "b");
  fs::create_directories(temp.path() / "outside");
  const fs::path previous = fs::current_path();
  fs::current_path(temp.path() / "repo" / "a" / "b");
  const fs::path inside = find_repo_root();
  fs::current_path(temp.path() / "outside");
  const fs::path outside = find_repo_root();
  fs::current_path(previous);
  EXPECT_EQ(inside, temp.path() / "repo");
  EXPECT_EQ(outside, temp.path() / "outside");
}

struct CredentialCase {
  const char* text;
  const char* expected;
};

TEST(GitRunner, WithoutCredentialsDropsTheUserAndPasswordOfEveryUrl) {
  const CredentialCase cases[] = {
      {"https://u:p@host/x", "https://host/x"},
      {"ssh://git@host:22/r.git", "ssh://host:22/r.git"},
      {"fatal: 'https://ann:tok@h.example/r/': 403", "fatal: 'https://h.example/r/': 403"},
      {"http://a:b@one and git+ssh://c@two/x", "http://one and git+ssh://two/x"},
      {"https://u:p@ss@host/x", "https://host/x"},
      {"https://host/path@v1", "https://host/path@v1"},
      {"https://host", "https://host"},
      {"git@host:owner/repo.git", "git@host:owner/repo.git"},
      {"://u@h/x", "://u@h/x"},
      {"no url at all", "no url at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(without_credentials(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vantel_zorvane::git
