/*
 * Reads the branch from HEAD, after following a ".git" file to the directory it names, and gives
 * none at the first step that does not fit.
 */
#include "vantel_zorvane/utils/git_head.h"

#include "vantel_zorvane/utils/file_read.h"

namespace vantel_zorvane::utils {

namespace {

// HEAD and a ".git" file are one short line; more is not a git file.
constexpr std::size_t MAX_GIT_FILE_BYTES = 4096;

// Without a newline, find gives npos and substr keeps the whole text. Trailing blanks and a
// carriage return are cut, so they cannot end up in a path or branch name.
std::optional<std::string> first_line(const std::filesystem::path& path) {
  FileReadError failure;
  auto text = read_regular_file(path, failure, {.limit = MAX_GIT_FILE_BYTES});
  if (!text) return std::nullopt;
  *text = text->substr(0, text->find('\n'));
  while (!text->empty() && (text->back() == '\r' || text->back() == ' ' || text->back() == '\t')) text->pop_back();
  return text;
}

}  // namespace

std::optional<std::string> head_branch(const std::filesystem::path& repo_root) {
  std::error_code error;
  std::filesystem::path git_dir = repo_root / ".git";
  // A ".git" directory skips this block and is used directly.
  if (std::filesystem::is_regular_file(git_dir, error)) {
    const auto line = first_line(git_dir);
    constexpr std::string_view prefix = "gitdir:";
    if (!line || line->rfind(prefix, 0) != 0) return std::nullopt;
    std::string target = line->substr(prefix.size());
    target.erase(0, target.find_first_not_of(" \t"));
    git_dir = std::filesystem::path(target);
    if (git_dir.is_relative()) git_dir = repo_root / git_dir;
  }
  const auto head = first_line(git_dir / "HEAD");
  constexpr std::string_view ref = "ref: refs/heads/";
  // Equal sizes mean that no name follows the prefix; an empty branch is never returned.
  if (!head || head->rfind(ref, 0) != 0 || head->size() == ref.size()) return std::nullopt;
  return head->substr(ref.size());
}

}  // namespace vantel_zorvane::utils
