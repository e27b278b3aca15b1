// The watcher of one repository tree: the vocabulary of watcher events (what happened to
// one file, debounced), the handler that judges each change of the change notifier by the
// index's scope and two optional pattern lists and delivers the latest event of each path
// once it has been quiet for the debounce window (a storm of changes as one batch), and the
// watcher that runs the notifier with that handler, started and stopped from any thread.
#pragma once

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/watching/change_notifier.h"

namespace vantel_zorvane::watching {

enum class FileEventType { CREATED, MODIFIED, DELETED, MOVED };

// "created", "modified", "deleted", "moved".
std::string_view to_string(FileEventType type);
std::optional<FileEventType> parse_file_event_type(std::string_view text);

// One debounced change. The handler delivers directory events only for a directory that
// was deleted (or moved out of the tree) and one that was moved or renamed, so that the
// files the index holds below it can follow; files that appear with a directory come as
// events of their own.
struct FileEvent {
  FileEventType event_type = FileEventType::MODIFIED;
  std::filesystem::path path;  // below the watched root, as the notifier gave it; for a move, the destination
  bool is_directory = false;
  std::optional<std::filesystem::path> old_path;  // the source of a move

  bool operator==(const FileEvent&) const = default;
};

// What the watcher asks of the index's scope; called on the notifier's thread.
class WatchScope {
 public:
  virtual ~WatchScope() = default;
  // The "/"-separated path below the root, or none outside it.
  virtual std::optional<std::string> relative(const std::filesystem::path& path) const = 0;
  // Whether the index admits the file at `relative`.
  virtual bool is_indexable(const std::string& relative) const = 0;
  // Whether no file below the directory at `relative` can be in scope (it gets no watch):
  // the ignore rules leave it out and git tracks no file below it.
  virtual bool is_left_out_directory(const std::string& relative) const = 0;
  // Reads the ignore rules again.
  virtual void refresh() = 0;
};

// The name of git's per-directory ignore file; a change of one refreshes the scope.
inline constexpr std::string_view IGNORE_FILE_NAME = ".gitignore";
inline constexpr int DEFAULT_DEBOUNCE_MS = 500;
inline constexpr int MAX_DEBOUNCE_MS = 60000;
// Above this many paths waiting for their windows (a checkout, a branch switch), the handler
// holds them all until the tree has been quiet for one window and delivers them as one list,
// which the worker applies by one delta pass: one file at a time, the index would stay half
// old, half new for minutes, where one pass takes seconds.
inline constexpr std::size_t BATCH_THRESHOLD = 100;
// The longest a batch waits for the tree to fall quiet: a tree that never does still gets
// its changes applied.
inline constexpr double MAX_BATCH_WAIT_S = 10.0;

// Shell wildcards over the whole text: `*` any run (slashes too), `?` one character, `[...]`
// and `[!...]` sets; letters match regardless of case, `/` and `\` match each other.
bool glob_match(std::string_view pattern, std::string_view text);

// One event standing for two of a path within its window, `later` after `earlier`: the
// later one, except that a move's source stays (a move then an edit, or a deletion, of its
// destination is still a move, so that the source leaves the index). A source that the
// result cannot keep (two moves onto one path) is given in `dropped` as its deletion.
FileEvent merge_events(const FileEvent& earlier, FileEvent later, std::optional<FileEvent>& dropped);

class DebouncedEventHandler : public std::enable_shared_from_this<DebouncedEventHandler> {
 public:
  using Callback = std::function<void(std::vector<FileEvent> events)>;

  // An empty `include_patterns` admits everything ("*").
  DebouncedEventHandler(Callback callback, int debounce_ms, std::vector<std::string> ignore_patterns,
                        std::vector<std::string> include_patterns, std::shared_ptr<WatchScope> scope);

  // The loop where the timers run and the events are delivered; set before the notifier
  // runs.
  void set_loop(runtime::EventLoop* loop) { loop_.store(loop); }
  runtime::EventLoop* loop() const { return loop_.load(); }

  // ---- the notifier's thread ----
  // Judges one change and hands it to the loop; without a loop the callback is called at
  // once, on this thread, undebounced.
  void handle_event(const NotifierEvent& event);
  bool should_ignore(const std::string& path) const;
  // Whether the directory at `path` is of use (inside the root, not ignored).
  bool watches_directory(const std::filesystem::path& path) const;
  std::optional<FileEvent> create_event(const NotifierEvent& event) const;

  // ---- the loop's thread ----
  // Merges the event into the key's pending one (`merge_events`) and restarts the key's
  // window; past BATCH_THRESHOLD pending paths, every pending event waits for the batch.
  void schedule_debounce(const std::string& key, FileEvent event);
  // Cancels every window and the batch; the pending events are never delivered. Safe to
  // call again.
  void cancel_pending();
  std::size_t pending_count() const { return pending_events_.size(); }
  // Whether the pending events wait for one delivery together.
  bool batching() const { return batch_task_.has_value(); }

  const std::vector<std::string>& ignore_patterns() const { return ignore_patterns_; }
  const std::vector<std::string>& include_patterns() const { return include_patterns_; }
  double debounce_s() const { return debounce_s_; }

 private:
  static asio::awaitable<void> debounce_fire(std::shared_ptr<DebouncedEventHandler> self, std::string key);
  // Delivers every pending event in one list once the tree was quiet for one window, or
  // MAX_BATCH_WAIT_S after the batch began.
  static asio::awaitable<void> batch_fire(std::shared_ptr<DebouncedEventHandler> self);
  void deliver(std::vector<FileEvent> events);
  bool matches(const std::vector<std::string>& patterns, const std::string& name, const std::string& relative) const;

  Callback callback_;
  double debounce_s_;
  std::vector<std::string> ignore_patterns_;
  std::vector<std::string> include_patterns_;
  std::shared_ptr<WatchScope> scope_;
  std::map<std::string, FileEvent> pending_events_;        // loop thread only
  std::map<std::string, runtime::Task<void>> debounce_tasks_;  // loop thread only; none while batching
  std::optional<runtime::Task<void>> batch_task_;                // loop thread only
  std::chrono::steady_clock::time_point batch_began_, last_event_;  // loop thread only
  std::atomic<runtime::EventLoop*> loop_{nullptr};
};

struct WatcherSettings {
  int debounce_ms = DEFAULT_DEBOUNCE_MS;
  std::vector<std::string> ignore_patterns;
  std::vector<std::string> include_patterns;
};

class FileWatcher {
 public:
  // `on_overflow` (any thread, may be empty): changes were lost, compare the tree again.
  FileWatcher(std::filesystem::path root, DebouncedEventHandler::Callback callback, std::shared_ptr<WatchScope> scope,
              WatcherSettings settings = {}, std::function<void()> on_overflow = {});
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Any thread. A second start does nothing. Without `loop`, the calling thread's running
  // loop, if any; with none known the handler keeps the loop it had. Throws what watching
  // the root throws, the watcher left stopped.
  void start(runtime::EventLoop* loop = nullptr);
  // Any thread. Stops the notifier (its thread waited for up to 5 s) and drops the
  // pending windows: at once on the loop's own thread, else queued on the loop.
  void stop();
  bool is_running() const { return running_.load(); }
  const std::filesystem::path& root_path() const { return root_; }
  DebouncedEventHandler& handler() { return *handler_; }

 private:
  void cancel_pending_debounce();

  std::filesystem::path root_;
  std::shared_ptr<DebouncedEventHandler> handler_;
  std::function<void()> on_overflow_;
  std::mutex lifecycle_;
  std::unique_ptr<ChangeNotifier> notifier_;  // guarded by lifecycle_
  std::atomic<bool> running_{false};
};

// A watcher, not started, from a configuration mapping: "debounce_ms" (whole milliseconds,
// 0 to MAX_DEBOUNCE_MS; DEFAULT_DEBOUNCE_MS when absent), "ignore_patterns" and
// "include_patterns" (lists of glob strings; none when absent). Other keys are left to
// their owners; null counts as an empty mapping. Without `scope`, the scope of the root
// alone: no configured limits, no excludes file, nothing read before the first event.
// Throws std::invalid_argument naming the key of a bad value.
std::shared_ptr<FileWatcher> create_file_watcher(std::filesystem::path root_path, DebouncedEventHandler::Callback callback,
                                                 const nlohmann::ordered_json& config = nullptr,
                                                 std::shared_ptr<WatchScope> scope = nullptr,
                                                 std::function<void()> on_overflow = {});

}  // namespace vantel_zorvane::watching
