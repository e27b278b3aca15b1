/*
 * Writes each indexing error to the log as a warning, then records it under the mutex as an entry
 * and as one more in its kind's count. Trimming to the capacity removes old entries but leaves the
 * counts alone, so the total can exceed the number of entries. Readers get copies made under the
 * lock.
 */
#include "vantel_zorvane/indexing/indexer_errors.h"

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::indexing {

namespace {

const logging::Logger& errors_logger() {
  static const logging::Logger logger("vantel_zorvane.indexing.indexer_errors");
  return logger;
}

}  // namespace

void ErrorLogger::log_error(const std::string& path, const std::string& kind, const std::string& message,
                            std::optional<std::string> language) {
  if (language) {
    errors_logger().logf(logging::LogLevel::warning, "%s [%s, %s]: %s", path, kind, *language, message);
  } else {
    errors_logger().logf(logging::LogLevel::warning, "%s [%s]: %s", path, kind, message);
  }
  std::lock_guard lock(mutex_);
  ++counts_[kind];
  // `language` is moved only here, after the log call has read it. With a capacity of 2, a third
  // error drops the first entry while `total` gives 3.
  entries_.push_back({path, kind, message, std::move(language)});
  while (entries_.size() > capacity_) entries_.pop_front();
}

std::vector<IndexErrorEntry> ErrorLogger::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

std::map<std::string, long long> ErrorLogger::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

long long ErrorLogger::total() const {
  // Sums `counts_` directly: calling `counts()` here would lock the non-recursive mutex twice on
  // one thread.
  std::lock_guard lock(mutex_);
  long long sum = 0;
  for (const auto& [kind, count] : counts_) sum += count;
  return sum;
}

void ErrorLogger::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  counts_.clear();
}

}  // namespace vantel_zorvane::indexing
