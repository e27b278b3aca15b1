#include "daemon_child.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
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
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    const bool locked = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    report_and_hold(locked ? "1" : "0");
    return 0;
  }
  if (role == "half-frame") {
    // Connects and sends the first bytes of a frame, then holds until it is killed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(fd, "\x20\x00\x00\x00{\"id", 7, MSG_NOSIGNAL) == 7;
    report_and_hold(sent ? "1" : "0");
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
