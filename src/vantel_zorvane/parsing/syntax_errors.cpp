/*
 * Searches a tree for its first syntax error with an explicit stack, so deep nesting uses heap and
 * not call stack, and turns the node found into a line number and a message. The helpers word that
 * message, fill the result of an unparsed file and count lines.
 */
#include "vantel_zorvane/parsing/syntax_errors.h"

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/tree_reading.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

std::optional<SyntaxIssue> first_syntax_error(TSNode root, std::string_view source) {
  if (!ts_node_has_error(root)) return std::nullopt;
  std::vector<TSNode> pending{root};
  while (!pending.empty()) {
    const TSNode node = pending.back();
    pending.pop_back();
    const int line = static_cast<int>(ts_node_start_point(node).row) + 1;
    // A missing node covers no text to quote, so the message names its type instead.
    if (ts_node_is_missing(node)) return SyntaxIssue{line, "missing " + utils::repr(node_type(node))};
    if (ts_node_is_error(node)) return SyntaxIssue{line, detail::_unreadable_message(node, source)};
    // Children come through a cursor: indexing them one by one rescans a wide node
    // (a list of many items) from its start for each child.
    const std::vector<TSNode> children = children_of(node);
    // Pushed last to first, so the first child is popped next: for children A and B, everything
    // under A is searched before B.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (ts_node_has_error(*child)) pending.push_back(*child);
    }
  }
  return std::nullopt;
}

namespace detail {

std::string _unreadable_message(TSNode node, std::string_view source) {
  const std::string text = node_text(node, source).value_or("");
  const auto lines = utils::splitlines(utils::strip(text));
  std::string snippet = lines.empty() ? std::string() : utils::strip(lines.front());
  if (snippet.empty()) return "syntax error";
  // The suffix counts toward the limit: 60 characters stay whole, 61 are cut to make room for it.
  if (utils::code_point_length(snippet) > MAX_SYNTAX_SNIPPET) {
    snippet = utils::cut_code_points(snippet, MAX_SYNTAX_SNIPPET - TRUNCATION_SUFFIX.size()) +
              std::string(TRUNCATION_SUFFIX);
  }
  return "syntax error near " + utils::repr(snippet);
}

ParseResult _unparsed_result(std::string path, std::string language, std::string content_hash) {
  ParseResult result;
  result.path = std::move(path);
  result.language = std::move(language);
  result.content_hash = std::move(content_hash);
  return result;
}

std::size_t _line_count(std::string_view text) {
  // "a\nb" and "a\nb\n" both give 2; an empty text gives 1.
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (text.ends_with('\n') ? 0 : 1);
}

}  // namespace detail

}  // namespace vantel_zorvane::parsing
