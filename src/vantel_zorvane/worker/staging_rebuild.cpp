#include "vantel_zorvane/worker/staging_rebuild.h"

#include <optional>
#include <string>
#include <system_error>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/search/code_text_staging.h"
#include "vantel_zorvane/storage/writes/kept_tables.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

IncompleteRebuildError::IncompleteRebuildError(long long failed)
    : std::runtime_error("Rebuild incomplete: " + std::to_string(failed) +
                         " files or directories could not be indexed; the live index was kept. errors.jsonl names them: "
                         "fix each, or leave it out of the index with a .gitignore rule, then rebuild again") {}

StagingPaths staging_db_paths(const fs::path& db_path) {
  fs::path staging = db_path;
  staging += ".reindex-staging";
  fs::path wal = staging;
  wal += "-wal";
  fs::path shm = staging;
  shm += "-shm";
  std::vector<fs::path> cleanup = {staging, wal, shm};
  // The staging pass stages its text index beside the staging database.
  for (auto& path : storage::text_staging_files(staging)) cleanup.push_back(std::move(path));
  return {staging, std::move(cleanup)};
}

void remove_files(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

std::uintmax_t remove_staging_leftovers(const fs::path& db_path) {
  std::uintmax_t bytes = 0;
  const StagingPaths paths = staging_db_paths(db_path);
  for (const auto& path : paths.cleanup) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) continue;
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error) bytes += size;
  }
  remove_files(paths.cleanup);
  return bytes;
}

long long files_failed_to_index(const indexing::ErrorLogger& errors) {
  long long failed = 0;
  for (const auto& [kind, count] : errors.counts()) {
    if (kind != "parse_warning") failed += count;
  }
  return failed;
}

namespace {

const logging::Logger& rebuild_log() {
  static const logging::Logger instance("vantel_zorvane.worker.staging_rebuild");
  return instance;
}

// What the lane steps share: the staging database with its indexer, alive until the
// clean-up has waited for every step.
struct Staged {
  std::unique_ptr<storage::Repository> repository;
  std::unique_ptr<indexing::Indexer> indexer;
};

// Waits for a step whatever happens to the waiter: a cancellation of the rebuild does not
// end the wait (each one is consumed and the wait goes on). The step is held by value: a
// spawned settle outlives the scope of the step it waits for.
template <class T>
asio::awaitable<void> settle(runtime::Task<T> step) {
  while (!step.done()) {
    try {
      co_await step.wait();
    } catch (...) {
    }
  }
}

// The result of a step: a cancellation of the waiter leaves the step running.
template <class T>
asio::awaitable<T> outcome_of(runtime::Task<T> step) {
  co_return co_await step.wait();
}

}  // namespace

asio::awaitable<indexing::PassSummary> rebuild_via_staging(StagingRebuild rebuild) {
  const StagingPaths paths = staging_db_paths(rebuild.live->db().db_path());
  auto staged = std::make_shared<Staged>();
  runtime::Offloader& lane = *rebuild.lane;
  std::vector<runtime::Task<void>> steps;
  std::exception_ptr failure;
  std::optional<indexing::PassSummary> result;
  bool swapped = false;

  try {
    // Opening: the leftovers of a crashed rebuild go first; a failed opening deletes what
    // it made.
    auto open = [staged, &paths, &rebuild] {
      remove_files(paths.cleanup);
      try {
        staged->repository = std::make_unique<storage::Repository>(paths.staging);
        if (rebuild.staging_opened) rebuild.staging_opened(staged->repository->db());
      } catch (...) {
        staged->repository.reset();
        remove_files(paths.cleanup);
        throw;
      }
    };
    steps.push_back(runtime::spawn(lane.run(open), "staging-open"));
    co_await outcome_of(steps.back());

    // The staging pass, with an indexer of its own over the staging file.
    auto index = [staged, &rebuild] {
      staged->indexer = std::make_unique<indexing::Indexer>(rebuild.repo_root, *staged->repository, rebuild.engine);
      indexing::PassOptions options;
      options.full = true;
      options.progress = rebuild.progress;
      indexing::PassSummary summary = staged->indexer->run_pass(options);
      summary.errors = files_failed_to_index(staged->indexer->error_logger());
      return summary;
    };
    auto pass = runtime::spawn(lane.run(index), "staging-pass");
    steps.push_back(runtime::spawn(settle(pass), "staging-pass-end"));
    const indexing::PassSummary summary = co_await outcome_of(pass);
    if (summary.errors > 0) throw IncompleteRebuildError(summary.errors);

    // The swap: the checkpoint leaves the staged index in its file alone; then, with no job
    // of the live index running, the rows no pass makes (the memories, the decision model's
    // answers and spend) are carried from the live index into the staged one, checkpointed
    // too, and the live connection takes the staged index in one step. Once started it runs to its end.
    auto swap = [staged, &paths, &rebuild] {
      storage::Database& staging = staged->repository->db();
      staging.execute("PRAGMA wal_checkpoint(TRUNCATE)");
      std::unique_lock<std::mutex> no_jobs;
      if (rebuild.live_jobs_lock) no_jobs = std::unique_lock<std::mutex>(*rebuild.live_jobs_lock);
      std::unique_lock<std::shared_mutex> no_kept_writes;
      if (rebuild.kept_rows_lock) no_kept_writes = std::unique_lock<std::shared_mutex>(*rebuild.kept_rows_lock);
      if (rebuild.carry_kept) {
        rebuild.carry_kept(rebuild.live->db(), staging);
      } else {
        storage::carry_kept_tables(rebuild.live->db(), staging);
      }
      staging.execute("PRAGMA wal_checkpoint(TRUNCATE)");
      return rebuild.live->swap_index_from(paths.staging);
    };
    auto swapping = runtime::spawn(lane.run(swap), "staging-swap");
    steps.push_back(runtime::spawn(settle(swapping), "staging-swap-end"));
    const storage::Repository::RowCounts counts = co_await outcome_of(swapping);
    swapped = true;
    rebuild_log().logf(logging::LogLevel::info, "Force-reindex swap committed (rows: files=%d, symbols=%d, edges=%d)",
                       counts.files, counts.symbols, counts.edges);
    result = summary;

    if (rebuild.catch_up) {
      auto catch_up = [&rebuild] { rebuild.catch_up(*rebuild.live); };
      auto catching_up = runtime::spawn(lane.run(catch_up), "staging-catch-up");
      steps.push_back(runtime::spawn(settle(catching_up), "staging-catch-up-end"));
      try {
        co_await outcome_of(catching_up);
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (const std::exception& error) {
        rebuild_log().logf(logging::LogLevel::warning,
                           "The index of %s did not catch up with the changes made during its rebuild: %s",
                           rebuild.repo_root.string(), error.what());
      }
    }

    if (rebuild.write_report) {
      auto report = [&rebuild] { rebuild.write_report(*rebuild.live); };
      auto reporting = runtime::spawn(lane.run(report), "staging-report");
      steps.push_back(runtime::spawn(settle(reporting), "staging-report-end"));
      try {
        co_await outcome_of(reporting);
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (const std::exception& error) {
        // The new index is live: the rebuild succeeded, only its report is missing.
        rebuild_log().logf(logging::LogLevel::warning, "The index report after the rebuild of %s was not written: %s",
                           rebuild.repo_root.string(), error.what());
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // Clean-up, whatever ended the steps: wait for each, then close and delete the staging
  // database on the lane (on this thread once the lane is shut down).
  for (const auto& step : steps) co_await settle(step);
  auto discard = [staged, &paths] {
    staged->indexer.reset();
    staged->repository.reset();
    remove_files(paths.cleanup);
  };
  try {
    auto discarding = runtime::spawn(lane.run(discard), "staging-discard");
    co_await settle(discarding);
    // A lane shut down meanwhile drops the queued call: its task ends cancelled.
    if (discarding.cancelled()) throw std::runtime_error("the offloader is shut down");
    if (discarding.error()) std::rethrow_exception(discarding.error());
  } catch (const std::exception& error) {
    rebuild_log().logf(logging::LogLevel::warning, "The staging database of %s is closed here: %s",
                       rebuild.repo_root.string(), error.what());
    discard();
  }
  if (failure) {
    // A failure after the swap (the report is handled above) leaves the new index live;
    // only a cancellation still ends the rebuild then.
    if (swapped && result) {
      try {
        std::rethrow_exception(failure);
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (const std::exception& error) {
        rebuild_log().logf(logging::LogLevel::warning, "After the swap of the rebuilt index of %s: %s",
                           rebuild.repo_root.string(), error.what());
      }
    } else {
      std::rethrow_exception(failure);
    }
  }
  co_return *result;
}

}  // namespace vantel_zorvane::worker
