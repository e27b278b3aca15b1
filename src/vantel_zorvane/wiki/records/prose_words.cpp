#include "vantel_zorvane/wiki/records/prose_words.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::wiki {

namespace {

// The white space of Python's \s: PCRE2's also takes U+180E and lacks U+001C to U+001F.
constexpr std::string_view PROSE_PY_SPACE = R"((?:(?!\x{180e})[\s\x{1c}-\x{1f}]))";

std::string prose_pattern(std::initializer_list<std::string_view> fragments) {
  std::string pattern;
  for (const std::string_view fragment : fragments) pattern += fragment;
  return pattern;
}

// A fence line: optional white space, then three backticks or three tildes.
const utils::Regex& prose_fence_pattern() {
  static const utils::Regex pattern(prose_pattern({"^", PROSE_PY_SPACE, "*(```|~~~)"}));
  return pattern;
}

// A front-matter block at the very start: an optional byte-order mark and white space, a
// "---" line, the fewest characters up to a line feed and a closing "---" line ended by a
// line feed or the end of the text. A "\r" before a delimiter's line feed is not allowed.
const utils::Regex& prose_front_matter_pattern() {
  static const utils::Regex pattern(
      prose_pattern({R"(\A\x{feff}?)", PROSE_PY_SPACE, R"(*---[ \t]*\n.*?\n---[ \t]*(?:\n|\z))"}),
      utils::RegexOptions{.dotall = true});
  return pattern;
}

// A heading line: at most three white-space characters, one to six "#", white space.
const utils::Regex& prose_heading_pattern() {
  static const utils::Regex pattern(prose_pattern({"^", PROSE_PY_SPACE, "{0,3}#{1,6}", PROSE_PY_SPACE}));
  return pattern;
}

// A table row: a vertical bar first after optional white space.
const utils::Regex& prose_table_pattern() {
  static const utils::Regex pattern(prose_pattern({"^", PROSE_PY_SPACE, R"(*\|)"}));
  return pattern;
}

// What is no prose inside a line, tried in this order: a citation ("[", a ":" followed by
// an optional "L" and a digit, "]"), a link target ("](" to ")") and an HTML tag.
const utils::Regex& prose_noise_pattern() {
  static const utils::Regex pattern(R"(\[[^\]\n]*:L?\d[^\]\n]*\]|\]\([^)\n]*\)|<[^>\n]*>)");
  return pattern;
}

// One word.
const utils::Regex& prose_word_pattern() {
  static const utils::Regex pattern("[A-Za-z0-9][A-Za-z0-9'_-]*");
  return pattern;
}

std::string prose_join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace

std::string strip_fences(std::string_view text) {
  const utils::Regex& fence = prose_fence_pattern();
  std::vector<std::string> kept;
  bool inside = false;
  for (std::string& line : utils::splitlines(text)) {
    if (fence.match(line)) {
      inside = !inside;
    } else if (!inside) {
      kept.push_back(std::move(line));
    }
  }
  return prose_join_lines(kept);
}

std::string prose_text(std::string_view authored) {
  // Invalid bytes match nothing in a pattern, while the line split reads them as U+FFFD:
  // read them as U+FFFD throughout.
  std::string text = utils::is_valid_utf8(authored) ? std::string(authored) : utils::decode_utf8_replace(authored);
  if (const auto front = prose_front_matter_pattern().match(text)) text.erase(0, front->span()->end);
  const utils::Regex& heading = prose_heading_pattern();
  const utils::Regex& table = prose_table_pattern();
  std::vector<std::string> kept;
  for (std::string& line : utils::splitlines(strip_fences(text))) {
    if (!heading.match(line) && !table.match(line)) kept.push_back(std::move(line));
  }
  return prose_noise_pattern().sub(" ", prose_join_lines(kept));
}

std::int64_t count_prose_words(std::string_view authored) {
  std::int64_t words = 0;
  prose_word_pattern().finditer(prose_text(authored), [&words](const utils::RegexMatch&) {
    ++words;
    return true;
  });
  return words;
}

std::optional<std::string> word_budget_warning(const PageType& page_type, std::int64_t words) {
  const WordBudget& budget = page_type.words;
  if (words > budget.maximum) {
    return "word-count: " + std::to_string(words) + " prose words, above the " + page_type.id + " maximum of " +
           std::to_string(budget.maximum);
  }
  if (words < budget.minimum) {
    return "word-count: " + std::to_string(words) + " prose words, below the " + page_type.id + " minimum of " +
           std::to_string(budget.minimum);
  }
  return std::nullopt;
}

}  // namespace vantel_zorvane::wiki
