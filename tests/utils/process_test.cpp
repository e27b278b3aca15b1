/*
 * Runs real commands and checks what the caller gets back: exit status, captured bytes, and the
 * error for a time limit, a missing program or too much output. Most tests use run_process, which
 * sees the child through to its end. The last one also uses spawn_child, where the caller closes
 * the child's input, reads its output and reaps it. The tests rely on sh and, for the descriptor
 * probe, on /proc.
 */
#include "vantel_zorvane/utils/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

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
  // printf repeats its format for each argument, so the bars show where each one ended; the
  // variable and the semicolon arrived as plain text.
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
  // Death by signal is reported as the negated signal number, which keeps it apart from ordinary
  // exit statuses of 0 and up.
  EXPECT_EQ(result.exit_code, -SIGTERM);
}

TEST(ProcessRunner, BoundsTheCapturedOutput) {
  ProcessOptions options;
  options.max_output_bytes = 1000;
  // The command never ends by itself, so the call returns only if passing 1000 bytes also stops
  // the child.
  EXPECT_THROW(run_process({"sh", "-c", "yes"}, options), ProcessOutputTooLarge);
}

TEST(ProcessRunner, TheChildGetsNoDescriptorButItsStandardStreams) {
  // Descriptors of this process without close-on-exec, as a shell or a CI runner leaves them.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  test_support::TempDir dir;
  const int file = ::open((dir.path() / "held").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  std::string probe;
  for (const int fd : {pipe_ends[0], pipe_ends[1], file}) {
    // The shell looks itself up under its own process id and prints the number of each descriptor
    // it finds, so an inherited one shows up in the output.
    probe += "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo " + std::to_string(fd) + "; ";
  }
  // The closing true sets the exit status to 0; a last test that finds nothing would leave 1.
  auto result = run_process({"sh", "-c", probe + "true"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_bytes, "");
  // The same for a child kept running with its standard input on a pipe (the parse workers).
  SpawnedChild child = spawn_child({"sh", "-c", probe + "true"}, {.stdin_pipe = true});
  child.stdin_fd.reset();
  std::string seen;
  char buffer[256];
  // Reads until the child's end of the pipe is closed, before waiting for it, so a full pipe
  // cannot hold the child up.
  for (ssize_t got; (got = ::read(child.stdout_fd.get(), buffer, sizeof buffer)) > 0;) seen.append(buffer, got);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  EXPECT_EQ(seen, "");
  for (const int fd : {pipe_ends[0], pipe_ends[1], file}) ::close(fd);
}

}  // namespace
}  // namespace vantel_zorvane::utils
