// The line ranges a wiki page may cite: how wide one citation may be, a range held to the
// lines a file has, and the line counts of repository files read once per use.
//
// cap_span and fit_range are pure; LineCounts reads files (bounded, below the root: a link
// that leads out of it reads nothing) and keeps what it read for its own life. Any thread for the pure
// functions; one LineCounts per thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::wiki {

// The most lines one citation covers: a seed of a long class cites the head of the class.
inline constexpr std::int64_t MAX_CITATION_SPAN = 60;

// The last line of a citation from `start` asked to end at `end`: `start` when `end` is
// lower, else `end` held to at most MAX_CITATION_SPAN lines from `start` on.
std::int64_t cap_span(std::int64_t start, std::int64_t end);

struct CitedRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const CitedRange&) const = default;
};

// [start, end] held to a file of `line_count` lines and to MAX_CITATION_SPAN: none when the
// file has no lines or `start` lies past its end; a start below 1 reads as 1, an end past
// the file as its last line, an end below the start as the start.
std::optional<CitedRange> fit_range(std::int64_t start, std::int64_t end, std::int64_t line_count);

// The line counts of files below one repository root, each file read once (lines counted
// as the index counts them: LF ends a line). A file that cannot be read has none.
class LineCounts {
 public:
  explicit LineCounts(std::filesystem::path repo_root);
  std::optional<std::int64_t> of(std::string_view path);

 private:
  std::filesystem::path repo_root_;
  std::map<std::string, std::optional<std::int64_t>, std::less<>> counts_;
};

}  // namespace vantel_zorvane::wiki
