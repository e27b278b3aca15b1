// The full rebuild of a repository's index into a staging database beside the live file,
// swapped into the live file in one step only when the staging pass indexed every file.
//
// Until the swap the live index is untouched and goes on answering; a rebuild that fails,
// is incomplete or is cancelled before the swap leaves it as it was. Right after the swap
// the live index catches up with what changed in the tree since the staging pass read it
// (the swap drops every change the live index took meanwhile). The staging database
// and its "-wal" and "-shm" files are deleted at the end of every rebuild, and what a
// crashed rebuild left is deleted by the worker's start and by the next rebuild before it
// opens its own.
//
// `rebuild_via_staging` runs on the event loop; every blocking step runs on the given lane,
// each as a task of its own that a cancellation of the rebuild does not stop: the clean-up
// waits for it before it closes the staging database.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/parse_engine.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::worker {

// A staging pass that could not index every file: nothing was swapped in.
class IncompleteRebuildError : public std::runtime_error {
 public:
  explicit IncompleteRebuildError(long long failed);
};

// The staging database of the live file `db_path` (its name with ".reindex-staging"
// appended, in the same directory), and what is deleted around a rebuild: the staging
// database, then its "-wal" and "-shm" files, then the text staging files of the staging
// database (storage::text_staging_files). Pure.
struct StagingPaths {
  std::filesystem::path staging;
  std::vector<std::filesystem::path> cleanup;
};
StagingPaths staging_db_paths(const std::filesystem::path& db_path);

// Deletes each existing file in order; an error of one is swallowed and the next follows.
void remove_files(const std::vector<std::filesystem::path>& paths);

// Deletes the files a crashed rebuild left beside the live file `db_path`: the staging
// database with its "-wal" and "-shm" files and its text staging files (the cleanup of
// staging_db_paths), nothing else. Gives the bytes they held.
// Blocking; the worker's start calls it before it opens the index.
std::uintmax_t remove_staging_leftovers(const std::filesystem::path& db_path);

// The files of one pass it failed to index: every entry of its error log but the parse
// warnings (a declaration that did not become a symbol still leaves its file indexed).
long long files_failed_to_index(const indexing::ErrorLogger& errors);

struct StagingRebuild {
  storage::Repository* live = nullptr;  // the worker's repository; outlives the rebuild
  std::filesystem::path repo_root;
  std::shared_ptr<const parsing::ParseEngine> engine;
  runtime::Offloader* lane = nullptr;  // the opening, the pass, the swap, the catch-up, the report and the discard
  // Called on the lane thread as the staging pass goes (the status's progress).
  std::function<void(const indexing::IndexStats&)> progress;
  // Held across the swap (the lock of the live indexer's single-file jobs): no job of the
  // live index runs across it, each one ends before or begins after. None: not held.
  std::mutex* live_jobs_lock = nullptr;
  // Held exclusively from the carry of the rows no pass makes (the memories) through the
  // swap, so a memory written meanwhile waits and lands in the new index. None: not held.
  std::shared_mutex* kept_rows_lock = nullptr;
  // Carries the rows no pass makes into the staging database, in the swap under the locks
  // above (lane thread). None: storage::carry_kept_tables from the live index; the repair of
  // a damaged index reads them from the damaged file as far as it can instead.
  std::function<void(storage::Database& live, storage::Database& staging)> carry_kept;
  // Brings the live index up to the tree right after the swap, before the report (lane
  // thread): the worker runs a delta pass of its own indexer, which finds every file that
  // changed since the staging pass read it. A failure is logged and the rebuild still
  // succeeds; the next delta check catches up then.
  std::function<void(storage::Repository& live)> catch_up;
  // Writes the index report from the live index after the swap, forced (lane thread); a
  // failure is logged, the new index stays live and the rebuild still succeeds.
  std::function<void(storage::Repository& live)> write_report;
  // Called on the lane thread with the staging database once it is open (tests fail a
  // store through its statement hook).
  std::function<void(storage::Database& staging)> staging_opened;
};

// Builds the whole index into the staging database and swaps it in: the staging pass's
// summary once the staged index is live. Throws IncompleteRebuildError when the pass
// failed on some files, and any failure of the opening, the pass or the swap, after the
// clean-up; a cancellation passes through likewise.
asio::awaitable<indexing::PassSummary> rebuild_via_staging(StagingRebuild rebuild);

}  // namespace vantel_zorvane::worker
