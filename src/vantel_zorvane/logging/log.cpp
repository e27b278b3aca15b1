/*
 * Takes a log record from the call that makes it to whatever delivery the process has set up.
 * `Logger::log` stamps the record on the calling thread, then looks for a sink, a queue, direct
 * handlers and standard error in that order, and the first one present gets it. Behind the queue,
 * one `QueueListener` thread takes the items and runs the handlers; flush and shutdown reach it by
 * queueing a barrier or a stop marker behind the records. Installing and shutting down swap the
 * shared pointers under `install_mutex` and do the slow stopping and closing after releasing it.
 */
#include "vantel_zorvane/logging/log.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <thread>
#include <variant>

#include "vantel_zorvane/logging/context_values.h"
#include "vantel_zorvane/logging/thread_names.h"

namespace vantel_zorvane::logging {

namespace {

// The order in which `render_context` prints these names; other fields follow them.
constexpr std::string_view CONTEXT_FIELDS[] = {"repo", "tool", "action", "client", "req"};

// Built on first use, so a log call made during another file's static initialisation already finds
// it. Guards `current_sink`.
std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

// Atomic because log calls read it without a lock while `set_log_level` may store a new value.
std::atomic<LogLevel>& current_level() {
  static std::atomic<LogLevel> level{LogLevel::warning};
  return level;
}

// The request's fields: a context value, so they belong to the running task or lane call
// (a copy of its caller's) and a new thread or detached task starts without any.
ContextVar<LogContextFields>& log_fields() {
  static ContextVar<LogContextFields> variable("zorvane_log_context", nullptr);
  return variable;
}

// A one-shot event: set by the writer, waited for with a time limit by `flush_logging`.
struct Barrier {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
};
struct StopMarker {};
using QueueItem = std::variant<LogRecord, std::shared_ptr<Barrier>, StopMarker>;

// First in, first out; many producers, one consumer. Capacity 0 or less: without bound.
class LogQueue {
 public:
  explicit LogQueue(int capacity) : capacity_(capacity) {}

  // Never waits for room: on a full queue the item is discarded and false tells the caller.
  bool try_put(QueueItem item) {
    std::lock_guard lock(mutex_);
    if (full()) return false;
    items_.push_back(std::move(item));
    // One condition variable serves both the waiting writer and producers waiting for room, so all
    // are woken; waking one could pick a thread whose condition is still false.
    changed_.notify_all();
    return true;
  }
  // Waits for room until the deadline (none: without limit).
  bool put(QueueItem item, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (deadline) {
      if (!changed_.wait_until(lock, *deadline, [&] { return !full(); })) return false;
    } else {
      changed_.wait(lock, [&] { return !full(); });
    }
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }
  QueueItem take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !items_.empty(); });
    QueueItem item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
  }

 private:
  bool full() const { return capacity_ > 0 && items_.size() >= static_cast<std::size_t>(capacity_); }

  const int capacity_;
  std::mutex mutex_;  // guards items_
  std::condition_variable changed_;
  std::deque<QueueItem> items_;
};

// The writer: the only thread that calls the handlers behind the queue.
struct QueueListener {
  std::shared_ptr<LogQueue> queue;
  std::vector<std::shared_ptr<LogHandler>> handlers;
  std::thread thread;

  void run() {
    for (;;) {
      QueueItem item = queue->take();
      if (std::holds_alternative<StopMarker>(item)) return;
      if (auto* barrier = std::get_if<std::shared_ptr<Barrier>>(&item)) {
        std::lock_guard lock((*barrier)->mutex);
        (*barrier)->reached = true;
        (*barrier)->changed.notify_all();
        continue;
      }
      // `take` has already released the queue's mutex, so producers can add records while the
      // handlers write.
      const auto& record = std::get<LogRecord>(item);
      for (const auto& handler : handlers) handler->handle(record);
    }
  }
  // The marker queues behind the records already there, so the writer handles those before it
  // returns. On a full queue the put waits for the writer to make room, so the writer must be
  // running. Handlers close only after the join, when this writer can no longer call them.
  void stop() {
    queue->put(StopMarker{}, std::nullopt);
    if (thread.joinable()) thread.join();
    for (const auto& handler : handlers) handler->close();
  }
};

// The process-wide installation. `install_mutex` guards the pointers; `producer_mutex` is the
// queue handler's lock: it covers the drop-and-report decision and the put.
struct Installation {
  // Not held together with `producer_mutex` anywhere, so the two have no lock order to keep.
  std::mutex install_mutex;
  std::shared_ptr<LogQueue> queue;
  std::unique_ptr<QueueListener> listener;
  std::vector<std::shared_ptr<LogHandler>> direct_handlers;
  bool atexit_registered = false;

  std::mutex producer_mutex;
  // Records lost since the last report that got into the queue.
  long long overflow_drop_count = 0;
  // Wall-clock seconds of that report; 0.0 means none yet, so the first one does not wait for the
  // interval.
  double last_overflow_warning_time = 0.0;
};

Installation& installation() {
  static Installation* state = new Installation();  // outlives every exit step
  return *state;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Drops are reported ahead of the next record, not when they happen. With 3 drops counted and one
// free place, the report takes that place and resets the count to 0; the record itself then finds
// the queue full and the count becomes 1. If the report does not fit, the count is kept and grows.
void enqueue(Installation& state, const std::shared_ptr<LogQueue>& queue, LogRecord record) {
  std::lock_guard lock(state.producer_mutex);
  if (state.overflow_drop_count > 0) {
    const double now = wall_seconds();
    // With the last report at 1000.0, a record at 1059.0 goes in without a report and one at
    // 1060.0 tries a new one.
    if (state.last_overflow_warning_time == 0.0 ||
        now - state.last_overflow_warning_time >= OVERFLOW_WARNING_INTERVAL_S) {
      // Formatted on the writer, whose context is empty: the report carries no context part.
      LogRecord report{"vantel_zorvane.logging.log", LogLevel::warning,
                       fmt::sprintf("Log queue full, dropped %d messages", state.overflow_drop_count),
                       std::nullopt, std::chrono::system_clock::now(), "", ::getpid()};
      if (queue->try_put(std::move(report))) {
        state.overflow_drop_count = 0;
        state.last_overflow_warning_time = now;
      }
    }
  }
  if (!queue->try_put(std::move(record))) ++state.overflow_drop_count;
}

void write_stderr(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
    case LogLevel::critical:
      return "CRITICAL";
  }
  // Reached only by a value that is no enumerator, such as 25 cast from an integer.
  return "INFO";
}

std::optional<LogLevel> parse_log_level(std::string_view name) {
  std::string upper;
  // Only ASCII letters are raised, so the result does not depend on the locale. "Info" matches
  // INFO; a short form such as "warn" matches nothing.
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::critical}) {
    if (upper == to_string(level)) return level;
  }
  return std::nullopt;
}

void set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  current_sink() = std::move(sink);
}

void set_log_level(LogLevel level) { current_level().store(level); }

LogLevel log_level() { return current_level().load(); }

std::string format_log_line(const LogRecord& record) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(record.time);
  std::tm local{};
  // Fills the caller's own struct; `std::localtime` may share one buffer between threads that
  // format at once.
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = fmt::format("{} - {} - {} - {} - {}{}", stamp, record.process ? record.process : ::getpid(),
                                 record.logger, to_string(record.level), record.context, record.message);
  if (record.exception) line += "\n" + *record.exception;
  return line;
}

// Replacing spaces and brackets keeps a value from breaking the bracketed layout of the context
// part. "a b" is stored as "a_b", and a two-byte "é" as one "_": its lead byte gives the mark and
// its second byte is skipped. Each kept code point is thus one byte, so the size check counts
// characters.
std::string context_value(std::string_view value) {
  std::string stored;
  for (unsigned char c : value) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its code point has its "_" already
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == ':' || c == '/' || c == '@' || c == '-';
    stored += safe ? static_cast<char>(c) : '_';
    if (stored.size() == CONTEXT_VALUE_MAX) break;
  }
  return stored;
}

// Fields req=7, zone=b and repo=a come out as "[repo=a req=7 zone=b] ". The trailing space
// separates the part from the message; with no fields nothing is printed, not even brackets.
std::string render_context() {
  const LogContextFields fields = log_fields().get();
  if (!fields || fields->empty()) return {};
  std::string text = "[";
  bool first = true;
  auto add = [&](const std::string& name, const std::string& value) {
    if (!first) text += ' ';
    first = false;
    text += name + "=" + value;
  };
  for (std::string_view fixed : CONTEXT_FIELDS) {
    if (auto found = fields->find(std::string(fixed)); found != fields->end()) add(found->first, found->second);
  }
  for (const auto& [name, value] : *fields) {  // std::map: sorted by name, by byte order
    bool fixed = false;
    for (std::string_view known : CONTEXT_FIELDS) fixed = fixed || name == known;
    if (!fixed) add(name, value);
  }
  return text + "] ";
}

// Builds a fresh map instead of editing the enclosing one, which a captured pointer or another
// task may still be reading. A given name that already exists is overwritten for this block only.
log_context::log_context(std::initializer_list<LogField> fields) : previous_(log_fields().get()) {
  auto next = previous_ ? std::make_shared<std::map<std::string, std::string>>(*previous_)
                        : std::make_shared<std::map<std::string, std::string>>();
  for (const LogField& field : fields) {
    if (field.value) (*next)[field.name] = context_value(*field.value);
  }
  log_fields().set(std::move(next));
}

// Puts back the exact map seen at construction, so nested blocks must end innermost first;
// otherwise fields of an ended block would come back.
log_context::~log_context() { log_fields().set(std::move(previous_)); }

LogContextFields capture_log_context() { return log_fields().get(); }

// Replaces the running code's fields outright, where `log_context` adds to them; a null pointer
// leaves it with none until the destructor runs.
adopt_log_context::adopt_log_context(LogContextFields fields) : previous_(log_fields().get()) {
  log_fields().set(std::move(fields));
}

adopt_log_context::~adopt_log_context() { log_fields().set(std::move(previous_)); }

void LogHandler::handle(const LogRecord& record) {
  if (record.level < level_) return;
  std::lock_guard lock(mutex_);
  try {
    emit(record);
  } catch (const std::exception& error) {
    // Written straight to standard error; logging it could send a new record to the handler that
    // just failed.
    write_stderr(fmt::format("--- Logging error ---\n{}\nRecord: {}\n", error.what(), record.message));
  }
}

void StderrHandler::emit(const LogRecord& record) {
  const std::string line = format_log_line(record) + "\n";
  write_stderr(line);
  std::fflush(stderr);
}

void set_direct_handlers(std::vector<std::shared_ptr<LogHandler>> handlers) {
  Installation& state = installation();
  std::vector<std::shared_ptr<LogHandler>> old;
  {
    std::lock_guard lock(state.install_mutex);
    old = std::exchange(state.direct_handlers, std::move(handlers));
  }
  // Closed after the lock is released, so log calls on other threads do not wait for it.
  for (const auto& handler : old) handler->close();
}

void install_queue_logging(std::vector<std::shared_ptr<LogHandler>> handlers, LogLevel level, int capacity) {
  Installation& state = installation();
  std::unique_ptr<QueueListener> old_listener;
  std::vector<std::shared_ptr<LogHandler>> old_direct;
  auto listener = std::make_unique<QueueListener>();
  listener->queue = std::make_shared<LogQueue>(capacity);
  listener->handlers = std::move(handlers);
  {
    std::lock_guard lock(state.install_mutex);
    old_listener = std::move(state.listener);
    old_direct = std::exchange(state.direct_handlers, {});
    // From here new records enter the new queue and wait there until its writer starts below.
    state.queue = listener->queue;
    if (!state.atexit_registered) {
      state.atexit_registered = true;
      std::atexit([] { shutdown_logging(); });
    }
  }
  // The old writer finishes and closes its handlers before the new one starts, so the two never
  // write at the same time.
  if (old_listener) old_listener->stop();
  for (const auto& handler : old_direct) handler->close();
  QueueListener* writer = listener.get();
  // The raw pointer stays valid when the `unique_ptr` moves into the state, and `stop` joins the
  // thread before the listener is destroyed.
  listener->thread = std::thread([writer] { writer->run(); });
  set_log_level(level);
  std::lock_guard lock(state.install_mutex);
  // Stored only once its thread exists, because `stop` relies on a running writer to drain the
  // queue.
  state.listener = std::move(listener);
}

bool flush_logging(double timeout_s) {
  Installation& state = installation();
  std::shared_ptr<LogQueue> queue;
  {
    std::lock_guard lock(state.install_mutex);
    queue = state.queue;
  }
  if (!queue) return true;
  // One deadline covers both waits: with 2.0 s, waiting 1.5 s for room leaves 0.5 s for the writer
  // to reach the barrier.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeout_s));
  // Shared with the queue, so the writer can still set it after a timed-out call has returned.
  auto barrier = std::make_shared<Barrier>();
  if (!queue->put(barrier, deadline)) return false;
  std::unique_lock lock(barrier->mutex);
  return barrier->changed.wait_until(lock, deadline, [&] { return barrier->reached; });
}

void shutdown_logging() {
  Installation& state = installation();
  std::unique_ptr<QueueListener> listener;
  std::vector<std::shared_ptr<LogHandler>> direct;
  {
    std::lock_guard lock(state.install_mutex);
    listener = std::move(state.listener);
    direct = std::exchange(state.direct_handlers, {});
    state.queue.reset();
  }
  // A second call, such as the exit hook after an explicit shutdown, finds no listener and has
  // nothing to stop.
  if (listener) listener->stop();
  for (const auto& handler : direct) handler->close();
  std::lock_guard lock(state.producer_mutex);
  state.overflow_drop_count = 0;
  state.last_overflow_warning_time = 0.0;
}

bool log_delivery_installed() {
  Installation& state = installation();
  std::lock_guard lock(state.install_mutex);
  return state.queue != nullptr || !state.direct_handlers.empty();
}

bool log_records_kept() {
  {
    std::lock_guard lock(sink_mutex());
    if (current_sink()) return true;
  }
  return log_delivery_installed();
}

void Logger::log(LogLevel level, std::string message, std::optional<std::string> exception) const {
  // Below the process level a record goes nowhere: no handler, no queue room.
  if (!enabled(level)) return;
  LogRecord record{name_,      level, std::move(message), std::move(exception), std::chrono::system_clock::now(),
                   render_context(), ::getpid(), this_thread_name()};
  // Copied under the lock and called outside it, so a sink may itself replace the sink without a
  // deadlock.
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) {
    sink(record);
    return;
  }
  Installation& state = installation();
  std::shared_ptr<LogQueue> queue;
  std::vector<std::shared_ptr<LogHandler>> direct;
  bool installed = false;
  {
    // These copies keep the queue and handlers alive if another thread swaps them while this
    // record is being delivered.
    std::lock_guard lock(state.install_mutex);
    queue = state.queue;
    direct = state.direct_handlers;
    // This flag stays true after `shutdown_logging`, so records made later are dropped instead of
    // reaching the standard error fallback.
    installed = state.atexit_registered;
  }
  if (queue) {
    // The exception's text is folded into the message before the record leaves this thread.
    if (record.exception) {
      record.message += "\n" + *record.exception;
      record.exception.reset();
    }
    enqueue(state, queue, std::move(record));
  } else if (!direct.empty()) {
    for (const auto& handler : direct) handler->handle(record);
  } else if (!installed) {
    write_stderr(format_log_line(record) + "\n");
  }
}

}  // namespace vantel_zorvane::logging
