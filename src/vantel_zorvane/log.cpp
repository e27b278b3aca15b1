/*
 * Hands each record to the installed sink, or writes it as a line to standard error when there is
 * none. The sink is guarded by a mutex and the level is atomic, so both can change while other
 * threads log.
 */
#include "vantel_zorvane/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vantel_zorvane {

namespace {

// Built on first use, so logging also works from another file's static initialisers.
std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

std::atomic<LogLevel>& current_level() {
  static std::atomic<LogLevel> level{LogLevel::warning};
  return level;
}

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
  // Reached only by a value outside the enumerators, such as a cast 25.
  return "INFO";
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
  // localtime_r fills a local buffer; localtime would share one between threads.
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = fmt::format("{} - {} - {} - {} - {}", stamp, ::getpid(), record.logger, to_string(record.level),
                                 record.message);
  if (record.exception) line += "\n" + *record.exception;
  return line;
}

// Does not check the level; the templated methods do that before formatting.
void Logger::log(LogLevel level, std::string message, std::optional<std::string> exception) const {
  LogRecord record{name_, level, std::move(message), std::move(exception), std::chrono::system_clock::now()};
  LogSink sink;
  {
    std::lock_guard lock(sink_mutex());
    // Copied so that the sink runs outside the lock and may itself log or replace the sink without
    // deadlock.
    sink = current_sink();
  }
  if (sink) {
    sink(record);
  } else {
    const std::string line = format_log_line(record) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

}  // namespace vantel_zorvane
