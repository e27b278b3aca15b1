// A wiki page cut into sections, a long section cut into overlapping windows of words,
// and the citations each window answers with: the chunks a page is searched and quoted by.
//
// A window keeps the line breaks and indentation of the text it cuts and starts on a line
// start; for a line too long to repeat it starts at its first word and carries the line's
// indentation or heading mark in front. A window that begins inside a fenced code block
// starts with the block's opening line. Both keep code recognisable as code inside a
// chunk. Offsets are code points; words are maximal runs of characters that are not white
// space (is_white_space). Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::wiki {

struct Section {
  std::string heading;  // the heading line without its "#" marks; empty before the first heading
  std::string text;     // the section's lines, heading first, joined by "\n", blank lines around dropped
  bool operator==(const Section&) const = default;
};

// The sections of a page, in page order. A line starts a section when its first
// character is "#" and it lies outside every fenced code block. Lines end at every line
// boundary Python's str.splitlines knows; trailing "\r" and "\n" are dropped from a line,
// other line-end characters stay in it.
std::vector<Section> split_sections(std::string_view markdown);

// Lines joined by "\n", trailing white space dropped, then leading line feeds only.
std::string section_text(const std::vector<std::string_view>& lines);

// The windows of a section's text: the text itself, unchanged, when it holds at most
// `size` words; otherwise one window for each `size` - `overlap` words, in text order,
// each holding `size` words from its first (fewer near the end). Throws
// std::invalid_argument for a `size` below 1 or a step (`size` - `overlap`) of 0 when the
// text has more than `size` words; a negative step gives no window; a negative overlap
// leaves the words between windows out.
std::vector<std::string> window_text(std::string_view text, std::int64_t size, std::int64_t overlap);

// The places in `citations` (a page's stored citation records, in page order) of the
// citations a window answers with: those its prose makes that the page stores, in prose
// order, each once (a stored key's first record); when its prose makes none, the records
// whose "path" text occurs in the window, in page order; when none does, every record. A
// record without a text "path" names no file. Throws std::invalid_argument for a stored
// line that is not a whole number.
std::vector<std::size_t> window_citation_places(std::string_view window,
                                                const std::vector<nlohmann::ordered_json>& citations);

// The records at window_citation_places, in that order.
std::vector<nlohmann::ordered_json> window_citations(std::string_view window,
                                                     const std::vector<nlohmann::ordered_json>& citations);

}  // namespace vantel_zorvane::wiki
