// The files the configured limits leave out (too large, or of a language not listed):
// the record callers read as `skipped_files`, and the log that tells the user what is new
// about them without repeating itself: a file too large once per change of the file, the
// left-out languages in one summary line, again only when the summary changes.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "vantel_zorvane/scope/path_filter.h"

namespace vantel_zorvane::scope {

// A file's size in bytes and modification time in nanoseconds (lstat): a change of either
// is a change of the file for the log.
using Stamp = std::pair<long long, long long>;
Stamp stamp_of(const struct stat& info);

// One file the limits leave out, and why.
struct Skip {
  std::string path;
  Exclusion kind = Exclusion::size;  // size or language
  std::string reason;
  std::optional<std::string> language;
  Stamp stamp;

  bool operator==(const Skip&) const = default;
};

// The skip record of a refusal by the limits; absent for an admitted file and for any
// other kind of refusal (the ignore rules among them).
std::optional<Skip> limit_skip(const Decision& decision, const std::string& path, const struct stat& info);

// "java (4), ruby (4), go (1)": by count, largest first, then by name; "" for none.
std::string language_summary(const std::map<std::string, int>& counts);

// The skip record and its log. Each single operation is atomic (one mutex); no larger
// step is ordered against another. Any thread.
class SkipLog {
 public:
  // A copy of the record: path -> reason.
  std::map<std::string, std::string> skipped_files() const;
  // The skips of one look; `replace` when the look covered every file.
  void note_skips(const std::vector<Skip>& skips, bool replace);
  // One skip found by a change event.
  void note_skip(const Skip& skip);
  // A file admitted again; no error for a path never skipped.
  void forget_skip(const std::string& path);
  std::string language_skips() const;

 private:
  mutable std::mutex mutex_;  // guards the three members below
  std::map<std::string, std::string> skipped_;
  std::map<std::string, Stamp> size_skips_;
  std::string language_skips_;
};

}  // namespace vantel_zorvane::scope
