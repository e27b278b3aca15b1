// The indexer's error log: what went wrong with which file during indexing (a read that
// failed, a parse that raised, an insert the database refused, a file discovery could not
// look at). Each entry is logged as a warning and kept in a bounded memory of the most
// recent entries, with a count per kind, for the status answers and the rebuild summary.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantel_zorvane::indexing {

// The most recent entries kept; older ones are dropped (their counts stay).
inline constexpr std::size_t MAX_KEPT_INDEX_ERRORS = 1000;

struct IndexErrorEntry {
  std::string path;
  std::string kind;
  std::string message;
  std::optional<std::string> language;  // the context's "language", when given

  bool operator==(const IndexErrorEntry&) const = default;
};

// Thread-safe: one mutex guards the memory and the counts.
class ErrorLogger {
 public:
  explicit ErrorLogger(std::size_t capacity = MAX_KEPT_INDEX_ERRORS) : capacity_(capacity) {}

  // Logs and keeps one entry. `language` is the context mapping's one key.
  void log_error(const std::string& path, const std::string& kind, const std::string& message,
                 std::optional<std::string> language = std::nullopt);

  // The kept entries, oldest first.
  std::vector<IndexErrorEntry> entries() const;
  // Entries logged per kind since construction or the last `clear`, kept or not.
  std::map<std::string, long long> counts() const;
  long long total() const;
  void clear();

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;  // guards the members below
  std::deque<IndexErrorEntry> entries_;
  std::map<std::string, long long> counts_;
};

}  // namespace vantel_zorvane::indexing
