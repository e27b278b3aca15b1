// The single-file jobs of the indexer, which keep the index current between passes: index
// one file (read, hash, compare with its row, parse, store in one transaction), remove one
// file, and apply a batch of watcher events through those two jobs.
//
// The asynchronous entries run on the event-loop thread, which alone changes the
// statistics; each job runs on a thread of the loop's pool under the file lock, one job at
// a time per indexer, and returns its counts for the loop to apply. A caller that stops
// waiting does not stop its job: the job runs to its end, and `settle` waits for it.
// Closing the jobs (at the latest when they are destroyed) waits for the jobs already on a
// pool thread and turns away those that reach one later.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantel_zorvane/indexing/batch_inserts.h"
#include "vantel_zorvane/indexing/index_pass_records.h"
#include "vantel_zorvane/indexing/indexer_host.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/storage/database/statement_limit.h"
#include "vantel_zorvane/watching/file_watcher.h"

namespace vantel_zorvane::indexing {

// A read file decoded as UTF-8 (undecodable bytes replaced) and parsed: the text, and the
// parse or, when it raised, the error's text. Logs the parse's problems as "parse_warning"
// where the scope reports them, and a parse that raised as "parse_error".
struct ParsedText {
  std::string text;
  std::optional<parsing::ParseResult> parsed;
  std::string error;
};
ParsedText parse_read_file(IndexerHost& host, const std::filesystem::path& file_path, const std::string& relative_path,
                           const std::string& language, const std::string& content);

class FileJobs {
 public:
  // `pool` is the event loop's pool for blocking work; it must outlive the jobs.
  FileJobs(IndexerHost& host, BatchInserts& inserts, runtime::Offloader& pool)
      : host_(host), inserts_(inserts), pool_(pool) {}
  ~FileJobs();
  FileJobs(const FileJobs&) = delete;
  FileJobs& operator=(const FileJobs&) = delete;

  // Turns away the jobs that have not reached a pool thread yet (they fail with
  // FileJobsClosed) and waits up to `CLOSE_WAIT_S` for those that have. Blocking; from the
  // thread that owns the jobs, before the host they reach is taken apart. Idempotent.
  void close();
  static constexpr double CLOSE_WAIT_S = 300.0;

  // ---- on the event-loop thread ----
  // True when the file is indexed (stored, or found unchanged). An error of the job is
  // logged, recorded and answered false; a cancellation passes through.
  asio::awaitable<bool> index_file(std::filesystem::path file_path);
  asio::awaitable<bool> _index_file_impl(std::filesystem::path file_path);
  // Stores the files of one run, each in a transaction of its own with its edges deferred,
  // then binds them and the files they bind otherwise once, as a pass binds: a run costs
  // its files and their dependents, not a binding of the dependents for each file. A
  // file's failure is logged and recorded and the others go on. Gives the files indexed.
  asio::awaitable<long long> index_files(std::vector<std::filesystem::path> paths);
  // The deferred form of a two-phase pass: the file's edge record when it was stored.
  asio::awaitable<std::optional<EdgeCreationInfo>> _index_file_impl_deferred(std::filesystem::path file_path);
  // True when the index held the file and removed it.
  asio::awaitable<bool> delete_file(std::filesystem::path file_path);
  // Removes, in one job, those of the files that are gone (`_is_gone`); a file that is there
  // again when the job runs keeps its entry, for the event that brought it back. Gives how
  // many the index held and removed.
  asio::awaitable<long long> delete_if_gone(std::vector<std::filesystem::path> paths);
  // Applies the events in order, each one's jobs ended before the next, then brings the
  // components up to date when a job touched the project units.
  asio::awaitable<void> handle_events(std::vector<watching::FileEvent> events);
  // After a batch of jobs: one job that updates the components when a job since the last
  // update added or removed a file or stored a manifest; nothing otherwise.
  asio::awaitable<void> keep_components();
  // Waits for the jobs still running whose callers stopped waiting.
  asio::awaitable<void> settle();
  void _apply_insert_result(const InsertResult& outcome);

  // Runs `fn` on the pool under the file lock and gives its result; the job runs to its
  // end even when the caller is cancelled.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> _run_file_job(F fn);

  // ---- on a pool thread ----
  template <class F>
  auto _locked_file_job(F& fn) {
    std::lock_guard lock(_file_lock);
    // A job a tool call waits for is not the call's to cut short.
    const storage::NoStatementLimit unlimited;
    return fn();
  }
  InsertResult _index_one_file_sync(const std::filesystem::path& file_path);
  InsertResult _index_file_sync(const std::filesystem::path& file_path, bool defer_edges);
  bool _delete_file_sync_at(const std::filesystem::path& file_path);
  // Whether a fresh look would leave the path out: no file there (an error that does not
  // prove absence counts as there), no regular file (a link, a directory), outside the root,
  // or refused by the scope.
  bool _is_gone(const std::filesystem::path& file_path);
  // Removes the file at the repository-relative path; false when the index holds none.
  bool _delete_path_sync(const std::string& relative_path);
  // Removes the file's row, symbols, edges and error rows in one transaction; the edges
  // into it are kept as pending references first.
  void _delete_file_sync(std::int64_t file_id);

  std::mutex _file_lock;  // held for the whole of each job; not re-entrant

  // Counts the jobs on pool threads; shared with the jobs, which may outlive the FileJobs.
  struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
    bool closed = false;
  };

 private:
  IndexerHost& host_;
  BatchInserts& inserts_;
  runtime::Offloader& pool_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  // Loop thread only; shared so that a job ending after the FileJobs can tell it is gone.
  std::shared_ptr<std::list<runtime::Task<void>>> running_ = std::make_shared<std::list<runtime::Task<void>>>();
};

// A job that reached a pool thread after its FileJobs were closed.
class FileJobsClosed : public std::runtime_error {
 public:
  FileJobsClosed() : std::runtime_error("the indexer is closed") {}
};

namespace detail {

template <class R>
struct FileJobOutcome {
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
  std::exception_ptr error;
};

// The job's own coroutine: everything it uses is held by its frame, so it outlives a
// caller that stopped waiting.
template <class F, class R>
asio::awaitable<void> run_file_job_body(FileJobs* jobs, std::shared_ptr<FileJobs::Gate> gate, runtime::Offloader* pool,
                                        std::shared_ptr<F> fn, std::shared_ptr<FileJobOutcome<R>> outcome) {
  auto locked = [jobs, gate, fn]() {
    {
      std::lock_guard lock(gate->mutex);
      if (gate->closed) throw FileJobsClosed();
      ++gate->active;
    }
    struct Leave {
      FileJobs::Gate& gate;
      ~Leave() {
        std::lock_guard lock(gate.mutex);
        if (--gate.active == 0) gate.idle.notify_all();
      }
    } leave{*gate};
    return jobs->_locked_file_job(*fn);
  };
  try {
    if constexpr (std::is_void_v<R>) {
      co_await pool->run(locked);
      outcome->value.emplace(true);
    } else {
      outcome->value.emplace(co_await pool->run(locked));
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
}

}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> FileJobs::_run_file_job(F fn) {
  using R = std::invoke_result_t<F&>;
  auto outcome = std::make_shared<detail::FileJobOutcome<R>>();
  auto task = runtime::spawn(
      detail::run_file_job_body<F, R>(this, gate_, &pool_, std::make_shared<F>(std::move(fn)), outcome), "file-job");
  auto entry = running_->insert(running_->end(), task);
  task.add_done_callback([running = std::weak_ptr(running_), entry](const runtime::Task<void>&) {
    if (auto list = running.lock()) list->erase(entry);
  });
  co_await task.wait();
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace vantel_zorvane::indexing
