// Process hygiene every daemon-side process relies on: SIGPIPE ignored process-wide (a
// write to a closed socket or pipe then fails with EPIPE instead of ending the process),
// and descriptors opened close-on-exec so no child process inherits them.
#pragma once

#include <string>

namespace vantel_zorvane::daemon {

// Ignores SIGPIPE for the whole process. Call once at start, before any thread starts.
// Throws std::system_error when the signal disposition cannot be changed.
void ignore_sigpipe();

// `open(2)` with O_CLOEXEC always added. Returns the descriptor; throws std::system_error
// naming `path` on failure. Use for every file, lock file included.
int open_cloexec(const std::string& path, int flags, int mode = 0600);

// `socket(2)` with SOCK_CLOEXEC always added. Throws std::system_error on failure.
int socket_cloexec(int domain, int type, int protocol = 0);

// Sets FD_CLOEXEC on a descriptor made by a call that cannot take the flag. Throws
// std::system_error on failure.
void set_cloexec(int fd);

// Whether FD_CLOEXEC is set on `fd` (false for a closed descriptor).
bool is_cloexec(int fd);

}  // namespace vantel_zorvane::daemon
