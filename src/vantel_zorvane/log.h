// The logging front of every module: one named logger per module, records with a level
// and a message, delivered to the process's sink.
//
// Until a process installs its sink, records at or above the process level (warning by
// default) go to standard error in the system's line format. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vantel_zorvane {

enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };
std::string_view to_string(LogLevel level);  // "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"

struct LogRecord {
  std::string logger;
  LogLevel level = LogLevel::info;
  std::string message;
  std::optional<std::string> exception;  // the text of the exception being handled, if any
  std::chrono::system_clock::time_point time;
};

using LogSink = std::function<void(const LogRecord& record)>;

// Replaces the process's sink (empty restores standard error) and level.
void set_log_sink(LogSink sink);
void set_log_level(LogLevel level);
LogLevel log_level();

// One line of the system's format: "%Y-%m-%d %H:%M:%S - <pid> - <logger> - <LEVEL> - <message>".
std::string format_log_line(const LogRecord& record);

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  bool enabled(LogLevel level) const { return level >= log_level(); }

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

}  // namespace vantel_zorvane
