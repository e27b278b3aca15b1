/*
 * Cuts a page into sections at its headings, a section's text into windows of words, and matches a
 * window with the stored citation records it answers with. Each cutting function builds its own
 * CodePointText and works in code point offsets; the offsets given to a FencedBlocks must come
 * from the text it was built on. Windows are plain strings, so the citation functions search a
 * window's text again and need no offsets from the cutting. No state is kept between calls.
 */
#include "vantel_zorvane/wiki/publish/section_windows.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/records/code_point_text.h"
#include "vantel_zorvane/wiki/records/fenced_blocks.h"

namespace vantel_zorvane::wiki {

namespace {

// The most "#" of a heading mark a window carries.
constexpr std::size_t kMaxHeadingMarks = 6;

// Half-open range of code point offsets: "ab  cd" gives {0, 2} and {4, 6}.
struct WordSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

// The spans come out ascending and disjoint, which the binary search in window_text relies on.
std::vector<WordSpan> words_of(const CodePointText& text) {
  std::vector<WordSpan> words;
  std::size_t pos = 0;
  const std::size_t size = text.size();
  while (pos < size) {
    while (pos < size && is_white_space(text[pos])) ++pos;
    // Without this stop, trailing white space would add an empty word at the end.
    if (pos >= size) break;
    const std::size_t start = pos;
    while (pos < size && !is_white_space(text[pos])) ++pos;
    words.push_back({start, pos});
  }
  return words;
}

// Where the line mark at `start` ends: spaces and tabs, then one to six "#" followed by
// spaces or tabs when the line has them.
std::size_t line_mark_end(const CodePointText& text, std::size_t start) {
  const std::size_t size = text.size();
  std::size_t pos = start;
  while (pos < size && (text[pos] == U' ' || text[pos] == U'\t')) ++pos;
  std::size_t hashes = pos;
  while (hashes < size && text[hashes] == U'#' && hashes - pos <= kMaxHeadingMarks) ++hashes;
  const std::size_t count = hashes - pos;
  // The loop above counts up to seven marks, so a run that is too long shows here as 7 and is
  // refused. "#tag" is refused too; in both cases only the indentation counts as the mark. For "
  // ## Title" the result is 5.
  if (count < 1 || count > kMaxHeadingMarks || hashes >= size || (text[hashes] != U' ' && text[hashes] != U'\t')) {
    return pos;
  }
  while (hashes < size && (text[hashes] == U' ' || text[hashes] == U'\t')) ++hashes;
  return hashes;
}

// `text` without white space at both ends.
std::string_view strip_white(const CodePointText& text, std::size_t start, std::size_t end) {
  while (start < end && is_white_space(text[start])) ++start;
  while (end > start && is_white_space(text[end - 1])) --end;
  return text.slice(start, end);
}

}  // namespace

// The two ends are cut differently so that the first line keeps its indentation: "", "  x", ""
// become "  x". Lines of white space alone give an empty text.
std::string section_text(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  const CodePointText text(joined);
  std::size_t end = text.size();
  while (end > 0 && is_white_space(text[end - 1])) --end;
  std::size_t start = 0;
  while (start < end && text[start] == U'\n') ++start;
  return std::string(text.slice(start, end));
}

std::vector<Section> split_sections(std::string_view markdown) {
  const CodePointText text(markdown);
  const FencedBlocks blocks(text);
  std::vector<Section> sections;
  std::vector<std::string_view> buffer;
  std::string heading;
  const std::size_t size = text.size();
  std::size_t line_start = 0;
  while (line_start < size) {
    std::size_t next = line_start;
    while (next < size && !utils::is_line_break(text[next])) ++next;
    // "\r\n" is one line end; taken as two it would add an empty line to the section.
    if (next < size) next += (text[next] == U'\r' && next + 1 < size && text[next + 1] == U'\n') ? 2 : 1;
    std::size_t line_end = next;
    while (line_end > line_start && (text[line_end - 1] == U'\r' || text[line_end - 1] == U'\n')) --line_end;

    // Neither a space after the marks nor a limit on them is asked for here, so "#tag" opens a
    // section headed "tag".
    if (line_end > line_start && text[line_start] == U'#' && blocks.at(line_start) == nullptr) {
      // The finished section is stored before `heading` is overwritten. A page that begins with a
      // heading has an empty buffer here and gets no section in front of it.
      if (!buffer.empty()) {
        sections.push_back({heading, section_text(buffer)});
        buffer.clear();
      }
      std::size_t after_marks = line_start;
      while (after_marks < line_end && text[after_marks] == U'#') ++after_marks;
      heading = std::string(strip_white(text, after_marks, line_end));
    }
    // The heading line enters the buffer too, so a heading without a body still yields a section.
    buffer.push_back(text.slice(line_start, line_end));
    line_start = next;
  }
  if (!buffer.empty()) sections.push_back({heading, section_text(buffer)});
  return sections;
}

std::vector<std::string> window_text(std::string_view text_bytes, std::int64_t size, std::int64_t overlap) {
  const CodePointText text(text_bytes);
  const std::vector<WordSpan> words = words_of(text);
  const auto count = static_cast<std::int64_t>(words.size());
  // Short text returns before the arguments are checked, so a zero step is reported only for text
  // that needs cutting.
  if (count <= size) return {std::string(text_bytes)};
  if (size < 1) throw std::invalid_argument(fmt::format("window size must be at least 1, not {}", size));
  std::int64_t step = 0;
  // A hugely negative overlap would overflow a plain subtraction.
  if (__builtin_sub_overflow(size, overlap, &step)) {
    throw std::invalid_argument(fmt::format("window overlap {} is out of range for size {}", overlap, size));
  }
  if (step == 0) throw std::invalid_argument(fmt::format("window overlap {} equals the size", overlap));
  // The loop below needs a positive step: a negative one would lead to a negative word index.
  if (step < 0) return {};

  const FencedBlocks blocks(text);
  std::vector<std::size_t> line_feeds;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\n') line_feeds.push_back(i);
  }
  // The most words of a line that a window may repeat to begin at the line's start: 5 for a size
  // of 10.
  const std::int64_t repeatable = size / 2;
  std::vector<std::string> windows;
  // Comparing with the words left avoids overflow in `first + step`. With 25 words, size 10 and
  // overlap 2, windows begin at words 0, 8, 16 and 24, the last holding one word.
  for (std::int64_t first = 0; first < count; first = step >= count - first ? count : first + step) {
    const std::size_t word_start = words[static_cast<std::size_t>(first)].start;
    // The start of the line holding the word: just past the last "\n" before it.
    const auto feed = std::lower_bound(line_feeds.begin(), line_feeds.end(), word_start);
    std::size_t start = feed == line_feeds.begin() ? 0 : *(feed - 1) + 1;
    std::string_view mark;
    const auto line_first_word = std::lower_bound(words.begin(), words.end(), start,
                                                  [](const WordSpan& word, std::size_t at) { return word.start < at; });
    // The number of words on this line before the window's first word. Up to `repeatable` of them
    // are taken in addition to the window's own `size` words.
    const std::int64_t before = first - static_cast<std::int64_t>(line_first_word - words.begin());
    if (before > repeatable) {
      // The mark is read while `start` is still the line's start; the next line moves it to the
      // word.
      mark = text.slice(start, line_mark_end(text, start));
      start = word_start;
    }
    const std::int64_t last = (size >= count - first ? count : first + size) - 1;
    const std::size_t end = words[static_cast<std::size_t>(last)].end;

    std::string window;
    // Looked up at the final start. The opening line goes before the mark, so the mark stays
    // directly in front of the words of its line.
    if (const FencedBlock* block = blocks.at(start)) {
      window += block->opening;
      window += '\n';
    }
    window += mark;
    window += text.slice(start, end);
    windows.push_back(std::move(window));
  }
  return windows;
}

std::vector<std::size_t> window_citation_places(std::string_view window,
                                                const std::vector<nlohmann::ordered_json>& citations) {
  std::map<CitationKey, std::size_t> stored;
  for (std::size_t place = 0; place < citations.size(); ++place) {
    // try_emplace keeps the earliest place when several records share a key.
    stored.try_emplace(stored_citation_key(citations[place]), place);
  }
  std::vector<std::size_t> own;
  std::set<CitationKey> own_keys;
  for (const CitationMatch& citation : prose_citations(window)) {
    const auto it = stored.find(citation.key);
    // Skips a citation the page does not store and a repeated mention of one already taken.
    if (it == stored.end() || !own_keys.insert(citation.key).second) continue;
    own.push_back(it->second);
  }
  if (!own.empty()) return own;

  std::vector<std::size_t> named;
  for (std::size_t place = 0; place < citations.size(); ++place) {
    const nlohmann::ordered_json& citation = citations[place];
    if (!citation.is_object()) continue;
    const auto path = citation.find("path");
    if (path == citation.end() || !path->is_string()) continue;
    const auto& text = path->get_ref<const std::string&>();
    // An empty path would be found in every window, so it is ruled out first.
    if (!text.empty() && window.find(text) != std::string_view::npos) named.push_back(place);
  }
  if (!named.empty()) return named;
  std::vector<std::size_t> all(citations.size());
  for (std::size_t place = 0; place < all.size(); ++place) all[place] = place;
  return all;
}

std::vector<nlohmann::ordered_json> window_citations(std::string_view window,
                                                     const std::vector<nlohmann::ordered_json>& citations) {
  std::vector<nlohmann::ordered_json> records;
  for (const std::size_t place : window_citation_places(window, citations)) records.push_back(citations[place]);
  return records;
}

}  // namespace vantel_zorvane::wiki
