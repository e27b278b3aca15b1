#include "vantel_zorvane/utils/process.h"

#include <gtest/gtest.h>

#include <csignal>

#include "support/git_fixture.h"

namespace vantel_zorvane::utils {
namespace {

TEST(ProcessRunner, CapturesOutputAndReturnsTheExitStatus) {
  test_support::TempDir dir;
  auto result = run_process({"sh", "-c", "pwd; echo oops >&2; exit 3"}, ProcessOptions{dir.path(), 30.0});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.stdout_bytes, dir.path().string() + "\n");
  EXPECT_EQ(result.stderr_bytes, "oops\n");
}

TEST(ProcessRunner, PassesArgumentsWithoutAShell) {
  auto result = run_process({"printf", "%s|", "a b", "$HOME", ";ls"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes, "a b|$HOME|;ls|");
}

TEST(ProcessRunner, KillsAChildThatOutlivesItsTimeLimit) {
  // The grandchild holds the pipe too: killing the group is what ends the wait.
  EXPECT_THROW(run_process({"sh", "-c", "sleep 30 & sleep 30"}, ProcessOptions{std::nullopt, 0.3}), ProcessTimeout);
}

TEST(ProcessRunner, RefusesAProgramThatDoesNotExist) {
  try {
    run_process({"vz-no-such-program-anywhere"});
    FAIL() << "no error";
  } catch (const ProcessTimeout&) {
    FAIL() << "not a timeout";
  } catch (const ProcessError& error) {
    EXPECT_NE(std::string(error.what()).find("vz-no-such-program-anywhere"), std::string::npos);
  }
}

TEST(ProcessRunner, ReportsTheSignalThatEndedTheChild) {
  auto result = run_process({"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(result.exit_code, -SIGTERM);
}

TEST(ProcessRunner, BoundsTheCapturedOutput) {
  ProcessOptions options;
  options.max_output_bytes = 1000;
  EXPECT_THROW(run_process({"sh", "-c", "yes"}, options), ProcessOutputTooLarge);
}

}  // namespace
}  // namespace vantel_zorvane::utils
