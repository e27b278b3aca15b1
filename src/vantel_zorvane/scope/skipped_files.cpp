// The skip record and its log.
#include "vantel_zorvane/scope/skipped_files.h"

#include <algorithm>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::scope {
namespace {

const logging::Logger& skipped_files_logger() {
  static const logging::Logger logger("vantel_zorvane.scope.skipped_files");
  return logger;
}

}  // namespace

Stamp stamp_of(const struct stat& info) {
  // Whole seconds and nanoseconds fold into one count, so a time of 5 s and 20 ns becomes
  // 5000000020.
  return {static_cast<long long>(info.st_size),
          static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

std::optional<Skip> limit_skip(const Decision& decision, const std::string& path, const struct stat& info) {
  // An admitted decision carries no kind, so testing for one first covers that case and makes both
  // dereferences valid.
  if (!decision.kind || (*decision.kind != Exclusion::size && *decision.kind != Exclusion::language)) {
    return std::nullopt;
  }
  return Skip{path, *decision.kind, decision.reason, decision.language, stamp_of(info)};
}

std::string language_summary(const std::map<std::string, int>& counts) {
  std::vector<std::pair<std::string, int>> entries(counts.begin(), counts.end());
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::string summary;
  for (const auto& [language, count] : entries) {
    if (!summary.empty()) summary += ", ";
    summary += fmt::format("{} ({})", language, count);
  }
  return summary;
}

std::map<std::string, std::string> SkipLog::skipped_files() const {
  std::lock_guard lock(mutex_);
  return skipped_;
}

std::string SkipLog::language_skips() const {
  std::lock_guard lock(mutex_);
  return language_skips_;
}

// Each size skip is judged against the stamps held before this look, so an unchanged file stays
// quiet and one whose size or time changed is logged again.
void SkipLog::note_skips(const std::vector<Skip>& skips, bool replace) {
  std::lock_guard lock(mutex_);
  const auto previous = size_skips_;
  std::map<std::string, Stamp> look_sizes;
  for (const auto& skip : skips) {
    if (skip.kind == Exclusion::size) look_sizes[skip.path] = skip.stamp;
  }
  for (const auto& skip : skips) {
    if (skip.kind != Exclusion::size) continue;
    auto found = previous.find(skip.path);
    if (found == previous.end() || found->second != skip.stamp) {
      skipped_files_logger().logf(logging::LogLevel::info, "Skipping %s: %s", skip.path, skip.reason);
    }
  }
  if (replace) {
    // A full look drops the paths it did not report together with their stamps; a file that fitted
    // for a while and is too large again is then logged anew.
    skipped_.clear();
    for (const auto& skip : skips) skipped_[skip.path] = skip.reason;
    size_skips_ = look_sizes;
  } else {
    // A partial look only adds or overwrites, so paths it did not report keep their reason and
    // stamp.
    for (const auto& skip : skips) skipped_[skip.path] = skip.reason;
    for (const auto& [path, stamp] : look_sizes) size_skips_[path] = stamp;
  }
  std::map<std::string, int> counts;
  int total = 0;
  for (const auto& skip : skips) {
    if (skip.kind == Exclusion::language) {
      ++counts[skip.language.value_or("")];
      ++total;
    }
  }
  // A partial look without language skips says nothing about the other files and leaves the last
  // summary standing. A full look without any resets it to "", so the same languages turning up
  // later are logged again.
  if (total > 0 || replace) {
    std::string summary = language_summary(counts);
    if (!summary.empty() && summary != language_skips_) {
      skipped_files_logger().logf(logging::LogLevel::info, "Skipping %d files whose language is not in index.languages: %s", total,
                                  summary);
    }
    language_skips_ = summary;
  }
}

void SkipLog::note_skip(const Skip& skip) {
  std::lock_guard lock(mutex_);
  skipped_[skip.path] = skip.reason;
  if (skip.kind == Exclusion::size) {
    auto found = size_skips_.find(skip.path);
    if (found == size_skips_.end() || found->second != skip.stamp) {
      skipped_files_logger().logf(logging::LogLevel::info, "Skipping %s: %s", skip.path, skip.reason);
    }
    // Stored in either case, so the next event or look with the same stamp is not logged at info
    // level.
    size_skips_[skip.path] = skip.stamp;
  } else {
    skipped_files_logger().logf(logging::LogLevel::debug, "Skipping %s: %s", skip.path, skip.reason);
  }
}

// Dropping the stamp as well means the same file, if refused for its size later, is logged again
// even when unchanged. The language summary stays as it was.
void SkipLog::forget_skip(const std::string& path) {
  std::lock_guard lock(mutex_);
  skipped_.erase(path);
  size_skips_.erase(path);
}

}  // namespace vantel_zorvane::scope
