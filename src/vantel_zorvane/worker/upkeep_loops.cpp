// The worker's upkeep loops (see upkeep_loops.h). Each cycle tests the worker's stop, waits,
// then does its work; only the work is guarded, a failure is logged and the loop goes on,
// and a cancellation ends the loop.
#include "vantel_zorvane/worker/upkeep_loops.h"

#include <malloc.h>

#include <chrono>

#include "vantel_zorvane/storage/database/decision_tables.h"
#include "vantel_zorvane/tool_handlers/status/index_status.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker {

namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Idle: the search corpus, the vector index and the cached query results are built again
// by the next call that needs them, and the heap they held goes back to the system.
// `trimmed_at`: the activity time of the idle period whose freed heap went back already.
asio::awaitable<void> release_idle_caches(WorkerState& state, storage::Repository& repository, double& trimmed_at) {
  const bool corpus = state.retriever && state.retriever->release_corpus();
  const bool vectors = repository.retrieval.release_vector_index();
  const std::int64_t results = repository.query_cache().get_stats().value("size", std::int64_t{0});
  repository.clear_query_cache();
  // The free readers close with their page and statement caches; a read opens one again.
  repository.db().close_readers();
  // Once an idle period, and again after a release: what the calls freed the allocator keeps
  // for the process until it is trimmed.
  if (corpus || vectors || results > 0 || trimmed_at != state.last_activity_steady_s) {
    trimmed_at = state.last_activity_steady_s;
    auto trim = [] { return ::malloc_trim(0); };
    co_await state.maintenance.run(trim);
  }
  if (corpus) detail::repo_worker_log().log(logging::LogLevel::info, "Released the search corpus while idle");
  if (vectors) detail::repo_worker_log().log(logging::LogLevel::info, "Released the vector index while idle");
  if (results > 0) {
    detail::repo_worker_log().logf(logging::LogLevel::info, "Released %d cached query results while idle",
                                   static_cast<long long>(results));
  }
}

}  // namespace

OptimizationTimings run_optimization(storage::Database& db) {
  const auto started = std::chrono::steady_clock::now();
  db.execute("ANALYZE");
  OptimizationTimings timings;
  timings.analyze_ms = milliseconds_since(started);
  db.execute("PRAGMA optimize");
  timings.total_ms = milliseconds_since(started);
  return timings;
}

asio::awaitable<bool> RepoWorker::sleep_or_shutdown(double seconds) {
  if (state_.stopping) co_return true;
  co_return co_await state_.shutdown_event.wait(runtime::Seconds(seconds));
}

asio::awaitable<indexing::PassSummary> RepoWorker::run_live_pass(bool full) {
  indexing::Indexer* indexer = state_.indexer.get();
  state_.pass_indexer = indexer;
  auto pass = [this, indexer, full] {
    indexing::PassOptions options;
    options.full = full;
    options.progress = [this](const indexing::IndexStats& stats) {
      auto [progress, phase, detail] = tool_handlers::pass_progress(stats);
      std::lock_guard<std::mutex> hold(state_.progress_mutex);
      state_.pass_progress = {progress, std::move(phase), std::move(detail)};
    };
    return run_pass_keeping_readers(*indexer, std::move(options), state_.before_change);
  };
  struct Clear {
    WorkerState& state;
    ~Clear() {
      state.pass_indexer = nullptr;
      std::lock_guard<std::mutex> hold(state.progress_mutex);
      state.pass_progress = {};
    }
  } clear{state_};
  co_return co_await state_.passes_lane.run(pass);
}

asio::awaitable<void> RepoWorker::tool_health_flush_loop() {
  const std::filesystem::path path = state_.data_dir / TOOL_HEALTH_FILE;
  for (;;) {
    if (state_.shutdown_event.is_set()) co_return;
    const bool stopping = co_await sleep_or_shutdown(state_.upkeep.tool_health_flush_s);
    if (stopping) co_return;
    ToolHealth* history = state_.tool_health.get();
    if (!history || !history->has_unsaved_changes() || state_.presence.lost) continue;
    std::string failure;
    try {
      // Never into a directory that is being deleted: the file would keep it from going. A
      // save held back stays unsaved and is tried again at the next look.
      auto flush = [this, history, path, opened = state_.presence.opened] {
        const std::filesystem::path& root = state_.repo_root;
        state_.side_files.write_if_quiet(opened, [history, &path, &root] { history->flush(path, root); });
      };
      co_await state_.maintenance.run(flush);
    } catch (const runtime::CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (!failure.empty()) detail::repo_worker_log().logf(logging::LogLevel::warning, "Could not save the tool health history: %s", failure);
  }
}

asio::awaitable<void> RepoWorker::delta_check_loop() {
  for (;;) {
    if (state_.shutdown_event.is_set()) co_return;
    const bool stopping = co_await sleep_or_shutdown(state_.delta_check_interval_s);
    if (stopping) co_return;
    if (!state_.indexer || state_.presence.lost) continue;
    detail::repo_worker_log().logf(logging::LogLevel::debug, "Running fallback delta check for %s", state_.repo_root.string());
    co_await start_indexing();
    std::optional<std::string> failure;
    bool cancelled = false;
    try {
      const indexing::PassSummary summary = co_await run_live_pass(false);
      state_.first_index_building = false;
      state_.last_reindex_error = state_.rebuild_refusal;
      if (summary.files_added != 0 || summary.files_updated != 0 || summary.files_deleted != 0) {
        detail::repo_worker_log().logf(logging::LogLevel::info, "Delta check found changes: %d added, %d updated, %d deleted",
                                       summary.files_added, summary.files_updated, summary.files_deleted);
        state_.passes->trigger(Trigger::DELTA_CHECK, Change{std::nullopt, summary.files_added + summary.files_updated});
      }
    } catch (const runtime::CancelledError&) {
      cancelled = true;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    co_await finish_indexing();
    if (cancelled) throw runtime::CancelledError();
    // A statement the stop's halt ended is a stop, not a failure.
    if (failure && state_.stopping) {
      detail::repo_worker_log().log(logging::LogLevel::info, "Delta check stopped with the worker: " + *failure, *failure);
    } else if (failure) {
      detail::repo_worker_log().log(logging::LogLevel::error, "Delta check failed: " + *failure, *failure);
    }
  }
}

asio::awaitable<void> RepoWorker::background_optimization_loop() {
  double trimmed_at = -1.0;
  for (;;) {
    if (state_.shutdown_event.is_set()) co_return;
    const bool stopping = co_await sleep_or_shutdown(state_.upkeep.optimization_wake_s);
    if (stopping) co_return;
    storage::Repository* repository = state_.repository.get();
    if (!repository) continue;
    // Both tests on the steady clock: a change of the wall clock neither starts nor holds
    // back an optimization.
    if (transport::monotonic_s() - state_.last_activity_steady_s < state_.idle_timeout_s) continue;
    const bool optimization_due =
        transport::monotonic_s() - state_.last_optimization_steady_s >= state_.upkeep.min_optimization_interval_s;
    int active = 0;
    {
      auto held = co_await runtime::Held<runtime::Lock>::take(state_.active_requests.lock);
      active = state_.active_requests.count;
    }
    if (active > 0) {
      detail::repo_worker_log().logf(logging::LogLevel::debug, "Deferring optimization: %d active requests", active);
      continue;
    }
    int indexing = 0;
    {
      auto held = co_await runtime::Held<runtime::Lock>::take(state_.indexing_lock);
      indexing = state_.indexing_in_progress;
    }
    if (indexing > 0) {
      detail::repo_worker_log().logf(logging::LogLevel::debug, "Deferring optimization: indexing in progress (%d)", indexing);
      continue;
    }
    // Idle past its idle time, the caches go even while the next optimization is not yet due.
    if (!optimization_due) {
      co_await release_idle_caches(state_, *repository, trimmed_at);
      continue;
    }
    std::optional<std::string> failure;
    try {
      detail::repo_worker_log().logf(logging::LogLevel::debug, "Running background optimization for %s", state_.repo_root.string());
      auto optimize = [repository] { return run_optimization(repository->db()); };
      const OptimizationTimings timings = co_await state_.maintenance.run(optimize);
      // The decision model's answer cache lets go of its old answers, then keeps its most
      // recently used ones.
      if (std::shared_ptr<decision::DecisionClient> client = state_.decision_client) {
        auto prune = [client] { return client->prune_cache(); };
        co_await state_.maintenance.run(prune);
      }
      const std::int64_t max_rows = state_.decision_cache_max_rows;
      std::shared_mutex* kept_rows_writes = &state_.kept_rows_writes;
      auto bound = [repository, max_rows, kept_rows_writes] {
        std::shared_lock writes(*kept_rows_writes);
        return repository->db().transaction(
            [max_rows](storage::Cursor& cursor) { return storage::prune_decision_cache(cursor, max_rows); });
      };
      const std::int64_t removed = co_await state_.maintenance.run(bound);
      if (removed > 0) {
        detail::repo_worker_log().logf(logging::LogLevel::info, "Decision cache bounded to %d answers: %d removed",
                                       static_cast<long long>(max_rows), static_cast<long long>(removed));
      }
      co_await release_idle_caches(state_, *repository, trimmed_at);
      state_.last_optimization_steady_s = transport::monotonic_s();
      detail::repo_worker_log().logf(logging::LogLevel::info, "Background optimization completed in %.2fms (ANALYZE=%.2fms)",
                                     timings.total_ms, timings.analyze_ms);
    } catch (const runtime::CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (failure && state_.stopping) {
      detail::repo_worker_log().log(logging::LogLevel::info, "Background optimization stopped with the worker: " + *failure,
                                    *failure);
    } else if (failure) {
      detail::repo_worker_log().log(logging::LogLevel::error, "Background optimization failed: " + *failure, *failure);
    }
  }
}

}  // namespace vantel_zorvane::worker
