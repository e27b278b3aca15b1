// Ends the daemon a test started: the process that holds the singleton lock of a state
// directory (its pid is written in the lock file) is killed, and the lock awaited free.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantel_zorvane::test_support {

// Whether a process holds the lock at `lock_path` now (a probe that takes nothing).
inline bool lock_is_held(const std::filesystem::path& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const int result = ::fcntl(fd, F_OFD_GETLK, &probe);
  ::close(fd);
  return result == 0 && probe.l_type != F_UNLCK;
}

// The pid the lock file names, or 0.
inline pid_t lock_holder_pid(const std::filesystem::path& lock_path) {
  std::ifstream in(lock_path);
  long long pid = 0;
  in >> pid;
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Sends `number` to the holder of `<state_dir>/daemon.lock` while it holds the lock, and
// waits at most `timeout_s` for the lock to come free. True when no daemon holds it at the end.
inline bool end_daemon_in(const std::filesystem::path& state_dir, int number = SIGKILL, double timeout_s = 15.0) {
  const auto lock_path = state_dir / "daemon.lock";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  bool sent = false;
  while (lock_is_held(lock_path)) {
    if (!sent) {
      const pid_t pid = lock_holder_pid(lock_path);
      if (pid > 0) sent = ::kill(pid, number) == 0;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace vantel_zorvane::test_support
