/*
 * Starts git as a child process and turns each ending into a result or an exception.
 * run_git_command is the core: it builds the argument vector, hands it to utils::run_process, and
 * maps a time-out or a missing executable to an ordinary result with code 1. git_output and
 * get_head_commit build on it, the first throwing and the second answering none on a non-zero
 * code. Logged arguments and git's error text go through without_credentials first. The atomic
 * count of started children is the only state that changes between calls.
 */
#include "vantel_zorvane/git/git_runner.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/git_root.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::git {

namespace {

const logging::Logger& runner_logger() {
  static const logging::Logger instance("vantel_zorvane.git.git_runner");
  return instance;
}

std::atomic<std::uint64_t> runner_started_count{0};

// The argument list as the log lines show it: a list of quoted texts, credentials removed.
std::string runner_args_text(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += utils::repr(args[i]);
  }
  text += "]";
  // Removal works on the joined text: the quotes that repr puts around an argument also end a
  // URL's authority, so a match cannot run on into the next argument.
  return without_credentials(text);
}

// The limit as a log line writes seconds: "30" for a whole number, else the shortest decimal.
std::string runner_seconds_text(double seconds) {
  if (seconds == static_cast<double>(static_cast<long long>(seconds)) && seconds < 1e15 && seconds > -1e15) {
    return std::to_string(static_cast<long long>(seconds));
  }
  return utils::float_repr(seconds);
}

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Where a URL's authority (user, password, host and port) stops.
bool ends_authority(char c) {
  switch (c) {
    case '/': case '?': case '#': case ' ': case '\t': case '\n': case '\r': case '\'': case '"': case '<':
    case '>': case '`': case '\0':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::uint64_t git_runs_started() { return runner_started_count.load(std::memory_order_relaxed); }

std::string without_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t mark = text.find("://", search);
    if (mark == std::string_view::npos) break;
    const std::size_t authority = mark + 3;
    search = authority;
    // A scheme is at least one letter-led run of scheme characters right before "://".
    std::size_t scheme = mark;
    while (scheme > 0 && is_scheme_char(text[scheme - 1])) --scheme;
    // `search` is already past this mark, so the loop moves on; the text stays uncopied and goes
    // out with a later piece.
    if (scheme == mark) continue;
    std::size_t end = authority;
    while (end < text.size() && !ends_authority(text[end])) ++end;
    // The last "@" is taken, so a password that itself holds an "@" is removed whole.
    const std::size_t at = text.substr(authority, end - authority).rfind('@');
    if (at == std::string_view::npos) continue;
    out.append(text.substr(copied, authority - copied));
    copied = authority + at + 1;
    search = copied;
  }
  out.append(text.substr(copied));
  return out;
}

GitResult run_git_command(const std::filesystem::path& repo_root, const std::vector<std::string>& args,
                          double timeout_s) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.emplace_back("git");
  argv.insert(argv.end(), args.begin(), args.end());
  utils::ProcessResult finished;
  try {
    finished = utils::run_process(
        argv, {.cwd = repo_root, .timeout_s = timeout_s, .max_output_bytes = MAX_GIT_OUTPUT_BYTES});
    runner_started_count.fetch_add(1, std::memory_order_relaxed);
  } catch (const utils::ProcessTimeout&) {
    // A time-out means the child did start, so it counts too; the SpawnError path below adds
    // nothing.
    runner_started_count.fetch_add(1, std::memory_order_relaxed);
    runner_logger().logf(logging::LogLevel::warning, "git command timed out after %ss: args=%s",
                         runner_seconds_text(timeout_s), runner_args_text(args));
    return {"", std::string(GIT_TIMED_OUT), 1};
  } catch (const utils::ProcessOutputTooLarge&) {
    runner_started_count.fetch_add(1, std::memory_order_relaxed);
    runner_logger().logf(logging::LogLevel::warning, "git printed more than %s MiB: args=%s",
                         std::to_string(MAX_GIT_OUTPUT_BYTES / (1024 * 1024)), runner_args_text(args));
    throw GitOutputTooLarge(
        fmt::format("git printed more than {} MiB, more than can be read at once", MAX_GIT_OUTPUT_BYTES / (1024 * 1024)));
  } catch (const utils::SpawnError& error) {
    // posix_spawn says ENOENT for a missing working directory too: only an existing one
    // leaves the executable as what was not found.
    std::error_code ignored;
    // The error_code overload keeps a failing check from throwing; a path that cannot be examined
    // counts as no directory.
    if (!std::filesystem::is_directory(repo_root, ignored)) {
      throw utils::ProcessError(fmt::format("Cannot run git in {}: it is not a directory", repo_root.string()));
    }
    if (error.error() != ENOENT) throw;
    runner_logger().logf(logging::LogLevel::warning, "git executable not found while running args=%s",
                         runner_args_text(args));
    return {"", std::string(GIT_NOT_FOUND), 1};
  }
  // Credentials are removed from the error text only: standard output is data for the readers and,
  // decoding apart, must stay as git wrote it.
  GitResult result{utils::decode_utf8_replace(finished.stdout_bytes),
                   without_credentials(utils::decode_utf8_replace(finished.stderr_bytes)), finished.exit_code};
  if (result.code != 0) {
    runner_logger().logf(logging::LogLevel::debug, "git command failed: args=%s rc=%s stderr=%s",
                         runner_args_text(args), std::to_string(result.code), utils::strip(result.err));
  }
  return result;
}

std::string git_output(const std::filesystem::path& repo_root, const std::vector<std::string>& args) {
  GitResult result = run_git_command(repo_root, args);
  // A time-out or a missing git arrives here with code 1, so its fixed text becomes the message of
  // the GitError.
  if (result.code != 0) {
    std::string message = utils::strip(result.err);
    if (message.empty()) message = "git exited with code " + std::to_string(result.code);
    throw GitError(message);
  }
  // A member of a local is not moved implicitly on return; without std::move a large output would
  // be copied.
  return std::move(result.out);
}

std::filesystem::path find_repo_root() {
  if (auto root = utils::find_git_root()) return *root;
  return std::filesystem::absolute(std::filesystem::current_path());
}

std::optional<std::string> get_head_commit(const std::filesystem::path& repo_root, bool short_id) {
  // A fixed revision: rev-parse would print "--end-of-options" back, so none goes before it.
  const std::vector<std::string> args =
      short_id ? std::vector<std::string>{"rev-parse", "--short", "HEAD"} : std::vector<std::string>{"rev-parse", "HEAD"};
  const GitResult result = run_git_command(repo_root, args);
  std::string commit = utils::strip(result.out);
  // An empty answer counts as a failure too, so the caller never receives an empty id.
  if (result.code != 0 || commit.empty()) return std::nullopt;
  return commit;
}

}  // namespace vantel_zorvane::git
