// The worker's forced reindex, asked for through the `status` tool: admission (one at a
// time, never beside another indexing run), the paths checked on the maintenance lane, and
// the background run that reindexes in the live index or rebuilds into a staging database,
// then announces its end to every client and triggers the passes.
#include <chrono>

#include "vantel_zorvane/tool_handlers/status/index_status.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/worker/forced_reindex.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "vantel_zorvane/worker/staging_rebuild.h"
#include "vantel_zorvane/worker/upkeep_passes.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

namespace {

// Parsed and unchanged files are added into one count, so a pass with 3 parsed and 97 unchanged
// files reports 100 files processed.
ReindexCounts counts_of(const indexing::PassSummary& summary) {
  return {summary.files_parsed + summary.files_unchanged, summary.symbols_added, summary.errors, summary.seconds};
}

}  // namespace

// Admits one forced reindex and starts it as a background task without waiting for its end.
// indexer_lock is held from before the first busy test until the answer, so two calls cannot both
// find no task running and each start one.
asio::awaitable<Json> RepoWorker::handle_force_reindex(Json params) {
  if (auto refusal = check_repository("force_reindex")) co_return *refusal;
  auto admitting = co_await runtime::Held<runtime::Lock>::take(state_.indexer_lock);
  // A finished task object may still be stored here. It does not block a new run and is replaced
  // by it.
  if (state_.indexer_task && !state_.indexer_task->done()) co_return reindex_busy_answer();
  int indexing = 0;
  {
    // The counter is copied out under its own lock, and the inner scope gives that lock back
    // before the slower path check begins.
    auto held = co_await runtime::Held<runtime::Lock>::take(state_.indexing_lock);
    indexing = state_.indexing_in_progress;
  }
  if (indexing > 0) co_return reindex_busy_answer();

  const Json bound = tools::bind_arguments("status", params);
  const Json paths = bound.value("paths", Json(nullptr));
  const Json clear = bound.value("clear_existing", Json(nullptr));
  // Admission has made the flag a boolean.
  const bool asked_clear = clear.is_boolean() && clear.get<bool>();
  const bool has_paths = paths.is_array() && !paths.empty();
  // A full rebuild needs clear_existing without paths. With paths ["a.cpp"] the flag is set aside
  // and that file alone is reindexed, while paths that are null, empty or no list count as absent.
  const bool rebuild = asked_clear && !has_paths;
  // Drops the error of an ordinary failed run, but brings back the message of a rebuild that ended
  // incomplete. That message stays until a rebuild succeeds.
  state_.last_reindex_error = state_.rebuild_refusal;

  // Left without a value when no paths were given, which run_reindex takes as a request for the
  // whole repository.
  std::optional<std::vector<fs::path>> files;
  if (has_paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) {
      if (!path.is_string()) co_return reindex_refused_answer("paths must be a list of path texts");
      texts.push_back(path.get<std::string>());
    }
    const fs::path root = state_.repo_root;
    // The lambda holds its own copies of the root and the texts, so the lane's thread reads
    // nothing of the worker's state.
    auto resolve = [root, texts] { return resolve_reindex_paths(root, texts); };
    ReindexPaths resolved = co_await state_.maintenance.run(resolve);
    if (resolved.refusal) co_return reindex_refused_answer(*resolved.refusal);
    files = std::move(resolved.files);
  }
  state_.indexer_task = runtime::detached_task(run_reindex(rebuild, std::move(files)), "force-reindex");
  co_return reindex_accepted_answer(rebuild, asked_clear);
}

// Indexes the given files one after another in the live index and gives the counts of this run
// alone. An empty list skips the loop, and with it the division by the list's size.
asio::awaitable<ReindexCounts> RepoWorker::reindex_files(std::vector<fs::path> files) {
  indexing::Indexer& indexer = *state_.indexer;
  state_.pass_indexer = &indexer;
  // The indexer's stats run on across passes, so a copy is taken here and subtracted at the end:
  // 120 files before and 125 after make 5 for this run.
  const indexing::IndexStats before = indexer.stats();
  const auto started = std::chrono::steady_clock::now();
  long long failed = 0;
  for (std::size_t done = 0; done < files.size(); ++done) {
    {
      std::lock_guard<std::mutex> hold(state_.progress_mutex);
      // Progress counts finished files, so the third of 8 shows 25 and "2/8". Inside the loop it
      // stays below 100.
      state_.pass_progress = {static_cast<int>(done * 100 / files.size()), "indexing files",
                              std::to_string(done) + "/" + std::to_string(files.size())};
    }
    const bool indexed = co_await indexer.jobs().index_file(files[done]);
    // A file the indexer does not support also gives false, and that is not counted as an error.
    if (!indexed && indexer.is_supported(files[done])) ++failed;
  }
  co_await indexer.jobs().keep_components();
  ReindexCounts counts;
  counts.files_processed = indexer.stats().files_processed - before.files_processed;
  counts.symbols_added = indexer.stats().symbols_added - before.symbols_added;
  counts.errors = failed;
  counts.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  indexer.stats().record_completion("delta", counts.seconds, counts.files_processed, counts.errors);
  co_return counts;
}

// Fills in what the staging rebuild needs from the worker, waits for it, and records the result on
// the live indexer's stats.
asio::awaitable<ReindexCounts> RepoWorker::rebuild_index(
    std::function<void(storage::Database& live, storage::Database& staging)> carry) {
  StagingRebuild rebuild;
  rebuild.live = state_.repository.get();
  rebuild.repo_root = state_.repo_root;
  rebuild.engine = state_.engine;
  rebuild.lane = &state_.passes_lane;
  rebuild.progress = [this](const indexing::IndexStats& stats) {
    // The progress is worked out before the mutex is taken, so the mutex covers the assignment
    // alone.
    auto [progress, phase, detail] = tool_handlers::pass_progress(stats);
    std::lock_guard<std::mutex> hold(state_.progress_mutex);
    state_.pass_progress = {progress, std::move(phase), std::move(detail)};
  };
  rebuild.live_jobs_lock = &state_.indexer->jobs()._file_lock;
  rebuild.kept_rows_lock = &state_.kept_rows_writes;
  rebuild.carry_kept = std::move(carry);
  // The watcher's changes applied to the live index during the rebuild went with the swap:
  // a delta pass of the live indexer finds them again on disk.
  rebuild.catch_up = [indexer = state_.indexer.get(), progress = rebuild.progress](storage::Repository&) {
    indexing::PassOptions options;
    options.progress = progress;
    const indexing::PassSummary summary = indexer->run_pass(options);
    if (summary.files_added != 0 || summary.files_updated != 0 || summary.files_deleted != 0) {
      detail::repo_worker_log().logf(logging::LogLevel::info,
                                     "Changes made during the rebuild applied again: %d added, %d updated, %d deleted",
                                     summary.files_added, summary.files_updated, summary.files_deleted);
    }
  };
  rebuild.write_report = [root = state_.repo_root](storage::Repository& live) { write_index_report(live, root); };
  rebuild.staging_opened = options_.staging_opened;
  state_.pass_indexer = state_.indexer.get();
  const indexing::PassSummary summary = co_await rebuild_via_staging(std::move(rebuild));
  const ReindexCounts counts = counts_of(summary);
  state_.indexer->stats().record_completion(summary.index_type, summary.seconds, counts.files_processed, counts.errors);
  co_return counts;
}

// Runs one admitted reindex: a rebuild first of all, else the listed files, else a pass over the
// live index. start_indexing and finish_indexing must stay paired, so failure and cancellation are
// noted down in between and dealt with afterwards.
asio::awaitable<void> RepoWorker::run_reindex(bool rebuild, std::optional<std::vector<fs::path>> files) {
  co_await start_indexing();
  // C++ allows no co_await inside a catch handler, so the handlers store the outcome and the
  // announcements follow after the try block.
  std::optional<std::string> failure;
  bool cancelled = false;
  try {
    ReindexCounts counts;
    if (rebuild) {
      try {
        counts = co_await rebuild_index();
        state_.rebuild_refusal.reset();
      } catch (const IncompleteRebuildError& error) {
        // Kept apart from last_reindex_error, so that a later run of another kind can succeed
        // without hiding that the rebuild is still incomplete.
        state_.rebuild_refusal = error.what();
        throw;
      }
    } else if (files) {
      counts = co_await reindex_files(std::move(*files));
    } else {
      counts = counts_of(co_await run_live_pass(true));
    }
    // Empty after a successful rebuild. After a pass or a list of files it may again hold an
    // earlier incomplete rebuild's message, and the status then goes on saying "error".
    state_.last_reindex_error = state_.rebuild_refusal;
    detail::repo_worker_log().logf(logging::LogLevel::info, "Reindex completed: %d files processed, %d symbols added",
                                   counts.files_processed, counts.symbols_added);
    Json notice = Json::object();
    notice["type"] = "reindex_complete";
    notice["files_processed"] = counts.files_processed;
    notice["symbols_added"] = counts.symbols_added;
    notice["errors"] = counts.errors;
    co_await broadcast_status(std::move(notice));
    state_.passes->trigger(Trigger::REINDEX);
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Cleared on success, failure and cancellation alike. The status answer falls back to the live
  // indexer when this is null.
  state_.pass_indexer = nullptr;
  {
    std::lock_guard<std::mutex> hold(state_.progress_mutex);
    state_.pass_progress = {};
  }
  if (failure) {
    detail::repo_worker_log().log(logging::LogLevel::error, "Reindex failed: " + *failure, *failure);
    state_.last_reindex_error = failure;
    Json notice = Json::object();
    notice["type"] = "reindex_failed";
    notice["error"] = *failure;
    // A failed announcement is caught here, so that finish_indexing below is still reached.
    try {
      co_await broadcast_status(std::move(notice));
    } catch (const std::exception& error) {
      detail::repo_worker_log().logf(logging::LogLevel::warning, "The reindex failure was not announced: %s", error.what());
    }
  }
  co_await finish_indexing();
  // Thrown again last, so the task ends as cancelled after its progress and the indexing state
  // have been put back.
  if (cancelled) throw runtime::CancelledError();
}

}  // namespace vantel_zorvane::worker
