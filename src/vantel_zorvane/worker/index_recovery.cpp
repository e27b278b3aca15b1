// The worker notices that its index file was deleted or replaced under it and opens the
// path anew: from the moment it sees the loss every tool is refused (a write would land in
// the unlinked file and be gone at the next start); the watcher stops; once the index
// directory has been unchanged for `quiet_s`, no indexing run is left and the passes on
// the old index have ended (each wait bounded but the indexing run's), a fresh index is
// made at the path (or the file put there is opened), the memories and the decision
// model's rows of a deleted index are carried over from the still open file, and an index
// pass fills the new one while the tools answer from it again.
#include <chrono>
#include <exception>
#include <utility>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/database/index_failure.h"
#include "vantel_zorvane/storage/writes/kept_tables.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/worker/index_presence.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "vantel_zorvane/worker/staging_rebuild.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

namespace {

// The parts of an index let go by a reopening, released in this order: what reads the
// repository before the repository itself.
struct LetGoIndex {
  std::unique_ptr<indexing::Indexer> indexer;
  std::unique_ptr<retrieval::HybridRetriever> retriever;
  std::shared_ptr<decision::DecisionClient> decision_client;
  std::shared_ptr<decision::RepositoryCache> decision_cache;
  std::unique_ptr<storage::Repository> repository;
  ~LetGoIndex() {
    indexer.reset();
    retriever.reset();
    decision_client.reset();
    decision_cache.reset();
    repository.reset();
  }
};

// What the opening on the lane made, or why it failed.
struct ReopenedIndex {
  std::unique_ptr<storage::Repository> repository;
  std::unique_ptr<indexing::Indexer> indexer;
  std::optional<FileIdentity> identity;
  std::int64_t carried = 0;
  std::optional<std::string> carry_failure;
  std::string failure;  // empty when the index is open
  std::string reason;
  bool linked = false;  // not opened for a link (reason names it)
};

}  // namespace

std::optional<IndexPresence> RepoWorker::notice_index_loss() {
  if (state_.presence.lost_as) return state_.presence.lost_as;
  if (!state_.repository || !state_.presence.opened || state_.stopping) return std::nullopt;
  // A look at the directory's entries and one stat of a local file: cheap enough for the
  // loop, and it must come before the call.
  const std::optional<std::string> link = scope::index_directory_refusal(state_.repo_root);
  const IndexPresence presence =
      link ? IndexPresence::linked : index_presence(indexing::index_db_path(state_.repo_root), *state_.presence.opened);
  if (presence == IndexPresence::present) return std::nullopt;
  state_.presence.lost_as = presence;
  state_.presence.link = link;
  state_.presence.lost = true;
  if (link) {
    detail::repo_worker_log().logf(logging::LogLevel::warning,
                                   "The index of %s is let go while the worker had it open: %s", state_.repo_root.string(),
                                   *link);
  } else {
    detail::repo_worker_log().logf(logging::LogLevel::warning,
                                   "The index file of %s was %s while the worker had it open: the tools wait until it is "
                                   "opened anew",
                                   state_.repo_root.string(), std::string(to_string(presence)));
  }
  spawn_bg_task(reopen_lost_index(presence), "index-reopen");
  return presence;
}

std::optional<Json> RepoWorker::check_index_presence(std::string_view tool) {
  const std::optional<IndexPresence> lost = notice_index_loss();
  if (!lost) return std::nullopt;
  if (*lost == IndexPresence::linked && state_.presence.link) return linked_index_answer(tool, *state_.presence.link);
  return index_lost_answer(tool, indexing::index_db_path(state_.repo_root), *lost);
}

std::optional<Json> RepoWorker::lost_index_status() {
  const std::optional<IndexPresence> lost = notice_index_loss();
  if (!lost) return std::nullopt;
  tool_handlers::IndexStatus status;
  if (*lost == IndexPresence::linked && state_.presence.link) {
    status.status = "not_initialized";
    status.health = "unknown";
    Json answer = tool_handlers::build_index_status_response(status);
    answer["error"] = "The index is not used: " + *state_.presence.link;
    answer["repair"] = LINKED_INDEX_REPAIR;
    answer["project_root"] = state_.repo_root.string();
    return answer;
  }
  status.status = "indexing";
  status.health = "degraded";
  Json answer = tool_handlers::build_index_status_response(status);
  const std::string what = *lost == IndexPresence::replaced ? "was replaced by another file" : "was deleted";
  answer["reason"] = "the index file " + indexing::index_db_path(state_.repo_root).string() + " " + what +
                     " while the worker had it open";
  answer["repair"] = "The worker opens the index anew once its directory has been quiet for a moment and indexes the "
                     "repository again; the other tools wait for it.";
  answer["project_root"] = state_.repo_root.string();
  return answer;
}

asio::awaitable<void> RepoWorker::index_presence_loop() {
  for (;;) {
    if (co_await sleep_or_shutdown(state_.presence.pacing.check_interval_s)) co_return;
    notice_index_loss();
    // The parts a reopening let go hold the deleted file's disk space: they go once nothing
    // that began before can hold them (no request, indexing run or pass).
    const bool quiet = state_.inflight.size() == 0 && state_.active_requests.count == 0 && state_.indexing_in_progress == 0 &&
                       state_.passes->idle() && (!state_.indexer_task || state_.indexer_task->done());
    if (!state_.presence.retired.empty() && !state_.presence.lost && quiet) {
      auto release = [parts = std::exchange(state_.presence.retired, {})]() mutable { parts.clear(); };
      co_await state_.blocking_lane.run(release);
    }
  }
}

asio::awaitable<void> RepoWorker::reopen_lost_index(IndexPresence why) {
  const PresencePacing pacing = state_.presence.pacing;
  // The watcher's scope belongs to the indexer that goes; it starts again with the new one.
  co_await stop_file_watcher();
  state_.file_event_queue.clear();

  // Quiet: the directory unchanged for `quiet_s` (a `git clean` has deleted the files and
  // the directory by then), and no indexing run left on the old index.
  const fs::path data_dir = state_.data_dir;
  auto snapshot = [data_dir] { return snapshot_directory(data_dir); };
  // A link is not waited out: nothing is opened through it.
  const bool linked = why == IndexPresence::linked;
  DirectorySnapshot last;
  if (!linked) last = co_await state_.blocking_lane.run(snapshot);
  const double waiting_since = transport::monotonic_s();
  double unchanged_since = waiting_since;
  std::optional<double> quiet_since;
  while (!linked) {
    if (co_await sleep_or_shutdown(pacing.poll_s)) co_return;
    DirectorySnapshot now = co_await state_.blocking_lane.run(snapshot);
    const double at = transport::monotonic_s();
    if (now != last && at - waiting_since < pacing.max_quiet_wait_s) {
      last = std::move(now);
      unchanged_since = at;
      quiet_since.reset();
      continue;
    }
    if (at - unchanged_since < pacing.quiet_s && at - waiting_since < pacing.max_quiet_wait_s) continue;
    if (state_.indexing_in_progress > 0 || (state_.indexer_task && !state_.indexer_task->done())) continue;
    if (!quiet_since) quiet_since = at;
    if (!state_.passes->idle() && at - *quiet_since < pacing.passes_wait_s) continue;
    break;
  }
  // New calls are refused; those that began before the loss may still write to the old
  // file, so the carry waits for them (bounded).
  const double drain_until = transport::monotonic_s() + pacing.drain_s;
  while (state_.inflight.size() > 0 && transport::monotonic_s() < drain_until) {
    if (co_await sleep_or_shutdown(pacing.poll_s)) co_return;
  }

  const fs::path root = state_.repo_root;
  const fs::path db_path = indexing::index_db_path(root);
  storage::Repository* old = state_.repository.get();
  // A deleted index leaves its rows only in the file the worker still holds: the kept ones
  // go to the new index. A file put in its place is taken as it is.
  const bool carry = why == IndexPresence::deleted && old != nullptr;
  std::shared_ptr<const parsing::ParseEngine> engine = state_.engine;
  std::shared_mutex* kept_rows = &state_.kept_rows_writes;
  auto open = [root, db_path, old, carry, engine, kept_rows, why] {
    ReopenedIndex made;
    // Nothing in a linked directory is touched: no checkpoint, no deletion, no new file.
    if (auto link = scope::index_directory_refusal(root)) {
      made.failure = *link;
      made.reason = *link;
      made.linked = true;
      return made;
    }
    // The old log goes into the old file and is emptied: what is left at the path is then
    // no one's and goes (the old connection keeps its open files).
    if (old) {
      try {
        old->db().execute("PRAGMA wal_checkpoint(TRUNCATE)");
      } catch (const std::exception&) {
      }
    }
    remove_stale_log_files(root, db_path, why);
    try {
      scope::prepare_index_directory(root);
      remove_staging_leftovers(db_path);
      made.repository = std::make_unique<storage::Repository>(db_path);
      made.identity = file_identity(db_path);
      made.indexer = std::make_unique<indexing::Indexer>(root, *made.repository, engine);
    } catch (const std::exception& error) {
      made.indexer.reset();
      made.repository.reset();
      made.failure = error.what();
      made.reason = storage::index_open_failure(root, db_path, error);
      return made;
    }
    if (carry) {
      try {
        std::unique_lock<std::shared_mutex> no_kept_writes(*kept_rows);
        // Inside a transaction of the old index its reads run on its writer, whose files
        // are the unlinked ones: a new reader would open the path, the new file.
        old->db().transaction([&](storage::Cursor&) { made.carried = storage::carry_kept_tables(old->db(), made.repository->db()); });
      } catch (const std::exception& error) {
        made.carry_failure = error.what();
      }
    }
    return made;
  };
  ReopenedIndex made = co_await state_.blocking_lane.run(open);

  // The old parts stay alive until the stop: a call or pass that began before may still
  // hold them.
  auto let_go = std::make_shared<LetGoIndex>();
  let_go->indexer = std::move(state_.indexer);
  let_go->retriever = std::move(state_.retriever);
  let_go->decision_client = std::move(state_.decision_client);
  let_go->decision_cache = std::move(state_.decision_cache);
  let_go->repository = std::move(state_.repository);
  if (let_go->decision_cache) {
    std::shared_ptr<decision::RepositoryCache> cache = let_go->decision_cache;
    auto close_cache = [cache] { cache->close(); };
    co_await state_.blocking_lane.run(close_cache);
  }
  state_.presence.retired.push_back(let_go);

  // The tools stay refused until the new index and everything read from it are in place: the
  // decision client and the retriever are made on the blocking lane below.
  const auto serve_again = [this] {
    state_.presence.lost_as.reset();
    state_.presence.link.reset();
    state_.presence.lost = false;
    ++state_.presence.reopenings;
  };
  if (!made.failure.empty()) {
    serve_again();
    state_.presence.opened.reset();
    state_.index_open_error = made.reason;
    state_.index_dir_linked = made.linked;
    if (made.linked) {
      detail::repo_worker_log().logf(logging::LogLevel::warning, "The index of %s is not opened again: %s", root.string(),
                                     made.reason);
    } else {
      detail::repo_worker_log().logf(logging::LogLevel::error, "Cannot open the index of %s again: %s (%s)", root.string(),
                                     made.reason, made.failure);
    }
    co_return;
  }
  if (made.carry_failure) {
    detail::repo_worker_log().logf(logging::LogLevel::warning,
                                   "The memories of the deleted index of %s could not be carried into the new one: %s",
                                   root.string(), *made.carry_failure);
  }
  state_.index_open_error.reset();
  state_.index_dir_linked = false;
  state_.presence.opened = made.identity;
  state_.repository = std::move(made.repository);
  state_.indexer = std::move(made.indexer);
  state_.retriever = std::make_unique<retrieval::HybridRetriever>(*state_.repository, query_embedder());
  std::string failure;
  try {
    auto take = [this] {
      const config::Config settings = config::load_effective_config(state_.repo_root, config::BadFile::warn);
      install_decision_client(settings);
    };
    co_await state_.blocking_lane.run(take);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  serve_again();
  if (!failure.empty()) {
    detail::repo_worker_log().logf(logging::LogLevel::error, "The reopened index of %s has no decision client: %s",
                                   root.string(), failure);
  }
  detail::repo_worker_log().logf(logging::LogLevel::info, "The index of %s is open again (%d kept rows carried): indexing it",
                                 root.string(), static_cast<long long>(made.carried));
  state_.first_index_building = !state_.indexer->repository().db().fetchone("SELECT 1 FROM files LIMIT 1");
  state_.indexer_task = runtime::detached_task(run_index_pass(), "index-pass");
  if (options_.watch) co_await start_file_watcher();
}

asio::awaitable<void> RepoWorker::open_index_again() {
  if (state_.repository || !state_.index_open_error || state_.opening_again || state_.presence.lost || state_.stopping ||
      !serving_) {
    co_return;
  }
  const double now = transport::monotonic_s();
  if (!state_.index_dir_linked && state_.last_open_attempt && now - *state_.last_open_attempt < INDEX_OPEN_RETRY_S) {
    co_return;
  }
  state_.opening_again = true;
  state_.last_open_attempt = now;
  struct Done {
    WorkerState& state;
    ~Done() { state.opening_again = false; }
  } done{state_};
  const fs::path root = state_.repo_root;
  const bool was_linked = state_.index_dir_linked;
  auto look = [root] { return scope::index_directory_refusal(root); };
  if (std::optional<std::string> link = co_await state_.blocking_lane.run(look)) {
    state_.index_dir_linked = true;
    state_.index_open_error = std::move(link);
    co_return;
  }
  co_await open_and_take_index();
  if (!state_.repository || state_.stopping) co_return;
  if (was_linked) {
    detail::repo_worker_log().logf(logging::LogLevel::info,
                                   "The index directory of %s is the repository's own again: the index is open", root.string());
  } else {
    detail::repo_worker_log().logf(logging::LogLevel::info, "The index of %s could be opened now: serving it", root.string());
  }
  begin_serving_index();
  embedding_->schedule_embedding_migration_check();
  if (options_.watch) co_await start_file_watcher();
}

}  // namespace vantel_zorvane::worker
