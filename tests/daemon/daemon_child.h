// A second process for the daemon tests: the test binary itself, re-executed with a role
// in the environment. The child reports "ready" on its stdout once its role is in place and
// then holds it until its stdin closes or it is killed.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantel_zorvane::daemon::testing {

inline constexpr const char* CHILD_ROLE_ENV = "VZ_DAEMON_TEST_CHILD_ROLE";
inline constexpr const char* CHILD_PATH_ENV = "VZ_DAEMON_TEST_CHILD_PATH";

// Roles: "hold-singleton" (takes the singleton lock of the path, reports "1" or "0"),
// "lock-first-byte" (holds an exclusive lock on the file's first byte, reports "1"), "idle"
// (holds nothing of its own, reports "1").
class ChildProcess {
 public:
  ChildProcess(const std::string& role, const std::string& path);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's report, read within 30 s ("" when it gave none).
  std::string report();
  pid_t pid() const { return pid_; }
  // SIGKILL and reap.
  void kill_hard();
  // Closes the child's stdin and reaps it.
  void finish();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace vantel_zorvane::daemon::testing
