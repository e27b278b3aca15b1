/*
 * Gives the test program its helper-process roles: a static initialiser hands run_role to the
 * shared child support, and each known role takes what it is to hold, reports and holds on, while
 * an unknown name yields 2.
 */
#include "daemon_child.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "vantel_zorvane/daemon/daemon_state_file.h"

namespace vantel_zorvane::daemon::testing {
namespace {

using test_support::report_and_hold;

int run_role(const std::string& role, const std::string& path) {
  if (role == "hold-singleton") {
    SingletonLock lock(path);
    report_and_hold(lock.acquire() ? "1" : "0");
    return 0;
  }
  if (role == "lock-first-byte") {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Zeroed because open file description locks demand an l_pid of 0.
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

[[maybe_unused]] const bool child_role_ran = test_support::run_child_role_if_asked(run_role);

}  // namespace
}  // namespace vantel_zorvane::daemon::testing
