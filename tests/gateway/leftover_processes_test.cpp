// Every test of this program is checked for the processes it leaves behind, zombies included
// (tests/support/leftover_processes.h); the test here shows what the check finds.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/leftover_processes.h"
#include "support/pipes.h"

namespace vantel_zorvane::test_support {
namespace {

[[maybe_unused]] const bool checked = register_leftover_process_check();

std::optional<FoundProcess> found(pid_t pid) {
  const auto all = leftover_processes();
  const auto it = std::find_if(all.begin(), all.end(), [&](const FoundProcess& process) { return process.pid == pid; });
  if (it == all.end()) return std::nullopt;
  return *it;
}

// Waits at most 10 s for `pid` to be found in `state` ('-': not found at all).
bool becomes(pid_t pid, char state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto process = found(pid);
    if (process ? process->state == state : state == '-') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(LeftoverProcesses, AChildRunningOrUnreapedAndAnOrphanOfTheTestsAreFound) {
  // The shell starts a sleep in the background and ends: the sleep, reparented away, is found
  // by the mark it inherited; the shell, ended and not yet reaped, as a zombie child.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const char* argv[] = {"sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $!", nullptr};
  pid_t shell = 0;
  ASSERT_EQ(::posix_spawnp(&shell, "sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string pending;
  const auto line = read_line_from(out[0], pending, 10000);
  ::close(out[0]);
  ASSERT_TRUE(line);
  const pid_t orphan = static_cast<pid_t>(std::stol(*line));
  EXPECT_TRUE(becomes(shell, 'Z'));
  const auto sleeping = found(orphan);
  ASSERT_TRUE(sleeping);
  EXPECT_NE(sleeping->state, 'Z');
  EXPECT_NE(sleeping->command.find("sleep 30"), std::string::npos) << sleeping->command;
  ASSERT_EQ(::waitpid(shell, nullptr, 0), shell);
  EXPECT_TRUE(becomes(shell, '-'));
  end_leftovers({*sleeping});
  EXPECT_TRUE(becomes(orphan, '-'));
}

}  // namespace
}  // namespace vantel_zorvane::test_support
