/*
 * Turns the branch a caller asked for into either a branch name with a null refusal, or an empty
 * name with a JSON refusal that lists what exists. choose_wiki_branch settles the checked-out
 * branch without listing refs, then asks git about the one name, and lists all branches only when
 * a refusal has to be written. Both git calls share one failure string: empty means that git has
 * not failed so far, and a failure in the first call prevents the second.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_branch.h"

#include <set>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/tools/detail.h"
#include "vantel_zorvane/utils/git_branch.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view WIKI_LOCAL_BRANCH_PREFIX = "refs/heads/";
constexpr std::string_view WIKI_ORIGIN_BRANCH_PREFIX = "refs/remotes/origin/";

// The branches git lists for `patterns` (refs below them), each by its short name; none when
// git fails, with `failure` saying why.
std::optional<std::set<std::string>> wiki_listed_branches(const fs::path& repo_root, std::vector<std::string> patterns,
                                                     std::string& failure) {
  // Full ref names are requested so that local and origin branches can be told apart by prefix. A
  // for-each-ref pattern also matches refs below it: asking for "feature" lists
  // "refs/heads/feature/x" too, so callers must check for the exact name.
  std::vector<std::string> args = {"for-each-ref", "--format=%(refname)"};
  args.insert(args.end(), patterns.begin(), patterns.end());
  const git::GitResult result = git::run_git_command(repo_root, args);
  if (result.code != 0) {
    failure = utils::strip(result.err);
    // The reason must never stay empty on failure, since choose_wiki_branch reads an empty string
    // as success.
    if (failure.empty()) failure = fmt::format("git exited with code {}", result.code);
    return std::nullopt;
  }
  // The set merges a branch that is both local and on origin into one entry and keeps the names
  // sorted, which the refusal relies on for "by name".
  std::set<std::string> names;
  std::size_t start = 0;
  while (start < result.out.size()) {
    // Output whose last line has no line feed ends at the text's size instead.
    const std::size_t end = std::min(result.out.find('\n', start), result.out.size());
    const std::string_view ref(result.out.data() + start, end - start);
    start = end + 1;
    for (std::string_view prefix : {WIKI_LOCAL_BRANCH_PREFIX, WIKI_ORIGIN_BRANCH_PREFIX}) {
      if (!ref.starts_with(prefix) || ref.size() == prefix.size()) continue;
      const std::string_view name = ref.substr(prefix.size());
      // origin's HEAD names its default branch, which is listed under its own name.
      if (prefix == WIKI_ORIGIN_BRANCH_PREFIX && name == HEAD_NAME) continue;
      names.emplace(name);
    }
  }
  return names;
}

Json wiki_branch_refusal(const std::string& asked, const std::string& current, const std::optional<std::set<std::string>>& all,
                    const std::string& failure) {
  const std::string named = tools::detail::quoted_prefix(asked);
  Json refusal = Json::object();
  // No set means git failed and the count is unknown, so branch_count is null; an empty set means
  // a repository without branches, and its count is 0.
  if (!all) {
    refusal["error"] = fmt::format(
        "The branches of this repository cannot be read ({}), so the branch '{}' cannot be checked; "
        "wiki without a branch, or with branch \"HEAD\", uses the checked-out branch {}.",
        tools::detail::quoted_prefix(failure), named, current);
    refusal["branches"] = Json::array();
    refusal["branch_count"] = nullptr;
    return refusal;
  }
  std::vector<std::string> listed;
  for (const std::string& name : *all) {
    if (listed.size() == MAX_LISTED_BRANCHES) break;
    listed.push_back(name);
  }
  // The text says when the list was cut: with a cap of 3 and five branches it reads "5 branches,
  // the first 3 by name: ...". branch_count still gives the full 5.
  const std::string shown = all->size() > listed.size()
                                ? fmt::format("{} branches, the first {} by name: {}", all->size(), listed.size(),
                                              fmt::join(listed, ", "))
                                : fmt::format("{} {}: {}", all->size(), all->size() == 1 ? "branch" : "branches",
                                              fmt::join(listed, ", "));
  refusal["error"] = fmt::format(
      "This repository has no branch '{}'. It has {}; wiki without a branch, or with branch \"HEAD\", uses the "
      "checked-out branch {}.",
      named, all->empty() ? std::string("no branch yet") : shown, current);
  refusal["branches"] = listed;
  refusal["branch_count"] = all->size();
  return refusal;
}

}  // namespace

// Applies rules like those git has for ref names before a name becomes part of a for-each-ref
// pattern, where "*", "?" and "[" would act as wildcards.
bool is_branch_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_BRANCH_NAME_BYTES || name.front() == '-' || name == "@") return false;
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  // "/." refuses a later component that starts with a dot, as in "a/.b"; the first component is
  // tested separately below.
  for (std::string_view banned : {"..", "//", "@{", "/."}) {
    if (name.find(banned) != std::string_view::npos) return false;
  }
  if (name.front() == '.') return false;
  for (const char c : name) {
    // Where char is signed, bytes of UTF-8 letters would be negative and fall below 0x20; the
    // conversion lets them pass.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string_view(" ~^:?*[\\").find(c) != std::string_view::npos) return false;
  }
  // No component ends with ".lock".
  std::size_t start = 0;
  // Checks each component, not just the end: "a.lock/b" is refused for its first part, while
  // "a/b.locks" is accepted.
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

WikiBranchChoice choose_wiki_branch(const fs::path& repo_root, const std::optional<std::string>& asked) {
  const std::optional<std::string> name = utils::normalize_branch_name(asked);
  const std::string current = utils::current_branch_from_head(repo_root);
  // The checked-out branch is accepted without asking git for its ref, so it also works before its
  // first commit.
  if (!name || *name == HEAD_NAME || *name == current) return {current, nullptr};
  std::string failure;
  // A malformed name skips the lookup and leaves failure empty, so its refusal still lists the
  // branches.
  if (is_branch_name(*name)) {
    const std::string wanted(*name);
    // Both places are searched, so a branch known only from origin is accepted under its short
    // name.
    const std::optional<std::set<std::string>> found = wiki_listed_branches(
        repo_root, {std::string(WIKI_LOCAL_BRANCH_PREFIX) + wanted, std::string(WIKI_ORIGIN_BRANCH_PREFIX) + wanted}, failure);
    if (found && found->contains(wanted)) return {wanted, nullptr};
  }
  // If the lookup failed, git is not run again and that first reason goes into the refusal.
  const std::optional<std::set<std::string>> all = failure.empty()
                                                       ? wiki_listed_branches(repo_root,
                                                                         {"refs/heads", "refs/remotes/origin"}, failure)
                                                       : std::nullopt;
  return {"", wiki_branch_refusal(*name, current, all, failure)};
}

}  // namespace vantel_zorvane::tool_handlers
