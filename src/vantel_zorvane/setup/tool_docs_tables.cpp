/*
 * Orders and counts tools by tier and writes the Markdown pieces the generated tables are put
 * together from. Ordering turns each tool's tier into its position in doc_tiers and sorts on that
 * number. On the writing side, markdown_table builds on table_row, which does no escaping, so
 * callers run free text through table_cell first and join the finished lines with joined_lines.
 */
#include "vantel_zorvane/setup/tool_docs_tables.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::setup {

namespace {

// The tier's index in doc_tiers is the sort key of ordered_tools: with core declared before
// extended, core gives 0 and extended 1.
std::size_t tables_tier_position(const tools::ToolSpec& tool) {
  const std::vector<std::string>& tiers = doc_tiers();
  const auto found = std::find(tiers.begin(), tiers.end(), tools::to_string(tool.tier));
  if (found == tiers.end()) {
    throw std::invalid_argument(tool.name + ": its tier " + utils::repr(tools::to_string(tool.tier)) +
                                " is none of the declared tiers");
  }
  return static_cast<std::size_t>(found - tiers.begin());
}

// One scalar as value_text writes it.
std::string tables_scalar_text(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // Must precede the is_number test, which is true for floats as well.
  if (value.is_number_float()) return utils::float_repr(value.get<double>());
  if (value.is_number()) return value.dump();
  // Returned raw, since dump would put JSON quotes around the text.
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

const std::vector<std::string>& doc_tiers() {
  // Built once at the first call; the language guards the initialisation of a local static, so
  // concurrent first calls are fine and the returned reference stays valid.
  static const std::vector<std::string> tiers = [] {
    std::vector<std::string> words;
    for (const tools::ToolTier tier : tools::TOOL_TIERS) words.emplace_back(tools::to_string(tier));
    return words;
  }();
  return tiers;
}

std::string capitalized(std::string_view word) {
  // Without this return, substr(1) below would throw on a word with no code points.
  if (word.empty()) return {};
  // Split by code point, not by byte, so a first letter of several UTF-8 bytes is not cut apart.
  const std::u32string points = utils::to_code_points(word);
  return utils::upper(utils::from_code_points(points.substr(0, 1))) +
         utils::lower(utils::from_code_points(points.substr(1)));
}

std::vector<tools::ToolSpec> ordered_tools(const tools::ToolRegistry& registry) {
  std::vector<std::pair<std::size_t, const tools::ToolSpec*>> placed;
  for (const tools::ToolSpec& tool : registry.tools()) placed.emplace_back(tables_tier_position(tool), &tool);
  // Only positions are compared, so stability alone keeps registry order within a tier: a
  // (extended), b (core), c (extended) becomes b, a, c.
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<tools::ToolSpec> ordered;
  ordered.reserve(placed.size());
  for (const auto& [position, tool] : placed) ordered.push_back(*tool);
  return ordered;
}

// A word that matches no tool's tier gives an empty list, not an error.
std::vector<tools::ToolSpec> tier_tools(std::string_view tier, const tools::ToolRegistry& registry) {
  std::vector<tools::ToolSpec> found;
  for (const tools::ToolSpec& tool : registry.tools()) {
    if (tools::to_string(tool.tier) == tier) found.push_back(tool);
  }
  return found;
}

std::string tier_counts(const tools::ToolRegistry& registry) {
  std::string text;
  // Walks the declared tiers, not the tools, so a tool of an undeclared tier is left out of the
  // counts here, while ordered_tools throws for it.
  for (const std::string& tier : doc_tiers()) {
    if (!text.empty()) text += " and ";
    text += std::to_string(tier_tools(tier, registry).size()) + " " + tier;
  }
  return text;
}

std::string code_span(std::string_view text) { return "`" + std::string(text) + "`"; }

std::string table_cell(std::string_view text) {
  std::string joined;
  for (const std::string& piece : utils::split(text)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  std::string cell;
  for (const char c : joined) {
    // Going byte by byte is enough, because "|" is ASCII and cannot occur inside a longer UTF-8
    // sequence.
    if (c == '|') cell += '\\';
    cell += c;
  }
  return cell;
}

std::string table_row(const std::vector<std::string>& cells) {
  std::string row = "| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += " | ";
    row += cells[i];
  }
  return row + " |";
}

std::vector<std::string> markdown_table(const std::vector<std::string>& header,
                                        const std::vector<std::vector<std::string>>& rows) {
  // Row widths are not checked against the header; callers must give each row as many cells as the
  // header has.
  std::vector<std::string> lines = {table_row(header), table_row(std::vector<std::string>(header.size(), "---"))};
  for (const std::vector<std::string>& row : rows) lines.push_back(table_row(row));
  return lines;
}

std::string value_text(const Json& value) {
  if (!value.is_array()) return tables_scalar_text(value);
  // Nested lists flatten into one run of items; an explicit stack of (list, next index).
  std::vector<std::pair<const Json*, std::size_t>> stack = {{&value, 0}};
  std::string text;
  // A flag rather than text.empty(), so that an empty string as first item still gets its
  // separator.
  bool first = true;
  while (!stack.empty()) {
    auto& [list, next] = stack.back();
    if (next == list->size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before a nested list is pushed: the push may reallocate the stack and
    // leave list and next dangling, and the parent must resume after this item. The value [1, [2,
    // 3], []] gives "1, 2, 3".
    const Json& item = (*list)[next++];
    if (item.is_array()) {
      stack.emplace_back(&item, 0);
      continue;
    }
    if (!first) text += ", ";
    first = false;
    text += tables_scalar_text(item);
  }
  return text;
}

std::string actions_cell(const tools::ToolSpec& tool, std::string_view placeholder) {
  std::string cell;
  for (const std::string& name : tool.action_names()) {
    if (!cell.empty()) cell += ", ";
    cell += code_span(name);
  }
  return cell.empty() ? std::string(placeholder) : cell;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Tests the index, not the text, so a leading empty line keeps its line feed.
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace vantel_zorvane::setup
