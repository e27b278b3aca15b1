// Collects the log records of one test scope (all loggers, or one named logger) and
// restores the process's sink and level when it ends.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/log.h"

namespace vantel_zorvane::test_support {

class CapturedLog {
 public:
  explicit CapturedLog(std::optional<std::string> logger = std::nullopt, LogLevel level = LogLevel::debug)
      : logger_(std::move(logger)), previous_level_(log_level()) {
    set_log_level(level);
    set_log_sink([this](const LogRecord& record) {
      if (logger_ && record.logger != *logger_) return;
      std::lock_guard lock(mutex_);
      records_.push_back(record);
    });
  }
  ~CapturedLog() {
    set_log_sink(nullptr);
    set_log_level(previous_level_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<LogRecord> at_least(LogLevel level) const {
    std::vector<LogRecord> found;
    for (auto& record : records()) {
      if (record.level >= level) found.push_back(std::move(record));
    }
    return found;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& record : records()) out.push_back(std::move(record.message));
    return out;
  }

 private:
  std::optional<std::string> logger_;
  LogLevel previous_level_;
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace vantel_zorvane::test_support
