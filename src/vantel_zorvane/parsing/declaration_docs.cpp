/*
 * Finds the doc text of one declaration and reduces it to a single line of plain text.
 * extract_docstring chooses a reader by language: Python looks at the first statement of the body,
 * the other handled languages go through the comments above the node by way of
 * comment_block_above. Each reader strips its own comment or quote marks and ends in finish, which
 * applies the length limit and turns empty text into none. The notice check runs last, on the
 * cleaned text.
 */
#include "vantel_zorvane/parsing/declaration_docs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <functional>
#include <vector>

#include "vantel_zorvane/parsing/notices.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace {

using utils::strip;

// Tried in this order; a prefix counts only when a quote follows it directly.
constexpr std::array<std::string_view, 8> kPythonPrefixes = {"fr", "rf", "br", "rb", "r", "f", "b", "u"};

// Comments arrive nearest first; a handler inserts what it keeps at the front, so the
// collection reads top to bottom. Returns false to stop.
using CommentHandler = std::function<bool(std::string_view text, TSNode comment, std::vector<std::string>& collected)>;

// Folds only A to Z, whatever the locale, so the prefix of RB"..." matches "rb" and other bytes
// must be equal.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The last step of every cleaner. Text with nothing left becomes none rather than an empty string,
// so callers can test the optional alone; the cut flag is passed on in both cases.
CleanedDoc finish(std::string_view text) {
  auto [cut, was_cut] = truncate_docstring(text);
  if (cut.empty()) return {std::nullopt, was_cut};
  return {std::move(cut), was_cut};
}

std::string comment_text(TSNode node, std::string_view content) {
  return utils::decode_utf8_replace(node_bytes(node, content));
}

// Comments are visited upwards: for "// a" above "// b", b arrives first, then a goes in front of
// it, and the joined doc reads "a b".
void insert_front(std::vector<std::string>& collected, std::string text) {
  collected.insert(collected.begin(), std::move(text));
}

std::optional<std::string> extract_python_docstring(TSNode node, std::string_view content) {
  std::optional<TSNode> body = child_by_field(node, "body");
  if (!body) {
    // Nodes without a "body" field are searched for the first direct child of a known body type.
    for (const TSNode& child : children_of(node)) {
      const std::string_view type = node_type(child);
      if (type == "block" || type == "class_body" || type == "suite") {
        body = child;
        break;
      }
    }
  }
  // The child counts are checked before child 0 is taken, here and for the statement below. Only
  // the first child counts: a string after any other statement is no docstring.
  if (!body || ts_node_child_count(*body) == 0) return std::nullopt;
  const TSNode statement = ts_node_child(*body, 0);
  if (node_type(statement) != "expression_statement" || ts_node_child_count(statement) == 0) return std::nullopt;
  const TSNode expression = ts_node_child(statement, 0);
  if (node_type(expression) != "string") return std::nullopt;
  return clean_python_docstring(comment_text(expression, content)).first;
}

std::optional<std::string> extract_preceding_block_comment(TSNode node, std::string_view content,
                                                           std::string_view prefix, const Lineage& lineage) {
  std::optional<std::string> doc;
  // The nearest comment with the prefix decides and ends the search, even when it cleans to
  // nothing, so an empty one is not replaced by one further up. Comments without the prefix are
  // passed over.
  comment_block_above(node, COMMENT_TYPES, lineage, [&](TSNode comment) {
    const std::string text = comment_text(comment, content);
    if (!text.starts_with(prefix)) return true;
    doc = clean_block_comment(text).first;
    return false;
  });
  return doc;
}

std::optional<std::string> collect_preceding_comments(TSNode node, std::string_view content,
                                                      std::span<const std::string_view> comment_types,
                                                      const CommentHandler& handler, const Lineage& lineage) {
  std::vector<std::string> comments;
  comment_block_above(node, comment_types, lineage, [&](TSNode comment) {
    // The decoded text is a temporary that lives only until the handler returns, so a handler must
    // store copies, never the view.
    return handler(comment_text(comment, content), comment, comments);
  });
  if (comments.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < comments.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += comments[i];
  }
  // The limit applies here to the joined whole. Entries that are all empty, such as a lone "//" in
  // Go, strip to nothing and give none.
  return finish(strip(joined)).first;
}

// Keeps a block comment's cleaned text, when it has one.
void keep_block(std::string_view text, std::vector<std::string>& collected) {
  // The block is already cut on its own here; the joined doc is cut again afterwards.
  if (auto cleaned = clean_block_comment(text).first) insert_front(collected, std::move(*cleaned));
}

std::optional<std::string> extract_go_doc(TSNode node, std::string_view content, const Lineage& lineage) {
  static constexpr std::array<std::string_view, 1> kTypes = {"comment"};
  return collect_preceding_comments(
      node, content, kTypes,
      [](std::string_view text, TSNode, std::vector<std::string>& collected) {
        // An empty "//" line is kept as an empty entry, so it still adds a space to the joined
        // text.
        if (text.starts_with("//")) {
          insert_front(collected, strip(text.substr(2)));
        } else if (text.starts_with("/*")) {
          keep_block(text, collected);
        }
        return true;
      },
      lineage);
}

std::optional<std::string> extract_rust_doc(TSNode node, std::string_view content, const Lineage& lineage) {
  static constexpr std::array<std::string_view, 2> kTypes = {"line_comment", "block_comment"};
  return collect_preceding_comments(
      node, content, kTypes,
      [](std::string_view text, TSNode, std::vector<std::string>& collected) {
        // A plain "//" line is dropped but does not stop the walk, so doc lines above it are still
        // collected.
        if (text.starts_with("///") || text.starts_with("//!")) {
          insert_front(collected, strip(text.substr(3)));
        } else if (text.starts_with("/*")) {
          keep_block(text, collected);
        }
        return true;
      },
      lineage);
}

// The value of one attribute of an XML element's text (`<see cref="X"/>`), or none.
std::optional<std::string_view> xml_attribute(std::string_view element, std::string_view name) {
  for (std::size_t at = element.find(name); at != std::string_view::npos; at = element.find(name, at + 1)) {
    // The name must follow whitespace, so "name" is not found inside "filename"; the search then
    // moves on to the next occurrence.
    if (at == 0 || !std::isspace(static_cast<unsigned char>(element[at - 1]))) continue;
    std::size_t next = at + name.size();
    while (next < element.size() && element[next] == ' ') ++next;
    if (next >= element.size() || element[next] != '=') continue;
    ++next;
    while (next < element.size() && element[next] == ' ') ++next;
    if (next >= element.size() || (element[next] != '"' && element[next] != '\'')) continue;
    const char quote = element[next];
    // The value ends at the same kind of quote that opened it, so the other kind may appear
    // inside. The result is a view into the element's text, and an unclosed value gives none.
    const std::size_t close = element.find(quote, next + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return element.substr(next + 1, close - next - 1);
  }
  return std::nullopt;
}

// The name a cref points at: its last segment, without the member-kind prefix (`M:`),
// type arguments or parameters (`Options{TResult}.OnOpened` gives "OnOpened").
std::string cref_name(std::string_view cref) {
  if (cref.size() > 2 && cref[1] == ':') cref.remove_prefix(2);
  // Parameters go before the last dot is looked for, since their types may hold dots:
  // "M:A.Run(System.Int32)" becomes "A.Run" and then "Run".
  if (const auto open = cref.find('('); open != std::string_view::npos) cref = cref.substr(0, open);
  std::string plain;
  int depth = 0;
  // Text inside braces or angle brackets is skipped, dots included: "Map{System.String}.Add"
  // becomes "Map.Add". A stray closing bracket leaves the depth at zero.
  for (const char c : cref) {
    if (c == '{' || c == '<') ++depth;
    else if (c == '}' || c == '>') depth = std::max(0, depth - 1);
    else if (depth == 0) plain.push_back(c);
  }
  const auto dot = plain.rfind('.');
  return dot == std::string::npos ? plain : plain.substr(dot + 1);
}

// What an XML doc element stands for in the plain text: the name a reference or a
// parameter reference points at and a language word as inline code, a code span's
// marks, a link's address when it has no text; nothing for any other element.
std::string csharp_doc_element(std::string_view element) {
  // The element must include its "<" and ">", which the caller's scan provides; the length would
  // wrap on anything shorter than two bytes.
  std::string_view tag = element.substr(1, element.size() - 2);
  const bool closing = tag.starts_with('/');
  if (closing) tag.remove_prefix(1);
  const std::string_view name = tag.substr(0, std::min(tag.size(), tag.find_first_of(" \t/")));
  // Tested before closing tags are dropped, because both ends of a code span need a mark:
  // "<c>x</c>" becomes `x`.
  if (name == "c") return "`";
  if (closing) return {};
  if (name == "see" || name == "seealso") {
    if (const auto word = xml_attribute(tag, "langword"); word && !word->empty()) return "`" + std::string(*word) + "`";
    // Only a self-closing reference is replaced by its target. With "<see cref="X">text</see>"
    // both tags vanish and the text between them stays.
    if (const auto cref = xml_attribute(tag, "cref"); cref && tag.ends_with('/')) {
      std::string target = cref_name(*cref);
      if (!target.empty()) return "`" + target + "`";
    }
    // A link without a text stands for its address.
    if (const auto href = xml_attribute(tag, "href"); href && tag.ends_with('/')) return std::string(*href);
  }
  if (name == "paramref" || name == "typeparamref") {
    if (const auto parameter = xml_attribute(tag, "name"); parameter && !parameter->empty()) {
      return "`" + std::string(*parameter) + "`";
    }
  }
  return {};
}

// One "///" line of a C# XML doc: its known tags removed, then every other element, the
// references and code spans kept as inline code.
std::string csharp_doc_line(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kTags = {"<summary>", "</summary>", "</param>", "<returns>",
                                                            "</returns>", "<remarks>", "</remarks>"};
  // Dropping three bytes relies on the caller having checked for "///".
  std::string line = strip(text.substr(3));
  for (std::string_view tag : kTags) {
    for (std::size_t at; (at = line.find(tag)) != std::string::npos;) line.erase(at, tag.size());
  }
  std::string kept;
  std::size_t from = 0;
  // Copies the text between elements and replaces each element in turn: "Gets <see
  // cref="P:A.Size"/>." becomes "Gets `Size`.".
  for (std::size_t start = line.find('<'); start != std::string::npos; start = line.find('<', from)) {
    const std::size_t end = line.find('>', start);
    // A "<" with no ">" after it is not an element; the append after the loop keeps it and the
    // rest, so "a < b" is unchanged.
    if (end == std::string::npos) break;
    kept.append(line, from, start - from);
    kept += csharp_doc_element(std::string_view(line).substr(start, end - start + 1));
    from = end + 1;
  }
  kept.append(line, from, std::string::npos);
  return strip(kept);
}

std::optional<std::string> extract_csharp_doc(TSNode node, std::string_view content, const Lineage& lineage) {
  static constexpr std::array<std::string_view, 1> kTypes = {"comment"};
  return collect_preceding_comments(
      node, content, kTypes,
      [](std::string_view text, TSNode, std::vector<std::string>& collected) {
        if (text.starts_with("///")) {
          std::string line = csharp_doc_line(text);
          // A line that held only tags, such as "/// <summary>", comes back empty and is left out,
          // so it adds no extra space.
          if (!line.empty()) insert_front(collected, std::move(line));
        }
        return true;
      },
      lineage);
}

std::optional<std::string> extract_ruby_doc(TSNode node, std::string_view content, const Lineage& lineage) {
  static constexpr std::array<std::string_view, 1> kTypes = {"comment"};
  return collect_preceding_comments(
      node, content, kTypes,
      [](std::string_view text, TSNode, std::vector<std::string>& collected) {
        if (text.starts_with("#")) {
          // Stripping comes before the test, so "# -*- coding" and "#-*- coding" are both
          // recognised.
          std::string rest = strip(text.substr(1));
          // A shebang or an editor mode line says nothing of the declaration.
          if (!rest.starts_with("!") && !rest.starts_with("-*-")) insert_front(collected, std::move(rest));
        }
        return true;
      },
      lineage);
}

// The doc as the language writes one, before the notice rule.
std::optional<std::string> language_docstring(TSNode node, std::string_view content, std::string_view language,
                                              const Lineage& lineage) {
  // Language names are compared exactly, and one not listed here gives no doc. Python alone needs
  // no lineage, as its doc lies inside the node.
  if (language == "python") return extract_python_docstring(node, content);
  if (language == "javascript" || language == "typescript" || language == "tsx" || language == "java" ||
      language == "php") {
    return extract_preceding_block_comment(node, content, "/**", lineage);
  }
  if (language == "go") return extract_go_doc(node, content, lineage);
  if (language == "rust") return extract_rust_doc(node, content, lineage);
  if (language == "csharp") return extract_csharp_doc(node, content, lineage);
  if (language == "ruby") return extract_ruby_doc(node, content, lineage);
  return std::nullopt;
}

}  // namespace

CleanedDoc clean_python_docstring(std::string_view text) {
  for (std::string_view prefix : kPythonPrefixes) {
    // The strict size test keeps the read of the byte after the prefix in range. For rb"x", "r"
    // alone would not match, because "b" and not a quote follows it.
    if (text.size() > prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix)) {
      const char next = text[prefix.size()];
      if (next == '"' || next == '\'') {
        text.remove_prefix(prefix.size());
        break;
      }
    }
  }
  // Triple quotes are tested first, since such a literal also starts and ends with a single quote
  // mark and would keep two at each end. The size checks cover literals whose opening and closing
  // marks overlap or enclose nothing, where the subtraction could wrap.
  if ((text.starts_with("\"\"\"") && text.ends_with("\"\"\"")) || (text.starts_with("'''") && text.ends_with("'''"))) {
    text = text.size() <= 6 ? std::string_view() : text.substr(3, text.size() - 6);
  } else if (!text.empty() && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.size() <= 2 ? std::string_view() : text.substr(1, text.size() - 2);
  }
  return finish(strip(text));
}

CleanedDoc clean_block_comment(std::string_view text) {
  if (text.starts_with("/**")) {
    text.remove_prefix(3);
  } else if (text.starts_with("/*")) {
    text.remove_prefix(2);
  }
  if (text.ends_with("*/")) text.remove_suffix(2);
  std::string joined;
  std::size_t start = 0;
  bool first = true;
  // The last line sets end to the text's size, so start passes it and the loop stops; empty text
  // still makes one pass.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = strip(text.substr(start, end - start));
    // One star is removed per line, so "** x" keeps "* x". A line left empty still adds its
    // joining space: lines "A", "*", "B" give two spaces between A and B.
    if (line.starts_with('*')) line = strip(std::string_view(line).substr(1));
    if (!first) joined += ' ';
    joined += line;
    first = false;
    start = end + 1;
  }
  return finish(strip(joined));
}

std::optional<std::string> extract_docstring(TSNode node, std::string_view content, std::string_view language,
                                             const Lineage& lineage) {
  // The reader's result is already cleaned, so the notice check sees words rather than comment
  // marks or quotes.
  std::optional<std::string> doc = language_docstring(node, content, language, lineage);
  // A licence above the first declaration reads as its doc in several languages; it says
  // nothing of the declaration.
  if (doc && opens_with_notice(*doc)) return std::nullopt;
  return doc;
}

}  // namespace vantel_zorvane::parsing
