// Collects the log records of one test scope (all loggers, one named logger, or with a name
// that ends in ".", every logger under it: "vantel_zorvane.worker." for the worker's folder)
// and restores the process's sink and level when it ends.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::test_support {

class CapturedLog {
 public:
  explicit CapturedLog(std::optional<std::string> logger = std::nullopt, logging::LogLevel level = logging::LogLevel::debug)
      : logger_(std::move(logger)), previous_level_(logging::log_level()) {
    logging::set_log_level(level);
    logging::set_log_sink([this](const logging::LogRecord& record) {
      if (!captures(record.logger)) return;
      std::lock_guard lock(mutex_);
      records_.push_back(record);
    });
  }
  ~CapturedLog() {
    logging::set_log_sink(nullptr);
    logging::set_log_level(previous_level_);
  }
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  std::vector<logging::LogRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<logging::LogRecord> at_least(logging::LogLevel level) const {
    std::vector<logging::LogRecord> found;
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
  bool captures(const std::string& name) const {
    if (!logger_) return true;
    return logger_->ends_with('.') ? name.starts_with(*logger_) : name == *logger_;
  }

  std::optional<std::string> logger_;
  logging::LogLevel previous_level_;
  mutable std::mutex mutex_;
  std::vector<logging::LogRecord> records_;
};

}  // namespace vantel_zorvane::test_support
