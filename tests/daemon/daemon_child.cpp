#include "daemon_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "vantel_zorvane/daemon/daemon_state_file.h"

extern char** environ;

namespace vantel_zorvane::daemon::testing {
namespace {

// Bounds every wait of a child, so that a parent that dies without killing it never
// leaves it behind for long.
constexpr int CHILD_HOLD_LIMIT_MS = 60000;

void report_and_hold(const char* report) {
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, report, std::strlen(report));
  pollfd wait_for_parent{STDIN_FILENO, POLLIN, 0};
  ::poll(&wait_for_parent, 1, CHILD_HOLD_LIMIT_MS);
}

int run_role(const std::string& role, const std::string& path) {
  if (role == "hold-singleton") {
    SingletonLock lock(path);
    report_and_hold(lock.acquire() ? "1" : "0");
    return 0;
  }
  if (role == "lock-first-byte") {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    const bool locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    report_and_hold(locked ? "1" : "0");
    return 0;
  }
  if (role == "idle") {
    report_and_hold("1");
    return 0;
  }
  return 2;
}

// Runs before the test framework starts: a child never runs any test.
[[maybe_unused]] const bool child_role_ran = [] {
  const char* role = std::getenv(CHILD_ROLE_ENV);
  if (role == nullptr) return false;
  const char* path = std::getenv(CHILD_PATH_ENV);
  ::_exit(run_role(role, path != nullptr ? path : ""));
}();

}  // namespace

ChildProcess::ChildProcess(const std::string& role, const std::string& path) {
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
  env_text.push_back(std::string(CHILD_PATH_ENV) + "=" + path);
  std::vector<char*> env;
  for (auto& entry : env_text) env.push_back(entry.data());
  env.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=NoTestRunsInAChild";
  char* argv[] = {program.data(), filter.data(), nullptr};
  const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("posix_spawn failed");
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) kill_hard();
  if (to_child_ >= 0) ::close(to_child_);
  if (from_child_ >= 0) ::close(from_child_);
}

std::string ChildProcess::report() {
  pollfd ready{from_child_, POLLIN, 0};
  if (::poll(&ready, 1, 30000) <= 0) return "";
  char buffer[16];
  const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

void ChildProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void ChildProcess::finish() {
  if (pid_ <= 0) return;
  ::close(std::exchange(to_child_, -1));
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace vantel_zorvane::daemon::testing
