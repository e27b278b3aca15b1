// Owning handles for tree-sitter parsers and trees, and the small node readers that
// every walk uses. Parsers are not thread-safe: one per thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace vantel_zorvane::parsing {

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using ParserPtr = std::unique_ptr<TSParser, ParserDeleter>;
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

// The work one parse may do, counted in the runtime's progress checks (each about a
// hundred parser operations): a fixed allowance plus one check per PARSE_BYTES_PER_CHECK
// bytes. Real source, broken or not, needs under one check per 70 bytes; some inputs
// send the grammars' error recovery into work that grows without end, and a bound
// counted in steps (not time) gives every machine the same answer.
inline constexpr uint64_t PARSE_BASE_CHECKS = 2000;
inline constexpr uint64_t PARSE_BYTES_PER_CHECK = 4;

// The checks a parse of `bytes` bytes may take.
constexpr uint64_t parse_check_limit(std::size_t bytes) { return PARSE_BASE_CHECKS + bytes / PARSE_BYTES_PER_CHECK; }

// Parses `source` with the parser's language (and included ranges) within the
// parse_check_limit of `read_bytes`, the bytes the parse reads (all of them by default).
// nullptr when the parse gives no tree or runs out of work; the parser is then reset
// for its next use.
TreePtr parse_bounded(TSParser* parser, std::string_view source, std::optional<std::size_t> read_bytes = std::nullopt);

// Parses `source` with `language` (parse_bounded); nullptr when the language is refused
// or the parse gives no tree.
TreePtr parse_source(const TSLanguage* language, std::string_view source);

inline std::string_view node_type(TSNode node) { return ts_node_type(node); }
inline std::optional<TSNode> present(TSNode node) {
  return ts_node_is_null(node) ? std::nullopt : std::optional<TSNode>(node);
}
// The child in the named field, or none.
inline std::optional<TSNode> child_by_field(TSNode node, std::string_view field) {
  return present(ts_node_child_by_field_name(node, field.data(), static_cast<uint32_t>(field.size())));
}
// The node's bytes in the source it was parsed from.
inline std::string_view node_bytes(TSNode node, std::string_view source) {
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t end = ts_node_end_byte(node);
  if (start >= source.size() || end <= start) return {};
  return source.substr(start, std::min<std::size_t>(end, source.size()) - start);
}

// Calls `visit` for every child (named and anonymous) in source order, reading them
// through a tree cursor rather than by index.
template <class Visit>
void for_each_child(TSNode node, Visit&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      visit(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// The first child (in source order, through a cursor) for which `accept` holds, or none.
template <class Accept>
std::optional<TSNode> first_child_where(TSNode node, Accept&& accept) {
  std::optional<TSNode> found;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode child = ts_tree_cursor_current_node(&cursor);
      if (accept(child)) {
        found = child;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

// The first named child, or none.
inline std::optional<TSNode> first_named_child(TSNode node) {
  return first_child_where(node, [](TSNode child) { return ts_node_is_named(child); });
}

// All children in source order (through a cursor).
inline std::vector<TSNode> children_of(TSNode node) {
  std::vector<TSNode> out;
  for_each_child(node, [&out](TSNode child) { out.push_back(child); });
  return out;
}

}  // namespace vantel_zorvane::parsing
