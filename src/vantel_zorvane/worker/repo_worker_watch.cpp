// The worker follows edits as they happen: its file watcher hands each debounced delivery
// to a queue that one background task applies in order through the indexer's single-file
// jobs (a storm of changes by one delta pass), and then tells the pass scheduler which
// files changed. The deliveries that arrive while a run works are applied together by the
// next run, each file indexed once. A file whose trial parse shows syntax errors is
// indexed by a retry after `syntax_retry_delay_s`, one waiting retry per file, replaced
// by each newer failing edit and cancelled by a clean one.
#include "vantel_zorvane/worker/repo_worker.h"

#include <exception>
#include <map>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/watching/watch_scope.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;
using watching::FileEvent;
using watching::FileEventType;


asio::awaitable<void> RepoWorker::start_file_watcher() {
  if (state_.stopping || state_.file_watcher || !state_.indexer) co_return;
  std::weak_ptr<int> alive = alive_;
  auto callback = [this, alive](std::vector<FileEvent> events) {
    if (alive.lock()) on_file_events(std::move(events));
  };
  runtime::EventLoop* loop = runtime::EventLoop::current();
  auto on_overflow = [this, alive, loop] {
    loop->try_post_threadsafe([this, alive] {
      if (alive.lock()) on_watcher_overflow();
    });
  };
  const nlohmann::ordered_json config = {{"debounce_ms", state_.debounce_ms}};
  std::shared_ptr<watching::FileWatcher> watcher;
  std::string failure;
  try {
    watcher = watching::create_file_watcher(state_.repo_root, callback, config,
                                            std::make_shared<watching::FileScopeWatch>(state_.indexer->file_scope()), on_overflow);
    state_.file_watcher = watcher;
    auto start = [watcher, loop] { watcher->start(loop); };
    co_await state_.blocking_lane.run(start);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    detail::repo_worker_log().logf(logging::LogLevel::error, "Failed to start file watcher: %s", failure);
    if (watcher && state_.file_watcher == watcher) state_.file_watcher.reset();
  }
}

asio::awaitable<void> RepoWorker::stop_file_watcher() {
  if (auto watcher = std::exchange(state_.file_watcher, nullptr)) {
    auto stop = [watcher] { watcher->stop(); };
    co_await runtime::control_lane().run(stop);
  }
  auto held = co_await runtime::Held<runtime::Lock>::take(state_.syntax_retry_lock);
  for (auto& [path, task] : state_.syntax_retry_queue) task.cancel();
  state_.syntax_retry_queue.clear();
}

void RepoWorker::on_file_events(std::vector<FileEvent> events) {
  if (state_.stopping || state_.shutdown_event.is_set()) return;
  runtime::EventLoop* loop = runtime::EventLoop::current();
  if (loop == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  loop->try_post_threadsafe([this, alive, events = std::move(events)]() mutable {
    if (!alive.lock() || state_.stopping) return;
    state_.file_event_queue.push_back(std::move(events));
    if (state_.applying_file_events) return;
    state_.applying_file_events = true;
    spawn_bg_task(apply_file_events(), "file-events");
  });
}

void RepoWorker::on_watcher_overflow() {
  if (state_.stopping || !state_.indexer) return;
  detail::repo_worker_log().logf(logging::LogLevel::warning, "The watcher of %s lost changes: checking the whole tree now",
                                 state_.repo_root.string());
  spawn_bg_task(run_index_pass(), "overflow-delta-check");
}

namespace {

// An ignore file, which may add or take away any file, or a configuration that may
// declare test paths, which may flag any file as a test.
bool is_rules_file_event(const FileEvent& event) {
  if (event.is_directory) return false;
  const auto rules = [](const fs::path& path) {
    const std::string name = path.filename().string();
    return name == scope::IGNORE_FILE_NAME || storage::names_test_config(name);
  };
  return rules(event.path) || (event.old_path && rules(*event.old_path));
}

bool indexes(const FileEvent& event) {
  return !event.is_directory &&
         (event.event_type == FileEventType::CREATED || event.event_type == FileEventType::MODIFIED);
}

}  // namespace

std::vector<FileEvent> coalesce_file_events(std::vector<FileEvent> events) {
  // A job reads the file as it is when it runs: of the events that index one path, the last
  // alone is kept. Deletions and moves stay, each removing only what is gone when it runs.
  std::map<fs::path, std::size_t> last_index;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (indexes(events[i])) last_index[events[i].path] = i;
  }
  std::vector<FileEvent> kept;
  kept.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (indexes(events[i]) && last_index.at(events[i].path) != i) continue;
    kept.push_back(std::move(events[i]));
  }
  return kept;
}

asio::awaitable<void> RepoWorker::apply_file_events() {
  struct Done {
    WorkerState& state;
    ~Done() { state.applying_file_events = false; }
  } done{state_};
  auto& queue = state_.file_event_queue;
  while (!queue.empty() && !state_.stopping) {
    std::size_t waiting = 0;
    bool rules_changed = false;
    for (const auto& delivery : queue) {
      waiting += delivery.size();
      for (const FileEvent& event : delivery) rules_changed = rules_changed || is_rules_file_event(event);
    }
    std::string failure;
    try {
      // A changed ignore file or test configuration may change any file's place: one
      // delta pass reads the tree under the new rules.
      if (waiting > watching::BATCH_THRESHOLD || rules_changed) {
        queue.clear();
        co_await apply_by_delta_pass(waiting, rules_changed);
      } else {
        // What arrived while the last run worked goes in one run.
        std::vector<FileEvent> events;
        events.reserve(waiting);
        for (auto& delivery : queue) {
          for (auto& event : delivery) events.push_back(std::move(event));
        }
        queue.clear();
        events = coalesce_file_events(std::move(events));
        state_.file_events_in_run = events.size();
        struct RunEnded {
          WorkerState& state;
          ~RunEnded() { state.file_events_in_run = 0; }
        } run_ended{state_};
        co_await process_file_events(std::move(events));
      }
    } catch (const runtime::CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (!failure.empty() && state_.stopping) {
      detail::repo_worker_log().logf(logging::LogLevel::info, "Applying the watcher's changes stopped with the worker: %s",
                                     failure);
    } else if (!failure.empty()) {
      detail::repo_worker_log().logf(logging::LogLevel::error, "Applying the watcher's changes failed: %s", failure);
    }
  }
}

asio::awaitable<void> RepoWorker::apply_by_delta_pass(std::size_t changes, bool rules_changed) {
  if (!state_.indexer || state_.presence.lost) co_return;
  if (rules_changed) {
    detail::repo_worker_log().logf(logging::LogLevel::info, "An ignore file or test configuration changed: one delta pass applies the %d changes",
                                   static_cast<int>(changes));
  } else {
    detail::repo_worker_log().logf(logging::LogLevel::info, "The watcher saw %d changes at once: one delta pass applies them",
                                   static_cast<int>(changes));
  }
  co_await start_indexing();
  std::optional<Change> change;
  std::exception_ptr failure;
  try {
    const indexing::PassSummary summary = co_await run_live_pass(false);
    state_.first_index_building = false;
    if (summary.files_added != 0 || summary.files_updated != 0 || summary.files_deleted != 0) {
      change = Change{std::nullopt, summary.files_added + summary.files_updated};
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await finish_indexing();
  if (failure) std::rethrow_exception(failure);
  if (change && !state_.stopping) state_.passes->trigger(Trigger::FILE_EVENTS, std::move(change));
}

asio::awaitable<bool> RepoWorker::delete_indexed_below(const fs::path& directory) {
  indexing::Indexer* indexer = state_.indexer.get();
  const auto relative = indexer->file_scope().scope().relative(directory);
  if (!relative || relative->empty()) co_return false;
  const std::string prefix = *relative + "/";
  auto list = [indexer, prefix] {
    std::vector<std::string> paths;
    const auto rows = indexer->repository().db().fetchall(
        "SELECT path FROM files WHERE substr(path, 1, ?) = ? ORDER BY path",
        {static_cast<std::int64_t>(prefix.size()), prefix});
    for (const auto& row : rows) paths.push_back(row[0].as_text());
    return paths;
  };
  const std::vector<std::string> paths = co_await indexer->jobs()._run_file_job(list);
  if (paths.empty()) co_return false;
  std::vector<fs::path> files;
  for (const auto& path : paths) files.push_back(state_.repo_root / path);
  // Only what is gone when the job runs: the directory may be back already (removed and
  // restored within one window), its files' own events on their way.
  const long long removed = co_await indexer->jobs().delete_if_gone(std::move(files));
  if (removed > 0) {
    detail::repo_worker_log().logf(logging::LogLevel::debug, "Directory %s left: %d files deleted from index", directory.string(),
                                   static_cast<int>(removed));
  }
  co_return true;
}

asio::awaitable<void> RepoWorker::process_file_events(std::vector<FileEvent> events) {
  // A lost index takes no change: the pass after its reopening reads the whole tree.
  if (state_.stopping || state_.presence.lost) co_return;
  indexing::Indexer* indexer = state_.indexer.get();
  if (indexer == nullptr) co_return;
  co_await start_indexing();
  std::vector<std::string> changed_files;
  std::vector<fs::path> to_index;
  bool deleted = false;
  std::exception_ptr failure;
  // Every deletion removes only what is gone when its job runs, so that an event never
  // undoes a later one whose job ran first.
  try {
    for (const auto& event : events) {
      const fs::path& file_path = event.path;
      if (event.is_directory) {
        // A directory that went (or was renamed) takes its indexed files with it; the files
        // at a new name come as events of their own. A directory moved in under the name of
        // one that went leaves the old one's files there no more.
        if (event.event_type == FileEventType::DELETED || event.event_type == FileEventType::MOVED) {
          if (event.event_type == FileEventType::MOVED && event.old_path) {
            deleted = co_await delete_indexed_below(*event.old_path) || deleted;
          }
          deleted = co_await delete_indexed_below(file_path) || deleted;
        }
        continue;
      }
      // A move takes the old entry away, whatever the index makes of its new name.
      if (event.event_type == FileEventType::MOVED && event.old_path && indexer->is_supported(*event.old_path)) {
        co_await indexer->jobs().delete_if_gone(std::vector<fs::path>(1, *event.old_path));
        deleted = true;
      }
      if (!indexer->is_supported(file_path)) continue;
      std::error_code error;
      const auto status = fs::symlink_status(file_path, error);
      if (event.event_type == FileEventType::DELETED || !fs::is_regular_file(status)) {
        // Deleted, or no longer a file the index reads (a symbolic link now): as a deletion.
        co_await indexer->jobs().delete_if_gone(std::vector<fs::path>(1, file_path));
        deleted = true;
        detail::repo_worker_log().logf(logging::LogLevel::debug, "File deleted from index: %s", file_path.string());
        continue;
      }
      to_index.push_back(file_path);
      changed_files.push_back(file_path.string());
    }
    // The run's files are stored and bound in one job: the files they bind otherwise are
    // bound once for all of them.
    std::vector<fs::path> clean;
    for (const auto& file_path : to_index) {
      if (co_await ready_to_index(file_path)) clean.push_back(file_path);
    }
    if (!clean.empty()) {
      const long long indexed = co_await indexer->jobs().index_files(clean);
      detail::repo_worker_log().logf(logging::LogLevel::debug, "Files indexed: %d of %d", static_cast<int>(indexed),
                                     static_cast<int>(clean.size()));
    }
    // Once per batch: the project units of the files and manifests the batch left.
    co_await indexer->jobs().keep_components();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await finish_indexing();
  if (failure) std::rethrow_exception(failure);
  if (!changed_files.empty() || deleted) {
    const auto files = static_cast<std::int64_t>(changed_files.size());
    state_.passes->trigger(Trigger::FILE_EVENTS, Change{std::move(changed_files), files});
  }
}

asio::awaitable<bool> RepoWorker::ready_to_index(fs::path file_path) {
  std::string failure;
  try {
    auto trial = [this, file_path] { return has_syntax_errors(file_path); };
    const std::optional<bool> broken = co_await state_.blocking_lane.run(trial);
    if (!broken) co_return false;
    if (*broken) {
      co_await queue_syntax_retry(file_path);
      detail::repo_worker_log().logf(logging::LogLevel::debug, "Syntax errors in %s, queued for retry", file_path.string());
      co_return false;
    }
    co_await cancel_syntax_retry(file_path);
    co_return true;
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // The trial could not read the file (over the size limit, gone, unreadable): the index job
  // reads it by the scope's rules, which drop it or record the failure.
  detail::repo_worker_log().logf(logging::LogLevel::debug, "No trial parse of %s (%s): indexed as it stands",
                                 file_path.string(), failure);
  co_return true;
}

std::optional<bool> RepoWorker::has_syntax_errors(const fs::path& file_path) {
  indexing::Indexer* indexer = state_.indexer.get();
  if (indexer == nullptr) return std::nullopt;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file_path, error))) return std::nullopt;
  const auto language = indexer->get_language(file_path);
  if (!language) return std::nullopt;
  // The guarded read: no link followed, the size limit kept.
  const std::string content = indexer->file_scope().read_file_no_follow(file_path);
  const std::string text = utils::decode_utf8_replace(content);
  const auto parsed = indexer->engine().parse_content(text, *language, file_path.string());
  // A tree the parser could not read whole waits for the retry; problems of the
  // extraction do not (the index job records them).
  return parsed.syntax_error.has_value() && indexer->file_scope().reports_parse_errors(*language);
}

asio::awaitable<void> RepoWorker::queue_syntax_retry(fs::path file_path) {
  std::string path_text = file_path.string();
  auto held = co_await runtime::Held<runtime::Lock>::take(state_.syntax_retry_lock);
  if (state_.stopping) co_return;
  if (const auto waiting = state_.syntax_retry_queue.find(path_text); waiting != state_.syntax_retry_queue.end()) {
    waiting->second.cancel();
  }
  // Tracked with the background tasks too, so that the stop also ends a retry that runs.
  runtime::Task<void> retry = runtime::spawn(retry_index(file_path, path_text), "syntax-retry");
  std::erase_if(background_, [](const runtime::Task<void>& task) { return task.done(); });
  background_.push_back(retry);
  state_.syntax_retry_queue[path_text] = retry;
}

asio::awaitable<void> RepoWorker::retry_index(fs::path file_path, std::string path_text) {
  co_await runtime::sleep(runtime::Seconds(state_.syntax_retry_delay_s));
  {
    auto held = co_await runtime::Held<runtime::Lock>::take(state_.syntax_retry_lock);
    state_.syntax_retry_queue.erase(path_text);
  }
  indexing::Indexer* indexer = state_.indexer.get();
  if (indexer == nullptr || state_.stopping) co_return;
  co_await start_indexing();
  std::exception_ptr failure;
  try {
    co_await indexer->jobs().index_file(file_path);
    co_await indexer->jobs().keep_components();
    detail::repo_worker_log().logf(logging::LogLevel::debug, "Syntax retry succeeded for: %s", file_path.string());
  } catch (...) {
    failure = std::current_exception();
  }
  co_await finish_indexing();
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> RepoWorker::cancel_syntax_retry(fs::path file_path) {
  const std::string path_text = file_path.string();
  auto held = co_await runtime::Held<runtime::Lock>::take(state_.syntax_retry_lock);
  if (const auto waiting = state_.syntax_retry_queue.find(path_text); waiting != state_.syntax_retry_queue.end()) {
    waiting->second.cancel();
    state_.syntax_retry_queue.erase(waiting);
  }
}

}  // namespace vantel_zorvane::worker
