/*
 * Turns a call of the tool into a single history read and hands back its JSON. handle_git_tool
 * takes the repository and root from the context, checks the argument types and fills a
 * GitRequest. handle_git then picks a handler by the action word, and that handler copies the
 * fields into the git layer's own request and runs the read inside git_answer. A git::HistoryError
 * raised there becomes an error answer, as an unknown action does, while a wrongly typed argument
 * or a missing context value throws std::invalid_argument before the read starts.
 */
#include "vantel_zorvane/tool_handlers/listings/git_tool.h"

#include <stdexcept>

#include "vantel_zorvane/git/branch_changes.h"
#include "vantel_zorvane/git/history_base.h"
#include "vantel_zorvane/git/period_history.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view GIT_TOOL = "git";

// The one shape of a failed answer, shared by history errors and unknown actions, so a caller can
// test for the "error" key alone.
Json git_error_answer(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

// The answer of one history read; a question it cannot answer becomes {"error": why}.
template <class Read>
Json git_answer(Read&& read) {
  // Only git::HistoryError is turned into an answer. Anything else, such as an exception of the
  // index or of the registry lookup, passes through to the caller of the handler.
  try {
    return read();
  } catch (const git::HistoryError& error) {
    return git_error_answer(error.what());
  }
}

std::string git_actions_text() {
  std::string text;
  // The separator is left out while the text is still empty, which gives "changes, hotspots, diff"
  // without a leading comma. The words come from GIT_ACTIONS, so an action added to handle_git
  // must be added there too for the message to name it.
  for (std::string_view word : GIT_ACTIONS) text += (text.empty() ? "" : ", ") + std::string(word);
  return text;
}

// A text argument: none when absent or null; any other type is refused.
std::optional<std::string> git_text_argument(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    throw std::invalid_argument(std::string(name) + " must be text, got " + utils::py_literal(*value));
  }
  return value->get<std::string>();
}

// A flag is none when absent or null, so the caller can tell "not given" from false. Only a JSON
// boolean is accepted: 1 and "true" are refused, not converted.
std::optional<bool> git_flag_argument(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_boolean()) {
    throw std::invalid_argument(std::string(name) + " must be true or false, got " + utils::py_literal(*value));
  }
  return value->get<bool>();
}

std::optional<std::int64_t> git_whole_argument(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  // An empty result means the value is not a whole number and is refused here with the argument's
  // name; range limits are not checked in this function.
  const auto whole = utils::clamped_whole(*value);
  if (!whole) throw std::invalid_argument(std::string(name) + " must be a whole number, got " + utils::py_literal(*value));
  return whole;
}

// A value's truth: false for null, false, 0, "" and an empty list or object.
bool git_truth(const Json& value) {
  // Null must be ruled out before the typed reads, since get on a null value would throw. Text is
  // judged by its length alone, so "false" and "0" both count as true.
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

}  // namespace

std::string git_since(std::string_view action, const std::optional<std::string>& since) {
  if (since) return *since;
  const Json period = tools::action_default(GIT_TOOL, "since", action);
  // A default that is not text is passed on as its JSON text, so a number 7 becomes "7".
  return period.is_string() ? period.get<std::string>() : period.dump();
}

bool git_source_only(std::string_view action, std::optional<bool> source_only) {
  // The registry is asked only when no value was given, so an explicit false wins over a default
  // of true.
  if (source_only) return *source_only;
  return git_truth(tools::action_default(GIT_TOOL, "source_only", action));
}

Json handle_get_recent_changes(storage::Repository& repository, const fs::path& repo_root,
                               const std::optional<std::string>& since, const std::optional<std::string>& branch,
                               bool include_symbols, std::int64_t limit, std::int64_t offset,
                               std::optional<bool> source_only) {
  // The lambda captures by reference, which holds because git_answer runs it before this function
  // returns. The defaults are looked up inside it, under the action word "changes", so they belong
  // to this action even when the handler is called directly.
  return git_answer([&] {
    git::RecentChangesRequest request;
    request.since = git_since("changes", since);
    request.branch = branch;
    request.include_symbols = include_symbols;
    request.limit = limit;
    request.offset = offset;
    request.source_only = git_source_only("changes", source_only);
    return git::recent_changes(repository, repo_root, request);
  });
}

Json handle_get_hotspots(storage::Repository& repository, const fs::path& repo_root,
                         const std::optional<std::string>& since, const std::optional<std::string>& branch,
                         const std::string& group_by, std::int64_t limit, std::int64_t offset,
                         std::optional<bool> source_only) {
  // An absent limit means 20 for a direct caller of this function, by its declaration. Through
  // handle_git the limit of GitRequest arrives instead, which is 50 unless set. group_by goes to
  // the read as given, without a check here.
  return git_answer([&] {
    git::HotspotsRequest request;
    request.since = git_since("hotspots", since);
    request.branch = branch;
    request.group_by = group_by;
    request.limit = limit;
    request.offset = offset;
    request.source_only = git_source_only("hotspots", source_only);
    return git::hotspots(repository, repo_root, request);
  });
}

Json handle_get_branch_diff(storage::Repository& repository, const fs::path& repo_root,
                            const std::optional<std::string>& base_branch,
                            const std::optional<std::string>& head_branch, bool include_symbols, std::int64_t limit,
                            std::int64_t offset, std::optional<bool> source_only) {
  // A diff is bounded by its two branches, not by a period, so the registry is asked for the
  // source filter alone. Absent branches stay absent for the read to resolve.
  return git_answer([&] {
    git::BranchDiffRequest request;
    request.base_branch = base_branch;
    request.head_branch = head_branch;
    request.include_symbols = include_symbols;
    request.limit = limit;
    request.offset = offset;
    request.source_only = git_source_only("diff", source_only);
    return git::branch_diff(repository, repo_root, request);
  });
}

// Each action receives just the fields it uses; the others are ignored without an error, for
// example base_branch with "changes" or since with "diff".
Json handle_git(storage::Repository& repository, std::string_view action, const fs::path& repo_root,
                const GitRequest& request) {
  if (action == "changes") {
    return handle_get_recent_changes(repository, repo_root, request.since, request.branch, request.include_symbols,
                                     request.limit, request.offset, request.source_only);
  }
  if (action == "hotspots") {
    return handle_get_hotspots(repository, repo_root, request.since, request.branch, request.group_by, request.limit,
                               request.offset, request.source_only);
  }
  if (action == "diff") {
    return handle_get_branch_diff(repository, repo_root, request.base_branch, request.head_branch,
                                  request.include_symbols, request.limit, request.offset, request.source_only);
  }
  return git_error_answer("Unknown action: " + std::string(action) + ". Must be one of: " + git_actions_text());
}

const tools::HandlerSignature& git_handler_signature() {
  // Built once on the first call, which the language makes safe across threads, and alive until
  // the program ends, so the returned reference may be kept.
  static const tools::HandlerSignature signature = tools::HandlerSignature::taking({"repository", "repo_root"});
  return signature;
}

Json handle_git_tool(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // The context holds a pointer to the stored pointer, so there are two ways to lack a repository:
  // no such entry, or an entry holding null. Both must be ruled out before **held below.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("git needs the repository's index");
  const fs::path* root = arguments.context<fs::path>("repo_root");
  if (root == nullptr || root->empty()) throw std::invalid_argument("git needs the repository's root");
  const Json* action_value = arguments.argument("action");
  const Json action = action_value == nullptr ? Json(nullptr) : *action_value;
  // An action that is absent or not text is turned into its literal text instead of being refused,
  // so it ends in the unknown-action answer and the message shows what was sent.
  const std::string word = action.is_string() ? action.get<std::string>() : utils::py_literal(action);
  GitRequest request;
  request.since = git_text_argument(arguments, "since");
  request.branch = git_text_argument(arguments, "branch");
  request.include_symbols = git_flag_argument(arguments, "include_symbols").value_or(false);
  // Absent values fall back to what the fresh GitRequest already holds, so the struct stays the
  // one place for these defaults: limit 50, offset 0, group_by "file".
  request.limit = git_whole_argument(arguments, "limit").value_or(request.limit);
  request.offset = git_whole_argument(arguments, "offset").value_or(request.offset);
  // Kept optional, unlike include_symbols, because the default depends on the action and is looked
  // up later by git_source_only. Collapsing it to false here would hide the registry's default.
  request.source_only = git_flag_argument(arguments, "source_only");
  request.group_by = git_text_argument(arguments, "group_by").value_or(request.group_by);
  request.base_branch = git_text_argument(arguments, "base_branch");
  request.head_branch = git_text_argument(arguments, "head_branch");
  return handle_git(**held, word, *root, request);
}

}  // namespace vantel_zorvane::tool_handlers
