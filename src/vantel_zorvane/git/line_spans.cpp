/*
 * Runs git diff without context lines and turns the patch text into line spans on the new side,
 * grouped by path. diff_line_spans checks its arguments, builds the options once and runs git once
 * for each batch from path_batches. parse_line_spans reads each patch, with patch_path and
 * unquote_c_name for the file names and hunk_span for the hunks; the counts in the hunk headers
 * tell it which lines are file content and which are patch structure. A GitError from one batch
 * ends the whole call.
 */
#include "vantel_zorvane/git/line_spans.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::git {
namespace {
namespace patch_lines {

// More digits than a hunk header's number may have: such a line is no header git wrote,
// and the counts below it stay far from overflow.
constexpr std::size_t MAX_HEADER_DIGITS = 15;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Reads the digits at `at` of `line`, moving `at` past them; none when there are none or
// too many.
std::optional<long long> read_number(std::string_view line, std::size_t& at) {
  const std::size_t start = at;
  long long value = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    value = value * 10 + (line[at] - '0');
    ++at;
    // Fifteen digits pass and a sixteenth refuses the number, so `value` stays below 10^16, well
    // inside a long long.
    if (at - start > MAX_HEADER_DIGITS) return std::nullopt;
  }
  if (at == start) return std::nullopt;
  return value;
}

bool read_text(std::string_view line, std::size_t& at, std::string_view text) {
  if (!starts_with(line.substr(at), text)) return false;
  at += text.size();
  return true;
}

// An optional ",count" at `at`: the count, 1 when there is no comma; none when the comma
// has no number after it.
std::optional<long long> read_count(std::string_view line, std::size_t& at) {
  if (at >= line.size() || line[at] != ',') return 1;
  ++at;
  return read_number(line, at);
}

struct HunkHeader {
  long long old_count = 1;
  long long new_start = 0;
  long long new_count = 1;
};

// "@@ -a[,b] +c[,d] @@" at the start of `line`, anything after it.
std::optional<HunkHeader> hunk_header(std::string_view line) {
  // "@@ -10,2 +12,3 @@ f()" gives old_count 2, new_start 12 and new_count 3. The old start is read
  // only to move past it.
  std::size_t at = 0;
  if (!read_text(line, at, "@@ -") || !read_number(line, at)) return std::nullopt;
  const auto old_count = read_count(line, at);
  if (!old_count || !read_text(line, at, " +")) return std::nullopt;
  const auto new_start = read_number(line, at);
  if (!new_start) return std::nullopt;
  const auto new_count = read_count(line, at);
  if (!new_count || !read_text(line, at, " @@")) return std::nullopt;
  return HunkHeader{*old_count, *new_start, *new_count};
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

char one_letter_escape(char letter) {
  switch (letter) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return letter;
  }
}

void refuse_option_like(std::string_view what, std::string_view name) {
  // git would read such a name as an option. An empty name passes, because an empty head stands
  // for the work tree.
  if (!name.empty() && name.front() == '-') {
    throw GitError("a " + std::string(what) + " may not start with '-': " + std::string(name));
  }
}

// git's --diff-filter takes letters only (capitals select, small letters leave out).
void check_diff_filter(std::string_view filter) {
  for (char c : filter) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
      throw GitError("a diff filter holds letters only: \"" + std::string(filter) + "\"");
    }
  }
}

}  // namespace patch_lines
}  // namespace

// A hunk that only deletes has no new line of its own, so it becomes the single line `start`,
// raised to 1 because git writes "+0,0" for a deletion at the top of a file. For start 12 and
// new_count 3 the span is 12 to 14, both ends included; its last member is true only when lines
// were added and none removed.
LineSpan hunk_span(long long start, long long new_count, long long old_count) {
  if (new_count == 0) {
    const long long line = std::max(start, 1LL);
    return LineSpan{line, line, false};
  }
  return LineSpan{start, start + new_count - 1, old_count == 0};
}

SpansByPath parse_line_spans(std::string_view patch) {
  SpansByPath spans;
  std::vector<LineSpan> current_spans;
  std::optional<std::string> current_path;
  long long old_left = 0;
  long long new_left = 0;
  // The spans of the current path are kept apart until its file ends, so a file is one entry.
  const auto flush = [&] {
    if (current_path && !current_spans.empty()) {
      // A path may come up twice in one patch, and its spans are then joined. They are copied
      // first because the entry being read is the one rewritten.
      if (const auto* earlier = spans.find(*current_path)) {
        std::vector<LineSpan> joined = *earlier;
        joined.insert(joined.end(), current_spans.begin(), current_spans.end());
        spans.insert_or_assign(*current_path, std::move(joined));
      } else {
        spans.insert_or_assign(*current_path, current_spans);
      }
    }
    current_spans.clear();
  };
  std::size_t start = 0;
  while (start <= patch.size()) {
    std::size_t end = patch.find('\n', start);
    if (end == std::string_view::npos) end = patch.size();
    const std::string_view line = patch.substr(start, end - start);
    start = end + 1;
    if (old_left > 0 || new_left > 0) {
      const char first = line.empty() ? '\0' : line.front();
      if (first == '-') {
        --old_left;
      } else if (first == '+') {
        --new_left;
      } else if (first == ' ') {
        --old_left;
        --new_left;
      }
      continue;
    }
    if (patch_lines::starts_with(line, "+++ ")) {
      // The spans gathered so far belong to the previous path, so they are stored before it
      // changes.
      flush();
      current_path = patch_path(line.substr(4));
      continue;
    }
    if (const auto header = patch_lines::hunk_header(line)) {
      old_left = header->old_count;
      new_left = header->new_count;
      // A deleted file has no path here: its span is dropped, but the counts are set all the same
      // so that its content is skipped.
      if (current_path) current_spans.push_back(hunk_span(header->new_start, new_left, old_left));
    }
  }
  flush();
  return spans;
}

std::optional<std::string> patch_path(std::string_view text) {
  // git ends a name that holds a space with a tab to mark where it stops; the tab is no part of
  // the name.
  if (!text.empty() && text.back() == '\t') text.remove_suffix(1);
  if (text == "/dev/null") return std::nullopt;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return unquote_c_name(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

// Collects raw bytes and decodes them only at the end, because one character may be spread over
// several escapes: \303\251 gives the bytes 195 and 169, which are one letter only when decoded
// together.
std::string unquote_c_name(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      bytes += c;
      ++i;
      continue;
    }
    if (i + 3 < text.size() && patch_lines::is_octal_digit(text[i + 1]) && patch_lines::is_octal_digit(text[i + 2]) &&
        patch_lines::is_octal_digit(text[i + 3])) {
      const int value = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
      if (value <= 0377) {
        bytes += static_cast<char>(value);
        i += 4;
        continue;
      }
      // git writes no larger escape; one that is stays as written.
      bytes.append(text.substr(i, 4));
      i += 4;
      continue;
    }
    // One escaped character; a character of several bytes keeps its bytes, which follow.
    bytes += patch_lines::one_letter_escape(text[i + 1]);
    i += 2;
  }
  return utils::decode_utf8_replace(bytes);
}

// There is at least one batch: no paths give a single empty one, for which the caller runs git
// once without a path limit. A path longer than the limit gets a batch to itself, since a batch is
// closed only when it already holds something.
std::vector<std::vector<std::string>> path_batches(const std::vector<std::string>& paths) {
  std::vector<std::vector<std::string>> batches(1);
  std::size_t count = 0;
  for (const auto& path : paths) {
    const std::size_t length = utils::code_point_length(path) + 1;
    if (!batches.back().empty() && count + length > MAX_PATHSPEC_CHARS) {
      batches.emplace_back();
      count = 0;
    }
    batches.back().push_back(path);
    count += length;
  }
  return batches;
}

SpansByPath diff_line_spans(const std::filesystem::path& repo_root, std::string_view base, std::string_view head,
                            const LineSpanRequest& request) {
  patch_lines::refuse_option_like("base", base);
  patch_lines::refuse_option_like("head", head);
  patch_lines::check_diff_filter(request.diff_filter);
  // The first three entries are options of git itself and must stand before "diff"; literal
  // pathspecs keep a "*" in a file name from acting as a pattern. --no-prefix leaves out the "a/"
  // and "b/" that patch_path would not remove, and -U0 keeps unchanged lines out of the spans.
  std::vector<std::string> fixed = {"-c",
                                    "core.quotepath=off",
                                    "--literal-pathspecs",
                                    "diff",
                                    "--no-color",
                                    "--no-ext-diff",
                                    "--no-textconv",
                                    "--no-prefix",
                                    "-M",
                                    "-U0",
                                    "--diff-filter=" + request.diff_filter,
                                    "--end-of-options"};
  if (head.empty()) {
    fixed.emplace_back(base);  // against the work tree, staged changes included
  } else if (request.merge_base) {
    // Three dots compare `head` with the merge base of the two, which leaves out what only `base`
    // has gained since.
    fixed.push_back(std::string(base) + "..." + std::string(head));
  } else {
    fixed.emplace_back(base);
    fixed.emplace_back(head);
  }
  SpansByPath spans;
  for (const auto& batch : path_batches(request.paths)) {
    std::vector<std::string> args = fixed;
    if (!batch.empty()) {
      args.emplace_back("--");
      args.insert(args.end(), batch.begin(), batch.end());
    }
    for (const auto& [path, path_spans] : parse_line_spans(git_output(repo_root, args))) {
      // A path listed twice may land in two batches, and each run then reports all its spans;
      // replacing the entry keeps them from being doubled.
      spans.insert_or_assign(path, path_spans);
    }
  }
  return spans;
}

}  // namespace vantel_zorvane::git
