/*
 * Turns raw notifier events into debounced file events for one callback. The notifier's dispatch
 * thread calls handle_event, which refreshes the scope when an ignore file changed, drops paths of
 * no interest and posts the rest to the event loop. There schedule_debounce keeps one pending
 * event per path and starts a timer for it, or a single batch timer once many paths wait. The
 * pending maps carry no lock, so with a loop set they are touched on its thread. FileWatcher ties
 * notifier and handler together, and its stop ends the notifier before it clears what is pending.
 */
#include "vantel_zorvane/watching/file_watcher.h"

#include <fnmatch.h>

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/scope/discovery.h"
#include "vantel_zorvane/scope/file_scope.h"
#include "vantel_zorvane/scope/path_filter.h"

namespace vantel_zorvane::watching {

namespace fs = std::filesystem;

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.watching.file_watcher");
  return instance;
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// The last component, either slash separating.
std::string_view last_component(std::string_view path) {
  // The result is a view into `path` and lives no longer than that text. A path that ends in a
  // slash gives an empty component.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The scope of a root alone, as the index judges a path with no settings of its own; its
// ignore rules and the files git tracks are read at the first question that needs them,
// not when the watcher is built.
class RootScope final : public WatchScope {
 public:
  explicit RootScope(fs::path root) : root_(std::move(root)) {}
  std::optional<std::string> relative(const fs::path& path) const override { return scope().relative(path); }
  bool is_indexable(const std::string& relative) const override { return scope().is_indexable(relative).admitted; }
  bool is_left_out_directory(const std::string& relative) const override { return scope().is_left_out_directory(relative); }
  void refresh() override { scope().refresh(); }

 private:
  scope::IndexScope& scope() const {
    // The questions are const, so the scope is built behind mutable members. call_once makes
    // concurrent first callers wait for one build; if the build throws, the flag stays unset and
    // the next question tries again.
    std::call_once(built_, [this] {
      scope_.emplace(root_, scope::IndexLimits{}, scope::ExcludesFileSource{},
                     [](const fs::path& root) { return scope::tracked_files(root, scope::DEFAULT_GIT_TIMEOUT_S); });
    });
    return *scope_;
  }

  fs::path root_;
  mutable std::once_flag built_;
  mutable std::optional<scope::IndexScope> scope_;
};

// A missing key and a null both give an empty list. Anything else that is not a list of strings
// throws, with the offending value in the message, so a mistyped setting is not silently dropped.
std::vector<std::string> pattern_list(const nlohmann::ordered_json& config, const char* key) {
  std::vector<std::string> patterns;
  const auto found = config.find(key);
  if (found == config.end() || found->is_null()) return patterns;
  if (!found->is_array()) throw std::invalid_argument(fmt::format("{} must be a list of glob patterns, not {}", key, found->dump()));
  for (const auto& pattern : *found) {
    if (!pattern.is_string()) {
      throw std::invalid_argument(fmt::format("{} must hold only glob patterns (strings), not {}", key, pattern.dump()));
    }
    patterns.push_back(pattern.get<std::string>());
  }
  return patterns;
}

// One table serves both directions, to_string and parse_file_event_type. The texts must stay equal
// to the kinds the notifier emits, because create_event discards an event whose kind is not found
// here.
constexpr std::array<std::pair<FileEventType, std::string_view>, 4> NAMES = {{
    {FileEventType::CREATED, "created"},
    {FileEventType::MODIFIED, "modified"},
    {FileEventType::DELETED, "deleted"},
    {FileEventType::MOVED, "moved"},
}};

}  // namespace

std::string_view to_string(FileEventType type) {
  for (const auto& [value, name] : NAMES) {
    if (value == type) return name;
  }
  return {};
}

std::optional<FileEventType> parse_file_event_type(std::string_view text) {
  for (const auto& [value, name] : NAMES) {
    if (name == text) return value;
  }
  return std::nullopt;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return ::fnmatch(forward_slashes(pattern).c_str(), forward_slashes(text).c_str(), FNM_CASEFOLD) == 0;
}

// A negative delay is held at 0, and 250 ms becomes 0.25 s. An empty include list becomes "*",
// which matches every name; left empty, it would make should_ignore refuse every path.
DebouncedEventHandler::DebouncedEventHandler(Callback callback, int debounce_ms, std::vector<std::string> ignore_patterns,
                                             std::vector<std::string> include_patterns, std::shared_ptr<WatchScope> scope)
    : callback_(std::move(callback)),
      debounce_s_(std::max(0, debounce_ms) / 1000.0),
      ignore_patterns_(std::move(ignore_patterns)),
      include_patterns_(include_patterns.empty() ? std::vector<std::string>{"*"} : std::move(include_patterns)),
      scope_(std::move(scope)) {}

bool DebouncedEventHandler::matches(const std::vector<std::string>& patterns, const std::string& name,
                                    const std::string& relative) const {
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, name) || glob_match(pattern, relative)) return true;
  }
  return false;
}

// The scope decides first, then the ignore patterns, then the include patterns. A path that both
// lists match is therefore ignored, and no pattern can bring back what the scope refuses.
bool DebouncedEventHandler::should_ignore(const std::string& path) const {
  const auto relative = scope_->relative(path);
  if (!relative || !scope_->is_indexable(*relative)) return true;
  const std::string name(last_component(*relative));
  if (matches(ignore_patterns_, name, *relative)) return true;
  return !matches(include_patterns_, name, *relative);
}

bool DebouncedEventHandler::watches_directory(const fs::path& path) const {
  const auto relative = scope_->relative(path);
  if (!relative) return false;
  // The root's relative path is empty; it is accepted before the scope's rules are asked.
  return relative->empty() || !scope_->is_left_out_directory(*relative);
}

std::optional<FileEvent> DebouncedEventHandler::create_event(const NotifierEvent& event) const {
  const auto type = parse_file_event_type(event.kind);
  if (!type) return std::nullopt;
  // A directory that appears brings its files as events of their own; one that goes or
  // moves is delivered, so that the index can follow it.
  if (event.is_directory && (*type == FileEventType::CREATED || *type == FileEventType::MODIFIED)) return std::nullopt;
  if (*type == FileEventType::MOVED) {
    // For a move, `path` is the destination and `old_path` the source. A move without a
    // destination falls back to its source for both.
    return FileEvent{FileEventType::MOVED, event.dest_path.value_or(event.src_path), event.is_directory, event.src_path};
  }
  return FileEvent{*type, event.src_path, event.is_directory, std::nullopt};
}

void DebouncedEventHandler::handle_event(const NotifierEvent& event) {
  std::vector<std::string> paths{event.src_path.string()};
  if (event.kind == "moved" && event.dest_path) paths.push_back(event.dest_path->string());
  for (const auto& path : paths) {
    // The refresh comes before the paths are judged below, so this event already meets the new
    // rules. The notifier also relies on it: after this call returns it walks the tree again and
    // asks watches_directory which directories are admitted now.
    if (last_component(path) == IGNORE_FILE_NAME) {
      scope_->refresh();
      break;
    }
  }
  // An ignore file is never indexed, but its change is delivered: it changes which files
  // the index holds.
  bool of_use = false;
  // One useful end is enough, so a move from an indexed place to an ignored one is still
  // delivered. Directories are judged by the scope alone, without the glob patterns, and the root
  // itself is left out. watches_directory is false for a path that has no relative form, so the
  // dereference after it has a value.
  for (const auto& path : paths) {
    of_use = of_use || (!event.is_directory && last_component(path) == IGNORE_FILE_NAME && scope_->relative(path)) ||
             (event.is_directory ? watches_directory(path) && !scope_->relative(path)->empty() : !should_ignore(path));
  }
  if (!of_use) return;
  auto file_event = create_event(event);
  if (!file_event) return;
  runtime::EventLoop* loop = loop_.load();
  // With no loop there is no debouncing: the callback runs at once on the calling thread, and what
  // it throws goes to that caller.
  if (loop == nullptr) {
    callback_({std::move(*file_event)});
    return;
  }
  std::string key = file_event->path.string();
  // The captured shared pointer keeps the handler alive until the posted call has run, even if the
  // watcher is gone by then.
  loop->try_post_threadsafe([self = shared_from_this(), key = std::move(key), file_event = std::move(*file_event)]() mutable {
    self->schedule_debounce(key, std::move(file_event));
  });
}

// Merges two events pending under one path without losing a move's source. A move a to b followed
// by a change of b stays a move a to b. A move a to b followed by a move c to b keeps the later
// one, and `dropped` becomes a deletion of a. When the earlier event is no move, the later one
// simply replaces it.
FileEvent merge_events(const FileEvent& earlier, FileEvent later, std::optional<FileEvent>& dropped) {
  dropped.reset();
  if (earlier.event_type != FileEventType::MOVED || !earlier.old_path) return later;
  if (later.event_type == FileEventType::MOVED && later.old_path == earlier.old_path) return later;
  if (later.event_type != FileEventType::MOVED && later.is_directory == earlier.is_directory) {
    later.event_type = FileEventType::MOVED;
    later.old_path = earlier.old_path;
    return later;
  }
  dropped = FileEvent{FileEventType::DELETED, *earlier.old_path, earlier.is_directory, std::nullopt};
  return later;
}

void DebouncedEventHandler::schedule_debounce(const std::string& key, FileEvent event) {
  std::optional<FileEvent> dropped;
  if (const auto pending = pending_events_.find(key); pending != pending_events_.end()) {
    event = merge_events(pending->second, std::move(event), dropped);
  }
  // The source a later move onto the same path would forget leaves as a deletion of its
  // own, unless a later event of that source's path stands for it already.
  if (dropped && !pending_events_.contains(dropped->path.string())) schedule_debounce(dropped->path.string(), *dropped);
  // Each new event of a path restarts its window: the running timer is cancelled here and a new
  // one is spawned below, unless a batch takes over.
  if (const auto running = debounce_tasks_.find(key); running != debounce_tasks_.end()) {
    running->second.cancel();
    debounce_tasks_.erase(running);
  }
  pending_events_[key] = std::move(event);
  runtime::EventLoop* loop = loop_.load();
  if (loop == nullptr) loop = runtime::EventLoop::current();
  // Recorded before the batch check, because a running batch_fire reads it to push its due time
  // back. With a batch running, storing the event is all that is needed.
  last_event_ = std::chrono::steady_clock::now();
  if (batch_task_) return;
  // One timer per path is costly when a great many files change, so past the threshold the single
  // timers are cancelled and one batch task delivers everything pending in one call.
  if (pending_events_.size() > BATCH_THRESHOLD) {
    for (auto& [pending_key, task] : debounce_tasks_) task.cancel();
    debounce_tasks_.clear();
    batch_began_ = last_event_;
    batch_task_ = runtime::spawn(*loop, batch_fire(shared_from_this()), "debounce-batch");
    return;
  }
  debounce_tasks_[key] = runtime::spawn(*loop, debounce_fire(shared_from_this(), key), "debounce");
}

asio::awaitable<void> DebouncedEventHandler::batch_fire(std::shared_ptr<DebouncedEventHandler> self) {
  const auto window = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(self->debounce_s_));
  // The upper bound is fixed when the batch begins, so a steady stream of events cannot postpone
  // delivery for ever. With a 0.5 s window and a last event 3 s after the start, delivery is due
  // at 3.5 s, or at the bound if that is earlier.
  const auto latest = self->batch_began_ +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(MAX_BATCH_WAIT_S));
  for (;;) {
    // Computed anew after each sleep, since events that arrived meanwhile have moved
    // `last_event_`.
    const auto due = std::min(self->last_event_ + window, latest);
    const auto now = std::chrono::steady_clock::now();
    if (now >= due) break;
    co_await runtime::sleep(runtime::Seconds(std::chrono::duration<double>(due - now).count()));
  }
  // From here to the callback nothing waits: a later event starts a window of its own.
  std::vector<FileEvent> events;
  events.reserve(self->pending_events_.size());
  for (auto& [key, event] : self->pending_events_) events.push_back(std::move(event));
  // The shared state is emptied before the callback runs, so an event scheduled from then on finds
  // no batch and no stale entry.
  self->pending_events_.clear();
  self->batch_task_.reset();
  if (!events.empty()) self->deliver(std::move(events));
}

// An exception of the callback is logged and goes no further, so it does not end the timer
// coroutine that called it.
void DebouncedEventHandler::deliver(std::vector<FileEvent> events) {
  try {
    callback_(std::move(events));
  } catch (const std::exception& error) {
    logger().logf(logging::LogLevel::error, "Error in file event callback: %s", error.what());
  }
}

asio::awaitable<void> DebouncedEventHandler::debounce_fire(std::shared_ptr<DebouncedEventHandler> self, std::string key) {
  co_await runtime::sleep(runtime::Seconds(self->debounce_s_));
  // From here to the callback nothing waits: a later event of the key starts a new window.
  std::optional<FileEvent> event;
  if (const auto found = self->pending_events_.find(key); found != self->pending_events_.end()) {
    event = std::move(found->second);
    self->pending_events_.erase(found);
  }
  // Removed before delivery, so that the next event of this path finds no finished timer to
  // cancel.
  self->debounce_tasks_.erase(key);
  if (!event) co_return;
  self->deliver({std::move(*event)});
}

void DebouncedEventHandler::cancel_pending() {
  for (auto& [key, task] : debounce_tasks_) {
    if (!task.done()) task.cancel();
  }
  debounce_tasks_.clear();
  if (batch_task_) {
    if (!batch_task_->done()) batch_task_->cancel();
    batch_task_.reset();
  }
  pending_events_.clear();
}

FileWatcher::FileWatcher(fs::path root, DebouncedEventHandler::Callback callback, std::shared_ptr<WatchScope> scope,
                         WatcherSettings settings, std::function<void()> on_overflow)
    : root_(std::move(root)),
      handler_(std::make_shared<DebouncedEventHandler>(std::move(callback), settings.debounce_ms,
                                                       std::move(settings.ignore_patterns),
                                                       std::move(settings.include_patterns), std::move(scope))),
      on_overflow_(std::move(on_overflow)) {}

// An exception that left a destructor would end the process, so a failure of stop is swallowed
// here.
FileWatcher::~FileWatcher() {
  try {
    stop();
  } catch (const std::exception&) {
  }
}

void FileWatcher::start(runtime::EventLoop* loop) {
  std::lock_guard lock(lifecycle_);
  if (running_) return;
  if (loop == nullptr) loop = runtime::EventLoop::current();
  // Set before the notifier starts, because its thread may report an event at once. Without any
  // loop, events go straight to the callback on that thread.
  if (loop != nullptr) handler_->set_loop(loop);
  NotifierHandler callbacks;
  // The callbacks hold the handler itself and not this watcher, because the notifier's thread may
  // outlive a join that timed out.
  callbacks.on_event = [handler = handler_](const NotifierEvent& event) { handler->handle_event(event); };
  callbacks.on_overflow = on_overflow_;
  callbacks.watch_directory = [handler = handler_](const fs::path& directory) { return handler->watches_directory(directory); };
  // Kept local until start has succeeded: if it throws, the members are unchanged and start may be
  // called again.
  auto notifier = std::make_unique<ChangeNotifier>(root_, std::move(callbacks));
  notifier->start();
  notifier_ = std::move(notifier);
  running_ = true;
  logger().logf(logging::LogLevel::info, "Started watching %s for file changes", root_.string());
}

void FileWatcher::stop() {
  std::lock_guard lock(lifecycle_);
  if (!running_) return;
  if (notifier_) {
    notifier_->stop();
    notifier_->join(ChangeNotifier::STOP_WAIT_S);
    // The notifier's destructor joins too, but returns at once after the join above, so the wait
    // is not doubled.
    notifier_.reset();
  }
  cancel_pending_debounce();
  running_ = false;
  logger().info("Stopped watching for file changes");
}

std::shared_ptr<FileWatcher> create_file_watcher(fs::path root_path, DebouncedEventHandler::Callback callback,
                                                 const nlohmann::ordered_json& config, std::shared_ptr<WatchScope> scope,
                                                 std::function<void()> on_overflow) {
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::object();
  if (!config.is_null() && !config.is_object()) {
    throw std::invalid_argument("the watcher's configuration must be a mapping, not " + config.dump());
  }
  const nlohmann::ordered_json& settings = config.is_null() ? empty : config;
  WatcherSettings watcher;
  const auto debounce = settings.find("debounce_ms");
  if (debounce != settings.end() && !debounce->is_null()) {
    const bool whole = debounce->is_number_integer();
    // An unsigned number too large for long long turns negative here and fails the range check. A
    // float such as 250.0 is refused because it is not stored as an integer.
    const long long value = whole ? debounce->get<long long>() : -1;
    if (!whole || value < 0 || value > MAX_DEBOUNCE_MS) {
      throw std::invalid_argument(
          fmt::format("debounce_ms must be a whole number of milliseconds from 0 to {}, not {}", MAX_DEBOUNCE_MS, debounce->dump()));
    }
    watcher.debounce_ms = static_cast<int>(value);
  }
  watcher.ignore_patterns = pattern_list(settings, "ignore_patterns");
  watcher.include_patterns = pattern_list(settings, "include_patterns");
  // RootScope takes a copy of the path, which must happen before the path is moved into the
  // watcher below.
  if (!scope) scope = std::make_shared<RootScope>(root_path);
  return std::make_shared<FileWatcher>(std::move(root_path), std::move(callback), std::move(scope), std::move(watcher),
                                       std::move(on_overflow));
}

// Clears the pending events on the loop's own thread where possible, since the timers there use
// the same maps. From another thread the work is posted and not waited for. With no loop, a closed
// one or a refused post, it runs right here.
void FileWatcher::cancel_pending_debounce() {
  runtime::EventLoop* loop = handler_->loop();
  if (loop != nullptr && !loop->closed()) {
    if (loop->on_loop_thread()) {
      handler_->cancel_pending();
      return;
    }
    if (loop->try_post_threadsafe([handler = handler_] { handler->cancel_pending(); })) return;
  }
  handler_->cancel_pending();
}

}  // namespace vantel_zorvane::watching
