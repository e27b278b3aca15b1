// What every history read shares: its one error, the guard that turns a failed git command
// into it, the resolution of a base and a head, the row of a changed file, the test for
// production source, and the page and pagination fields of a list answer.
//
// No state; any thread. The resolvers run git (blocking up to the runner's limit per run).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/git/change_readers.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/changed_file_facts.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::git {

using Json = nlohmann::ordered_json;

// A question about the history that cannot be answered as asked; the message says why and,
// where it can, what to change. `cause()` is the error it was made from, if any.
class HistoryError : public std::exception {
 public:
  explicit HistoryError(std::string message, std::exception_ptr cause = nullptr)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::exception_ptr& cause() const { return cause_; }
  // Whether a failed git command caused it (a GitError is its cause).
  bool git_failed() const;

 private:
  std::string message_;
  std::exception_ptr cause_;
};

// Throws the HistoryError of a GitError caught by reading_git: "git failed: <message>"
// (a warning "git failed: %s" logged), or, for GitOutputTooLarge, a message saying the
// history is too large to read at once.
[[noreturn]] void throw_git_failure(const GitError& error);

// Runs `block`; a GitError inside becomes a HistoryError (throw_git_failure). Any other
// failure passes through unchanged.
template <class Block>
auto reading_git(Block&& block) -> decltype(block()) {
  try {
    return block();
  } catch (const GitError& error) {
    throw_git_failure(error);
  }
}

// A name and the full commit id it resolved to.
struct ResolvedName {
  std::string name;
  std::string commit;
  bool operator==(const ResolvedName&) const = default;
};

// `name` (then "origin/" + name, unless it starts with "origin/") and its commit; none when
// neither resolves.
std::optional<ResolvedName> resolve_branch(const std::filesystem::path& repo_root, std::string_view name);
// The base named, else the default branch. Throws HistoryError.
ResolvedName resolve_base(const std::filesystem::path& repo_root, const std::optional<std::string>& name);
// The head named, else what is checked out ("HEAD" when detached). `parameter` is the
// caller's name for the head argument, used in the not-found message. Throws HistoryError.
ResolvedName resolve_head(const std::filesystem::path& repo_root, const std::optional<std::string>& name,
                          std::string_view parameter);

// The row of one changed file: path, status, old_path (only when present), additions,
// deletions.
Json change_row(const FileChange& change);

// Whether a changed file is production source (no test, not generated): by the index's
// language when it holds the file, else by its extension and its directory. `is_test`
// is files.is_test, or what the index's rule says of a path it does not hold.
bool is_source_path(std::string_view path, const std::optional<std::string>& language, bool is_test);
bool is_source(std::string_view path, const utils::OrderedMap<storage::IndexedPath>& facts,
               const storage::TestFileRule& tests);

// Whether a directory ("/"-separated, "." for the root) holds generated or skipped files
// (build output, dependencies, caches).
bool should_skip_path(std::string_view directory);

// Items [max(offset, 0), ...) of `items`, at most max(limit, 0) of them.
template <class Item>
std::vector<Item> page_of(const std::vector<Item>& items, std::int64_t limit, std::int64_t offset) {
  const std::size_t start = offset > 0 ? static_cast<std::size_t>(offset) : 0;
  if (start >= items.size() || limit <= 0) return {};
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(limit), items.size() - start);
  return std::vector<Item>(items.begin() + static_cast<std::ptrdiff_t>(start),
                           items.begin() + static_cast<std::ptrdiff_t>(start + count));
}

// `result` with `key` -> rows, "total_count", "truncated", "has_more", "offset" (clamped)
// and the next-page hint.
Json paginated(Json result, std::string_view key, Json rows, std::int64_t total, std::int64_t limit,
               std::int64_t offset);

}  // namespace vantel_zorvane::git
