// Which lines of each file a diff touched on the newer side, read from a zero-context patch
// ("-U0 --no-prefix") by counting each hunk's lines off its header, so a line of content
// that looks like a header or a path line is never read as one.
//
// No state; any thread. The git read blocks up to the runner's limit per command.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::git {

// The most characters of paths (each counted with one more) that one git command is given.
inline constexpr std::size_t MAX_PATHSPEC_CHARS = 16000;

// Lines `start` to `end` (1-based, inclusive) of a file's newer side; `added` when they are
// new lines only. A pure deletion is the one line above it (the first line at the top).
struct LineSpan {
  long long start = 0;
  long long end = 0;
  bool added = false;
  bool operator==(const LineSpan&) const = default;
};

// Path (newer side) to its spans, in the order paths first gained a span.
using SpansByPath = utils::OrderedMap<std::vector<LineSpan>>;

struct LineSpanRequest {
  bool merge_base = false;          // head against where it left base ("base...head")
  std::vector<std::string> paths;   // only these files, taken literally; every file when empty
  std::string diff_filter = "MR";   // git's --diff-filter letters
};

// The spans of the diff of `base` and `head` (commit ids; an empty head is the work tree,
// whatever `merge_base` says), one command per run of paths. Throws GitError when any
// command fails.
SpansByPath diff_line_spans(const std::filesystem::path& repo_root, std::string_view base, std::string_view head,
                            const LineSpanRequest& request);

// The spans of one "-U0 --no-prefix" patch.
SpansByPath parse_line_spans(std::string_view patch);

// The span of one hunk header's new start, new count and old count.
LineSpan hunk_span(long long start, long long new_count, long long old_count);

// The path of a "+++ " line's rest (its trailing tab dropped, C-quoting undone), or none for
// "/dev/null".
std::optional<std::string> patch_path(std::string_view text);

// A C-quoted name (without its quotes) with its escapes undone, read as UTF-8 (U+FFFD for
// invalid bytes).
std::string unquote_c_name(std::string_view text);

// The paths in runs short enough for one command line, in their order.
std::vector<std::vector<std::string>> path_batches(const std::vector<std::string>& paths);

}  // namespace vantel_zorvane::git
