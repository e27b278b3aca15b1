// The snippets of a task pack's rows and its advice to the agent. Pure but for the read
// a snippet is given; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/context/context_pack.h"

namespace vantel_zorvane::context {

// The default snippet line caps: of one symbol and of the whole pack.
inline constexpr int MAX_SNIPPET_LINES_PER_SYMBOL = 50;
inline constexpr int MAX_TOTAL_SNIPPET_LINES = 500;

// A snippet's text (none when nothing was read) and the file lines it was cut from.
struct Snippet {
  std::optional<std::string> text;
  int lines = 0;

  bool operator==(const Snippet&) const = default;
};

// The bytes of one file, or none when it cannot be read (missing, not a regular file
// inside the repository, unreadable). The pack reads through read_repo_text.
using SnippetRead = std::function<std::optional<std::string>()>;

// The lines start_line..end_line (1-based, inclusive) of a file's text, counted as the
// index counts them (an LF ends a line, the CR of a CR LF belongs to the line end),
// invalid UTF-8 replaced, at most max_lines lines and at most what total_cap leaves after
// total_so_far, joined by LF, trailing whitespace removed. `read` is called only when the
// pack has room left; a failed read or an empty range gives none with 0 lines.
Snippet extract_snippet(const SnippetRead& read, int start_line, int end_line, int total_so_far,
                        int max_lines = MAX_SNIPPET_LINES_PER_SYMBOL, int total_cap = MAX_TOTAL_SNIPPET_LINES);

// Up to three pieces of advice from the task's words and the kinds of the pack's rows.
std::vector<std::string> generate_recommendations(std::string_view task, const std::vector<Json>& rows);

}  // namespace vantel_zorvane::context
