// Finds the processes a test program left behind: every process that carries this program's
// mark in its environment (set when the program starts, so the gateways, daemons, parse
// workers and git children its tests start inherit it, whoever reaps them), and every child of
// the program itself, zombies included. The check waits for them after each test and fails
// the program when any outlives its bound; whatever is left is killed and reaped.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vantel_zorvane/utils/file_read.h"

namespace vantel_zorvane::test_support {

// The variable that marks the processes of one test program: its value is the program's pid.
inline constexpr const char* TEST_PROGRAM_MARK = "VZ_TEST_PROGRAM";

// A process found, as ps shows it.
struct FoundProcess {
  pid_t pid = 0;
  char state = '?';  // from /proc/<pid>/stat: 'Z' for a zombie
  std::string command;
};

// Marks this process, so that every process it starts from now on carries the mark.
inline void mark_test_program() { ::setenv(TEST_PROGRAM_MARK, std::to_string(::getpid()).c_str(), 1); }

inline std::string proc_text(pid_t pid, const char* entry) {
  utils::FileReadError failure;
  return utils::read_regular_file(std::filesystem::path("/proc") / std::to_string(pid) / entry, failure).value_or("");
}

// One process as /proc/<pid>/stat gives it.
struct ProcessStat {
  pid_t pid = 0;
  std::string name;  // the program's name, cut to 15 characters
  char state = '?';  // 'Z' for a zombie
  pid_t parent = 0;
};

// The stat of `pid`, or none when no such process exists.
inline std::optional<ProcessStat> process_stat(pid_t pid) {
  const std::string stat = proc_text(pid, "stat");
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  return ProcessStat{pid, stat.substr(open + 1, close - open - 1), stat[close + 2],
                     static_cast<pid_t>(std::atol(stat.c_str() + close + 4))};
}

// Every process of the machine.
inline std::vector<ProcessStat> all_processes() {
  std::vector<ProcessStat> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto stat = process_stat(static_cast<pid_t>(std::stol(name)))) found.push_back(std::move(*stat));
  }
  return found;
}

// The processes of this test program but itself: children (zombies too) and marked ones.
inline std::vector<FoundProcess> leftover_processes() {
  const pid_t self = ::getpid();
  const std::string mark = std::string(TEST_PROGRAM_MARK) + "=" + std::to_string(self);
  std::vector<FoundProcess> found;
  for (const ProcessStat& process : all_processes()) {
    const pid_t pid = process.pid;
    if (pid == self) continue;
    bool ours = process.parent == self;
    if (!ours) {
      const std::string environment = proc_text(pid, "environ");
      for (std::size_t at = 0; at < environment.size() && !ours;) {
        const auto stop = environment.find('\0', at);
        ours = environment.compare(at, (stop == std::string::npos ? environment.size() : stop) - at, mark) == 0;
        at = stop == std::string::npos ? environment.size() : stop + 1;
      }
    }
    if (!ours) continue;
    std::string command = proc_text(pid, "cmdline");
    for (char& c : command) c = c == '\0' ? ' ' : c;
    found.push_back({pid, process.state, command.empty() ? std::to_string(pid) + " (" + process.name + ")" : command});
  }
  return found;
}

inline std::string describe(const std::vector<FoundProcess>& processes) {
  std::string text;
  for (const auto& process : processes) {
    text += "  " + std::to_string(process.pid) + " " + process.state + " " + process.command + "\n";
  }
  return text;
}

// Waits at most `timeout_s` for the processes of this program to end; gives those still there
// (a zombie child of this program counts: its test did not reap it).
inline std::vector<FoundProcess> wait_for_leftovers(double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (true) {
    auto left = leftover_processes();
    if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Kills and reaps what `leftover_processes` finds, so that nothing outlives the program.
inline void end_leftovers(const std::vector<FoundProcess>& processes) {
  for (const auto& process : processes) ::kill(process.pid, SIGKILL);
  for (const auto& process : processes) ::waitpid(process.pid, nullptr, WNOHANG);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    bool alive = false;
    for (const auto& process : processes) alive = alive || ::kill(process.pid, 0) == 0;
    if (!alive) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// What the tests left, test by test, for the check at the program's end.
inline std::string& leftover_report() {
  static std::string text;
  return text;
}

// After each test: what it left is added to the report, then killed and reaped.
class LeftoverProcessListener : public ::testing::EmptyTestEventListener {
 public:
  // How long a test's processes may take to end after it.
  static constexpr double END_WAIT_S = 10.0;

  void OnTestEnd(const ::testing::TestInfo& test) override {
    const auto left = wait_for_leftovers(END_WAIT_S);
    if (left.empty()) return;
    leftover_report() += std::string(test.test_suite_name()) + "." + test.name() + " left:\n" + describe(left);
    end_leftovers(left);
  }
};

// At the program's end: a failure of the program when any test left a process.
class LeftoverProcessCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    const auto left = wait_for_leftovers(LeftoverProcessListener::END_WAIT_S);
    if (!left.empty()) leftover_report() += "Left after the last test:\n" + describe(left);
    end_leftovers(left);
    EXPECT_TRUE(leftover_report().empty()) << "Processes of the tests outlived them:\n" << leftover_report();
  }
};

// Marks the program and installs the check. Call once, before the tests run (a static
// initialiser of the program's own). Returns true.
inline bool register_leftover_process_check() {
  mark_test_program();
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverProcessListener());
  ::testing::AddGlobalTestEnvironment(new LeftoverProcessCheck());
  return true;
}

}  // namespace vantel_zorvane::test_support
