// The logging front of every module: named loggers, records with a level, the request's
// context fields, handlers, and the process's bounded queue drained by one writer thread.
//
// Delivery of a record, in order of precedence: a sink set with `set_log_sink` (tests and
// embedders); the queue when `install_queue_logging` has run (a log call never waits for
// output: a full queue drops the record and a later line says how many were dropped); the
// handlers attached directly with `set_direct_handlers` (the early log, written on the
// logging thread); otherwise standard error for records at or above the process level.
// Every function here may be called from any thread unless its comment says otherwise.
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace vantel_zorvane::logging {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };
std::string_view to_string(LogLevel level);  // "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"
// The level of a name in any letter case ("info", "INFO"), or nothing.
std::optional<LogLevel> parse_log_level(std::string_view name);

struct LogRecord {
  std::string logger;
  LogLevel level = LogLevel::info;
  std::string message;
  std::optional<std::string> exception;  // the text of the exception being handled, if any
  std::chrono::system_clock::time_point time;
  std::string context;  // "" or "[name=value ...] ", stamped where the record was made
  int process = 0;      // the id of the process that made the record (0: this process)
  std::string thread;   // the full name of the thread that made it (logging/thread_names.h), or ""
};

using LogSink = std::function<void(const LogRecord& record)>;

// Replaces the process's sink (empty restores the normal delivery) and level.
void set_log_sink(LogSink sink);
void set_log_level(LogLevel level);
LogLevel log_level();

inline constexpr std::string_view LOG_FORMAT =
    "%(asctime)s - %(process)d - %(name)s - %(levelname)s - %(context)s%(message)s";
inline constexpr std::string_view DATE_FORMAT = "%Y-%m-%d %H:%M:%S";

// One line of the system's format: local time "%Y-%m-%d %H:%M:%S", " - ", pid, " - ", logger,
// " - ", LEVEL, " - ", the context part and the message; an exception's text on the next lines.
std::string format_log_line(const LogRecord& record);

// ---- Request context -------------------------------------------------------------------

inline constexpr std::size_t CONTEXT_VALUE_MAX = 40;  // characters a stored value keeps

// One field given to `log_context`; a value of nothing leaves the field out.
struct LogField {
  std::string name;
  std::optional<std::string> value;
  LogField(std::string field, std::nullopt_t) : name(std::move(field)) {}
  LogField(std::string field, std::string_view text) : name(std::move(field)), value(std::string(text)) {}
  LogField(std::string field, const char* text) : name(std::move(field)), value(std::string(text)) {}
  LogField(std::string field, const std::string& text) : name(std::move(field)), value(text) {}
  LogField(std::string field, const std::optional<std::string>& text) : name(std::move(field)), value(text) {}
  template <std::integral Number>
  LogField(std::string field, Number number) : name(std::move(field)), value(std::to_string(number)) {}
};

// The fields in effect for the running code; never changed once made, so it is shared
// without a lock.
using LogContextFields = std::shared_ptr<const std::map<std::string, std::string>>;

// The stored form of a value: every character outside [A-Za-z0-9_.:/@-] becomes "_" (one per
// code point), then the first 40 code points are kept.
std::string context_value(std::string_view value);

// The context part of a line for the running code: "" or "[repo=.. tool=.. ...] ".
std::string render_context();

// A scoped block: while it lives, the fields of the running code are the enclosing fields
// plus the given ones (a field of nothing changes nothing). The fields are a context value
// ("zorvane_log_context", logging/context_values.h): inside a task they are the task's own,
// copied into the tasks it spawns and the lane calls it makes; a detached task and a new
// thread start with none. Its destructor restores the enclosing fields; it must end in
// the task (or on the thread outside any task) that made it.
class log_context {
 public:
  log_context(std::initializer_list<LogField> fields);
  ~log_context();
  log_context(const log_context&) = delete;
  log_context& operator=(const log_context&) = delete;

 private:
  LogContextFields previous_;
};

// Carrying the fields to a thread of one's own (lane calls carry them already): capture on
// the caller, adopt on the thread that runs the work for as long as the adopter lives.
LogContextFields capture_log_context();
class adopt_log_context {
 public:
  explicit adopt_log_context(LogContextFields fields);
  ~adopt_log_context();
  adopt_log_context(const adopt_log_context&) = delete;
  adopt_log_context& operator=(const adopt_log_context&) = delete;

 private:
  LogContextFields previous_;
};

// ---- Handlers --------------------------------------------------------------------------

// A destination of records with a level of its own. `handle` skips records below the
// level and runs `emit` under the handler's lock; a failure of `emit` is reported on
// standard error and the record is lost for this handler only.
class LogHandler {
 public:
  explicit LogHandler(LogLevel level) : level_(level) {}
  virtual ~LogHandler() = default;
  LogLevel level() const { return level_; }
  void handle(const LogRecord& record);
  // Releases what the handler holds (its file); later records are ignored.
  virtual void close() {}

 protected:
  virtual void emit(const LogRecord& record) = 0;  // called with mutex_ held

 private:
  std::mutex mutex_;  // guards emit
  LogLevel level_;
};

// Writes each formatted record and a line end to standard error.
class StderrHandler final : public LogHandler {
 public:
  using LogHandler::LogHandler;

 protected:
  void emit(const LogRecord& record) override;
};

// Attaches handlers directly (records written on the logging thread). Handlers replaced are
// closed. Called by the set-up on the starting thread.
void set_direct_handlers(std::vector<std::shared_ptr<LogHandler>> handlers);

// ---- The queue -------------------------------------------------------------------------

inline constexpr int DEFAULT_QUEUE_SIZE = 10000;
inline constexpr double OVERFLOW_WARNING_INTERVAL_S = 60.0;  // least time between drop reports

// Replaces whatever delivery was installed (an earlier writer writes what it had and its
// handlers close; direct handlers close) with a queue of `capacity` records (0 or less:
// without bound) drained by one writer thread into `handlers`, in order, each keeping its
// own level. Sets the process level. The first installation registers the shutdown at
// normal exit. Called on the thread that starts the process.
void install_queue_logging(std::vector<std::shared_ptr<LogHandler>> handlers, LogLevel level,
                           int capacity = DEFAULT_QUEUE_SIZE);

// Waits until every record queued before the call has been written, at most `timeout_s`.
// True when it was (also when no queue is installed); false on a time-out. Never call it on
// the writer thread (it would wait for itself until the time-out).
bool flush_logging(double timeout_s = 2.0);

// Writes what the queue holds, stops and joins the writer, closes its handlers and resets
// the state. Records logged afterwards are not written until a later installation.
void shutdown_logging();

// True while a queue or direct handlers are installed.
bool log_delivery_installed();
// True while a record logged now is kept somewhere: a sink is set or a delivery installed.
// A process logs before its set-up too; a warning meant to be said once waits for this.
bool log_records_kept();

// ---- Loggers ---------------------------------------------------------------------------

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  bool enabled(LogLevel level) const { return level >= log_level(); }

  // Drops a record below the process level before it is made; otherwise delivers it.
  void log(LogLevel level, std::string message, std::optional<std::string> exception = std::nullopt) const;

  template <class... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled(LogLevel::debug)) log(LogLevel::debug, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled(LogLevel::info)) log(LogLevel::info, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void warning(fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled(LogLevel::warning)) log(LogLevel::warning, fmt::format(format, std::forward<Args>(args)...));
  }
  template <class... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled(LogLevel::error)) log(LogLevel::error, fmt::format(format, std::forward<Args>(args)...));
  }
  // printf-style templates ("%s", "%d") as the system's messages are written.
  template <class... Args>
  void logf(LogLevel level, std::string_view format, const Args&... args) const {
    if (enabled(level)) log(level, fmt::sprintf(format, args...));
  }
  // A warning that carries the exception being handled (its traceback, where Python
  // logged one).
  template <class... Args>
  void warning_with(const std::exception& error, fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled(LogLevel::warning)) {
      log(LogLevel::warning, fmt::format(format, std::forward<Args>(args)...), std::string(error.what()));
    }
  }

 private:
  std::string name_;
};

}  // namespace vantel_zorvane::logging
