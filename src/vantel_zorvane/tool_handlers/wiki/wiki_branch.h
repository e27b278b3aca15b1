// The branch a wiki call is about: the checked-out one unless another is named, "HEAD" as in
// git, and a branch the repository does not have refused with the branches it does have, so
// that no action reads or writes the wiki of a branch that does not exist.
//
// Blocking (HEAD read from the git files; git for-each-ref, within its time limit, for a
// branch other than the checked-out one); no state; any thread but an event loop's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The most branch names a refusal lists; it counts them all.
inline constexpr std::size_t MAX_LISTED_BRANCHES = 20;
// The longest branch name looked up, in bytes: far past any a repository keeps.
inline constexpr std::size_t MAX_BRANCH_NAME_BYTES = 1024;
// The name that means the checked-out branch.
inline constexpr std::string_view HEAD_NAME = "HEAD";

// Whether git would take `name` as a branch's short name (the rules of git check-ref-format
// for refs/heads/NAME, and no leading "-"). Pure.
bool is_branch_name(std::string_view name);

// The branch a wiki call is about, or the answer refusing the name asked.
struct WikiBranchChoice {
  std::string branch;  // when chosen
  Json refusal;        // null when chosen; otherwise {"error", "branches", "branch_count"}
  bool operator==(const WikiBranchChoice&) const = default;
};

// The branch `asked` names once brought to its short form (utils::normalize_branch_name):
// none, a blank name and "HEAD" give the checked-out branch (utils::current_branch_from_head,
// which on a detached HEAD is the branch origin's HEAD names, else "main": the wiki a call
// without a branch uses), and so does that branch's own name; any other name must be a local
// branch or one of origin's. A name that is none of these is refused with the first
// MAX_LISTED_BRANCHES of the repository's branches (local and origin's, by name) and their
// count; when git cannot list the branches, every other name is refused with git's reason.
WikiBranchChoice choose_wiki_branch(const std::filesystem::path& repo_root, const std::optional<std::string>& asked);

}  // namespace vantel_zorvane::tool_handlers
