// Whether an index file is sound, by SQLite's own structure check (`PRAGMA quick_check`)
// on a read-only connection of its own, bounded in time: a huge file cannot hold up the
// worker's start, and a check that runs out of time proves nothing either way.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantel_zorvane::storage {

// How long the check may run. The check reads every page once: an index of some hundred
// megabytes is checked well within it, while the start of a worker (which a caller's first
// request waits for) never waits long; a larger file whose check runs out is opened as it
// is, and a statement that meets its damage later still starts the repair.
inline constexpr std::chrono::milliseconds INDEX_CHECK_LIMIT{5000};

enum class IndexCheckVerdict {
  sound,       // the check found nothing wrong, or there is no file yet
  damaged,     // the check, or the opening, found the file damaged or not a database
  unfinished,  // the check ran out of time or could not run: not proven damaged
};
std::string_view to_string(IndexCheckVerdict verdict);

struct IndexCheck {
  IndexCheckVerdict verdict = IndexCheckVerdict::sound;
  // What SQLite said when the verdict is not sound (the first few findings), else empty.
  std::string detail;
  bool operator==(const IndexCheck&) const = default;
};

// Checks the index file `db_path` within `limit`. Never throws for what the file holds.
// Blocking (reads the whole file); any thread; safe beside the file's other connections.
IndexCheck check_index_file(const std::filesystem::path& db_path, std::chrono::milliseconds limit = INDEX_CHECK_LIMIT);

}  // namespace vantel_zorvane::storage
