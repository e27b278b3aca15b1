// Runs a child process from an argument vector (never a shell string) with a time limit,
// capturing its standard output and standard error. The one way this code base starts
// helper programs such as git, so that every child has a bounded wait.
#pragma once

#include <cstddef>
#include <filesystem>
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

// Runs argv[0] (looked up on PATH when it has no slash) with argv, standard input from
// /dev/null, in its own process group. A non-zero exit status is returned, not thrown.
// Throws ProcessError when the child cannot be started, ProcessTimeout once the time limit
// has passed (after killing the group), ProcessOutputTooLarge likewise. Any thread.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace vantel_zorvane::utils
