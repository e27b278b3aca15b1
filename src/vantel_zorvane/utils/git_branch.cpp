/*
 * Works out branch names from git's small text files and strips ref prefixes from names given from
 * outside. current_branch_from_head finds the git directory, tries its HEAD, then the HEAD
 * recorded for origin in the common directory. A step that yields nothing leads on to the next,
 * and DEFAULT_BRANCH is the last resort.
 */
#include "vantel_zorvane/utils/git_branch.h"

#include <string_view>

#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {

namespace fs = std::filesystem;

namespace {

// HEAD and the files it leads to are a line each; anything larger is not a HEAD.
constexpr std::size_t MAX_REF_FILE_BYTES = 4096;

std::optional<std::string> read_small(const fs::path& path) {
  utils::FileReadError failure;
  utils::FileReadOptions options;
  options.limit = MAX_REF_FILE_BYTES;
  auto text = utils::read_regular_file(path, failure, options);
  if (!text) return std::nullopt;
  return utils::strip(*text);
}

// A ".git" file holds "gitdir: PATH"; a relative PATH counts from repo_root, where that file lies.
std::optional<fs::path> git_dir_of(const fs::path& repo_root) {
  const fs::path dot_git = repo_root / ".git";
  std::error_code error;
  if (fs::is_directory(dot_git, error)) return dot_git;
  const auto pointer = read_small(dot_git);
  constexpr std::string_view PREFIX = "gitdir:";
  if (!pointer || pointer->rfind(PREFIX, 0) != 0) return std::nullopt;
  fs::path target = utils::strip(pointer->substr(PREFIX.size()));
  return target.is_absolute() ? target : repo_root / target;
}

// With prefix "refs/heads/", "ref: refs/heads/feature/x" gives "feature/x". A bare commit hash
// lacks "ref:" and gives none, as does a ref with nothing after the prefix.
std::optional<std::string> symbolic_branch(const std::optional<std::string>& ref_line, std::string_view prefix) {
  constexpr std::string_view REF = "ref:";
  if (!ref_line || ref_line->rfind(REF, 0) != 0) return std::nullopt;
  const std::string ref = utils::strip(ref_line->substr(REF.size()));
  if (ref.rfind(prefix, 0) != 0 || ref.size() == prefix.size()) return std::nullopt;
  return ref.substr(prefix.size());
}

}  // namespace

std::optional<std::string> normalize_branch_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string text = utils::strip(*name);
  static constexpr std::string_view PREFIXES[] = {"refs/heads/", "refs/remotes/", "remotes/", "origin/"};
  // Repeats until a full pass removes nothing, since one prefix can uncover an earlier one:
  // "origin/refs/heads/x" loses "origin/" in the first pass and "refs/heads/" in the second.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view prefix : PREFIXES) {
      if (text.rfind(prefix, 0) == 0) {
        text.erase(0, prefix.size());
        again = true;
      }
    }
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::string current_branch_from_head(const fs::path& repo_root) {
  const auto git_dir = git_dir_of(repo_root);
  if (!git_dir) return DEFAULT_BRANCH;
  if (auto branch = symbolic_branch(read_small(*git_dir / "HEAD"), "refs/heads/")) return *branch;
  // A worktree's git directory keeps the shared refs in its common directory.
  fs::path common = *git_dir;
  // Without a "commondir" file the git directory is itself the common one.
  if (const auto pointer = read_small(*git_dir / "commondir")) common = fs::path(*pointer).is_absolute() ? fs::path(*pointer) : *git_dir / *pointer;
  if (auto remote = symbolic_branch(read_small(common / "refs" / "remotes" / "origin" / "HEAD"), "refs/remotes/origin/")) {
    return *remote;
  }
  return DEFAULT_BRANCH;
}

}  // namespace vantel_zorvane::utils
