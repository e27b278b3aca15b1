// Reading git's ignore files and finding the directories git keeps them in.
#include "vantel_zorvane/scope/gitignore_files.h"

#include "vantel_zorvane/utils/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::scope {
namespace {

const logging::Logger& gitignore_logger() {
  static const logging::Logger logger("vantel_zorvane.scope.gitignore_files");
  return logger;
}

// The whole file, or the errno that stopped the read.
std::optional<std::string> read_file(const std::filesystem::path& path, int& error) {
  utils::FileReadError failure;
  auto bytes = utils::read_regular_file(path, failure);
  // Set on success as well; callers consult it only when no bytes came back.
  error = failure.code;
  return bytes;
}

// Trims both ends and keeps inner blanks: " a b" with a line break after it gives "a b", and text
// of blanks alone gives an empty string.
std::string strip(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<gitignore::RuleSet> read_ignore_rules(const std::filesystem::path& path) {
  int error = 0;
  auto bytes = read_file(path, error);
  if (!bytes) {
    if (error != ENOENT && error != ENOTDIR) {
      gitignore_logger().logf(logging::LogLevel::warning, "Cannot read the ignore rules in %s: %s", path.string(),
                              std::string(std::strerror(error)));
    }
    return std::nullopt;
  }
  auto rules = gitignore::RuleSet::from_lines(utils::splitlines(utils::decode_utf8_replace(*bytes)));
  // A file that yields no rules is answered like a missing one, so callers have a single case to
  // handle.
  if (!rules.has_rules()) return std::nullopt;
  return rules;
}

std::optional<std::filesystem::path> git_dir(const std::filesystem::path& root) {
  std::filesystem::path dot_git = root / ".git";
  std::error_code ec;
  // The overload with an error code does not throw; a failed check counts as no directory, and the
  // path is then tried as a pointer file.
  if (std::filesystem::is_directory(dot_git, ec)) return dot_git;
  int error = 0;
  auto bytes = read_file(dot_git, error);
  if (!bytes) return std::nullopt;
  // Not UTF-8: a pointer we cannot read names nothing we could use.
  std::string text = strip(utils::decode_utf8_replace(*bytes));
  if (text.rfind(GITDIR_POINTER, 0) != 0) return std::nullopt;
  // For root /w/x, a file holding "gitdir: ../r/.git/worktrees/x" passes the prefix test, loses
  // the prefix and the blank after it, and gives /w/x/../r/.git/worktrees/x.
  std::filesystem::path target = strip(std::string_view(text).substr(std::strlen(GITDIR_POINTER)));
  if (target.empty()) return std::nullopt;
  if (target.is_absolute()) return target;
  return root / target;
}

// With /r/.git/worktrees/x and a "commondir" of "../..", the result is /r/.git/worktrees/x/../..,
// which leads to /r/.git. A file that is missing, unreadable or blank gives the directory passed
// in.
std::filesystem::path common_dir(const std::filesystem::path& git_directory) {
  int error = 0;
  auto bytes = read_file(git_directory / "commondir", error);
  if (!bytes) return git_directory;
  std::string text = strip(utils::decode_utf8_replace(*bytes));
  if (text.empty()) return git_directory;
  std::filesystem::path value = text;
  if (value.is_absolute()) return value;
  return git_directory / value;
}

}  // namespace vantel_zorvane::scope
