// The child role of the worker tests (see support/child_process.h): "half-frame" connects to
// the socket at the path, sends the first bytes of a frame, reports "1" and holds until it is
// killed.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/child_process.h"

namespace vantel_zorvane::worker {
namespace {

using test_support::report_and_hold;

int run_role(const std::string& role, const std::string& path) {
  if (role == "half-frame") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      ::send(fd, "\x20\x00\x00\x00{\"id", 7, MSG_NOSIGNAL) == 7;
    report_and_hold(sent ? "1" : "0");
    return 0;
  }
  return 2;
}

[[maybe_unused]] const bool child_role_ran = test_support::run_child_role_if_asked(run_role);

}  // namespace
}  // namespace vantel_zorvane::worker
