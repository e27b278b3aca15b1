#include "vantel_zorvane/wiki/ground/file_summary.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "vantel_zorvane/parsing/notices.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::wiki {

namespace {

using utils::lstrip;
using utils::strip;

constexpr std::string_view kEllipsis = "...";

// The words a "#" directive or magic comment names when directly followed by ":" (tool
// directives, Ruby's magic comments, a source encoding).
constexpr std::array<std::string_view, 10> kHashDirectives = {
    "type",   "pylint", "noqa",   "flake8",      "mypy", "frozen_string_literal", "shareable_constant_value",
    "encoding", "coding", "warn_indent"};

// The three patterns are matched by hand; each "\s*" is a run of Unicode whitespace,
// which lstrip removes exactly.

// SKIPPED_HEAD: a shebang, an encoding line, a tool directive of a line comment or an
// ESLint block directive, starting at the line's very first character (an indented one
// is not skipped).
bool skipped_head(std::string_view line) {
  if (line.starts_with("#!")) return true;
  if (line.starts_with("#")) {
    const std::string rest = lstrip(line.substr(1));
    if (rest.starts_with("-*-")) return true;
    for (std::string_view word : kHashDirectives) {
      if (rest.starts_with(word) && rest.size() > word.size() &&
          (rest[word.size()] == ':' || (word == "coding" && rest[word.size()] == '='))) {
        return true;
      }
    }
    return false;
  }
  if (line.starts_with("//")) return lstrip(line.substr(2)).starts_with("@ts-");
  if (line.starts_with("/*")) return lstrip(line.substr(2)).starts_with("eslint");
  return false;
}

struct DocOpening {
  std::size_t length;      // of the whole opening, prefix letters included
  std::string_view quote;  // the three quote characters
};

// DOC_OPEN: at most two of the prefix letters r, R, u, U, b, B, then three double or
// three single quotes. The letters and quotes are disjoint, so the longest run of
// letters is the only one that can be followed by the quotes.
std::optional<DocOpening> doc_opening(std::string_view head) {
  std::size_t letters = 0;
  while (letters < 2 && letters < head.size() &&
         std::string_view("rRuUbB").find(head[letters]) != std::string_view::npos) {
    ++letters;
  }
  const std::string_view rest = head.substr(letters);
  for (std::string_view quote : {std::string_view("\"\"\""), std::string_view("'''")}) {
    if (rest.starts_with(quote)) return DocOpening{letters + quote.size(), quote};
  }
  return std::nullopt;
}

std::string joined_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += '\n';
    out += texts[i];
  }
  return out;
}

// One opening block: its raw text, the index of the line after it, and whether it is a
// preserved banner ("/*!", which minifiers keep for licences).
struct OpeningBlock {
  std::string text;
  std::size_t next = 0;
  bool banner = false;
};

// The docstring's segments: the rest of the head after its opening, then the raw lines
// after it, up to the first closing quote (to the end of the file without one).
OpeningBlock docstring_text(const std::vector<std::string>& lines, std::size_t head_index, std::string_view head,
                            const DocOpening& opening) {
  std::vector<std::string> kept;
  // Keeps the segment's text before the closing quote; true while the docstring stays open.
  auto take = [&](std::string_view segment) {
    const std::size_t close = segment.find(opening.quote);
    kept.emplace_back(segment.substr(0, close));
    return close == std::string_view::npos;
  };
  std::size_t last = head_index;
  if (take(head.substr(opening.length))) {
    for (last = head_index + 1; last < lines.size() && take(lines[last]); ++last) {
    }
  }
  return {joined_lines(kept), last + 1, false};
}

// A doc comment's text is Markdown: a title it opens with ("# Serde") gives way to the text
// after it, and a title alone keeps its words without the heading's marks.
void pass_doc_title(std::vector<std::string>& kept) {
  static const utils::Regex title(R"(^#{1,6}(?:\s+|$))");
  std::size_t first = 0;
  while (first < kept.size() && strip(kept[first]).empty()) ++first;
  std::size_t past = first;
  while (past < kept.size() && (strip(kept[past]).empty() || title.search(kept[past]))) ++past;
  if (past == first) return;
  if (past < kept.size()) {
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(past));
    return;
  }
  for (std::size_t i = first; i < kept.size(); ++i) kept[i] = lstrip(std::string_view(kept[i]), "# ");
}

// The block comment's lines from the head on, each without its opener, its closer and
// the stars and spaces it starts with, up to the line that closes it.
OpeningBlock block_comment_text(const std::vector<std::string>& lines, std::size_t head_index, bool inner_docs) {
  std::vector<std::string> kept;
  const bool banner = !inner_docs && strip(lines[head_index]).starts_with("/*!");
  const bool doc = strip(lines[head_index]).starts_with("/**") || (inner_docs && !banner);
  std::size_t i = head_index;
  for (; i < lines.size(); ++i) {
    std::string text = strip(lines[i]);
    // "/**/" is an empty comment: without this, taking off "/**" would eat its closer
    // and the code below it would be read as the comment.
    if (text.starts_with("/**/")) {
      kept.emplace_back();
      break;
    }
    if (text.starts_with("/**")) text.erase(0, 3);
    if (text.starts_with("/*!")) text.erase(0, 3);
    if (text.starts_with("/*")) text.erase(0, 2);
    const std::size_t close = text.find("*/");
    kept.push_back(lstrip(std::string_view(text).substr(0, close), "* "));
    if (close != std::string::npos) break;
  }
  if (doc) pass_doc_title(kept);
  return {joined_lines(kept), i + 1, banner};
}

// The run of lines starting with `marker` from the head on, each without the marker's
// characters (removed once, and after "//" the "/" or "!" of a doc comment's "///" or
// "//!") and trimmed; a blank line or any other line ends the run.
OpeningBlock line_comment_text(const std::vector<std::string>& lines, std::size_t head_index,
                               std::string_view marker) {
  std::vector<std::string> kept;
  bool doc = false;
  std::size_t i = head_index;
  for (; i < lines.size(); ++i) {
    const std::string text = strip(lines[i]);
    if (!text.starts_with(marker)) break;
    std::string_view rest = std::string_view(text).substr(marker.size());
    if (marker == "//" && (rest.starts_with('/') || rest.starts_with('!'))) {
      rest.remove_prefix(1);
      doc = doc || i == head_index;
    }
    kept.push_back(strip(rest));
  }
  if (doc) pass_doc_title(kept);
  return {joined_lines(kept), i, false};
}

// The docstring or comment block the line at `index` opens, or none.
std::optional<OpeningBlock> opening_block(const std::vector<std::string>& lines, std::size_t index, bool inner_docs) {
  const std::string head = strip(lines[index]);
  if (const std::optional<DocOpening> opening = doc_opening(head)) {
    return docstring_text(lines, index, head, *opening);
  }
  if (head.starts_with("/*")) return block_comment_text(lines, index, inner_docs);
  for (std::string_view marker : {std::string_view("//"), std::string_view("#")}) {
    if (head.starts_with(marker)) return line_comment_text(lines, index, marker);
  }
  return std::nullopt;
}

// The statements a file opens with before its code, which a doc comment may follow: package
// and module lines, imports, use and using lines, includes, the PHP tag and the strict-mode
// prologue.
constexpr std::array<std::string_view, 11> kPreambleStarts = {
    "package ", "import ", "from ", "use ", "using ", "namespace ", "require", "#include", "<?php",
    "'use strict'", "\"use strict\""};

bool preamble_line(std::string_view line) {
  const std::string text = strip(line);
  return std::ranges::any_of(kPreambleStarts, [&text](std::string_view start) { return text.starts_with(start); });
}

// The index of the first line at or after `index` that is no blank, skipped or preamble line;
// a preamble statement that opens a bracket runs to the line that closes it.
std::size_t past_preamble(const std::vector<std::string>& lines, std::size_t index) {
  while (index < lines.size()) {
    const std::string_view line = lines[index];
    if (strip(line).empty() || skipped_head(line)) {
      ++index;
      continue;
    }
    if (!preamble_line(line)) break;
    long depth = 0;
    do {
      for (const char c : std::string_view(lines[index])) {
        if (c == '{' || c == '(') ++depth;
        if (c == '}' || c == ')') --depth;
      }
      ++index;
    } while (depth > 0 && index < lines.size());
  }
  return index;
}

// The text up to SENTENCE_END, a whitespace character directly after ".", "!" or "?".
// The text is folded, so its only whitespace is single spaces.
std::string_view first_sentence(std::string_view folded) {
  for (std::size_t at = 1; at < folded.size(); ++at) {
    if (folded[at] == ' ' && std::string_view(".!?").find(folded[at - 1]) != std::string_view::npos) {
      return folded.substr(0, at);
    }
  }
  return folded;
}

// The text with every run of whitespace one space, none at either end.
std::string folded(std::string_view text) {
  const std::vector<std::string> words = utils::split(text);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// The raw text of the opening docstring or comment block, its lines joined with "\n";
// empty when the first meaningful line opens none. A licence, copyright or banner block is
// passed over, with the preamble after it, for the block that follows.
std::string _leading_doc(const std::vector<std::string>& lines, bool inner_docs) {
  std::size_t index = 0;
  while (index < lines.size() && (strip(lines[index]).empty() || skipped_head(lines[index]))) ++index;
  // Each round starts past the block before it, so the loop ends by the end of the lines.
  while (index < lines.size()) {
    std::optional<OpeningBlock> block = opening_block(lines, index, inner_docs);
    if (!block) return "";
    // The summary is the block's first sentence: a block whose first sentence is a notice is
    // the notice's, whatever else it says.
    const std::string text = folded(block->text);
    if (!block->banner && !parsing::holds_notice(first_sentence(text))) return std::move(block->text);
    index = past_preamble(lines, block->next);
  }
  return "";
}

}  // namespace

std::string file_summary(const std::vector<std::string>& lines, std::size_t limit, std::string_view language) {
  // Rust's "/*!" opens the module's own doc, no preserved banner.
  const std::string text = folded(_leading_doc(lines, language == "rust"));
  if (text.empty()) return "";
  const std::string_view sentence = first_sentence(text);
  if (utils::code_point_length(sentence) <= limit) return std::string(sentence);
  if (limit < kEllipsis.size()) return std::string(kEllipsis.substr(0, limit));
  std::string cut = utils::cut_code_points(sentence, limit - kEllipsis.size());
  // The word at the cut goes even when the cut ends exactly at its end.
  if (const std::size_t space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  return cut + std::string(kEllipsis);
}

std::string docstring_summary(std::string_view docstring, std::size_t limit) {
  static constexpr std::string_view mark = "\u2026";
  const std::string stripped = utils::strip(docstring);
  const std::string text = folded(std::string_view(stripped).substr(0, stripped.find("\n\n")));
  const std::string_view sentence = first_sentence(text);
  if (sentence.empty()) return "";
  if (utils::code_point_length(sentence) > limit && limit > 1) {
    std::string cut = utils::cut_code_points(sentence, limit - 1);
    const std::size_t space = cut.rfind(' ');
    if (space != std::string::npos && space > 0) cut.resize(space);
    while (!cut.empty() && std::string_view(",;:").find(cut.back()) != std::string_view::npos) cut.pop_back();
    return cut + std::string(mark);
  }
  std::string whole(sentence);
  if (std::string_view(".!?").find(whole.back()) == std::string_view::npos) whole += '.';
  return utils::code_point_length(whole) <= limit ? whole : std::string(sentence);
}

}  // namespace vantel_zorvane::wiki
