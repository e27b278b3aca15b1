/*
 * Keeps single files of the index current: each asynchronous entry wraps its work in a job,
 * `_run_file_job` runs it on a pool thread under the file lock, and the entry awaits the outcome.
 * Inside a job the synchronous methods call one another directly, because the lock is already held
 * and is not re-entrant. Storing or deleting a file gathers an `IndexChange`, from which the host
 * rebinds the dependent files once the file's own write is over. The jobs also tell the host when
 * project units or test configurations were touched, and `keep_components` acts on the former
 * after a batch.
 */
#include "vantel_zorvane/indexing/file_jobs.h"

#include <atomic>
#include <memory>
#include <system_error>

#include "vantel_zorvane/indexing/component_upkeep.h"
#include "vantel_zorvane/indexing/indexer_edges.h"
#include "vantel_zorvane/indexing/kept_vectors.h"
#include "vantel_zorvane/indexing/symbol_store.h"
#include "vantel_zorvane/indexing/test_flags.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/discovery.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/storage/writes/index_errors.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::indexing {

namespace fs = std::filesystem;

namespace {

const logging::Logger& file_jobs_logger() {
  static const logging::Logger instance("vantel_zorvane.indexing.file_jobs");
  return instance;
}

constexpr const char* OUTSIDE = "File outside repository boundary";

}  // namespace

ParsedText parse_read_file(IndexerHost& host, const fs::path& file_path, const std::string& relative_path,
                           const std::string& language, const std::string& content) {
  ParsedText out;
  auto& errors = host.error_logger();
  try {
    out.text = utils::decode_utf8_replace(content);
    out.parsed = host.engine().parse_content(out.text, language, relative_path);
    if (!out.parsed->errors.empty() && host.file_scope().reports_parse_errors(language)) {
      for (const auto& problem : out.parsed->errors) {
        errors.log_error(file_path.string(), "parse_warning", problem, language);
      }
    }
  } catch (const std::exception& error) {
    errors.log_error(file_path.string(), "parse_error", error.what(), language);
    // An exception can also come from the logging above, after the parse was assigned; the reset
    // keeps the rule that an `error` comes without a `parsed`, which is what callers test.
    out.parsed.reset();
    out.error = error.what();
  }
  return out;
}

// ---- the asynchronous entries -------------------------------------------------------

// The stats are counted inside each job, under the file lock as a pass counts them: a pass
// may start on its lane the moment a job lets the lock go, so a count made on the loop after
// the job could meet the pass's own writes. A job whose caller was cancelled while it ran
// counts nothing (its writes stay): the caller marks it abandoned before the cancellation
// goes on, and the job looks at the mark under the lock.
namespace {

using Abandoned = std::shared_ptr<std::atomic<bool>>;

template <class T>
asio::awaitable<T> abandoned_when_cancelled(asio::awaitable<T> call, Abandoned abandoned) {
  try {
    co_return co_await std::move(call);
  } catch (const runtime::CancelledError&) {
    abandoned->store(true);
    throw;
  }
}

}  // namespace

asio::awaitable<bool> FileJobs::index_file(fs::path file_path) {
  if (!host_.file_scope().is_supported(file_path)) co_return false;
  try {
    co_return co_await _index_file_impl(file_path);
  } catch (const runtime::CancelledError&) {
    // Caught ahead of `std::exception`, so a cancellation is not logged as an indexing error or
    // turned into false.
    throw;
  } catch (const std::exception& error) {
    file_jobs_logger().log(logging::LogLevel::error, fmt::sprintf("Error indexing %s: %s", file_path.string(), error.what()),
                           std::string(error.what()));
    host_.error_logger().log_error(file_path.string(), "index_error", error.what());
  }
  co_return false;
}

asio::awaitable<bool> FileJobs::_index_file_impl(fs::path file_path) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto job = [this, file_path, abandoned]() {
    try {
      InsertResult result = _index_one_file_sync(file_path);
      if (!abandoned->load()) _apply_insert_result(result);
      return result;
    } catch (const std::exception&) {
      // Counted here and not in `index_file`, which sees the exception only after the lock is
      // released. The rethrow still carries it there to be logged and recorded.
      if (!abandoned->load()) ++host_.stats().errors;
      throw;
    }
  };
  const InsertResult result = co_await abandoned_when_cancelled(_run_file_job(std::move(job)), abandoned);
  co_return result.indexed;
}

// One job covers the whole run, so the file lock is held from the first path to the binding and no
// other job comes between. With three paths, one unsupported, one that throws and one stored, the
// result is 1 and `errors` rises by one for the throw; the unsupported path is passed over without
// a count.
asio::awaitable<long long> FileJobs::index_files(std::vector<fs::path> paths) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto job = [this, paths = std::move(paths), abandoned]() {
    host_._refresh_component_roots();
    std::vector<EdgeCreationInfo> stored;
    long long indexed = 0;
    for (const auto& path : paths) {
      if (!host_.file_scope().is_supported(path)) continue;
      try {
        InsertResult result = _index_file_sync(path, true);
        if (result.edge_info) stored.push_back(std::move(*result.edge_info));
        // Moving the record out leaves the optional engaged with a moved-from value; the reset
        // empties it before the result is applied to the statistics.
        result.edge_info.reset();
        if (!abandoned->load()) _apply_insert_result(result);
        if (result.indexed) ++indexed;
      } catch (const std::exception& error) {
        // One file's failure is recorded; the others of the run are stored and bound.
        file_jobs_logger().log(logging::LogLevel::error, fmt::sprintf("Error indexing %s: %s", path.string(), error.what()),
                               std::string(error.what()));
        host_.error_logger().log_error(path.string(), "index_error", error.what());
        if (!abandoned->load()) ++host_.stats().errors;
      }
    }
    // Runs after the loop, when every file that could be stored is in the index, so files of the
    // same run can bind to each other whatever their order in `paths`.
    const long long edges = host_._bind_stored(stored);
    host_.kept_vectors().settle();
    if (!abandoned->load()) host_.stats().edges_added += edges;
    return indexed;
  };
  co_return co_await abandoned_when_cancelled(_run_file_job(std::move(job)), abandoned);
}

asio::awaitable<std::optional<EdgeCreationInfo>> FileJobs::_index_file_impl_deferred(fs::path file_path) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto job = [this, file_path, abandoned]() {
    InsertResult result = _index_file_sync(file_path, true);
    if (result.edge_info) host_.edge_binding().confirm_kept(*result.edge_info);
    if (!abandoned->load()) _apply_insert_result(result);
    return result;
  };
  InsertResult result = co_await abandoned_when_cancelled(_run_file_job(std::move(job)), abandoned);
  co_return std::move(result.edge_info);
}

asio::awaitable<bool> FileJobs::delete_file(fs::path file_path) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto job = [this, file_path, abandoned]() {
    const bool removed = _delete_file_sync_at(file_path);
    if (removed && !abandoned->load()) ++host_.stats().files_deleted;
    return removed;
  };
  co_return co_await abandoned_when_cancelled(_run_file_job(std::move(job)), abandoned);
}

asio::awaitable<long long> FileJobs::delete_if_gone(std::vector<fs::path> paths) {
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto job = [this, paths = std::move(paths), abandoned]() {
    long long removed = 0;
    for (const auto& path : paths) {
      // The check runs inside the job, under the lock and just before the removal, so it judges
      // the disk as it is now and not as it was when the caller listed the paths. A path that is
      // gone but was not in the index adds nothing.
      if (_is_gone(path) && _delete_file_sync_at(path)) ++removed;
    }
    if (!abandoned->load()) host_.stats().files_deleted += removed;
    return removed;
  };
  co_return co_await abandoned_when_cancelled(_run_file_job(std::move(job)), abandoned);
}

asio::awaitable<void> FileJobs::handle_events(std::vector<watching::FileEvent> events) {
  using watching::FileEventType;
  for (const auto& event : events) {
    switch (event.event_type) {
      case FileEventType::DELETED:
        co_await delete_file(event.path);
        break;
      case FileEventType::CREATED:
      case FileEventType::MODIFIED:
        co_await index_file(event.path);
        break;
      case FileEventType::MOVED:
        // The old path goes first, so the index does not hold the same content under both names
        // while the new one is stored. A move without a known old path is treated as a creation.
        if (event.old_path) co_await delete_file(*event.old_path);
        co_await index_file(event.path);
        break;
    }
  }
  co_await keep_components();
}

asio::awaitable<void> FileJobs::keep_components() {
  // Goes through the job runner although it concerns no single file, so that the update holds the
  // file lock and cannot overlap a job that is storing or deleting.
  auto job = [this]() { host_._keep_components_if_touched(); };
  co_await _run_file_job(std::move(job));
}

FileJobs::~FileJobs() { close(); }

void FileJobs::close() {
  std::unique_lock lock(gate_->mutex);
  // Set under the same mutex a job takes to enter: a job either sees the flag and throws
  // `FileJobsClosed`, or has already raised `active` and is waited for below. The wait releases
  // the mutex, which lets ending jobs lower the count.
  gate_->closed = true;
  const bool idle = gate_->idle.wait_for(lock, std::chrono::duration<double>(CLOSE_WAIT_S),
                                         [this] { return gate_->active == 0; });
  if (!idle) {
    file_jobs_logger().log(logging::LogLevel::error,
                           fmt::format("{} single-file jobs still run after {:.0f} s of closing", gate_->active,
                                       CLOSE_WAIT_S));
  }
}

asio::awaitable<void> FileJobs::settle() {
  while (!running_->empty()) {
    // A copy, because the done callbacks erase entries from the list while this coroutine is
    // suspended. The outer loop looks again afterwards, since new jobs may have been started
    // during the waits.
    const std::vector<runtime::Task<void>> jobs(running_->begin(), running_->end());
    for (const auto& job : jobs) {
      if (!job.done()) co_await job.wait();
    }
    // The done callbacks that take the ended jobs off the list run on a later turn.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
}

void FileJobs::_apply_insert_result(const InsertResult& outcome) {
  auto& stats = host_.stats();
  // An error in the result is not always counted: only those that `is_failed_observation` accepts
  // raise `errors`, while the other counts of the outcome are added either way.
  if (outcome.error && scope::is_failed_observation(*outcome.error)) ++stats.errors;
  stats.add_stored(outcome);
}

// ---- the jobs ------------------------------------------------------------------------

InsertResult FileJobs::_index_one_file_sync(const fs::path& file_path) {
  host_._refresh_component_roots();
  return _index_file_sync(file_path, false);
}

// Takes one file through a chain of early exits: boundary, scope, read, unchanged hash, language,
// parse. Only a file that passes them all is stored. The caller must hold the file lock. With
// `defer_edges` the result keeps its edge record and the caller has to bind it; without it the
// binding is done here and the record is dropped.
InsertResult FileJobs::_index_file_sync(const fs::path& file_path, bool defer_edges) {
  InsertResult result;
  result.file_path = file_path.string();
  auto& scope = host_.file_scope();
  auto& errors = host_.error_logger();

  const auto relative = scope.scope().relative(file_path);
  if (!relative) {
    errors.log_error(file_path.string(), "path_traversal", OUTSIDE);
    result.error = std::string("path_traversal: ") + OUTSIDE;
    result.files_processed = 1;
    return result;
  }
  // Must come before the judgement: when this path is itself an ignore file, the scope is
  // refreshed first and the verdict below follows the new rules.
  scope.refresh_scope_on_ignore_file(*relative);
  if (!scope::judge(scope.scope(), scope.skips(), file_path, *relative)) {
    // Out of scope now (grown past the size limit, say): removed as a deletion is, the
    // files that bound into it bound again.
    _delete_file_sync_at(file_path);
    result.files_processed = 1;
    return result;
  }
  scope.skips().forget_skip(*relative);

  std::string content;
  models::FileStatus status;
  try {
    content = scope.read_file_no_follow(file_path, &status);
  } catch (const scope::SymlinkError&) {
    file_jobs_logger().logf(logging::LogLevel::debug, "Skipping symlink: %s", file_path.string());
    // A link is neither an error nor indexed: the result counts as processed, with `indexed` left
    // false and no error text.
    result.files_processed = 1;
    return result;
  } catch (const std::system_error& error) {
    result.error = scope::read_failure(file_path, error);
    // A file that vanished between the event and the read is ordinary, so it gets an info line and
    // no error record; other read failures are recorded. Both leave their text in `result.error`.
    if (*result.error == scope::GONE) {
      file_jobs_logger().logf(logging::LogLevel::info, "File gone before it was read: %s", file_path.string());
    } else {
      errors.log_error(file_path.string(), "read_error", error.what());
    }
    result.files_processed = 1;
    return result;
  }

  const std::string content_hash = scope::FileScope::compute_hash(content);
  auto& repository = host_.repository();
  const auto indexed = repository.symbols.get_file_by_path(*relative);
  // The hash is taken over the bytes as read, before decoding, so a file that was merely touched
  // stops here with its status recorded and no parse. A row marked by `renew_outdated_extraction`
  // holds a sentinel instead of a hash, so its file goes on to the parse even when its bytes are
  // the same.
  if (indexed && indexed->content_hash == content_hash) {
    inserts_._record_unchanged(*indexed, status.mtime, status);
    result.files_processed = 1;
    result.indexed = true;
    return result;
  }

  const auto language = scope.get_language(file_path);
  if (!language || !models::is_valid_language(*language)) {
    result.files_processed = 1;
    return result;
  }

  auto read = parse_read_file(host_, file_path, *relative, *language, content);
  // Returns before anything is stored, so a file indexed earlier keeps its previous symbols when
  // its new text cannot be parsed.
  if (!read.parsed) {
    result.error = "parse_error: " + read.error;
    result.files_processed = 1;
    return result;
  }

  // An index that jobs alone filled records the rule its files are flagged by, as a pass does.
  flag_test_files(repository.db(), host_.test_rule());
  // The file's edges and the pending rows it satisfies bind over one reading of the index.
  EdgeBinding::SharedSession binding(host_.edge_binding());
  binding::IndexChange change;
  std::int64_t stored_id = 0;
  {
    // The file alone in its transaction: the files it binds otherwise follow in short ones.
    storage::Transaction transaction(repository.db());
    auto stored = inserts_._store_parsed(indexed, file_path, *relative, *language, content_hash, status.mtime,
                                         *read.parsed, read.text, defer_edges, status);
    if (stored.error) {
      stored.file_path = result.file_path;
      return stored;
    }
    if (!defer_edges) {
      host_.edge_binding().confirm_kept(*stored.edge_info);
      change.stored.insert(stored.edge_info->path);
      // A file new to the index is entered in both `stored` and `added`; one that replaces its own
      // row is entered in `stored` alone.
      if (!indexed) change.added.insert(stored.edge_info->path);
      if (stored.edge_info->rerouted) change.rerouted.insert(stored.edge_info->path);
      if (stored.edge_info->held_global_usings) change.held_usings.insert(stored.edge_info->path);
      change.gained = stored.edge_info->new_names();
      change.names = stored.edge_info->change_names();
      stored_id = stored.edge_info->file_id;
      // Everything the binding needs has been copied into `change` and `stored_id` by now, so the
      // record is not handed on to a caller that might bind it a second time.
      stored.edge_info.reset();
    }
    stored.file_path = result.file_path;
    result = std::move(stored);
  }
  // Placed after the block so that the file's transaction has ended before the dependents are
  // bound in theirs. The edges found are added to those the store step already counted.
  if (!defer_edges) result.edges_added += host_._bind_after_job(change, stored_id);
  host_.kept_vectors().settle();
  // Storing an already indexed source file again leaves the units alone; a new path may need
  // assigning to one, and a changed manifest may alter the units themselves.
  if (!indexed || names_manifest(*relative)) host_._units_touched();
  if (names_test_config_path(*relative)) host_._test_configs_touched();
  result.files_processed = 1;
  result.indexed = true;
  return result;
}

bool FileJobs::_delete_file_sync_at(const fs::path& file_path) {
  auto& scope = host_.file_scope();
  const auto relative = scope.scope().relative(file_path);
  if (!relative) return false;
  scope.refresh_scope_on_ignore_file(*relative);
  // The names it declared: what other files bound among them, or wait for, binds otherwise.
  binding::IndexChange change;
  // Has to be read before the deletion, which takes the symbol rows with it; afterwards there
  // would be no way to tell which names the dependents lost.
  for (const auto& row : host_.repository().db().fetchall(
           "SELECT DISTINCT s.name FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path = ?", {*relative})) {
    change.names.insert(row.at(0).as_text());
  }
  if (!_delete_path_sync(*relative)) return false;
  change.removed.insert(storage::normalize_path(*relative));
  // The files that bound into it are bound again over the index without it, in short
  // transactions of their own.
  EdgeBinding::SharedSession binding(host_.edge_binding());
  // The id is 0 because no file was stored by this job, unlike the call in `_index_file_sync`.
  host_._bind_after_job(change, 0);
  return true;
}

bool FileJobs::_is_gone(const fs::path& file_path) {
  auto& scope = host_.file_scope();
  const auto relative = scope.scope().relative(file_path);
  if (!relative) return true;
  struct stat info {};
  // `lstat` looks at the path itself, so a symbolic link is seen as a link and counts as gone by
  // the next test, even when its target is a regular file. `errno` must be read at once, before
  // another call can change it.
  if (::lstat(file_path.c_str(), &info) != 0) return scope::confirms_absence(errno);
  if (!S_ISREG(info.st_mode)) return true;
  return !scope::judge(scope.scope(), scope.skips(), file_path, *relative);
}

bool FileJobs::_delete_path_sync(const std::string& relative_path) {
  const auto record = host_.repository().symbols.get_file_by_path(relative_path);
  // A record without a usable id is treated like no record, so the caller neither rebinds
  // dependents nor counts a deletion.
  if (!record || !record->id || *record->id == 0) return false;
  _delete_file_sync(*record->id);
  host_._units_touched();
  if (names_test_config_path(relative_path)) host_._test_configs_touched();
  return true;
}

void FileJobs::_delete_file_sync(std::int64_t file_id) {
  auto& repository = host_.repository();
  // One transaction: a failure midway leaves the file as it was, never a row without
  // its symbols.
  // Its error rows go with the row.
  storage::Transaction transaction(repository.db());
  // The file's contents are cleared while its row still exists, and the row itself goes last.
  inserts_._clear_file(file_id);
  repository.symbols.delete_file(file_id);
}

}  // namespace vantel_zorvane::indexing
