// Limits on what one file may give the index: code that is minified (machine-packed onto
// a few very long lines, whose symbols would be noise) is not parsed, and a file's
// symbols and references are capped so one generated file cannot flood the index.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/references.h"

namespace vantel_zorvane::parsing {

// Minified text: at least this many bytes (small files are cheap whatever their shape)...
inline constexpr std::size_t MINIFIED_MIN_BYTES = 4096;
// ...with a line of at least this many characters...
inline constexpr std::size_t MINIFIED_LONGEST_LINE = 1000;
// ...and lines of at least this many characters on average. Hand-written code, even with
// long string tables, stays far below both.
inline constexpr std::size_t MINIFIED_AVERAGE_LINE = 300;

// The most symbols and references one file keeps; generated files past them keep the
// first ones in document order.
inline constexpr std::size_t MAX_SYMBOLS_PER_FILE = 10000;
inline constexpr std::size_t MAX_REFERENCES_PER_FILE = 50000;

// The reason a code file is not parsed because it is minified, or none. Only code
// languages are judged: a one-line data file (a packed package.json) still has keys.
std::optional<std::string> minified(std::string_view language, std::string_view text);

// What is kept of a file's symbols and references, and a message saying what was cut
// (empty when nothing was).
std::tuple<std::vector<models::Symbol>, std::vector<ReferenceInfo>, std::string> capped(
    std::vector<models::Symbol> symbols, std::vector<ReferenceInfo> references);

}  // namespace vantel_zorvane::parsing
