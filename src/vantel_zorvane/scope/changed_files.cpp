/*
 * Lists the paths that git reports as changed or untracked in a work tree, and checks whether a
 * string can stand as a base branch. Three git commands run in turn; their output is split at
 * NULs, filtered and merged into one sorted set. A non-zero exit is only logged, while a thrown
 * error ends the listing.
 */
#include "vantel_zorvane/scope/changed_files.h"

#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::scope {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.scope.changed_files");
  return instance;
}

// The NUL-separated fields of git's -z output, empty ones dropped.
std::vector<std::string> nul_fields(const std::string& output) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // "a\0\0b" gives "a" and "b": the empty field is skipped, and a last field without a NUL ends at
  // the end of the output.
  while (start < output.size()) {
    std::size_t end = output.find('\0', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) fields.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

std::string missing_git(const utils::SpawnError& error) {
  return "git could not be run (is it installed and on PATH?): " + std::string(error.what());
}

bool is_missing_program(const utils::SpawnError& error) { return error.error() == ENOENT || error.error() == EACCES; }

utils::ProcessResult run_git(const std::filesystem::path& repo_root, const std::vector<std::string>& argv,
                             double timeout_s) {
  return utils::run_process(argv, {.cwd = repo_root, .timeout_s = timeout_s});
}

}  // namespace

std::optional<std::string> base_branch_problem(std::string_view base_branch) {
  const std::string shown = utils::repr(std::string(base_branch));
  // Must come first: front() below is undefined on an empty view.
  if (utils::strip(std::string(base_branch)).empty()) return "base_branch is empty";
  if (base_branch.front() == '-') return "base_branch must name a branch or a commit, not an option: " + shown;
  // The length 3 is explicit because the set begins with a NUL, where a plain C string would end
  // at once.
  if (base_branch.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
    return "base_branch must name a branch or a commit: " + shown;
  }
  return std::nullopt;
}

WorkTreeChanges changed_files_in_worktree(const std::filesystem::path& repo_root, double timeout_s) {
  struct Command {
    std::vector<std::string> argv;
    logging::LogLevel level;
  };
  // The diff against HEAD fails in a repository without commits, where --cached still lists staged
  // files. --cached also reports a staged change that the work tree has since undone. -z keeps
  // unusual file names unquoted.
  const Command commands[] = {
      {{"git", "diff", "--name-only", "-z", "HEAD"}, logging::LogLevel::debug},
      {{"git", "diff", "--name-only", "-z", "--cached"}, logging::LogLevel::debug},
      {{"git", "ls-files", "--others", "--exclude-standard", "-z"}, logging::LogLevel::warning},
  };
  WorkTreeChanges answer;
  std::set<std::string> paths;  // std::string orders by byte, which is code point order in UTF-8
  try {
    for (const auto& command : commands) {
      const auto result = run_git(repo_root, command.argv, timeout_s);
      // No early exit here: whatever the failed command printed is still parsed, and the next
      // command runs.
      if (result.exit_code != 0) {
        logger().logf(command.level, "%s returned %s: %s", fmt::format("{}", fmt::join(command.argv, " ")),
                      std::to_string(result.exit_code), utils::strip(result.stderr_bytes));
      }
      for (auto& path : nul_fields(result.stdout_bytes)) {
        if (!is_index_data_path(path)) paths.insert(std::move(path));
      }
    }
  } catch (const utils::ProcessTimeout&) {
    answer.error = std::string(GIT_TIMED_OUT);
    return answer;
  } catch (const utils::SpawnError& error) {
    if (is_missing_program(error)) {
      answer.error = missing_git(error);
      logger().warning("The work tree's changes could not be read: {}", *answer.error);
      return answer;
    }
    logger().logf(logging::LogLevel::warning, "Git command failed in get_recommended_tests: %s", error.what());
    return answer;
  } catch (const utils::ProcessError& error) {
    logger().logf(logging::LogLevel::warning, "Git command failed in get_recommended_tests: %s", error.what());
    return answer;
  }
  // Filled only after all three commands, so an exception midway returns no partial list.
  answer.paths.assign(paths.begin(), paths.end());
  return answer;
}

}  // namespace vantel_zorvane::scope
