#include "vantel_zorvane/wiki/anchors/citation_ranges.h"

#include <algorithm>
#include <utility>

#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::wiki {

namespace {

// The most characters of one file whose lines are counted: a source file the index reads
// for snippets is no longer.
constexpr std::size_t kLineCountMaxChars = context::MAX_SOURCE_CHARS;
// The most files whose counts one LineCounts keeps; past it a file is read on every ask.
constexpr std::size_t kLineCountsKept = 8192;

// Lines as utils::text_lines counts them: every LF ends one, and a last line without an LF
// counts too.
std::int64_t citation_line_count(std::string_view text) {
  const auto feeds = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace

std::int64_t cap_span(std::int64_t start, std::int64_t end) {
  if (end < start) return start;
  return std::min(end, utils::saturating_add(start, MAX_CITATION_SPAN - 1));
}

std::optional<CitedRange> fit_range(std::int64_t start, std::int64_t end, std::int64_t line_count) {
  if (line_count < 1) return std::nullopt;
  const std::int64_t first = std::max<std::int64_t>(start, 1);
  if (first > line_count) return std::nullopt;
  return CitedRange{first, cap_span(first, std::min(end, line_count))};
}

LineCounts::LineCounts(std::filesystem::path repo_root) : repo_root_(std::move(repo_root)) {}

std::optional<std::int64_t> LineCounts::of(std::string_view path) {
  if (const auto known = counts_.find(path); known != counts_.end()) return known->second;
  std::optional<std::int64_t> count;
  if (!path.empty()) {
    const auto text = context::read_repo_text(repo_root_, std::filesystem::path(std::string(path)), kLineCountMaxChars,
                                              context::RepoLineEnds::kept);
    if (text) count = citation_line_count(*text);
  }
  if (counts_.size() < kLineCountsKept) counts_.emplace(std::string(path), count);
  return count;
}

}  // namespace vantel_zorvane::wiki
