// The pieces every generated tool table shares: the order in which the documentation lists
// the tools (by tier, then in registry order), the tools of one tier and their counts in
// words, and the small functions that write Markdown (a code span, a safe table cell, a row,
// a whole table, a default or a bound, a tool's actions cell).
//
// Pure functions of their arguments and of the registry they are given; nothing is cached.
// Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::setup {

using Json = nlohmann::ordered_json;

// What a cell shows where there is nothing to show: a tool without actions in the README
// and overview tables, a parameter without a default.
inline constexpr std::string_view NONE_CELL = "--";
// The actions cell of a tool without actions in the skill's tool reference.
inline constexpr std::string_view ONE_CALL_CELL = "*(one call)*";

// The tier words in their declared order (core before extended).
const std::vector<std::string>& doc_tiers();
// A tier word with its first letter in upper case and the rest in lower case.
std::string capitalized(std::string_view word);

// All tools in documentation order: by the position of their tier in doc_tiers(), stable,
// so the tools of one tier keep their registry order. Throws std::invalid_argument for a
// tool whose tier is not declared.
std::vector<tools::ToolSpec> ordered_tools(const tools::ToolRegistry& registry = tools::TOOLS());
// The tools of one tier word, in registry order.
std::vector<tools::ToolSpec> tier_tools(std::string_view tier, const tools::ToolRegistry& registry = tools::TOOLS());
// How many tools each declared tier has, in words: "8 core and 6 extended" (a tier without
// tools counts 0).
std::string tier_counts(const tools::ToolRegistry& registry = tools::TOOLS());

// The text as a Markdown code span, nothing escaped.
std::string code_span(std::string_view text);
// The text made safe for one table cell: white space runs (every Unicode kind) become one
// space, the ends are trimmed and every "|" is written "\|".
std::string table_cell(std::string_view text);
// One table row: "| a | b | c |"; the cells are used as given.
std::string table_row(const std::vector<std::string>& cells);
// A table's lines: the header row, a rule row of one "---" per header cell, then each row.
std::vector<std::string> markdown_table(const std::vector<std::string>& header,
                                        const std::vector<std::vector<std::string>>& rows);
// A default or a bound as a reader writes it: booleans as JSON writes them, numbers in
// their shortest form (a whole fractional value keeps ".0"), text unchanged, a list's items
// (nested lists flattened) joined by ", ".
std::string value_text(const Json& value);
// The tool's action names, each as a code span, joined by ", "; `placeholder` for a tool
// without actions.
std::string actions_cell(const tools::ToolSpec& tool, std::string_view placeholder);

// Lines joined by "\n", without a final line feed.
std::string joined_lines(const std::vector<std::string>& lines);

}  // namespace vantel_zorvane::setup
