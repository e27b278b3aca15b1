// A second process for a test: the test program itself, started again with a role in its
// environment (and, given a command prefix such as setpriv, as another user). The child runs
// its role before the test framework starts, so it never runs a test; a role reports on its
// standard output once it is in place and holds it until its standard input closes or it is
// killed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vantel_zorvane::test_support {

inline constexpr const char* CHILD_ROLE_ENV = "VZ_TEST_CHILD_ROLE";
inline constexpr const char* CHILD_ARGUMENT_ENV = "VZ_TEST_CHILD_ARGUMENT";
// Bounds every wait of a child, so that a parent that dies without killing it never leaves it
// behind for long.
inline constexpr int CHILD_HOLD_LIMIT_MS = 60000;

using ChildRole = int (*)(const std::string& role, const std::string& argument);

// In a child, runs its role and ends the process with the role's status; in the test process
// itself, answers false. Call it from one static initialiser of the program.
inline bool run_child_role_if_asked(ChildRole run_role) {
  const char* role = std::getenv(CHILD_ROLE_ENV);
  if (role == nullptr) return false;
  const char* argument = std::getenv(CHILD_ARGUMENT_ENV);
  ::_exit(run_role(role, argument != nullptr ? argument : ""));
}

// Writes the report, then waits until the parent closes the child's input (or the limit).
inline void report_and_hold(const std::string& report) {
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, report.data(), report.size());
  pollfd wait_for_parent{STDIN_FILENO, POLLIN, 0};
  ::poll(&wait_for_parent, 1, CHILD_HOLD_LIMIT_MS);
}

// The path of the running test program.
inline std::string test_program_path() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot read /proc/self/exe");
  return std::string(path, static_cast<std::size_t>(length));
}

class ChildProcess {
 public:
  // `prefix`: a command that runs the program (for instance {"/usr/bin/setpriv", "--reuid=..."}).
  ChildProcess(const std::string& role, const std::string& argument, std::vector<std::string> prefix = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) env_text.emplace_back(*entry);
    env_text.push_back(std::string(CHILD_ROLE_ENV) + "=" + role);
    env_text.push_back(std::string(CHILD_ARGUMENT_ENV) + "=" + argument);
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> words = std::move(prefix);
    words.push_back(test_program_path());
    words.push_back("--gtest_filter=NoTestRunsInAChild");
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    if (error != 0) {
      pid_ = -1;
      throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(error));
    }
  }
  ~ChildProcess() {
    if (pid_ > 0) kill_hard();
    if (to_child_ >= 0) ::close(to_child_);
    if (from_child_ >= 0) ::close(from_child_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // What the child reported, read within 30 s ("" when it gave none).
  std::string report() {
    pollfd ready{from_child_, POLLIN, 0};
    if (::poll(&ready, 1, 30000) <= 0) return "";
    char buffer[256];
    const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  }
  pid_t pid() const { return pid_; }
  // SIGKILL and reap.
  void kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Closes the child's input and reaps it; gives its exit status (-1 when it was not running).
  int finish() {
    if (pid_ <= 0) return -1;
    ::close(std::exchange(to_child_, -1));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace vantel_zorvane::test_support
