#include "vantel_zorvane/parsing/markdown.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "vantel_zorvane/parsing/grammars.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/ordered_map.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::parsing {

namespace {

// A heading as the block tree gives it.
struct Heading {
  TSNode node;
  int level;
  bool setext;
  std::optional<TSNode> content;  // the inline node of its text; none for an empty ATX heading
};

// What the block walk collects, each list in document order.
struct Blocks {
  std::vector<Heading> headings;
  std::vector<TSNode> paragraphs;      // the text of a setext heading left out
  std::vector<TSNode> inline_content;  // inline nodes and table cells
  std::vector<TSNode> definitions;     // link reference definitions
};

bool is_one_of(std::string_view type, std::initializer_list<std::string_view> types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

std::optional<TSNode> child_of_type(TSNode node, std::string_view type) {
  std::optional<TSNode> found;
  for_each_child(node, [&](TSNode child) {
    if (!found && node_type(child) == type) found = child;
  });
  return found;
}

int atx_level(TSNode heading) {
  int level = 1;
  for_each_child(heading, [&](TSNode child) {
    const std::string_view type = node_type(child);
    // atx_h1_marker ... atx_h6_marker
    if (type.size() == 13 && type.starts_with("atx_h") && type.ends_with("_marker")) level = type[5] - '0';
  });
  return level;
}

// Pushes the children of `node` so that they pop in document order.
void push_children(std::vector<TSNode>& stack, TSNode node) {
  const std::size_t first = stack.size();
  for_each_child(node, [&stack](TSNode child) { stack.push_back(child); });
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
}

Blocks read_blocks(TSNode root) {
  Blocks blocks;
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    const std::string_view type = node_type(node);
    if (type == "atx_heading") {
      blocks.headings.push_back({node, atx_level(node), false, child_of_type(node, "inline")});
      push_children(stack, node);  // its inline node holds links too
    } else if (type == "setext_heading") {
      int level = 1;
      std::optional<TSNode> content;
      for_each_child(node, [&](TSNode child) {
        const std::string_view child_type = node_type(child);
        if (child_type == "setext_h2_underline") level = 2;
        if (child_type == "paragraph") content = child_of_type(child, "inline");
      });
      blocks.headings.push_back({node, level, true, content});
      if (content) blocks.inline_content.push_back(*content);
    } else if (type == "paragraph") {
      blocks.paragraphs.push_back(node);
      push_children(stack, node);
    } else if (type == "inline" || type == "pipe_table_cell") {
      blocks.inline_content.push_back(node);
    } else if (type == "link_reference_definition") {
      blocks.definitions.push_back(node);
    } else if (!is_one_of(type, {"fenced_code_block", "indented_code_block", "html_block", "minus_metadata",
                                 "plus_metadata"})) {
      // Code, HTML and front matter hold no inline text; everything else may.
      push_children(stack, node);
    }
  }
  return blocks;
}

// The byte ranges of a block's inline text: the node without the markers of the blocks
// around it (the "> " of a quote, the indent of a list item) that start its later lines.
std::vector<TSRange> content_ranges(TSNode node) {
  std::vector<TSRange> ranges;
  TSPoint point = ts_node_start_point(node);
  uint32_t byte = ts_node_start_byte(node);
  for_each_child(node, [&](TSNode child) {
    if (node_type(child) != "block_continuation") return;
    const uint32_t start = ts_node_start_byte(child);
    if (start > byte) ranges.push_back({point, ts_node_start_point(child), byte, start});
    if (ts_node_end_byte(child) > byte) {
      byte = ts_node_end_byte(child);
      point = ts_node_end_point(child);
    }
  });
  const uint32_t end = ts_node_end_byte(node);
  if (end > byte) ranges.push_back({point, ts_node_end_point(node), byte, end});
  return ranges;
}

// The bytes of `source` in [start, end) that lie inside `ranges`, joined.
std::string text_within(std::string_view source, const std::vector<TSRange>& ranges, uint32_t start, uint32_t end) {
  std::string text;
  for (const TSRange& range : ranges) {
    const uint32_t from = std::max(start, range.start_byte);
    const uint32_t to = std::min({end, range.end_byte, static_cast<uint32_t>(source.size())});
    if (from < to) text.append(source.substr(from, to - from));
  }
  return text;
}

std::string ranges_text(std::string_view source, const std::vector<TSRange>& ranges) {
  return text_within(source, ranges, 0, std::numeric_limits<uint32_t>::max());
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string fold_whitespace(std::string_view text) { return join(utils::split(text), " "); }

// An ATX heading's text without its closing run of "#", which belongs to the syntax only
// when a space or tab stands before it (or nothing does).
std::string drop_closing_sequence(std::string text) {
  text = utils::rstrip(text);
  const std::size_t run = text.find_last_not_of('#');
  if (run == text.size() - 1) return text;
  if (run == std::string::npos) return {};
  if (text[run] != ' ' && text[run] != '\t') return text;
  return utils::rstrip(text.substr(0, run + 1));
}

std::string heading_name(const Heading& heading, std::string_view source) {
  if (!heading.content) return {};
  std::string text = ranges_text(source, content_ranges(*heading.content));
  if (!heading.setext) text = drop_closing_sequence(std::move(text));
  std::vector<std::string> lines;
  for (const std::string& line : utils::split(text, "\n")) {
    std::string stripped = utils::strip(line);
    if (!stripped.empty()) lines.push_back(std::move(stripped));
  }
  return join(lines, " ");
}

// The heading's first line from where its node starts (after any quote or list marker).
std::string atx_signature(TSNode heading, std::string_view source) {
  const std::size_t start = std::min<std::size_t>(ts_node_start_byte(heading), source.size());
  const std::size_t line_end = source.find('\n', start);
  return utils::strip(source.substr(start, line_end == std::string_view::npos ? std::string_view::npos
                                                                               : line_end - start));
}

bool holds_text(std::string_view line) {
  bool ascii = true;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      ascii = false;
    } else if (byte != ' ' && byte != '\t' && byte != '\r' && byte != '\f' && byte != '\v') {
      return true;
    }
  }
  return !ascii && !utils::strip(line).empty();
}

// For each 0-based row, the last row at or before it that holds text (-1 for none).
std::vector<int> last_text_rows(std::string_view source) {
  std::vector<int> last;
  int latest = -1;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = source.find('\n', start);
    const std::string_view line = source.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                                     : end - start);
    if (holds_text(line)) latest = static_cast<int>(last.size());
    last.push_back(latest);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return last;
}

int row_of(TSNode node) { return static_cast<int>(ts_node_start_point(node).row); }

// --- Links -------------------------------------------------------------------------

// The inline grammar's parser of this thread; nullptr when the grammar is not linked.
TSParser* inline_parser() {
  thread_local const ParserPtr parser = [] {
    const GrammarFunction entry =
        find_linked_grammar(utils::Grammar{"tree_sitter_markdown", "inline_language"});
    ParserPtr made(ts_parser_new());
    if (entry == nullptr || !ts_parser_set_language(made.get(), entry())) return ParserPtr();
    return made;
  }();
  return parser.get();
}

// A link reference definition's label, as labels are matched: case-folded, runs of
// whitespace made one space, stripped.
std::string normalise_label(std::string_view label) { return fold_whitespace(utils::casefold(label)); }

std::string_view without_brackets(std::string_view label) {
  if (label.size() >= 2 && label.front() == '[' && label.back() == ']') return label.substr(1, label.size() - 2);
  return label;
}

bool is_ascii_punctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// A destination as written to the target it names: outer "<...>" and backslash escapes
// removed, stripped.
std::string destination_target(std::string_view written) {
  std::string_view text = written;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = text.substr(1, text.size() - 2);
  std::string target;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && is_ascii_punctuation(text[i + 1])) ++i;
    target += text[i];
  }
  return utils::strip(target);
}

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
bool has_url_scheme(std::string_view target) {
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (target.empty() || !alpha(target.front())) return false;
  for (std::size_t i = 1; i < target.size(); ++i) {
    const char c = target[i];
    if (c == ':') return true;
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// A link found in one block's inline text, before it gets its section.
struct LinkHit {
  uint32_t start;
  uint32_t end;
  int row;
  bool reference;  // a reference link, which a wiki link around it replaces
  std::string_view kind;
  std::string name;
  std::optional<std::string> qualifier;
};

using Definitions = std::unordered_map<std::string, std::string, utils::StringHash, std::equal_to<>>;

Definitions read_definitions(const std::vector<TSNode>& nodes, std::string_view source) {
  Definitions definitions;
  for (const TSNode node : nodes) {
    const std::optional<TSNode> label = child_of_type(node, "link_label");
    const std::optional<TSNode> destination = child_of_type(node, "link_destination");
    if (!label || !destination) continue;
    std::string key = normalise_label(without_brackets(node_bytes(*label, source)));
    if (key.empty()) continue;
    definitions.try_emplace(std::move(key), destination_target(node_bytes(*destination, source)));
  }
  return definitions;
}

// A document link to `target`, or none for a target outside the repository's files.
std::optional<LinkHit> doc_link(TSNode node, const std::string& target, bool reference) {
  if (target.empty() || has_url_scheme(target) || target.starts_with("//")) return std::nullopt;
  LinkHit found{ts_node_start_byte(node), ts_node_end_byte(node), row_of(node), reference, REF_DOC_LINK, target, {}};
  if (const std::size_t hash = target.find('#'); hash != std::string::npos) {
    found.name = target.substr(0, hash);
    found.qualifier = target.substr(hash + 1);
  }
  return found;
}

// Disjoint spans, sorted by start.
struct Spans {
  std::vector<std::pair<uint32_t, uint32_t>> spans;

  bool overlaps(uint32_t start, uint32_t end) const {
    auto it = std::upper_bound(spans.begin(), spans.end(), start,
                               [](uint32_t value, const auto& span) { return value < span.second; });
    return it != spans.end() && it->first < end;
  }
  bool contains(uint32_t start, uint32_t end) const {
    auto it = std::upper_bound(spans.begin(), spans.end(), start,
                               [](uint32_t value, const auto& span) { return value < span.second; });
    return it != spans.end() && it->first <= start && end <= it->second;
  }
};

// Reads the links of one parsed block; `excluded` gets the spans where no wiki link can
// stand, `escapes` the backslash escapes.
void read_inline_tree(TSNode root, std::string_view source, const std::vector<TSRange>& ranges,
                      const Definitions& definitions, std::vector<LinkHit>& found, Spans& excluded, Spans& escapes) {
  const auto label_text = [&](std::optional<TSNode> node) -> std::optional<std::string> {
    if (!node) return std::nullopt;
    const std::string text = text_within(source, ranges, ts_node_start_byte(*node), ts_node_end_byte(*node));
    return normalise_label(node_type(*node) == "link_label" ? without_brackets(text) : std::string_view(text));
  };
  const auto add_reference = [&](TSNode node, std::optional<TSNode> label) {
    const std::optional<std::string> key = label_text(label);
    if (!key || key->empty()) return;
    const auto it = definitions.find(*key);
    if (it == definitions.end()) return;
    if (auto link = doc_link(node, it->second, true)) found.push_back(std::move(*link));
  };

  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    const std::string_view type = node_type(node);
    if (is_one_of(type, {"image", "code_span", "html_tag", "uri_autolink", "email_autolink", "latex_block"})) {
      // No link stands inside these; an image's description is only its alternative text.
      excluded.spans.emplace_back(ts_node_start_byte(node), ts_node_end_byte(node));
      continue;
    }
    if (type == "backslash_escape") {
      escapes.spans.emplace_back(ts_node_start_byte(node), ts_node_end_byte(node));
      continue;
    }
    if (type == "inline_link") {
      if (const std::optional<TSNode> destination = child_of_type(node, "link_destination")) {
        const std::string written = text_within(source, ranges, ts_node_start_byte(*destination),
                                                ts_node_end_byte(*destination));
        if (auto link = doc_link(node, destination_target(written), false)) found.push_back(std::move(*link));
      }
    } else if (type == "full_reference_link") {
      add_reference(node, child_of_type(node, "link_label"));
    } else if (type == "collapsed_reference_link" || type == "shortcut_link") {
      add_reference(node, child_of_type(node, "link_text"));
    }
    push_children(stack, node);
  }
}

// [[page#anchor|label]] on one line; the page holds no "#", nothing holds a bracket.
const utils::Regex& wiki_link_pattern() {
  static const utils::Regex pattern(R"(\[\[([^\[\]|#\n]*)(?:#([^\[\]|\n]*))?(?:\|[^\[\]\n]*)?\]\])");
  return pattern;
}

void read_wiki_links(std::string_view source, const std::vector<TSRange>& ranges, const Spans& excluded,
                     const Spans& escapes, std::vector<LinkHit>& found) {
  const utils::Regex& pattern = wiki_link_pattern();
  for (const TSRange& range : ranges) {
    if (range.end_byte > source.size() || range.start_byte >= range.end_byte) continue;
    const std::string_view text = source.substr(range.start_byte, range.end_byte - range.start_byte);
    int row = static_cast<int>(range.start_point.row);
    std::size_t counted = 0;  // the byte of `text` up to which `row` counts line breaks
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::optional<utils::RegexMatch> match = pattern.search(text, pos);
      if (!match) break;
      const utils::MatchSpan span = *match->span();
      const auto start = static_cast<uint32_t>(range.start_byte + span.start);
      const auto end = static_cast<uint32_t>(range.start_byte + span.end);
      const bool embed = span.start > 0 && text[span.start - 1] == '!';
      if (embed || excluded.overlaps(start, end) || escapes.overlaps(start, start + 2) ||
          escapes.overlaps(end - 2, end)) {
        pos = span.start + 1;
        continue;
      }
      pos = span.end;
      std::string page = utils::strip(match->group_or_empty(1));
      // In a table cell the label's bar is written escaped: [[Page\|Label]].
      if (!page.empty() && page.back() == '\\') page = utils::strip(std::string_view(page).substr(0, page.size() - 1));
      std::optional<std::string> anchor;
      if (const auto written = match->group(2)) {
        std::string stripped = utils::strip(*written);
        if (!stripped.empty()) anchor = std::move(stripped);
      }
      if (page.empty() && !anchor) continue;
      row += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                         text.begin() + static_cast<std::ptrdiff_t>(span.start), '\n'));
      counted = span.start;
      found.push_back({start, end, row, false, REF_WIKI_LINK, std::move(page), std::move(anchor)});
    }
  }
}

// The innermost section around a line: sections sorted by start line; the latest start at
// or before the line whose lines reach it.
class SectionFinder {
 public:
  explicit SectionFinder(const std::vector<models::Symbol>& sections) {
    for (const models::Symbol& symbol : sections) {
      if (symbol.kind == models::SymbolKind::section) sections_.push_back(&symbol);
    }
    std::stable_sort(sections_.begin(), sections_.end(),
                     [](const models::Symbol* a, const models::Symbol* b) { return a->start_line < b->start_line; });
  }

  std::optional<std::string> fqn_at(int line) const {
    auto it = std::upper_bound(sections_.begin(), sections_.end(), line,
                               [](int value, const models::Symbol* symbol) { return value < symbol->start_line; });
    while (it != sections_.begin()) {
      --it;
      if ((*it)->end_line >= line) return (*it)->fqn;
    }
    return std::nullopt;
  }

 private:
  std::vector<const models::Symbol*> sections_;
};

}  // namespace

std::vector<models::Symbol> extract_sections(TSNode root, std::string_view source, std::string_view prefix,
                                             std::int64_t file_id,
                                             const std::function<std::string(std::string_view base)>& unique_fqn,
                                             const std::function<std::string(std::string_view text)>& cap_docstring) {
  const Blocks blocks = read_blocks(root);
  struct Named {
    const Heading* heading;
    std::string name;
  };
  std::vector<Named> named;
  for (const Heading& heading : blocks.headings) {
    std::string name = heading_name(heading, source);
    if (!name.empty()) named.push_back({&heading, std::move(name)});
  }

  // Where each section stops: the row of the next heading of the same or a higher level.
  const std::vector<int> last_text = last_text_rows(source);
  std::vector<int> boundary(named.size(), static_cast<int>(last_text.size()));
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < named.size(); ++i) {
    while (!open.empty() && named[open.back()].heading->level >= named[i].heading->level) {
      boundary[open.back()] = row_of(named[i].heading->node);
      open.pop_back();
    }
    open.push_back(i);
  }

  std::vector<models::Symbol> symbols;
  symbols.reserve(named.size());
  std::vector<std::pair<int, std::string>> enclosing;  // (level, fqn), levels rising
  std::size_t paragraph = 0;
  for (std::size_t i = 0; i < named.size(); ++i) {
    const Heading& heading = *named[i].heading;
    while (!enclosing.empty() && enclosing.back().first >= heading.level) enclosing.pop_back();
    const std::string_view parent = enclosing.empty() ? prefix : std::string_view(enclosing.back().second);
    const std::string base = parent.empty() ? named[i].name : std::string(parent) + "." + named[i].name;
    std::string fqn = unique_fqn(base);

    const int start_row = row_of(heading.node);
    const int stop = std::clamp(boundary[i], 1, static_cast<int>(last_text.size()));
    const int end_row = std::max(start_row, last_text[static_cast<std::size_t>(stop - 1)]);

    std::optional<std::string> docstring;
    const uint32_t heading_end = ts_node_end_byte(heading.node);
    const uint32_t next_start = i + 1 < named.size() ? ts_node_start_byte(named[i + 1].heading->node)
                                                     : std::numeric_limits<uint32_t>::max();
    while (paragraph < blocks.paragraphs.size() && ts_node_start_byte(blocks.paragraphs[paragraph]) < heading_end) {
      ++paragraph;
    }
    if (paragraph < blocks.paragraphs.size() && ts_node_start_byte(blocks.paragraphs[paragraph]) < next_start) {
      if (const std::optional<TSNode> text = child_of_type(blocks.paragraphs[paragraph], "inline")) {
        const std::string folded = fold_whitespace(ranges_text(source, content_ranges(*text)));
        if (!folded.empty()) {
          std::string capped = cap_docstring(folded);
          if (!capped.empty()) docstring = std::move(capped);
        }
      }
    }

    std::string signature = heading.setext ? named[i].name : atx_signature(heading.node, source);
    symbols.push_back(models::Symbol::make({.file_id = file_id,
                                            .name = named[i].name,
                                            .kind = std::string(models::SymbolKind::section),
                                            .fqn = fqn,
                                            .start_line = start_row + 1,
                                            .end_line = end_row + 1,
                                            .signature = std::move(signature),
                                            .is_export = true,
                                            .docstring = std::move(docstring)}));
    enclosing.emplace_back(heading.level, std::move(fqn));
  }
  return symbols;
}

std::vector<ReferenceInfo> extract_links(TSNode root, std::string_view source,
                                         const std::vector<models::Symbol>& sections) {
  const Blocks blocks = read_blocks(root);
  const Definitions definitions = read_definitions(blocks.definitions, source);
  const SectionFinder finder(sections);
  TSParser* parser = inline_parser();

  std::vector<ReferenceInfo> links;
  std::vector<LinkHit> found;
  for (const TSNode block : blocks.inline_content) {
    const std::vector<TSRange> ranges = content_ranges(block);
    if (ranges.empty()) continue;
    found.clear();
    Spans excluded;
    Spans escapes;
    if (parser != nullptr &&
        ts_parser_set_included_ranges(parser, ranges.data(), static_cast<uint32_t>(ranges.size()))) {
      // The inline parse reads only the block's ranges: its work is bounded by them.
      std::size_t read_bytes = 0;
      for (const TSRange& range : ranges) read_bytes += range.end_byte - range.start_byte;
      const TreePtr tree = parse_bounded(parser, source, read_bytes);
      if (tree) read_inline_tree(ts_tree_root_node(tree.get()), source, ranges, definitions, found, excluded, escapes);
    }
    std::vector<LinkHit> wiki;
    read_wiki_links(source, ranges, excluded, escapes, wiki);
    Spans wiki_spans;
    for (const LinkHit& link : wiki) wiki_spans.spans.emplace_back(link.start, link.end);
    std::erase_if(found, [&](const LinkHit& link) {
      return link.reference && wiki_spans.contains(link.start, link.end);
    });
    found.insert(found.end(), std::make_move_iterator(wiki.begin()), std::make_move_iterator(wiki.end()));
    std::stable_sort(found.begin(), found.end(), [](const LinkHit& a, const LinkHit& b) { return a.start < b.start; });
    for (LinkHit& link : found) {
      ReferenceInfo reference;
      reference.name = std::move(link.name);
      reference.line = link.row + 1;
      reference.kind = std::string(link.kind);
      reference.qualifier = std::move(link.qualifier);
      reference.source_fqn = finder.fqn_at(reference.line);
      links.push_back(std::move(reference));
    }
  }
  if (parser != nullptr) ts_parser_set_included_ranges(parser, nullptr, 0);
  return links;
}

namespace {

// One line's reading position for the nesting scan: the byte and the column it stands at
// (tabs advance to the next multiple of four).
struct LineCursor {
  std::string_view line;
  std::size_t at = 0;
  std::size_t column = 0;

  bool done() const { return at >= line.size(); }
  char peek() const { return done() ? '\0' : line[at]; }
  void advance() {
    column = line[at] == '\t' ? (column / 4 + 1) * 4 : column + 1;
    ++at;
  }
  // The columns of spaces and tabs ahead, consuming none.
  std::size_t indent_ahead() const {
    LineCursor probe = *this;
    while (probe.peek() == ' ' || probe.peek() == '\t') probe.advance();
    return probe.column - column;
  }
  void skip_blanks() {
    while (peek() == ' ' || peek() == '\t') advance();
  }
  bool blank_rest() const {
    LineCursor probe = *this;
    probe.skip_blanks();
    return probe.done();
  }
  // The text after the blanks ahead.
  std::string_view text_ahead() const {
    LineCursor probe = *this;
    probe.skip_blanks();
    return line.substr(probe.at);
  }
};

// Three or more of one of "-", "*", "_" with nothing but blanks between: a thematic break
// (a setext underline too), never a list item.
bool is_thematic_break(std::string_view rest) {
  char mark = '\0';
  std::size_t count = 0;
  for (const char c : rest) {
    if (c == ' ' || c == '\t') continue;
    if (c != '-' && c != '*' && c != '_') return false;
    if (mark != '\0' && c != mark) return false;
    mark = c;
    ++count;
  }
  return count >= 3;
}

// Where a line's thematic-break tail starts: the first byte from which the line holds only
// blanks and one mark ("-", "*", "_"), or npos. A break can only start there, so the rest of
// a line is judged without reading it again for every marker before it.
std::size_t thematic_tail(std::string_view line) {
  std::size_t at = line.size();
  while (at > 0 && (line[at - 1] == ' ' || line[at - 1] == '\t')) --at;
  if (at == 0) return std::string_view::npos;
  const char mark = line[at - 1];
  if (mark != '-' && mark != '*' && mark != '_') return std::string_view::npos;
  while (at > 0 && (line[at - 1] == mark || line[at - 1] == ' ' || line[at - 1] == '\t')) --at;
  return at;
}

// Reads a list marker at the cursor ("-", "*", "+", or up to nine digits and "." or ")")
// followed by a blank or the line's end; on success the cursor stands after it and the
// item's content column is returned.
std::optional<std::size_t> list_marker(LineCursor& cursor) {
  LineCursor probe = cursor;
  const char c = probe.peek();
  if (c == '-' || c == '*' || c == '+') {
    probe.advance();
  } else if (c >= '0' && c <= '9') {
    std::size_t digits = 0;
    while (digits < 9 && probe.peek() >= '0' && probe.peek() <= '9') {
      probe.advance();
      ++digits;
    }
    if (probe.peek() != '.' && probe.peek() != ')') return std::nullopt;
    probe.advance();
  } else {
    return std::nullopt;
  }
  if (!probe.done() && probe.peek() != ' ' && probe.peek() != '\t') return std::nullopt;
  const std::size_t marker_end = probe.column;
  const std::size_t spaces = probe.indent_ahead();
  probe.skip_blanks();
  cursor = probe;
  // One to four blanks start the content; more (or none before the line's end) make the
  // content start one column after the marker.
  return spaces >= 1 && spaces <= 4 && !probe.done() ? marker_end + spaces : marker_end + 1;
}

// A line opening or closing a fenced code block: three or more backticks or tildes.
std::optional<std::pair<char, std::size_t>> fence(std::string_view rest) {
  if (rest.empty() || (rest[0] != '`' && rest[0] != '~')) return std::nullopt;
  std::size_t n = 0;
  while (n < rest.size() && rest[n] == rest[0]) ++n;
  if (n < 3) return std::nullopt;
  return std::pair{rest[0], n};
}

}  // namespace

std::optional<std::string> markdown_too_deep(std::string_view text) {
  // The containers open after the previous line: a block quote has no content column,
  // a list item continues on lines indented at least to its content column.
  struct Container {
    bool quote;
    std::size_t content_column;
  };
  std::vector<Container> open;
  std::size_t deepest = 0;
  bool paragraph = false;  // the previous line left a paragraph open (lazy lines continue it)
  std::optional<std::pair<char, std::size_t>> in_fence;
  std::size_t fence_depth = 0;

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    LineCursor cursor{text.substr(start, end - start)};
    start = end + 1;
    const std::size_t tail = thematic_tail(cursor.line);

    // Match the open containers in order. The blanks ahead are measured once per run of
    // blanks, never once per container, so a wide indentation costs its length once.
    std::size_t matched = 0;
    std::size_t ahead = cursor.indent_ahead();
    bool rest_blank = cursor.blank_rest();
    for (; matched < open.size(); ++matched) {
      const Container& container = open[matched];
      if (container.quote) {
        if (ahead > 3 || rest_blank) break;
        LineCursor probe = cursor;
        probe.skip_blanks();
        if (probe.peek() != '>') break;
        probe.advance();
        if (probe.peek() == ' ' || probe.peek() == '\t') probe.advance();
        cursor = probe;
        ahead = cursor.indent_ahead();
        rest_blank = cursor.blank_rest();
      } else if (rest_blank) {
        continue;
      } else {
        if (cursor.column + ahead < container.content_column) break;
        const std::size_t before = cursor.column;
        while (cursor.column < container.content_column) cursor.advance();
        ahead -= std::min(ahead, cursor.column - before);
      }
    }

    if (in_fence) {
      if (matched >= fence_depth) {
        // Inside the fence nothing opens; a closing fence of the same kind ends it.
        const std::string_view rest = cursor.text_ahead();
        const auto closing = fence(rest);
        if (closing && closing->first == in_fence->first && closing->second >= in_fence->second &&
            rest.substr(closing->second).find_first_not_of(" \t") == std::string_view::npos) {
          in_fence.reset();
        }
        paragraph = false;
        continue;
      }
      in_fence.reset();  // its container closed, and the fence with it
    }

    // Open new containers where the rest of the line starts with their markers.
    std::size_t opened = 0;
    while (cursor.indent_ahead() <= 3 && !cursor.blank_rest()) {
      LineCursor probe = cursor;
      probe.skip_blanks();
      if (probe.peek() == '>') {
        probe.advance();
        if (probe.peek() == ' ' || probe.peek() == '\t') probe.advance();
        if (opened == 0) open.resize(matched);
        open.push_back({true, 0});
        ++opened;
        cursor = probe;
        continue;
      }
      if (tail != std::string_view::npos && probe.at >= tail && is_thematic_break(cursor.text_ahead())) break;
      const auto content = list_marker(probe);
      if (!content) break;
      if (opened == 0) open.resize(matched);
      open.push_back({false, *content});
      ++opened;
      cursor = probe;
    }

    const bool blank = cursor.blank_rest();
    if (opened == 0 && matched < open.size()) {
      // A line that matches fewer containers closes the rest, unless it lazily
      // continues the paragraph of the innermost one.
      if (blank || !paragraph) open.resize(matched);
    }
    deepest = std::max(deepest, open.size());

    const bool code = cursor.indent_ahead() >= 4 && !paragraph;
    const std::string_view rest = cursor.text_ahead();
    if (!code && fence(rest)) {
      in_fence = fence(rest);
      fence_depth = open.size();
      paragraph = false;
    } else {
      const bool rule = tail != std::string_view::npos && cursor.line.size() - rest.size() >= tail &&
                        is_thematic_break(rest);
      paragraph = !blank && !code && !rule && !rest.starts_with("#");
    }
  }
  if (deepest <= MAX_MARKDOWN_NESTING) return std::nullopt;
  return "Skipped Markdown file: blocks nested up to " + std::to_string(deepest) + " deep, more than " +
         std::to_string(MAX_MARKDOWN_NESTING);
}

}  // namespace vantel_zorvane::parsing
