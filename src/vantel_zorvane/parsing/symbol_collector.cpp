#include "vantel_zorvane/parsing/symbol_collector.h"

#include <algorithm>
#include <stdexcept>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::parsing::detail {

namespace {

// A line that carries logic (a branch, loop, return, raise, await...) or a call. The
// whitespace before a call's parenthesis is Python's set, spelled out: PCRE2's \s lacks
// U+001C..U+001F and adds U+180E.
const utils::Regex& body_digest_pattern() {
  static const utils::Regex pattern(
      "\\b(if|elif|else|for|while|do|switch|case|match|try|except|catch|finally|with|return|yield|raise|throw|"
      "assert|await|defer|go|select|break|continue|guard)\\b|"
      "\\w+[\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}]*\\(");
  return pattern;
}

// Comment and docstring lines are never part of a digest, whatever they hold.
constexpr std::array<std::string_view, 5> kSkippedPrefixes = {"#", "//", "*", "\"\"\"", "'''"};

bool is_whitespace_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether a stripped line is a comment: it starts with a comment or docstring mark, except
// that one or two stars before code (Python's `*args,` and `**super().to_info_dict(),`, a
// C pointer's `*p = 0;`) unpack or dereference, and are no block comment's margin.
bool is_comment_line(std::string_view stripped) {
  if (stripped.starts_with("*")) {
    const std::size_t stars = stripped.starts_with("**") ? 2 : 1;
    if (stripped.size() > stars) {
      const char next = stripped[stars];
      if (is_word_byte(next) || next == '(' || next == '[' || next == '{') return false;
    }
    return true;
  }
  return std::any_of(kSkippedPrefixes.begin(), kSkippedPrefixes.end(),
                     [stripped](std::string_view prefix) { return stripped.starts_with(prefix); });
}

bool is_comment_type(std::string_view type) { return type.find("comment") != std::string_view::npos; }

// The named children of `node`, read through one cursor.
std::vector<TSNode> named_children_of(TSNode node) {
  std::vector<TSNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode child = ts_tree_cursor_current_node(&cursor);
      if (ts_node_is_named(child)) out.push_back(child);
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// Whether a statement is a lone string literal: a Python docstring or a JavaScript directive.
bool is_lone_string(TSNode statement) {
  if (std::string_view(ts_node_type(statement)) != "expression_statement") return false;
  const auto inner = named_children_of(statement);
  if (inner.size() != 1) return false;
  const std::string_view type = ts_node_type(inner.front());
  return type == "string" || type == "concatenated_string";
}

// The body text with its white space normalised: blank lines dropped, trailing white space
// cut, and the lines after the first dedented by their common indentation (at most the
// first line's column), so a method and a function of one body read alike.
std::string normalised_body(std::string_view text, std::size_t first_column) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    lines.push_back(text.substr(start, end - start));
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  const auto indent_of = [](std::string_view line) {
    std::size_t width = 0;
    while (width < line.size() && (line[width] == ' ' || line[width] == '\t')) ++width;
    return width;
  };
  const auto trimmed = [](std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && is_whitespace_byte(line[end - 1])) --end;
    return line.substr(0, end);
  };
  std::size_t common = first_column;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!trimmed(lines[i]).empty()) common = std::min(common, indent_of(lines[i]));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trimmed(lines[i]);
    if (line.empty()) continue;
    line.remove_prefix(i == 0 ? indent_of(line) : std::min(common, indent_of(line)));
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

SymbolCollector::SymbolCollector(std::string source_text, std::string fqn_prefix, std::int64_t file_id, DocstringReader docstring)
    : source(std::move(source_text)), prefix(std::move(fqn_prefix)), file_id_(file_id), docstring_(std::move(docstring)) {}

std::optional<std::string> SymbolCollector::add(const Scope& scope, TSNode node, std::string_view name, std::string_view kind,
                                         AddOptions options) {
  const TSNode first = options.start ? *options.start : node;
  std::string base = scope.fqn;
  if (options.segment && !options.segment->empty()) {
    base += *options.segment;
  } else {
    base += ".";
    base += name;
  }
  std::string fqn = _unique_fqn(base, fqns_);
  const int start_line = static_cast<int>(ts_node_start_point(first).row) + 1;
  models::Symbol symbol;
  try {
    const int last = std::max(start_line, end_line(node));
    std::optional<std::string> doc;
    if (std::find(DOCUMENTED_KINDS.begin(), DOCUMENTED_KINDS.end(), kind) != DOCUMENTED_KINDS.end()) {
      doc = docstring_ ? docstring_(first, lineage) : std::nullopt;
    }
    std::optional<std::string> digest;
    std::optional<BodyFacts> body;
    if (kind == "function" || kind == "method") {
      digest = body_digest(node);
      body = body_facts(node);
    }
    symbol = models::Symbol::make({.id = std::nullopt,
                                   .file_id = file_id_,
                                   .name = std::string(name),
                                   .kind = std::string(kind),
                                   .fqn = fqn,
                                   .start_line = start_line,
                                   .end_line = last,
                                   .signature = std::move(options.signature),
                                   .is_export = options.exported,
                                   .docstring = std::move(doc),
                                   .body_digest = std::move(digest),
                                   .body_hash = body ? std::optional<std::string>(std::move(body->hash)) : std::nullopt,
                                   .body_lines = body ? std::optional<int>(body->lines) : std::nullopt});
  } catch (const std::invalid_argument& error) {
    errors.push_back("Invalid symbol " + std::string(name) + ": " + error.what());
    return std::nullopt;
  }
  symbols.push_back(std::move(symbol));
  depths.push_back(scope.depth);
  nodes.insert_or_assign(node.id, fqn);
  return fqn;
}

int SymbolCollector::end_line(TSNode node) const {
  uint32_t end = std::min<uint32_t>(ts_node_end_byte(node), static_cast<uint32_t>(source.size()));
  int64_t row = ts_node_end_point(node).row;
  const uint32_t start = ts_node_start_byte(node);
  while (end > start && is_whitespace_byte(source[end - 1])) {
    if (source[end - 1] == '\n') --row;
    --end;
  }
  return static_cast<int>(row) + 1;
}

const std::vector<std::string_view>& SymbolCollector::lines() {
  if (!lines_) {
    lines_.emplace();
    const std::string_view text = source;
    std::size_t start = 0;
    while (true) {
      const std::size_t feed = text.find('\n', start);
      if (feed == std::string_view::npos) {
        lines_->push_back(text.substr(start));
        break;
      }
      lines_->push_back(text.substr(start, feed - start));
      start = feed + 1;
    }
  }
  return *lines_;
}

const std::string& SymbolCollector::first_line(TSNode node) {
  const uint32_t row = ts_node_start_point(node).row;
  if (auto it = first_lines_.find(row); it != first_lines_.end()) return it->second;
  const auto& all = lines();
  const std::string_view raw = row < all.size() ? all[row] : std::string_view();
  std::string line = _capped(utils::strip(utils::decode_utf8_replace(raw)), MAX_KEY_SIGNATURE_LENGTH);
  return first_lines_.emplace(row, std::move(line)).first->second;
}

std::optional<std::string> SymbolCollector::digest_line(std::string_view raw) const {
  std::string stripped = utils::strip(utils::decode_utf8_replace(raw));
  if (stripped.empty()) return std::nullopt;
  if (is_comment_line(stripped)) return std::nullopt;
  if (!body_digest_pattern().search(stripped)) return std::nullopt;
  return stripped;
}

std::optional<std::string> SymbolCollector::body_digest(TSNode node) {
  const uint32_t first_row = ts_node_start_point(node).row;
  const TSPoint last = ts_node_end_point(node);
  const auto& all = lines();
  // A whole line's verdict is the same for every body that holds it, so nested
  // functions read each of their shared lines once.
  if (digest_rows_.size() < all.size()) digest_rows_.resize(all.size());
  std::vector<std::string> kept;
  std::size_t used = 0;
  for (uint32_t row = first_row + 1; row <= last.row && row < all.size(); ++row) {
    std::optional<std::string> line;
    if (row == last.row) {
      line = digest_line(all[row].substr(0, std::min<std::size_t>(last.column, all[row].size())));
    } else {
      auto& cached = digest_rows_[row];
      if (!cached) cached = digest_line(all[row]);
      line = *cached;
    }
    if (!line) continue;
    used += utils::code_point_length(*line) + 1;
    kept.push_back(std::move(*line));
    if (used >= MAX_BODY_DIGEST_LENGTH) break;
  }
  std::string digest;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) digest += '\n';
    digest += kept[i];
  }
  digest = utils::rstrip(utils::cut_code_points(digest, MAX_BODY_DIGEST_LENGTH));
  if (digest.empty()) return std::nullopt;
  return digest;
}

std::optional<BodyFacts> SymbolCollector::body_facts(TSNode node) {
  const auto body = child_by_field(node, "body");
  if (!body) return std::nullopt;
  const auto size = static_cast<uint32_t>(source.size());
  const uint32_t begin = std::min(ts_node_start_byte(*body), size);
  const uint32_t end = std::clamp(ts_node_end_byte(*body), begin, size);
  BodyFacts facts;
  facts.hash = utils::sha256_hex(
      normalised_body(std::string_view(source).substr(begin, end - begin), ts_node_start_point(*body).column));

  // The statements of the body (read through a statement list it wraps, as Go's blocks
  // do), less comments and a leading lone string.
  std::vector<TSNode> statements = named_children_of(*body);
  if (statements.size() == 1) {
    const std::string_view type = ts_node_type(statements.front());
    if (type == "statement_list" || type == "body_statement") statements = named_children_of(statements.front());
  }
  std::erase_if(statements, [](TSNode statement) { return is_comment_type(ts_node_type(statement)); });
  if (!statements.empty() && is_lone_string(statements.front())) statements.erase(statements.begin());
  // A body that is one token (an arrow function's `=> x`) is its own statement.
  if (ts_node_child_count(*body) == 0) statements.push_back(*body);
  const auto& all = lines();
  uint32_t counted_until = 0;  // the rows before this one are counted
  for (const TSNode statement : statements) {
    const uint32_t last = ts_node_end_point(statement).row;
    for (uint32_t row = std::max(ts_node_start_point(statement).row, counted_until); row <= last && row < all.size();
         ++row) {
      const std::string stripped = utils::strip(utils::decode_utf8_replace(all[row]));
      if (!stripped.empty() && !is_comment_line(stripped)) ++facts.lines;
    }
    counted_until = std::max(counted_until, last + 1);
  }
  return facts;
}

std::string SymbolCollector::signature(TSNode node, uint32_t end, std::optional<TSNode> anchor,
                                std::optional<ByteRange> skip) const {
  return detail::signature(source, lineage, node, end, anchor, skip);
}

}  // namespace vantel_zorvane::parsing::detail
