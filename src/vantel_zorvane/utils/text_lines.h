// The one line model of the system: a text's lines end at LF, as git and tree-sitter count
// them, so the line numbers of stored chunks, of a file read from disk and of a symbol
// agree. A CR right before an LF belongs to the line end; any other CR, a form feed, a
// vertical tab or U+2028 is text inside its line. A final LF opens no further line and an
// empty text has no line.
//
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::utils {

// Calls `visit(line)` for each line of `text` in order, each a view into `text` without
// its line end; stops early when `visit` returns false.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::size_t stop = end;
    if (lf != std::string_view::npos && stop > start && text[stop - 1] == '\r') --stop;
    if (!visit(text.substr(start, stop - start))) return;
    if (lf == std::string_view::npos) return;
    start = lf + 1;
  }
}

// The lines of `text` as views into it.
inline std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  return lines;
}

}  // namespace vantel_zorvane::utils
