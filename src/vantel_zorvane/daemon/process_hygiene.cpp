/*
 * Wraps POSIX calls so that a failure becomes a std::system_error carrying errno, except in
 * is_cloexec, which answers false.
 */
#include "vantel_zorvane/daemon/process_hygiene.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace vantel_zorvane::daemon {

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGPIPE, &action, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "could not ignore SIGPIPE");
  }
}

int open_cloexec(const std::string& path, int flags, int mode) {
  // The flag goes in with the open itself; set afterwards, it would leave a gap in which another
  // thread's fork and exec could inherit the descriptor.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "could not open " + path);
  return fd;
}

int socket_cloexec(int domain, int type, int protocol) {
  const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "could not make a socket");
  return fd;
}

void set_cloexec(int fd) {
  // F_SETFD replaces the whole flag set, so the current flags are read first and kept.
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
    throw std::system_error(errno, std::generic_category(), "could not set close-on-exec");
  }
}

bool is_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace vantel_zorvane::daemon
