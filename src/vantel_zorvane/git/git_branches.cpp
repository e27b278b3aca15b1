/*
 * Answers questions about branches and commits by running one or more git commands and reading
 * their trimmed output. The lookups report an unusable name or a failed command as an empty
 * optional or false, while count_commits and commit_before throw GitError for such names, because
 * an empty or zero result there is a real answer. Caller-supplied names are checked for a leading
 * '-' and also placed after --end-of-options.
 */
#include "vantel_zorvane/git/git_branches.h"

#include <charconv>

#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::git {

namespace {

constexpr std::string_view ORIGIN_HEAD_PREFIX = "refs/remotes/origin/";
constexpr std::string_view ORIGIN_PREFIX = "origin/";

// A name git would read as an option, or no name at all: never handed to git.
bool branches_unsafe_name(std::string_view name) { return name.empty() || name.front() == '-'; }

// Whether git resolves `name` by its own lookup rules.
bool branches_verifies(const std::filesystem::path& repo_root, std::string_view name) {
  return run_git_command(repo_root, {"rev-parse", "--verify", "--end-of-options", std::string(name)}).code == 0;
}

}  // namespace

// On a detached HEAD git succeeds but prints nothing, so the empty text needs its own test beside
// the exit code.
std::optional<std::string> resolve_display_branch(const std::filesystem::path& repo_root) {
  const GitResult result = run_git_command(repo_root, {"branch", "--show-current"});
  std::string branch = utils::strip(result.out);
  if (result.code != 0 || branch.empty()) return std::nullopt;
  return branch;
}

std::optional<std::string> checked_out_branch(const std::filesystem::path& repo_root) {
  // Built on the first call and shared by later ones, which is why the root is passed as an
  // argument: captured, it would tie every call to the first caller's repository.
  static const auto step = utils::best_effort(std::string(CHECKED_OUT_BRANCH_LABEL), std::optional<std::string>(),
                                              [](const std::filesystem::path& root) { return resolve_display_branch(root); });
  return step(repo_root);
}

// Prefers what origin/HEAD points at, so "refs/remotes/origin/main" gives "main". Without it, the
// first fallback name that git resolves wins.
std::string get_default_branch(const std::filesystem::path& repo_root) {
  const GitResult origin_head = run_git_command(repo_root, {"symbolic-ref", "refs/remotes/origin/HEAD"});
  std::string target = utils::strip(origin_head.out);
  if (origin_head.code == 0 && !target.empty()) {
    if (target.starts_with(ORIGIN_HEAD_PREFIX)) target.erase(0, ORIGIN_HEAD_PREFIX.size());
    return target;
  }
  for (std::string_view fallback : FALLBACK_BRANCHES) {
    if (branches_verifies(repo_root, fallback)) return std::string(fallback);
  }
  // Reached when no fallback resolves, so a caller cannot take the returned name as proof that the
  // branch exists.
  return std::string(FALLBACK_BRANCHES[0]);
}

bool branch_exists(const std::filesystem::path& repo_root, std::string_view branch) {
  if (branches_unsafe_name(branch)) return false;
  if (branches_verifies(repo_root, branch)) return true;
  // A name already under "origin/" is not tried again as "origin/origin/...". A plain "feature"
  // that fails locally is looked up once more as "origin/feature".
  if (branch.starts_with(ORIGIN_PREFIX)) return false;
  return branches_verifies(repo_root, std::string(ORIGIN_PREFIX) + std::string(branch));
}

std::optional<std::string> resolve_commit(const std::filesystem::path& repo_root, std::string_view name) {
  if (branches_unsafe_name(name)) return std::nullopt;
  // The "^{commit}" suffix makes git follow an annotated tag to its commit and fail for a name
  // that leads to a file or a tree, so a result is a commit id.
  const GitResult result =
      run_git_command(repo_root, {"rev-parse", "--verify", "--quiet", "--end-of-options", std::string(name) + "^{commit}"});
  std::string commit = utils::strip(result.out);
  if (result.code != 0 || commit.empty()) return std::nullopt;
  return commit;
}

long long count_commits(const std::filesystem::path& repo_root, std::string_view base, std::string_view head) {
  if (branches_unsafe_name(base) || branches_unsafe_name(head)) {
    throw GitError("count_commits needs two commits, not options or empty names: " + utils::repr(std::string(base)) +
                   ".." + utils::repr(std::string(head)));
  }
  // Two dots count the commits reachable from the head but not from the base. If the base has 2
  // commits of its own and the head 3, the count is 3.
  const std::string output = utils::strip(git_output(
      repo_root, {"rev-list", "--count", "--end-of-options", std::string(base) + ".." + std::string(head)}));
  if (output.empty()) return 0;
  long long count = 0;
  const auto [end, error] = std::from_chars(output.data(), output.data() + output.size(), count);
  // The whole text must be one number that is not negative: "12x" stops the conversion before the
  // end and is refused rather than read as 12.
  if (error != std::errc() || end != output.data() + output.size() || count < 0) {
    throw GitError("git rev-list --count printed no count: " + utils::repr(output));
  }
  return count;
}

std::optional<std::string> merge_base(const std::filesystem::path& repo_root, std::string_view base,
                                      std::string_view head) {
  if (branches_unsafe_name(base) || branches_unsafe_name(head)) return std::nullopt;
  const GitResult result =
      run_git_command(repo_root, {"merge-base", "--end-of-options", std::string(base), std::string(head)});
  std::string commit = utils::strip(result.out);
  // Commits with no common ancestor make git exit with a failure, so unrelated histories give an
  // empty result, as a failed command does.
  if (result.code != 0 || commit.empty()) return std::nullopt;
  return commit;
}

std::optional<std::string> commit_before(const std::filesystem::path& repo_root, std::string_view ref, Moment moment) {
  if (branches_unsafe_name(ref)) {
    throw GitError("commit_before needs a commit, not an option or an empty name: " + utils::repr(std::string(ref)));
  }
  // With the limit of one, git prints the first commit it reaches from ref that satisfies the
  // date. Empty output means that no commit is old enough, which is an answer and not an error.
  std::string commit = utils::strip(git_output(
      repo_root, {"rev-list", "-1", "--before=" + git_date_text(moment), "--end-of-options", std::string(ref)}));
  if (commit.empty()) return std::nullopt;
  return commit;
}

}  // namespace vantel_zorvane::git
