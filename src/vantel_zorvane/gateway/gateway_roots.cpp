// The host's MCP roots, the session's workspace and the repository of each call: the call's
// `repo_root`, else the command line's repository, else the one repository of the host's
// roots, else the working directory's. A `repo_root` never widens what the session may
// reach: with a workspace, only paths inside it, or the repository that holds one of its
// folders, are looked at.
#include <algorithm>
#include <cstdlib>
#include <variant>

#include "vantel_zorvane/gateway/gateway.h"
#include "vantel_zorvane/gateway/gateway_detail.h"
#include "vantel_zorvane/gateway/gateway_workspace.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/transport/resources.h"
#include "vantel_zorvane/utils/git_root.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::gateway {

namespace fs = std::filesystem;
using detail::log;

namespace {

// The MCP notice of a changed resource list.
constexpr std::string_view RESOURCES_CHANGED = "notifications/resources/list_changed";

// Joins the paths for the error texts. The separator goes in only once `text` holds something, so
// an empty list gives an empty string.
std::string joined(const std::vector<fs::path>& paths, std::string_view separator) {
  std::string text;
  for (const auto& path : paths) {
    if (!text.empty()) text += separator;
    text += path.string();
  }
  return text;
}

// What the blocking checks of a named repository found.
struct NotInRepository {};
// Kept apart from NotInRepository because `resolve_repo` answers the two with different errors,
// and the one for a refusal says nothing of what was found on the disk.
struct Refused {};
using Choice = std::variant<fs::path, NotInRepository, Refused>;

// Two gates around one search: `admissible` runs before git is looked for, so a refused path is
// never searched, and `permitted` then judges the repository that was found. With the workspace
// /w/app, a request for /w/app/src whose repository is /w passes both, since the folder lies
// inside that repository, and /w is returned. Blocks on the file system.
Choice choose_repository(const fs::path& requested, const std::vector<fs::path>& workspace) {
  if (!admissible(requested, workspace)) return Refused{};
  const fs::path resolved = resolved_path(requested);
  const auto repository = utils::find_git_root(resolved);
  if (!repository) return NotInRepository{};
  if (!permitted(resolved, *repository, workspace)) return Refused{};
  return *repository;
}

// `~` and `~/...` expanded to the home folder; anything else unchanged.
fs::path expand_home(const std::string& text) {
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // "~" leaves an empty remainder (substr from 1) and "~/code" leaves "code" (substr from 2).
    // Without a HOME the text stays as written, and `resolve_repo` then rejects it as not
    // absolute.
    if (home != nullptr && *home != '\0') return fs::path(home) / text.substr(text.size() > 1 ? 2 : 1);
  }
  return fs::path(text);
}

}  // namespace

namespace detail {

// Parks on a node of its own, so a time limit or a cancelled caller ends only this wait while the
// task runs on for its other waiters. The result tells whether the task had ended by the deadline.
asio::awaitable<bool> wait_without_cancelling(runtime::Task<void> task, double timeout_s) {
  if (task.done()) co_return true;
  auto node = std::make_shared<runtime::detail::WaitNode>();
  // The callback shares ownership of the node, because the task may finish after this wait has
  // timed out and returned.
  task.add_done_callback([node](const runtime::Task<void>&) { node->finish(runtime::detail::WaitNode::Outcome::woken); });
  const std::optional<runtime::Clock::time_point> deadline =
      runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(runtime::Seconds(timeout_s));
  co_await runtime::detail::park(node, deadline, runtime::detail::nothing_on_cancel);
  co_return task.done();
}

}  // namespace detail

// Dropping the stored task makes `ensure_roots` ask the host again. An earlier request may still
// be waiting; `refresh_roots` settles by number which outcome counts.
void Gateway::on_roots_changed(const Json&) {
  if (!client_supports_roots_ || explicit_) return;
  roots_task_.reset();
  ensure_roots();
}

// Callers share one refresh. The task stays stored after it ends, so later calls reuse its
// outcome, a timed-out one included, until `on_roots_changed` clears it. With an explicit
// repository the host is not asked.
std::optional<runtime::Task<void>> Gateway::ensure_roots() {
  if (!client_supports_roots_ || explicit_) return std::nullopt;
  if (!roots_task_) roots_task_ = start(refresh_roots(), "roots-refresh");
  return roots_task_;
}

asio::awaitable<void> Gateway::refresh_roots() {
  // The number serves twice: it makes the request id unique ("vantel-roots-3" for 3) and orders
  // overlapping refreshes at the end.
  const std::uint64_t seq = ++request_seq_;
  const std::string id = "vantel-roots-" + std::to_string(seq);
  auto waiting = std::make_shared<HostRequest>();
  // Registered before the request is sent, so that an answer finds its entry however soon it
  // comes.
  host_requests_[id] = waiting;
  // Removes the entry on every way out of the coroutine, be it an answer, the time limit, an
  // exception or cancellation.
  struct Forget {
    Gateway* gateway;
    std::string id;
    ~Forget() { gateway->host_requests_.erase(id); }
  } forget{this, id};
  send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "roots/list"}});
  std::vector<fs::path> folders;
  std::vector<fs::path> repositories;
  const bool answered = co_await waiting->answered.wait(runtime::Seconds(roots_timeout_s_));
  if (!answered) {
    log().logf(logging::LogLevel::warning, "The host did not answer roots/list within %.0fs", roots_timeout_s_);
  } else {
    const Json& response = *waiting->response;
    const auto result = response.find("result");
    // Stays an empty array when the host answers with an error or a malformed result, which then
    // counts as sharing no folders.
    Json roots = Json::array();
    if (result != response.end() && result->is_object()) {
      const auto listed = result->find("roots");
      if (listed != result->end() && listed->is_array()) roots = *listed;
    }
    for (const auto& root : roots) {
      // A malformed root, or one whose URI names no local folder, is passed over on its own; the
      // other roots still count.
      if (!root.is_object()) continue;
      const auto uri = root.find("uri");
      if (uri == root.end() || !uri->is_string()) continue;
      const auto folder = path_from_file_uri(uri->get_ref<const std::string&>());
      if (!folder) continue;
      folders.push_back(*folder);
    }
    auto find_repositories = [&folders]() {
      std::vector<fs::path> found;
      for (const auto& folder : folders) {
        const auto repository = utils::find_git_root(folder);
        // Two folders of one repository must count once, because `default_repo` picks a repository
        // by itself only when there is exactly one. Roots /w/a/src and /w/a/docs inside the
        // repository /w/a give the single entry /w/a.
        if (repository && std::find(found.begin(), found.end(), *repository) == found.end()) {
          found.push_back(*repository);
        }
      }
      return found;
    };
    // The search reads the file system, so it runs on the blocking pool and not on the event loop.
    repositories = co_await blocking_.run(find_repositories);
  }
  // Refreshes overlap when the roots change while one waits: only the newest outcome holds,
  // so a late answer or a time limit never replaces what a later request found.
  if (seq < roots_seq_) {
    log().logf(logging::LogLevel::debug, "The outcome of %s is dropped: a later roots request was answered", id);
    co_return;
  }
  // No suspension lies between these three assignments, so other coroutines of the loop see the
  // number, the folders and the repositories change together.
  roots_seq_ = seq;
  root_folders_ = std::move(folders);
  roots_repos_ = std::move(repositories);
  Json shown = Json::array();
  for (const auto& repository : roots_repos_) shown.push_back(repository.string());
  log().logf(logging::LogLevel::info, "Host roots resolve to repositories: %s", log_safe(Json(utils::py_literal(shown)), 2000));
}

// Waits for the current refresh, if there is one, before a caller reads the roots. When the wait
// runs out the caller goes on with the roots recorded so far.
asio::awaitable<void> Gateway::settle_roots() {
  auto task = ensure_roots();
  if (!task || task->done()) co_return;
  // The refresh limits its own wait for the host to `roots_timeout_s_`; the extra second leaves
  // time for the repository search after a late answer. With a limit of 5 s a caller waits at most
  // about 6 s.
  const bool ended = co_await detail::wait_without_cancelling(*task, roots_timeout_s_ + 1.0);
  if (ended && task->error()) std::rethrow_exception(task->error());
}

// Holds the shared folders themselves, not the repositories found for them, so a folder without a
// repository still bounds what a call may name. An empty result means no bound beyond system and
// share paths, as `admissible` reads it.
std::vector<fs::path> Gateway::workspace() const {
  std::vector<fs::path> folders;
  if (explicit_) folders.push_back(*explicit_);
  folders.insert(folders.end(), root_folders_.begin(), root_folders_.end());
  if (cwd_repo_) folders.push_back(*cwd_repo_);
  return folders;
}

// The explicit repository is returned before any wait for the host.
asio::awaitable<fs::path> Gateway::default_repo() {
  if (explicit_) co_return *explicit_;
  co_await settle_roots();
  if (roots_repos_.size() == 1) co_return roots_repos_.front();
  // Several shared repositories are an error even when the working directory has one: the caller
  // has to choose.
  if (roots_repos_.size() > 1) {
    throw RepoResolutionError("The host shares several repositories (" + joined(roots_repos_, ", ") + "). Pass " +
                              std::string(tools::REPO_ROOT_ARGUMENT) + " to choose one.");
  }
  if (cwd_repo_) co_return *cwd_repo_;
  throw RepoResolutionError(
      "vantel-zorvane does not know which repository to use: the server was not started inside a git repository "
      "and the host shares no workspace folder. Pass " +
      std::string(tools::REPO_ROOT_ARGUMENT) +
      " (the absolute path of the repository, or of any folder inside it) with the call.");
}

// An absent argument means the default repository. One that is present but null, blank or not a
// string is an error and never falls back to the default.
asio::awaitable<fs::path> Gateway::resolve_repo(const std::optional<Json>& requested) {
  if (!requested) co_return co_await default_repo();
  const std::string argument(tools::REPO_ROOT_ARGUMENT);
  if (!requested->is_string() || utils::strip(requested->get_ref<const std::string&>()).empty()) {
    throw RepoResolutionError(argument + " must be a non-empty path string.");
  }
  const std::string& text = requested->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) throw RepoResolutionError(argument + " must not hold a NUL character.");
  // Counts code points of the text as given, surrounding whitespace included, before it is
  // stripped and `~` is expanded.
  if (utils::code_point_length(text) > tools::PATH_MOST_CHARS) {
    throw RepoResolutionError(argument + " must be at most " + std::to_string(tools::PATH_MOST_CHARS) + " characters.");
  }
  const fs::path path = expand_home(utils::strip(text));
  if (!path.is_absolute()) {
    throw RepoResolutionError(argument + " must be an absolute path: " +
                              utils::cut_with_mark(path.string(), tools::QUOTED_ARGUMENT_CHARS));
  }
  // Must come before `workspace()`, or the first call could be judged against a workspace that
  // still lacks the host's folders.
  co_await settle_roots();
  const std::vector<fs::path> folders = workspace();
  auto check = [&path, &folders]() { return choose_repository(path, folders); };
  // The lambda refers to `path` and `folders`, which live in this coroutine's frame during the
  // await.
  const Choice choice = co_await blocking_.run(check);
  if (std::holds_alternative<Refused>(choice)) throw refusal(path, folders);
  if (std::holds_alternative<NotInRepository>(choice)) {
    throw RepoResolutionError(path.string() +
                              " is not inside a git repository (no .git in it or any parent). vantel-zorvane indexes "
                              "git repositories: pass " +
                              argument + " pointing into one.");
  }
  co_return std::get<fs::path>(choice);
}

// Finds or creates the one link of a repository, keyed by the path exactly as given. The reference
// is to the link behind the stored pointer, not to the entry in `links_`.
Link& Gateway::link_for(const fs::path& repository) {
  for (auto& [known, link] : links_) {
    if (known == repository) return *link;
  }
  auto link = link_factory_(repository);
  // Set before the link is stored or handed out, so no notification is missed between creation and
  // first use.
  link->on_notification = [this](const Json& message) { on_worker_notification(message); };
  links_.emplace_back(repository, std::move(link));
  return *links_.back().second;
}

// Only a notice whose `params.type` is the wiki change reaches the host, and as a fresh message
// without the worker's own data. After closing nothing is sent.
void Gateway::on_worker_notification(const Json& message) {
  if (closed_ || !message.is_object()) return;
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  const auto type = params->find("type");
  if (type == params->end() || !type->is_string()) return;
  if (type->get_ref<const std::string&>() != transport::WIKI_CHANGED_NOTICE) return;
  send(Json{{"jsonrpc", "2.0"}, {"method", std::string(RESOURCES_CHANGED)}});
}

asio::awaitable<void> Gateway::warm_up() {
  fs::path repository;
  try {
    repository = co_await default_repo();
  } catch (const RepoResolutionError&) {
    // Having no single repository yet is no failure at this point; a later call can still name
    // one.
    co_return;
  }
  try {
    co_await link_for(repository).ensure_connected();
  } catch (const LinkUnavailableError& error) {
    // A failed connection is only logged, so warming up does not fail for it. Other exceptions
    // pass through to the awaiting task.
    log().logf(logging::LogLevel::warning, "Warm-up for %s failed: %s", log_safe(Json(repository.string()), 500),
               log_safe(Json(error.what()), 500));
  }
}

}  // namespace vantel_zorvane::gateway
