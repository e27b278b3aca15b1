// What a parse reports beyond its symbols: the first syntax error of a tree, the result
// of a file left unparsed, the shallowest keys of an oversized data file, and the line
// count of a text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/parse_result.h"

namespace vantel_zorvane::parsing {

// The longest snippet of unreadable text a message quotes, in characters.
inline constexpr std::size_t MAX_SYNTAX_SNIPPET = 60;

// The first missing or ERROR node in document order, or none when the tree is whole.
// Walks with its own stack, entering only subtrees that hold an error.
std::optional<SyntaxIssue> first_syntax_error(TSNode root, std::string_view source);

namespace detail {

// "syntax error near '<first line>'" (cut to 60 characters), or "syntax error".
std::string _unreadable_message(TSNode node, std::string_view source);

// The result of a file whose symbols are not read: no symbols, references or errors.
ParseResult _unparsed_result(std::string path, std::string language, std::string content_hash);

// At most `limit` of the symbols, the shallowest first (ties to the earlier), returned
// in document order.
template <class T>
std::vector<T> _keep_shallowest(const std::vector<T>& symbols, const std::vector<int>& depths, std::size_t limit);

// Line feeds plus one, unless the text ends with one.
std::size_t _line_count(std::string_view text);

}  // namespace detail

}  // namespace vantel_zorvane::parsing

#include <algorithm>
#include <numeric>

namespace vantel_zorvane::parsing::detail {

template <class T>
std::vector<T> _keep_shallowest(const std::vector<T>& symbols, const std::vector<int>& depths, std::size_t limit) {
  if (limit >= symbols.size()) return symbols;
  std::vector<std::size_t> order(symbols.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&depths](std::size_t a, std::size_t b) { return depths[a] < depths[b]; });
  order.resize(limit);
  std::sort(order.begin(), order.end());
  std::vector<T> kept;
  kept.reserve(limit);
  for (std::size_t position : order) kept.push_back(symbols[position]);
  return kept;
}

}  // namespace vantel_zorvane::parsing::detail
