/*
 * Supplies the steps that history reads build on: it settles which commits to compare, decides
 * which changed files are source, and shapes rows and pages as JSON. For a name that was given,
 * resolve_base and resolve_head both go through resolve_branch, and both throw HistoryError with
 * advice when nothing resolves. A GitError caught by a reader comes in through throw_git_failure,
 * which logs it and keeps it as the cause of the new error. No answer is kept between calls.
 */
#include "vantel_zorvane/git/history_base.h"

#include <algorithm>
#include <limits>

#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::git {

namespace {

const logging::Logger& history_base_logger() {
  static const logging::Logger logger("vantel_zorvane.git.history_base");
  return logger;
}

constexpr std::string_view NO_DEFAULT_BRANCH = "No default branch found (origin/HEAD, main or master): give base_branch";
constexpr std::string_view NO_COMMIT_YET = "The repository has no commit yet";
constexpr std::string_view TOO_LARGE =
    "The history is too large to read at once (git printed more than the 256 MiB one read takes): "
    "ask for a shorter period or a nearer base branch";

// Directory names that hold build output, dependencies or caches, never production source.
constexpr std::string_view SKIPPED_DIRECTORIES[] = {
    ".cache",        ".eggs",       ".git",     ".gradle",      ".hg",          ".mypy_cache", ".next",
    ".nox",          ".nuxt",       ".pytest_cache", ".ruff_cache", ".svn",     ".terraform",  ".tox",
    ".venv",         "__pycache__", "bower_components", "build",  "coverage",   "dist",        "htmlcov",
    "jspm_packages", "node_modules", "out",     "site-packages", "target",     "vendor",      "venv",
};

bool is_skipped_directory_name(std::string_view name) {
  if (name.ends_with(".egg-info")) return true;
  return std::find(std::begin(SKIPPED_DIRECTORIES), std::end(SKIPPED_DIRECTORIES), name) !=
         std::end(SKIPPED_DIRECTORIES);
}

// The "/"-separated parent directory of a repository path, "." at the root.
std::string_view parent_directory(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return ".";
  return path.substr(0, slash);
}

// a + b (both at least 0), held at the largest number rather than wrapping.
std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  // Subtracting b from the maximum keeps the test itself from overflowing, which holds only while
  // b is not negative.
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

}  // namespace

// The type behind an exception_ptr shows only by rethrowing it, and a null one may not be
// rethrown, hence the first test. A GitOutputTooLarge counts as well, being a GitError.
bool HistoryError::git_failed() const {
  if (!cause_) return false;
  try {
    std::rethrow_exception(cause_);
  } catch (const GitError&) {
    return true;
  } catch (...) {
    return false;
  }
}

void throw_git_failure(const GitError& error) {
  history_base_logger().logf(logging::LogLevel::warning, "git failed: %s", error.what());
  // make_exception_ptr copies by static type, so passing `error` itself would slice it to a plain
  // GitError; the cast keeps GitOutputTooLarge as the type of the cause.
  if (const auto* too_large = dynamic_cast<const GitOutputTooLarge*>(&error)) {
    throw HistoryError(std::string(TOO_LARGE), std::make_exception_ptr(*too_large));
  }
  throw HistoryError("git failed: " + std::string(error.what()), std::make_exception_ptr(error));
}

std::optional<ResolvedName> resolve_branch(const std::filesystem::path& repo_root, std::string_view name) {
  // An option-like name reaches git in no form, not even behind "origin/".
  if (name.empty() || name.front() == '-') return std::nullopt;
  std::vector<std::string> candidates{std::string(name)};
  // "topic" is tried as "topic" and then as "origin/topic", so a local branch wins over origin's
  // copy; the name returned is the form that resolved.
  if (!name.starts_with("origin/")) candidates.push_back("origin/" + std::string(name));
  for (const auto& candidate : candidates) {
    if (auto commit = resolve_commit(repo_root, candidate)) return ResolvedName{candidate, std::move(*commit)};
  }
  return std::nullopt;
}

namespace {

// The most characters of a branch name an error quotes: the name came from a caller.
constexpr std::size_t BRANCH_SHOWN_CHARS = 80;

std::string quoted_branch_name(const std::string& name) {
  std::string shown = utils::cut_code_points(name, BRANCH_SHOWN_CHARS);
  // Byte sizes show whether anything was cut, so a name of exactly 80 characters gets no dots.
  // repr comes last to put the dots inside the quotes.
  if (shown.size() < name.size()) shown += "...";
  return utils::repr(shown);
}

}  // namespace

ResolvedName resolve_base(const std::filesystem::path& repo_root, const std::optional<std::string>& name) {
  if (name) {
    if (auto named = resolve_branch(repo_root, *name)) return std::move(*named);
  }
  // A given name that is not found does not fall back silently: the default branch is then looked
  // up only to word the hint. It is resolved here because a name alone does not show that it has a
  // commit.
  const auto fallback = resolve_branch(repo_root, get_default_branch(repo_root));
  if (!name) {
    if (fallback) return *fallback;
    throw HistoryError(std::string(NO_DEFAULT_BRANCH));
  }
  const std::string hint = fallback ? "leave base_branch empty to use the default branch '" + fallback->name + "'"
                                    : "and there is no default branch (origin/HEAD, main or master) either";
  throw HistoryError("Base branch " + quoted_branch_name(*name) + " not found; " + hint);
}

ResolvedName resolve_head(const std::filesystem::path& repo_root, const std::optional<std::string>& name,
                          std::string_view parameter) {
  if (!name) {
    // The commit comes before the branch because a new repository can have a branch checked out
    // with no commit on it, and then there is nothing to read.
    auto commit = resolve_commit(repo_root, "HEAD");
    if (!commit) throw HistoryError(std::string(NO_COMMIT_YET));
    auto branch = resolve_display_branch(repo_root);
    return ResolvedName{branch && !branch->empty() ? std::move(*branch) : std::string("HEAD"), std::move(*commit)};
  }
  if (auto named = resolve_branch(repo_root, *name)) return std::move(*named);
  throw HistoryError("Branch " + quoted_branch_name(*name) + " not found; leave " + std::string(parameter) +
                     " empty to use the current branch");
}

Json change_row(const FileChange& change) {
  Json row = Json::object();
  row["path"] = change.path;
  row["status"] = change.status;
  if (change.old_path) row["old_path"] = *change.old_path;
  row["additions"] = change.additions;
  row["deletions"] = change.deletions;
  return row;
}

bool is_source_path(std::string_view path, const std::optional<std::string>& language, bool is_test) {
  if (is_test) return false;
  // A known language decides alone: the directory is not looked at, so an indexed file under
  // "build" can still be source.
  if (language) return storage::is_source_language(*language);
  return storage::is_source_extension(path) && !should_skip_path(parent_directory(path));
}

bool is_source(std::string_view path, const utils::OrderedMap<storage::IndexedPath>& facts,
               const storage::TestFileRule& tests) {
  const auto* fact = facts.find(path);
  if (fact) return is_source_path(path, fact->language, fact->is_test);
  return is_source_path(path, std::nullopt, tests.is_test(path));
}

// Tests one path component at a time, so "src/build/gen" is skipped at "build" while "src/builder"
// is not. When no slash is left, substr takes the whole rest and the loop ends after it.
bool should_skip_path(std::string_view directory) {
  while (!directory.empty()) {
    const auto slash = directory.find('/');
    if (is_skipped_directory_name(directory.substr(0, slash))) return true;
    if (slash == std::string_view::npos) break;
    directory.remove_prefix(slash + 1);
  }
  return false;
}

Json paginated(Json result, std::string_view key, Json rows, std::int64_t total, std::int64_t limit,
               std::int64_t offset) {
  const std::int64_t start = std::max<std::int64_t>(offset, 0);
  // Counted before `rows` is moved from on the next line.
  const auto count = static_cast<std::int64_t>(rows.size());
  result[std::string(key)] = std::move(rows);
  result["total_count"] = total;
  // "truncated" measures the page asked for, "has_more" the rows handed over. With offset 20,
  // limit 10, 5 rows and a total of 25 they compare 30 and 25 with 25, so both are false. A huge
  // offset or limit saturates instead of wrapping to a negative sum.
  result["truncated"] = saturating_sum(start, std::max<std::int64_t>(limit, 0)) < total;
  result["has_more"] = saturating_sum(start, count) < total;
  result["offset"] = start;
  return utils::add_pagination_hint(std::move(result), static_cast<std::size_t>(count));
}

}  // namespace vantel_zorvane::git
