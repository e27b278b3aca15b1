// How page prose cites source lines, and the key that names one citation.
//
// A citation is written "[path:L7-L9]", or "[path:L7]" for one line; "[path:L0]" cites the
// file as a whole. The path is the repository-relative path, and may hold bracketed steps
// ("[app/[slug]/page.tsx:L3]", the route files of file-system routers); the key of a citation
// compares paths with forward slashes, so a stored path with backslashes and the same path
// written with forward slashes name one citation. Pure; any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::wiki {

// The most characters of a cited path and the most digits of a cited line: a longer run
// is not read as a citation, so every line number fits a whole number.
inline constexpr std::size_t MAX_CITED_PATH_CHARS = 1024;
inline constexpr std::size_t MAX_CITED_LINE_DIGITS = 9;

// The citation pattern: group 1 the path, group 2 the first line, group 3 the last line
// when written. Compiled once; shared by every thread.
const utils::Regex& citation_pattern();

// One citation: (path with forward slashes, first line, last line). Equal by value,
// ordered, hashable (CitationKeyHash), so a map may be keyed by it.
struct CitationKey {
  std::string path;
  std::int64_t line_start = 0;
  std::int64_t line_end = 0;

  // The key of a citation of `path` (backslashes become "/") and lines.
  static CitationKey make(std::string_view path, std::int64_t line_start, std::int64_t line_end);

  bool operator==(const CitationKey&) const = default;
  auto operator<=>(const CitationKey&) const = default;
};

struct CitationKeyHash {
  std::size_t operator()(const CitationKey& key) const noexcept;
};

// The key of one match of citation_pattern(): its path, its first line, and its last line
// (the first line when only one is written).
CitationKey citation_key(const utils::RegexMatch& match);

// The key of a stored citation record: "path" as text (the empty text when missing, null
// or empty; a number as its JSON text), "line_start" as a whole number (0 when missing,
// null, empty or zero), "line_end" likewise (the first line when missing, null, empty or
// zero). A line that is neither a whole number nor the text of one (sign and surrounding
// white space allowed) throws std::invalid_argument naming the value.
CitationKey stored_citation_key(const nlohmann::ordered_json& citation);

// One citation found in a text. `start` and `end` are code point offsets, `byte_start`
// and `byte_end` the same span in bytes; `path` is the path as written.
struct CitationMatch {
  CitationKey key;
  std::string path;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t byte_start = 0;
  std::size_t byte_end = 0;

  bool operator==(const CitationMatch&) const = default;
};

// The citations of `text`, left to right without overlap, among code points [start, end)
// only (a citation that does not lie wholly inside does not count).
std::vector<CitationMatch> find_citations(std::string_view text, std::size_t start = 0,
                                          std::optional<std::size_t> end = std::nullopt);

// The written form of a citation: "[path:Ls]" when the lines are equal, else "[path:Ls-Le]".
std::string format_citation(std::string_view path, std::int64_t line_start, std::int64_t line_end);

// `text` with every citation removed.
std::string remove_citations(std::string_view text);

}  // namespace vantel_zorvane::wiki
