// The worker's lifecycle (start, the background index pass, the stop order) and the host of
// its socket parts.
#include "vantel_zorvane/worker/repo_worker.h"

#include <chrono>
#include <system_error>
#include <tuple>
#include <utility>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/database/index_failure.h"
#include "vantel_zorvane/tool_handlers/answer/freshness.h"
#include "vantel_zorvane/tool_handlers/status/index_status.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/utils/local_time.h"
#include "vantel_zorvane/worker/parse_worker_counts.h"
#include "vantel_zorvane/worker/registry_tool_directory.h"
#include "vantel_zorvane/worker/staging_rebuild.h"
#include "vantel_zorvane/worker/worker_embedding.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

namespace {

// Seconds since the system clock's epoch with their fraction, the form in which last_activity_time
// is kept and which last_activity() turns back into a local time.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Threads of the worker's own lanes beside the tool lane.
constexpr int BLOCKING_THREADS = 2;
// A single thread takes the calls of this lane one after another, so two index passes handed to it
// do not overlap.
constexpr int PASS_THREADS = 1;
constexpr int EMBEDDING_THREADS = 1;
constexpr int MAINTENANCE_THREADS = 1;

}  // namespace

// `root` is moved into repo_root first, so the members after it build their paths from repo_root
// and not from the emptied parameter. before_change gets at least 1: tool_threads 4 gives 4, while
// 0 or a negative number gives 1.
WorkerState::WorkerState(fs::path root, int tool_threads)
    : repo_root(std::move(root)),
      data_dir(repo_root / scope::INDEX_DATA_DIR),
      tool_health(std::make_unique<ToolHealth>()),
      side_files(data_dir, indexing::index_db_path(repo_root)),
      before_change(static_cast<std::size_t>(std::max(1, tool_threads))),
      tool_lane(tool_threads, runtime::OffloaderOptions{"zorvane-tool", runtime::DEFAULT_SLOW_SLOTS, runtime::DEFAULT_SLOW_WAITING}),
      blocking_lane(BLOCKING_THREADS, runtime::OffloaderOptions{"zorvane-block", 0, runtime::DEFAULT_SLOW_WAITING}),
      passes_lane(PASS_THREADS, runtime::OffloaderOptions{"zorvane-pass", 0, runtime::DEFAULT_SLOW_WAITING}),
      embedding_lane(EMBEDDING_THREADS, runtime::OffloaderOptions{"zorvane-embed", 0, runtime::DEFAULT_SLOW_WAITING}),
      maintenance(MAINTENANCE_THREADS, runtime::OffloaderOptions{"zorvane-maint", 0, runtime::DEFAULT_SLOW_WAITING}) {
  last_activity_time = wall_seconds();
  // The three steady times start at one reading, so intervals measured from them count from the
  // worker's construction and not from zero.
  last_activity_steady_s = transport::monotonic_s();
  last_request_steady_s = last_activity_steady_s;
  last_optimization_steady_s = last_activity_steady_s;
}

RepoWorker::RepoWorker(fs::path repo_root, WorkerOptions options)
    : state_(std::move(repo_root), options.tool_threads),
      options_(std::move(options)),
      connections_(*this, registry_tool_directory()),
      pipeline_(connections_, *this) {
  // The embedding side must exist before the scheduler is made, because scheduled_passes() asks it
  // for the first pass of the list.
  make_embedding_side();
  state_.passes = std::make_unique<PassScheduler>(scheduled_passes());
  state_.wiki_handler = BlockingHandler{tool_handlers::wiki_handler_signature(), tool_handlers::handle_wiki};
}

RepoWorker::~RepoWorker() {
  // The owner stops the worker first; what is left is closed without waiting.
  if (server_) server_->close();
  // A bare flag: nothing is cancelled or awaited here, which is why stop() has to have run to its
  // end before the worker is destroyed.
  state_.stopping = true;
}

// The three passes after the embedding pass leave `lane` empty and so share one lane, where they
// run in the order listed; moving one changes what the later ones find done. Only the wiki pass
// looks at the change. The lambdas hold `this`, so no series may outlast the worker.
std::vector<NamedPass> RepoWorker::scheduled_passes() {
  std::vector<NamedPass> passes;
  passes.push_back(embedding_->scheduled_pass());
  passes.push_back({"resolve", [this](const Change&) { return resolve_pass(); }});
  passes.push_back({"report", [this](const Change&) { return report_pass(); }});
  passes.push_back({"wiki", [this](const Change& change) { return wiki_pass(change); }});
  return passes;
}

// A setting of another type than expected is passed over and the value already in state_ stays.
// The debounce and the cache rows must be whole numbers (250 is taken, 250.5 is not); the delays
// and intervals may have a fraction.
void RepoWorker::read_worker_settings(const config::Config& settings) {
  const auto& debounce = settings.get("worker", "debounce_ms");
  if (debounce.is_number_integer()) state_.debounce_ms = debounce.get<int>();
  const auto& retry = settings.get("worker", "syntax_retry_delay_s");
  if (retry.is_number()) state_.syntax_retry_delay_s = retry.get<double>();
  const auto& delta = settings.get("worker", "delta_check_interval_s");
  if (delta.is_number()) state_.delta_check_interval_s = delta.get<double>();
  const auto& idle = settings.get("worker", "idle_timeout_s");
  if (idle.is_number()) state_.idle_timeout_s = idle.get<double>();
  const auto& cache_rows = settings.get("decision_model", "cache_max_rows");
  if (cache_rows.is_number_integer()) state_.decision_cache_max_rows = cache_rows.get<std::int64_t>();
}

// Needs an open repository, since it is dereferenced at once. Builds a cache over it, a client
// over that cache, and a new retriever that knows the client. Settings that the builder refuses do
// not end the call: a client without an endpoint takes the place, and decision_client_error keeps
// the reason.
void RepoWorker::install_decision_client(const config::Config& settings) {
  storage::Repository& repository = *state_.repository;
  auto cache = std::make_shared<decision::RepositoryCache>(repository, &state_.kept_rows_writes);
  std::shared_ptr<decision::DecisionClient> client;
  try {
    client = decision::build_decision_client_from_config(settings, cache);
    // Clears the reason left by an earlier refusal, so the error stands only as long as the latest
    // settings are refused.
    state_.decision_client_error.reset();
  } catch (const std::invalid_argument& error) {
    state_.decision_client_error = error.what();
    detail::repo_worker_log().logf(logging::LogLevel::warning, "The decision model of %s is off: %s",
                                   state_.repo_root.string(), error.what());
    // The settings stay, less the refused endpoint, so that the status shows them (the cap).
    decision::DecisionConfig refused = decision::decision_config_of(settings, decision::env_key());
    refused.endpoint_url.clear();
    client = std::make_shared<decision::DecisionClient>(std::move(refused), cache);
  }
  // The former cache is closed before the pointer to it is overwritten; until here a failure of
  // another kind leaves the former client and cache in use.
  if (state_.decision_cache) state_.decision_cache->close();
  state_.decision_cache = std::move(cache);
  state_.decision_client = client;
  // The retriever asks the client to rerank once switched on; it has no corpus yet.
  state_.retriever = std::make_unique<retrieval::HybridRetriever>(repository, query_embedder(),
                                                                  retrieval::RetrievalSettings{}, client);
}

// The cache works over the repository, so this runs before the repository is reset, both when an
// open fails and when the worker stops.
void RepoWorker::close_decision_client() {
  if (state_.decision_cache) state_.decision_cache->close();
  state_.decision_client.reset();
  state_.decision_cache.reset();
}

// Does the blocking part of opening and runs on a lane. It gathers everything in the returned
// value and assigns nothing in state_, so an exception halfway leaves the worker's state as it
// was; take_opened_index() puts the result in place afterwards.
RepoWorker::OpenedIndex RepoWorker::open_index() {
  // Before anything in the directory is made, set aside or deleted.
  if (auto linked = scope::index_directory_refusal(state_.repo_root)) throw LinkedIndexDirectory(*linked);
  scope::prepare_index_directory(state_.repo_root);
  // A rebuild that crashed left its staging files; none runs before the index is open.
  const fs::path db_path = indexing::index_db_path(state_.repo_root);
  // Must come before the open below: the leftovers are deleted by name next to the database. Zero
  // bytes means there was nothing to remove, and no line is logged.
  if (const std::uintmax_t bytes = remove_staging_leftovers(db_path); bytes > 0) {
    detail::repo_worker_log().logf(logging::LogLevel::info, "Removed the staging files a crashed rebuild of %s left (%d bytes)",
                                   state_.repo_root.string(), static_cast<long long>(bytes));
  }
  OpenedIndex opened;
  opened.repository = open_checked_index(db_path, opened);
  opened.identity = file_identity(db_path);
  // An engine handed in with the options is used as it is; one is created only when none was
  // given.
  opened.engine = options_.engine ? options_.engine : parsing::create_parse_engine();
  // The indexer and the retriever are built on the repository object itself. Moving `opened` later
  // moves only the pointer to it, so the object keeps its address and both stay valid.
  opened.indexer = std::make_unique<indexing::Indexer>(state_.repo_root, *opened.repository, opened.engine);
  opened.retriever = std::make_unique<retrieval::HybridRetriever>(*opened.repository, query_embedder());
  return opened;
}

// Puts the result of open_index() in place, once its call on the lane has ended. The damage found
// at the open is noted first, since begin_serving_index() chooses by it between a repair and an
// index pass.
void RepoWorker::take_opened_index(OpenedIndex opened) {
  if (opened.damage) {
    state_.repair.damage = std::move(opened.damage);
    state_.repair.found_at_open = true;
    state_.repair.carried_at_open = std::move(opened.carried_at_open);
  }
  state_.presence.opened = opened.identity;
  state_.engine = std::move(opened.engine);
  // The indexer and the retriever are replaced before the repository they work on, so that a
  // former one does not outlive its repository.
  state_.indexer = std::move(opened.indexer);
  state_.retriever = std::move(opened.retriever);
  state_.repository = std::move(opened.repository);
}

// Goes to the blocking lane twice: first to open the index, then to read the settings and set up
// the models. A failed open leaves the worker running without an index and with the reason in
// index_open_error. A failure of the second step is only logged, and the opened index stays.
asio::awaitable<void> RepoWorker::open_and_take_index() {
  // The result of one try. An empty `failure` means success. Otherwise `failure` is the raw error
  // text for the log and `reason` the text kept for the status; for a linked directory the two are
  // the same and `linked` is set.
  struct Opening {
    std::string failure;
    std::string reason;
    bool linked = false;
    std::shared_ptr<OpenedIndex> opened;
  };
  Opening opening;
  try {
    // The reason reads the file system, so it is found on the lane too.
    auto open = [this]() -> Opening {
      try {
        Opening made;
        made.opened = std::make_shared<OpenedIndex>(open_index());
        return made;
      } catch (const LinkedIndexDirectory& linked) {
        return {linked.what(), linked.what(), true, nullptr};
      } catch (const std::exception& error) {
        return {error.what(), storage::index_open_failure(state_.repo_root, indexing::index_db_path(state_.repo_root), error),
                false, nullptr};
      }
    };
    // The lambda turns its own exceptions into a result, so what the handlers below see comes from
    // the lane itself or from a cancel.
    opening = co_await state_.blocking_lane.run(open);
  } catch (const runtime::CancelledError&) {
    // Passed on, so that a cancelled start is not recorded as an index that cannot be opened.
    throw;
  } catch (const std::exception& error) {
    opening = {error.what(), error.what(), false, nullptr};
  }
  if (opening.opened) take_opened_index(std::move(*opening.opened));
  // Set on both outcomes, so a successful open also clears the mark of an earlier refusal.
  state_.index_dir_linked = opening.linked;
  if (!opening.failure.empty()) {
    // Everything that works on the repository goes before the repository: the decision cache, the
    // indexer, the retriever.
    close_decision_client();
    state_.indexer.reset();
    state_.retriever.reset();
    state_.repository.reset();
    state_.index_open_error = opening.reason;
    if (opening.linked) {
      detail::repo_worker_log().logf(logging::LogLevel::warning, "The index of %s is not opened: %s",
                                     state_.repo_root.string(), opening.reason);
    } else {
      detail::repo_worker_log().logf(logging::LogLevel::error, "Cannot open the index of %s: %s (%s)",
                                     state_.repo_root.string(), opening.reason, opening.failure);
    }
    co_return;
  }
  state_.index_open_error.reset();
  // The model's load starts now, so that a repository that is only edited gets vectors.
  std::string failure;
  try {
    auto take = [this] {
      const config::Config settings = config::load_effective_config(state_.repo_root, config::BadFile::warn);
      read_worker_settings(settings);
      install_decision_client(settings);
      // An engine that is already there is kept, so a second opening does not load the model
      // again.
      if (!embedding_->engine()) take_embedding_engine(settings);
    };
    co_await state_.blocking_lane.run(take);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    detail::repo_worker_log().logf(logging::LogLevel::error, "The worker for %s runs without embeddings: %s", state_.repo_root.string(), failure);
  }
}

// Runs on the loop once the index is open. Without an index it does nothing: both branches below
// ask for an indexer, which a failed open has reset.
void RepoWorker::begin_serving_index() {
  if (state_.repository) {
    // The hook can be called after the worker is gone. It holds only a weak reference to alive_,
    // so the lock then fails and `this` is not touched.
    std::weak_ptr<int> alive = alive_;
    state_.repository->db().set_damage_hook([this, alive](int code, const std::string& message) {
      if (alive.lock()) on_index_damage(code, message);
    });
  }
  // A damaged index is repaired instead of indexed; the two are never started together here.
  if (state_.indexer && state_.repair.damage) {
    start_index_repair(*state_.repair.damage);
  } else if (state_.indexer && options_.index_at_start) {
    // An index that holds no file yet is being built by this pass (one quick read before
    // any other use of the index).
    state_.first_index_building = !state_.indexer->repository().db().fetchone("SELECT 1 FROM files LIMIT 1");
    // The task is kept so that is_busy(), wait_for_index_pass() and stop() can see whether the
    // pass still runs.
    state_.indexer_task = runtime::detached_task(run_index_pass(), "index-pass");
  }
}

// The order matters: the index is opened, or its failure noted, before the socket listens, so the
// first request finds one or the other. The background loops start after that, and the file
// watcher comes last, when the index pass has already been started.
asio::awaitable<void> RepoWorker::start() {
  started_at_ = utils::local_iso_time(std::chrono::system_clock::now());
  update_activity();
  co_await open_and_take_index();

  transport::LocalSocketServer::Options server_options;
  server_options.name = "worker";
  server_ = std::make_unique<transport::LocalSocketServer>(*runtime::EventLoop::current(), options_.socket_path, server_options);
  server_->listen();
  transport::LocalSocketServer::Handler handler = [this](transport::LocalSocket socket) {
    return connections_.handle_client(std::move(socket));
  };
  serve_task_ = runtime::spawn(server_->serve(handler), "worker-serve");
  watch_task_ = runtime::spawn(connections_.request_watch_loop(), "request-watch");
  serving_ = true;
  detail::repo_worker_log().logf(logging::LogLevel::info, "Worker for %s serves %s", state_.repo_root.string(), options_.socket_path.string());
  loop_ = runtime::EventLoop::current();
  begin_serving_index();
  // Needs an index that opened without damage; a damaged one is left to the repair started above.
  if (state_.repository && !state_.repair.damage) spawn_bg_task(remake_lost_wiki_chunks(), "wiki-chunks");
  spawn_bg_task(tool_health_flush_loop(), "tool-health-flush");
  spawn_bg_task(delta_check_loop(), "delta-check");
  spawn_bg_task(background_optimization_loop(), "idle-optimization");
  spawn_bg_task(index_presence_loop(), "index-presence");
  embedding_->schedule_embedding_migration_check();
  if (options_.watch) co_await start_file_watcher();
}

asio::awaitable<void> RepoWorker::start_indexing() {
  // The lock is held only while the count goes up, not for the run itself. So a start waits for
  // whoever holds the lock, and several runs can then be counted at once; each start needs one
  // finish_indexing().
  auto held = co_await runtime::Held<runtime::Lock>::take(state_.indexing_lock);
  ++state_.indexing_in_progress;
}

asio::awaitable<void> RepoWorker::finish_indexing() {
  // Never waits, so a cancelled run still ends its count (the loop thread alone touches it).
  --state_.indexing_in_progress;
  co_return;
}

// Counts itself as indexing, runs the pass on the passes lane, logs the result and then asks the
// scheduler for a series. The variables that the lane's lambda fills live in this coroutine, which
// stays suspended until the call has ended.
asio::awaitable<void> RepoWorker::run_index_pass() {
  co_await start_indexing();
  state_.pass_indexer = state_.indexer.get();
  indexing::Indexer* indexer = state_.indexer.get();
  std::optional<parsing::ParseWorkerPoolStats> workers_before;
  std::optional<parsing::ParseWorkerPoolStats> workers_after;
  auto pass = [this, indexer, &workers_before, &workers_after] {
    const parsing::ParseEngine* engine = state_.engine.get();
    if (engine != nullptr) workers_before = parsing::parse_worker_stats(*engine);
    // Its destructor runs after the return expression has been evaluated, so the worker counts are
    // read when the pass is over, although the pass is run within the return statement.
    struct AfterPass {
      const parsing::ParseEngine* engine;
      std::optional<parsing::ParseWorkerPoolStats>& after;
      ~AfterPass() {
        if (engine != nullptr) after = parsing::parse_worker_stats(*engine);
      }
    } after_pass{engine, workers_after};
    indexing::PassOptions options;
    options.progress = [this](const indexing::IndexStats& stats) {
      // Called on the lane's thread. The texts are worked out before the mutex is taken, so
      // index_building(), which copies them on the loop, waits only for the short assignment.
      auto [progress, phase, detail] = tool_handlers::pass_progress(stats);
      std::lock_guard<std::mutex> hold(state_.progress_mutex);
      state_.pass_progress = {progress, std::move(phase), std::move(detail)};
    };
    return run_pass_keeping_readers(*indexer, std::move(options), state_.before_change);
  };
  std::string failure;
  // Filled only when the pass succeeded. After a failure it stays empty, and the trigger at the
  // end is left out.
  std::optional<Change> change;
  try {
    const indexing::PassSummary summary = co_await state_.passes_lane.run(pass);
    detail::repo_worker_log().logf(logging::LogLevel::info, "Index pass of %s: %d files in scope, %d parsed, %d failed in %.2f s",
                                   state_.repo_root.string(), summary.files_found, summary.files_parsed, summary.files_failed,
                                   summary.seconds);
    if (workers_before && workers_after) {
      if (auto deaths = parse_worker_deaths(*workers_before, *workers_after)) {
        detail::repo_worker_log().logf(logging::LogLevel::warning, "Index pass of %s: %s", state_.repo_root.string(), *deaths);
      }
    }
    // No paths are listed, only a number: 3 files added and 2 updated give files = 5. Files that
    // failed are not in it.
    change = Change{std::nullopt, summary.files_added + summary.files_updated};
    state_.first_index_building = false;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty() && state_.stopping) {
    // The stop's halt ended the pass's statement: no failure, the next start does it again.
    detail::repo_worker_log().logf(logging::LogLevel::info, "The index pass of %s was stopped with the worker (%s)",
                                   state_.repo_root.string(), failure);
  } else if (!failure.empty()) {
    detail::repo_worker_log().logf(logging::LogLevel::error, "The index pass of %s failed: %s", state_.repo_root.string(), failure);
  }
  // The pointer and the progress are cleared before the count goes down, so whoever sees the count
  // at zero does not find the progress of a finished pass.
  state_.pass_indexer = nullptr;
  {
    std::lock_guard<std::mutex> hold(state_.progress_mutex);
    state_.pass_progress = {};
  }
  co_await finish_indexing();
  // The start-up pass is a delta check of the whole tree: the passes follow it (the
  // embedding pass gives the new symbols their vectors).
  if (change && !state_.stopping) state_.passes->trigger(Trigger::DELTA_CHECK, std::move(change));
}

asio::awaitable<void> RepoWorker::wait_for_index_pass() {
  if (!state_.indexer_task) co_return;
  // A copy of the handle, so the wait stays with this pass even if indexer_task is set anew. Only
  // done() is polled, every 20 ms, so an error of the pass is not thrown at the waiter.
  const runtime::Task<void> task = *state_.indexer_task;
  while (!task.done()) co_await runtime::sleep(runtime::Seconds(0.02));
}

// Shuts down from the outside in: the file watcher, the requests in flight, the running
// statements, the connections, the background tasks, the passes, the lanes, and last the index.
// Each step takes away a user of the next ones, so closing the index earlier would pull it from
// under a running call.
asio::awaitable<void> RepoWorker::stop() {
  // A second caller does no work of its own and returns when the first stop has ended.
  if (stop_started_) {
    co_await stopped_.wait();
    co_return;
  }
  // Set before the first co_await, so a second call that arrives while this one is suspended takes
  // the branch above.
  stop_started_ = true;
  state_.stopping = true;
  state_.shutdown_event.set();
  detail::repo_worker_log().logf(logging::LogLevel::info, "Stopping the worker for %s", state_.repo_root.string());
  co_await stop_file_watcher();

  // Requests in flight get their answers first, within a bound.
  const double drain_until = transport::monotonic_s() + DRAIN_TIMEOUT_S;
  while (state_.inflight.size() > 0 && transport::monotonic_s() < drain_until) co_await runtime::sleep(runtime::Seconds(0.02));
  // Then every statement still running on the lanes (a pass's long query, an index pass)
  // ends at once: a stop never waits for the work it cuts short, which the next start
  // does again.
  storage::Repository* const halted = state_.repository.get();
  if (halted) halted->db().halt_statements();

  // The connections end with a goodbye, then the listener and the loops.
  auto end_task = [](std::optional<runtime::Task<void>>& task) -> asio::awaitable<void> {
    if (!task) co_return;
    // Whatever the wait throws, the task's own cancel included, is dropped, and done() is asked
    // again, so the loop ends only with the task. The optional comes by reference and must live
    // until then.
    task->cancel();
    while (!task->done()) {
      try {
        co_await task->wait();
      } catch (...) {
      }
    }
  };
  co_await end_task(serve_task_);
  serving_ = false;
  if (server_) server_->close();
  co_await end_task(watch_task_);
  // A task may start another while the first are ended: taken a batch at a time.
  while (!background_.empty()) {
    // The list is emptied before the first await. spawn_bg_task() may erase from and add to
    // background_ while this coroutine is suspended, which would break a loop over the list
    // itself.
    std::vector<runtime::Task<void>> batch = std::exchange(background_, {});
    for (auto& task : batch) {
      std::optional<runtime::Task<void>> held = task;
      co_await end_task(held);
    }
  }
  // The running series end at their next await; an embedding pass on its lane sees the
  // stop flag between its batches and during its endpoint's call.
  co_await state_.passes->shutdown();

  // The lanes take nothing more; their running calls (an index pass above all) end before
  // the database closes.
  for (runtime::Offloader* lane : {&state_.tool_lane, &state_.blocking_lane, &state_.passes_lane, &state_.embedding_lane, &state_.maintenance}) {
    // All lanes are closed to new calls before the first is waited for, so a call that ends on one
    // lane cannot put new work on another in the meantime.
    lane->shutdown();
  }
  for (runtime::Offloader* lane : {&state_.tool_lane, &state_.blocking_lane, &state_.passes_lane, &state_.embedding_lane, &state_.maintenance}) {
    for (;;) {
      // The timeout only sets how often the warning is logged. There is no upper bound on the
      // wait, since the index must not be closed under a running call.
      const bool idle = co_await lane->wait_idle(LANE_JOIN_TIMEOUT_S);
      if (idle) break;
      detail::repo_worker_log().logf(logging::LogLevel::warning, "The worker for %s still waits for a running call to end before it closes its index",
                                     state_.repo_root.string());
    }
  }
  // The lane's call has ended, but the pass's coroutine still has its last steps to do on the
  // loop, and they use state_.
  if (state_.indexer_task) {
    const runtime::Task<void> pass = *state_.indexer_task;
    while (!pass.done()) co_await runtime::sleep(runtime::Seconds(0.02));
  }

  // Closing SQLite touches the disk, and the last hold of an engine joins its loader
  // thread: off the loop.
  auto close_index = [this, halted] {
    // The pointers are compared before `halted` is used: if the repository was replaced since the
    // halt, the old one may be gone and must not be dereferenced.
    if (halted && halted == state_.repository.get()) halted->db().resume_statements();
    embedding_->release_embedding_engine();
    close_decision_client();
    // The indexer and the retriever work on the repository and are therefore dropped before it.
    state_.indexer.reset();
    state_.retriever.reset();
    state_.repository.reset();
    state_.presence.retired.clear();
  };
  // The worker's own lanes take no more calls by now, so the closing runs on the runtime's control
  // lane.
  co_await runtime::control_lane().run(close_index);
  detail::repo_worker_log().logf(logging::LogLevel::info, "Worker for %s stopped", state_.repo_root.string());
  // Last of all, so callers waiting in a second stop() return only when the index is closed.
  stopped_.set();
}

// None while a request is active or in flight. Otherwise the time since the last activity: noted
// at 100.0 and asked at 160.5 gives 60.5. Indexing does not count here, unlike in is_busy().
std::optional<double> RepoWorker::idle_seconds() const {
  if (state_.active_requests.count > 0 || state_.inflight.size() > 0) return std::nullopt;
  return wall_seconds() - state_.last_activity_time;
}

bool RepoWorker::is_busy() const {
  if (state_.active_requests.count > 0 || state_.inflight.size() > 0 || state_.indexing_in_progress > 0) return true;
  // The count alone is not enough: the start-up pass exists as a task before it has raised the
  // count and for a moment after it has lowered it.
  return state_.indexer_task && !state_.indexer_task->done();
}

void RepoWorker::note_request() { state_.last_request_steady_s = transport::monotonic_s(); }

Json RepoWorker::last_activity() const { return utils::local_iso_time(std::chrono::system_clock::time_point(
    std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(state_.last_activity_time)))); }

void RepoWorker::update_activity() {
  state_.last_activity_time = wall_seconds();
  state_.last_activity_steady_s = transport::monotonic_s();
}

Json RepoWorker::index_freshness() {
  tool_handlers::FreshnessFacts facts;
  // A count and not a flag: with two runs under way this stays true until both have finished.
  facts.indexing = state_.indexing_in_progress > 0;
  facts.reindex_error = state_.last_reindex_error;
  return tool_handlers::freshness_block(facts);
}

// Gives the note that tells a client its answer may be incomplete, or null when no first build is
// under way. Before the first report of the pass the progress counts as 0 and the phase is left
// out.
Json RepoWorker::index_building() {
  if (!state_.first_index_building) return nullptr;
  WorkerState::PassProgress progress;
  {
    std::lock_guard<std::mutex> hold(state_.progress_mutex);
    // Copied under the mutex, because the pass writes these fields from its lane; the text is then
    // put together without holding it.
    progress = state_.pass_progress;
  }
  std::string how_far = std::to_string(progress.progress.value_or(0)) + "%";
  if (progress.phase) how_far += ", " + *progress.phase;
  if (progress.phase_detail) how_far += " " + *progress.phase_detail;
  Json note = Json::object();
  note["status"] = "indexing";
  note["progress"] = progress.progress.value_or(0);
  if (progress.phase) note["phase"] = *progress.phase;
  if (progress.phase_detail) note["phase_detail"] = *progress.phase_detail;
  note["note"] = "The index of this repository is being built (" + how_far +
                 "): this answer may be incomplete, and what it does not find may only be not indexed yet. "
                 "Ask again when status(action=\"check\") says ready.";
  return note;
}

void RepoWorker::spawn_bg_task(asio::awaitable<void> body, std::string name) {
  // The body and the name come as parameters, which the coroutine's frame keeps. Captures would be
  // lost with the lambda when this function returns, while the task still runs.
  auto guarded = [](asio::awaitable<void> inner, std::string task_name) -> asio::awaitable<void> {
    try {
      co_await std::move(inner);
    } catch (const runtime::CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      detail::repo_worker_log().logf(logging::LogLevel::error, "Background task %s failed: %s", task_name, error.what());
    }
  };
  // Finished tasks are dropped at every new start, so the list does not grow over the worker's
  // life.
  std::erase_if(background_, [](const runtime::Task<void>& task) { return task.done(); });
  background_.push_back(runtime::detached_task(guarded(std::move(body), name), name));
}

asio::awaitable<void> RepoWorker::broadcast_status(Json notification) {
  // The message carries no id, which in JSON-RPC makes it a notification: no reply is expected.
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(STATUS_NOTIFICATION_METHOD);
  message["params"] = std::move(notification);
  // Held across the writes: a connection leaves the list only under the lock, so none is
  // closed and freed while it is written to.
  auto held = co_await runtime::Held<runtime::Lock>::take(state_.clients.lock);
  for (auto* protocol : state_.clients.protocols) {
    if (protocol->is_closing()) continue;
    // A client that went away fails only its own write: the others still hear, and what
    // was announced (a reindex, a repair) has happened all the same.
    try {
      co_await protocol->write(message);
    } catch (const runtime::CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      detail::repo_worker_log().logf(logging::LogLevel::debug, "A client left before the status notice reached it: %s",
                                     error.what());
    }
  }
}

Json RepoWorker::passes_status() { return state_.passes->status(); }

PoolSizes RepoWorker::pool_sizes() {
  PoolSizes sizes;
  sizes.pass_threads = PASS_THREADS;
  // Three lanes are reported as one number: 1 maintenance thread, 2 blocking threads and 1
  // embedding thread give 4.
  sizes.maintenance_threads = MAINTENANCE_THREADS + BLOCKING_THREADS + EMBEDDING_THREADS;
  sizes.unpooled_threads = 0;
  // The edge resolver's pass asks on threads of its own, one per parallel call.
  decision::DecisionClient* client = state_.decision_client.get();
  sizes.resolver_enabled = decision::resolver_enabled(client);
  // The client is dereferenced only when the resolver is enabled, since the pointer is null while
  // no index is open. Otherwise max_parallel_calls keeps its default.
  if (sizes.resolver_enabled) sizes.max_parallel_calls = client->config().max_parallel_calls;
  return sizes;
}

const logging::Logger& detail::repo_worker_log() {
  // Made at the first call; the language makes this initialization thread-safe, which is needed
  // because both the loop and the lanes log through it.
  static const logging::Logger logger("vantel_zorvane.worker.repo_worker");
  return logger;
}

}  // namespace vantel_zorvane::worker
