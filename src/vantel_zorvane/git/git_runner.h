// The one way git is run: an argument vector in a directory, with a time limit and a bound on
// what it may print, standard input from /dev/null and a process group of its own (killed and
// reaped at the limit). Its output is read as UTF-8 (bytes that are not become U+FFFD) and
// never newline-translated, so NUL-separated paths and patch lines reach the readers as git
// wrote them.
//
// Blocking (up to the limit); no state; any thread, never an event loop's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::git {

inline constexpr double GIT_TIMEOUT_S = 30.0;
// The most that one git run may print, standard output and error together.
inline constexpr std::size_t MAX_GIT_OUTPUT_BYTES = 256u * 1024 * 1024;

// The texts of the two results made without git's help.
inline constexpr std::string_view GIT_TIMED_OUT = "Command timed out";
inline constexpr std::string_view GIT_NOT_FOUND = "git not found";

// A git command failed; the message carries what git said (its user names and passwords in
// URLs removed), "git exited with code N", GIT_TIMED_OUT or GIT_NOT_FOUND.
class GitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// git printed more than MAX_GIT_OUTPUT_BYTES; the child was killed and reaped. Readers of a
// period or a diff report it as a history too large to read at once.
class GitOutputTooLarge : public GitError {
 public:
  using GitError::GitError;
};

// What one run of git gave: its output and error text (not trimmed; the error text without
// the user names and passwords of URLs) and its exit code. A run past its limit gives
// ("", GIT_TIMED_OUT, 1); one whose git is missing ("", GIT_NOT_FOUND, 1).
struct GitResult {
  std::string out;
  std::string err;
  int code = 0;
  bool operator==(const GitResult&) const = default;
};

// Runs "git" followed by `args` in `repo_root`. Never throws for git's own failure, its time
// limit or a missing git (each logged: debug for a non-zero exit, a warning for the other
// two); throws GitOutputTooLarge past the output bound, and utils::ProcessError for any
// other failure to start the child (a working directory that does not exist).
GitResult run_git_command(const std::filesystem::path& repo_root, const std::vector<std::string>& args,
                          double timeout_s = GIT_TIMEOUT_S);

// git's standard output (untrimmed) when it exits 0; otherwise throws GitError with its
// trimmed standard error, else "git exited with code N".
std::string git_output(const std::filesystem::path& repo_root, const std::vector<std::string>& args);

// `text` with the user name and password of every URL in it removed ("https://u:p@host/x"
// reads "https://host/x").
std::string without_credentials(std::string_view text);

// How many git children run_git_command has started in this process (those that timed out
// or printed too much included). Any thread.
std::uint64_t git_runs_started();

// The repository holding the working directory (utils::find_git_root), else the working
// directory itself, absolute.
std::filesystem::path find_repo_root();

// HEAD's commit id (abbreviated by git when `short_id`), or none on any failure (no git, no
// commit yet, outside a repository, a time-out).
std::optional<std::string> get_head_commit(const std::filesystem::path& repo_root, bool short_id = true);

}  // namespace vantel_zorvane::git
