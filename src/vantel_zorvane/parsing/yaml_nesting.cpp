/*
 * Measures depth with a stack of columns instead of parsing: each line first closes the
 * collections indented deeper than itself, then opens those it starts. The two helpers judge the
 * text at a column, as a mapping key or as a block scalar header. While a block scalar is open its
 * content lines are skipped before any other test, so text that looks like YAML there adds no
 * depth. The stack's greatest size decides the result.
 */
#include "vantel_zorvane/parsing/yaml_nesting.h"

#include <vector>

namespace vantel_zorvane::parsing {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Whether the rest of a line holds a block mapping key: a ": " (or a final ":") outside
// quotes and flow brackets, before any comment. Returns the byte after the colon.
std::optional<std::size_t> key_colon(std::string_view rest) {
  char quote = '\0';
  int flow = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (quote != '\0') {
      if (c == quote) quote = '\0';
      continue;
    }
    // A quote opens only where a token can start, so the apostrophe in `don't: x` stays plain text
    // and the key is still found.
    if ((c == '"' || c == '\'') && (i == 0 || blank(rest[i - 1]) || rest[i - 1] == '[' || rest[i - 1] == '{')) {
      quote = c;
    } else if (c == '[' || c == '{') {
      ++flow;
    } else if ((c == ']' || c == '}') && flow > 0) {
      --flow;
    } else if (c == '#' && (i == 0 || blank(rest[i - 1]))) {
      return std::nullopt;
    } else if (c == ':' && flow == 0 && (i + 1 == rest.size() || blank(rest[i + 1]))) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// Whether a value starts a block scalar ("|", ">", with their indicators).
bool starts_block_scalar(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && blank(value[i])) ++i;
  if (i == value.size() || (value[i] != '|' && value[i] != '>')) return false;
  ++i;
  while (i < value.size() && (value[i] == '-' || value[i] == '+' || (value[i] >= '1' && value[i] <= '9'))) ++i;
  while (i < value.size() && blank(value[i])) ++i;
  // `|2-` and `> # note` pass, `|x` does not.
  return i == value.size() || value[i] == '#';
}

}  // namespace

std::optional<std::string> yaml_too_deep(std::string_view text) {
  std::vector<std::size_t> open;  // the column of each open block collection, innermost last
  std::size_t deepest = 0;
  std::optional<std::size_t> scalar_parent;  // inside a block scalar: its parent's column

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Without this a final colon before a CRLF break would not end the line, and `key:` would be
    // missed.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t column = 0;
    while (column < line.size() && blank(line[column])) ++column;
    if (column == line.size()) continue;  // blank lines end nothing
    if (scalar_parent) {
      if (column > *scalar_parent) continue;
      scalar_parent.reset();
      // Nothing is pushed while content is skipped, so the top entry is the scalar's own.
      open.pop_back();
    }
    if (line[column] == '#') continue;
    if (column == 0 && (line.starts_with("---") || line.starts_with("..."))) {
      open.clear();
      continue;
    }
    while (!open.empty() && open.back() > column) open.pop_back();

    const std::size_t line_start = column;
    for (;;) {
      const std::string_view rest = line.substr(column);
      const bool entry = (rest[0] == '-' || rest[0] == '?') && (rest.size() == 1 || blank(rest[1]));
      // A sibling at a column already open adds no level.
      if (open.empty() || open.back() < column) {
        if (entry || key_colon(rest)) open.push_back(column);
      }
      if (entry) {
        ++column;
        while (column < line.size() && blank(line[column])) ++column;
        if (column == line.size()) break;
        // `- - a: 1` goes round three times, pushing columns 0, 2 and 4: depth 3.
        continue;
      }
      if (const auto colon = key_colon(rest)) {
        if (starts_block_scalar(rest.substr(*colon))) {
          open.push_back(column + 1);
          scalar_parent = line_start;
        }
      } else if (starts_block_scalar(rest)) {
        open.push_back(column + 1);
        scalar_parent = line_start;
      }
      break;
    }
    // Within a line the stack only grows, so one reading at its end is enough.
    deepest = std::max(deepest, open.size());
  }
  if (deepest <= MAX_YAML_NESTING) return std::nullopt;
  return "Skipped YAML file: blocks nested up to " + std::to_string(deepest) + " deep, more than " +
         std::to_string(MAX_YAML_NESTING);
}

}  // namespace vantel_zorvane::parsing
