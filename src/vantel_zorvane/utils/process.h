// Runs a child process from an argument vector (never a shell string) with a time limit,
// capturing its standard output and standard error. The one way this code base starts
// helper programs such as git, so that every child has a bounded wait. The start itself is
// shared with the parse workers, which keep their children running.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantel_zorvane::utils {

// The child could not be run to its end: it could not be started, or its output or the
// wait failed. The message names the program and the reason.
class ProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The time limit passed; the child (and its process group) was killed and reaped.
class ProcessTimeout : public ProcessError {
 public:
  using ProcessError::ProcessError;
};

// The captured output passed `max_output_bytes`; the child was killed and reaped.
class ProcessOutputTooLarge : public ProcessError {
 public:
  using ProcessError::ProcessError;
};

// The system refused to start a child: no pipe could be made, or the spawn failed. The
// message names the reason; `error()` is its errno value.
class SpawnError : public ProcessError {
 public:
  SpawnError(const std::string& message, int error) : ProcessError(message), error_(error) {}
  int error() const { return error_; }

 private:
  int error_;
};

inline constexpr std::size_t DEFAULT_MAX_OUTPUT_BYTES = 512u * 1024 * 1024;  // a bound on what is kept in memory

struct ProcessOptions {
  std::optional<std::filesystem::path> cwd;  // the child's working directory
  double timeout_s = 30.0;                   // whole run, start to exit
  std::size_t max_output_bytes = DEFAULT_MAX_OUTPUT_BYTES;  // stdout and stderr together
};

struct ProcessResult {
  int exit_code = 0;  // the exit status, or minus the signal number that ended the child
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// An owned file descriptor, closed when destroyed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

struct SpawnOptions {
  std::optional<std::filesystem::path> cwd;                          // the child's working directory
  const std::map<std::string, std::string>* environment = nullptr;  // the child's whole environment; null: ours
  bool stdin_pipe = false;         // standard input from a pipe, else from /dev/null
  bool own_process_group = false;  // the child leads a process group of its own
};

// A started child and this process's ends of its pipes.
struct SpawnedChild {
  int pid = 0;
  Fd stdin_fd;  // the write end of its standard input; none without SpawnOptions::stdin_pipe
  Fd stdout_fd;
  Fd stderr_fd;
};

// Starts argv[0] (looked up on PATH when it has no slash) with argv, SIGPIPE at its default
// and no signal blocked, its standard output and error on pipes. Every pipe is opened
// close-on-exec, so no other child inherits an end, and the child holds no descriptor above 2
// (those of this process without close-on-exec included). The caller reaps the child. Throws
// SpawnError, for an empty argv too ("Cannot run a process without a program", EINVAL).
SpawnedChild spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// The exit code of a waitpid status: the exit status, or minus the signal number that
// ended the child; -1 for anything else.
int exit_code_of(int status);

// Runs argv[0] (looked up on PATH when it has no slash) with argv, standard input from
// /dev/null, in its own process group. A non-zero exit status is returned, not thrown.
// Throws ProcessError when the child cannot be started, ProcessTimeout once the time limit
// has passed (after killing the group), ProcessOutputTooLarge likewise. Any thread.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace vantel_zorvane::utils
