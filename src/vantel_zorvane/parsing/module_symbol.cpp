#include "vantel_zorvane/parsing/module_symbol.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "vantel_zorvane/parsing/declaration_docs.h"
#include "vantel_zorvane/parsing/notices.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/tree_reading.h"
#include "vantel_zorvane/utils/path_separators.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::parsing {

namespace {

// Statements that are always of a file's preamble: shebangs, imports, package and
// namespace lines, using and use declarations, the PHP opening tag. A C# braced
// namespace counts whole, so nothing inside its braces is ever read.
constexpr std::array<std::string_view, 15> PREAMBLE_TYPES = {
    "hash_bang_line",
    "import_statement",
    "import_from_statement",
    "future_import_statement",
    "package_declaration",
    "import_declaration",
    "package_clause",
    "using_directive",
    "namespace_declaration",
    "file_scoped_namespace_declaration",
    "use_declaration",
    "extern_crate_declaration",
    "php_tag",
    "namespace_definition",
    "namespace_use_declaration",
};

// The Ruby methods that load code: a call of one is preamble, any other call is not.
constexpr std::array<std::string_view, 3> RUBY_LOADS = {"require", "require_relative", "load"};

// Tried in this order, so the three-character markers win over "//"; only one is removed.
constexpr std::array<std::string_view, 5> LINE_MARKERS = {"///", "//!", "//", "--", "#"};

// A tool's directive, matched at the start of a cleaned comment line only. "!" takes in
// a shebang once its "#" is gone; "-*-" an editor's mode line.
const utils::Regex DIRECTIVE(
    "(?:!|-\\*-|eslint|tslint|jshint|prettier-|istanbul|@ts-|@flow|frozen_string_literal|pylint:|mypy:|type:|noqa|"
    "fmt:)",
    utils::RegexOptions{.ignore_case = true});

// Comments in source order whose rows touch: a blank row or more parts two blocks.
using Block = std::vector<TSNode>;

bool among(std::span<const std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// An absent (zero-width) text reads as the empty text.
std::string text_of(TSNode node, std::string_view source) { return node_text(node, source).value_or(""); }

// Rows as the library reports them, signed so that row differences cannot wrap.
std::int64_t start_row(TSNode node) { return ts_node_start_point(node).row; }
std::int64_t end_row(TSNode node) { return ts_node_end_point(node).row; }

bool _string_statement(TSNode node) {
  return node_type(node) == "expression_statement" && ts_node_named_child_count(node) > 0 &&
         node_type(ts_node_named_child(node, 0)) == "string";
}

bool _preamble(TSNode node, std::string_view source, std::string_view language) {
  const std::string_view type = node_type(node);
  if (among(PREAMBLE_TYPES, type)) return true;
  if (language == "ruby" && type == "call") {
    const std::optional<TSNode> method = child_by_field(node, "method");
    return method && among(RUBY_LOADS, text_of(*method, source));
  }
  return language != "python" && _string_statement(node);
}

// The module docstring, cleaned and cut as a declaration's docstring is; may be empty.
std::string _python_docstring(TSNode statement, std::string_view source) {
  return clean_python_docstring(text_of(ts_node_named_child(statement, 0), source)).first.value_or("");
}

// Whether the block, ending on the row directly above the declaration (or on its first
// row), is the doc the declaration's language reads there.
bool _documents(const Block& block, TSNode declaration, std::string_view source, std::string_view language) {
  const TSNode last = block.back();
  if (start_row(declaration) - end_row(last) > 1) return false;
  if (language == "go" || language == "ruby") return true;
  const std::string text = text_of(last, source);
  if (language == "javascript" || language == "typescript" || language == "tsx" || language == "java" ||
      language == "php") {
    return text.starts_with("/**");
  }
  if (language == "rust" || language == "csharp") return text.starts_with("///");
  return false;
}

// One comment's words: a block comment cleaned whole, a line comment without its first
// marker; stripped of Unicode whitespace.
std::string _clean(std::string_view comment) {
  if (comment.starts_with("/*")) return clean_block_comment(comment).first.value_or("");
  for (std::string_view marker : LINE_MARKERS) {
    if (comment.starts_with(marker)) {
      comment.remove_prefix(marker.size());
      break;
    }
  }
  return utils::strip(comment);
}

// The text of each block that says what the file does, in block order. A block holding
// a notice anywhere is dropped whole: its other sentences are the notice's too.
std::vector<std::string> _comment_texts(const std::vector<Block>& blocks, std::string_view source) {
  std::vector<std::string> texts;
  for (const Block& block : blocks) {
    std::string joined;
    bool first = true;
    for (TSNode comment : block) {
      const std::string line = _clean(text_of(comment, source));
      if (DIRECTIVE.match(line)) continue;
      // Empty lines stay in the join: the words around a bare marker get two spaces.
      if (!first) joined += ' ';
      joined += line;
      first = false;
    }
    std::string text = utils::strip(joined);
    if (!text.empty() && !holds_notice(text)) texts.push_back(std::move(text));
  }
  return texts;
}

std::optional<std::string> _joined(const std::vector<Block>& blocks, std::string_view source) {
  const std::vector<std::string> texts = _comment_texts(blocks, source);
  std::string header;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) header += ' ';
    header += texts[i];
  }
  if (header.empty()) return std::nullopt;
  return truncate_docstring(header).first;
}

// Steps over the root's children one at a time, so that reading stops at the first
// declaration instead of listing every top-level statement of the file.
class RootChildren {
 public:
  explicit RootChildren(TSNode root) : cursor_(ts_tree_cursor_new(root)) {}
  ~RootChildren() { ts_tree_cursor_delete(&cursor_); }
  RootChildren(const RootChildren&) = delete;
  RootChildren& operator=(const RootChildren&) = delete;

  // The next named child in source order, or none when they have run out.
  std::optional<TSNode> next_named() {
    for (;;) {
      const bool moved =
          started_ ? ts_tree_cursor_goto_next_sibling(&cursor_) : ts_tree_cursor_goto_first_child(&cursor_);
      started_ = true;
      if (!moved) return std::nullopt;
      const TSNode child = ts_tree_cursor_current_node(&cursor_);
      if (ts_node_is_named(child)) return child;
    }
  }

 private:
  TSTreeCursor cursor_;
  bool started_ = false;
};

}  // namespace

models::Symbol module_symbol(std::string_view path, std::int64_t file_id, int last_line,
                             std::optional<std::string> header) {
  std::string forward(path);
  if (utils::BACKSLASH_SEPARATES) std::replace(forward.begin(), forward.end(), '\\', '/');
  const std::size_t slash = forward.rfind('/');
  std::string name = slash == std::string::npos ? forward : forward.substr(slash + 1);
  return models::Symbol::make({
      .id = std::nullopt,
      .file_id = file_id,
      .name = std::move(name),
      .kind = std::string(models::TOPLEVEL_KIND),
      .fqn = std::move(forward),
      .start_line = 1,
      .end_line = std::max(1, last_line),
      .signature = std::nullopt,
      .is_export = true,
      .docstring = std::move(header),
  });
}

std::optional<std::string> file_header(TSNode root, std::string_view source, std::string_view language) {
  std::vector<Block> blocks;
  RootChildren children(root);
  while (const std::optional<TSNode> child = children.next_named()) {
    if (among(COMMENT_TYPES, node_type(*child))) {
      // Only rows part blocks: a statement between two comments does not by itself.
      if (blocks.empty() || start_row(*child) - end_row(blocks.back().back()) > 1) {
        blocks.push_back({*child});
      } else {
        blocks.back().push_back(*child);
      }
      continue;
    }
    if (language == "python" && _string_statement(*child)) {
      // A docstring that opens with a licence is the licence's, not the module's.
      std::string docstring = _python_docstring(*child, source);
      if (!docstring.empty() && !opens_with_notice(docstring)) return docstring;
      return _joined(blocks, source);
    }
    if (_preamble(*child, source, language)) continue;
    if (!blocks.empty() && _documents(blocks.back(), *child, source, language)) blocks.pop_back();
    break;
  }
  return _joined(blocks, source);
}

}  // namespace vantel_zorvane::parsing
