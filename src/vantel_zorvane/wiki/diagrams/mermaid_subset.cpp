#include "vantel_zorvane/wiki/diagrams/mermaid_subset.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::wiki {

namespace {

// The code points of Python's \s (str.isspace) inside a character class: PCRE2's \s also
// takes U+180E and lacks U+001C to U+001F.
constexpr std::string_view MERMAID_PY_SPACE =
    R"(\t-\r\x{1c}-\x{20}\x{85}\x{a0}\x{1680}\x{2000}-\x{200a}\x{2028}\x{2029}\x{202f}\x{205f}\x{3000})";

// `pattern` with each \s and \S spelled as Python's classes; inside a bracket class \s
// adds the space code points to it. The patterns here put no \S inside a class.
std::string mermaid_pattern(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  std::size_t class_start = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        out += in_class ? std::string(MERMAID_PY_SPACE) : "[" + std::string(MERMAID_PY_SPACE) + "]";
      } else if (next == 'S') {
        out += "[^" + std::string(MERMAID_PY_SPACE) + "]";
      } else {
        out += c;
        out += next;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      class_start = out.size() + 1;
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
        out += "[^";
        ++i;
        class_start = out.size();
        continue;
      }
    } else if (in_class && c == ']' && out.size() > class_start) {
      in_class = false;
    }
    out += c;
  }
  return out;
}

// Each pattern is matched at the start of a line, split at or replaced throughout one.
utils::Regex mermaid_regex(std::string_view pattern) {
  return utils::Regex(mermaid_pattern(pattern), utils::RegexOptions{.untrusted = true});
}

struct MermaidPatterns {
  // A flowchart link with the blanks around it; no group, so a split keeps only the texts
  // between links.
  utils::Regex flow_arrow = mermaid_regex(R"(\s*(?:<?-{2,}>|<?={2,}>|<?-\.+->|-{3,}|={3,})\s*)");
  // A link label between two bars, empty ones included.
  utils::Regex edge_label = mermaid_regex(R"(\|[^|]*\|)");
  // A node reference: group 1 the id, group 2 the rest after optional blanks.
  utils::Regex flow_node = mermaid_regex(R"(([A-Za-z_][\w-]*)\s*(.*)$)");
  // A participant or actor declaration: group 1 the first run of non-blanks after it.
  utils::Regex seq_participant = mermaid_regex(R"(^(?:participant|actor)\s+(\S+))");
  // A message: group 1 the sender, an arrow, group 2 the receiver, then a colon.
  utils::Regex seq_message = mermaid_regex(R"(^([^\s:-][^:]*?)\s*(?:-{1,2}>>?|-{1,2}[x)])\s*([^:]+?)\s*:)");
  // A relation between two classes: groups 1 and 2 the runs on either side of the arrow.
  utils::Regex class_relation = mermaid_regex(
      R"(^(\S+)\s*(?:<\|--|--\|>|\*--|--\*|o--|--o|-->|<--|\.\.>|<\.\.|\.\.\|>|<\|\.\.|--|\.\.)\s*(\S+))");
  // A class declaration: group 1 the class name.
  utils::Regex class_decl = mermaid_regex(R"(^class\s+([A-Za-z_][\w]*))");
  // A relationship between two entities around a run of non-blanks that holds "--".
  utils::Regex er_relation = mermaid_regex(R"(^([A-Za-z_][\w-]*)\s+\S*--\S*\s+([A-Za-z_][\w-]*))");
  // An entity block that opens with "{": group 1 the entity name.
  utils::Regex er_entity = mermaid_regex(R"(^([A-Za-z_][\w-]*)\s*\{)");
  // A transition between two states, either of which may be the mark "[*]".
  utils::Regex state = mermaid_regex(R"(^(\[\*\]|[A-Za-z_][\w]*)\s*-->\s*(\[\*\]|[A-Za-z_][\w]*))");
};

const MermaidPatterns& mermaid_patterns() {
  static const MermaidPatterns patterns;
  return patterns;
}

// The beginnings of flowchart statements that declare no node; "class " keeps its blank.
constexpr std::array<std::string_view, 8> MERMAID_FLOW_SKIP = {"subgraph", "end",   "classDef", "class ",
                                                                "style",    "linkStyle", "click", "direction"};

// The most unquoted ids a problem names.
constexpr std::size_t MERMAID_UNQUOTED_SHOWN = 5;

// What the count of one diagram found.
struct MermaidCount {
  std::set<std::string> nodes;
  std::vector<std::string> unquoted;  // text order, repeats kept
  // The problem of the first body line that was too long or too complex to read.
  std::optional<std::string> unread_line;
};

// The trimmed lines of a block that are neither empty nor a "%%" comment or directive.
std::vector<std::string> mermaid_lines(std::string_view text) {
  const std::string valid = utils::is_valid_utf8(text) ? std::string(text) : utils::decode_utf8_replace(text);
  std::vector<std::string> lines;
  for (const std::string& line : utils::splitlines(utils::strip(valid))) {
    std::string trimmed = utils::strip(line);
    if (trimmed.empty() || trimmed.starts_with("%%")) continue;
    lines.push_back(std::move(trimmed));
  }
  return lines;
}

std::string mermaid_first_word(std::string_view line) {
  std::vector<std::string> words = utils::split(line, 1);
  return words.empty() ? std::string() : std::move(words.front());
}

// Reads the flowchart nodes of one body line into `count`.
void mermaid_flow_line(const MermaidPatterns& patterns, std::string_view line, MermaidCount& count) {
  for (const std::string_view skip : MERMAID_FLOW_SKIP) {
    if (line.starts_with(skip)) return;
  }
  std::string_view statement = line;
  while (statement.ends_with(';')) statement.remove_suffix(1);
  const std::string unlabelled = patterns.edge_label.sub("", statement);
  for (const std::optional<std::string>& piece : patterns.flow_arrow.split(unlabelled)) {
    if (!piece) continue;
    for (const std::string& part : utils::split(*piece, "&")) {
      const std::string trimmed = utils::strip(part);
      const std::optional<utils::RegexMatch> node = patterns.flow_node.match(trimmed);
      if (!node) continue;
      const std::string id(*node->group(1));
      count.nodes.insert(id);
      const std::string shape = utils::strip(node->group_or_empty(2));
      if (shape.empty()) continue;
      const std::string label = utils::lstrip(shape, "[({>");
      const char first = shape.front();
      const bool shaped = first == '[' || first == '(' || first == '{' || first == '>';
      if (shaped && !label.starts_with('"')) count.unquoted.push_back(id);
    }
  }
}

// Reads the nodes of one body line of a diagram of another kind into `count`.
void mermaid_other_line(const MermaidPatterns& patterns, std::string_view kind, std::string_view line,
                        MermaidCount& count) {
  const utils::Regex* first = &patterns.state;
  const utils::Regex* second = nullptr;
  if (kind == "sequenceDiagram") {
    first = &patterns.seq_participant;
    second = &patterns.seq_message;
  } else if (kind == "classDiagram") {
    first = &patterns.class_relation;
    second = &patterns.class_decl;
  } else if (kind == "erDiagram") {
    first = &patterns.er_relation;
    second = &patterns.er_entity;
  }
  std::optional<utils::RegexMatch> found = first->match(line);
  if (!found && second != nullptr) found = second->match(line);
  if (!found) return;
  for (std::size_t group = 1; group <= found->group_count(); ++group) {
    const std::optional<std::string_view> text = found->group(group);
    if (!text || text->empty()) continue;
    std::string name = utils::strip(*text);
    if (name != "[*]") count.nodes.insert(std::move(name));
  }
}

MermaidCount mermaid_count(std::string_view kind, const std::vector<std::string>& lines) {
  const MermaidPatterns& patterns = mermaid_patterns();
  const bool flowchart = kind == "flowchart" || kind == "graph";
  MermaidCount count;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t chars = utils::code_point_length(line);
    if (chars > MAX_MERMAID_LINE_CHARS) {
      if (!count.unread_line) {
        count.unread_line = fmt::format("a line of {} characters; at most {}", chars, MAX_MERMAID_LINE_CHARS);
      }
      continue;
    }
    try {
      if (flowchart) {
        mermaid_flow_line(patterns, line, count);
      } else {
        mermaid_other_line(patterns, kind, line, count);
      }
    } catch (const utils::RegexError&) {
      // A line within the length bound that still reaches the match limits is reported
      // rather than read in part.
      if (!count.unread_line) count.unread_line = "a line too complex to read";
    }
  }
  return count;
}

std::string mermaid_join(const std::vector<std::string>& parts, std::size_t count, std::string_view separator);

// ---- what keeps a diagram from rendering. Plain scans of each line, linear in its length.

bool mermaid_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Where the quoted text that opens at `open` (a '"') closes, or npos.
std::size_t mermaid_quote_end(std::string_view line, std::size_t open) { return line.find('"', open + 1); }

// The shape closers Mermaid accepts right after a quoted flowchart label.
bool mermaid_shape_closer(char c) { return c == ']' || c == ')' || c == '}' || c == '>' || c == '/' || c == '\\'; }

// The first problem of the line's quoted flowchart labels and edge labels: "quote" for a
// quoted label that a quote inside it ends early, "edge" for an unquoted edge label holding
// a bracket or a quote.
std::optional<std::string_view> mermaid_flow_label_problem(std::string_view line) {
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '|') {
      const std::size_t close = line.find('|', at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string label = utils::strip(line.substr(at + 1, close - at - 1));
      const bool quoted = label.size() >= 2 && label.front() == '"' && label.back() == '"';
      const std::string_view inner = quoted ? std::string_view(label).substr(1, label.size() - 2) : std::string_view(label);
      if (inner.find_first_of(quoted ? "\"" : "[](){}\"") != std::string_view::npos) return quoted ? "quote" : "edge";
      at = close;
      continue;
    }
    if (c != '"') continue;
    const std::size_t close = mermaid_quote_end(line, at);
    if (close == std::string_view::npos) return std::nullopt;  // the unclosed string is told apart
    // A quoted label opens right after a shape opener and closes right before its closer.
    const bool opened = at > 0 && (line[at - 1] == '[' || line[at - 1] == '(' || line[at - 1] == '{' ||
                                   line[at - 1] == '>' || line[at - 1] == '/' || line[at - 1] == '\\');
    if (opened && (close + 1 >= line.size() || !mermaid_shape_closer(line[close + 1]))) return "quote";
    at = close;
  }
  return std::nullopt;
}

// A class name as a declaration writes it: an identifier, optional generics (~T~), then
// nothing, a body, a style or a quoted label; else the name holds what the parser refuses.
bool mermaid_class_name_ok(std::string_view rest) {
  std::size_t at = 0;
  while (at < rest.size() && (mermaid_word_char(rest[at]) || rest[at] == '.' || rest[at] == '`')) ++at;
  if (at == 0) return false;
  if (at < rest.size() && rest[at] == '~') {
    const std::size_t close = rest.find('~', at + 1);
    if (close == std::string_view::npos) return false;
    at = close + 1;
  }
  const std::string tail = utils::strip(rest.substr(at));
  if (tail.empty() || tail.starts_with('{') || tail.starts_with(":::") || tail.starts_with('}')) return true;
  return tail.starts_with("[\"") && tail.ends_with("\"]") && tail.size() >= 4 &&
         tail.find('"', 2) == tail.size() - 2;
}

// The problems that keep a diagram of the subset from rendering, each with the first line it
// is met on (1 the kind line): an unclosed string, a quoted label that a quote inside it ends,
// an unquoted edge label holding a bracket or a quote, a node named "end", a subgraph without
// its end, a sequence message holding ";", messages between participants a diagram that
// declares its participants never declares, a class name holding a bracket or a quote, an
// unquoted relationship label of several words.
std::vector<std::string> mermaid_render_problems(std::string_view kind, const std::vector<std::string>& lines) {
  const bool flowchart = kind == "flowchart" || kind == "graph";
  std::vector<std::string> problems;
  std::set<std::string> told;
  const auto tell = [&](const std::string& key, const std::string& problem, std::size_t line) {
    if (told.insert(key).second) problems.push_back(fmt::format("{} (line {})", problem, line + 1));
  };
  std::int64_t open_subgraphs = 0;
  std::size_t subgraph_line = 0;
  std::set<std::string> declared;
  std::vector<std::pair<std::string, std::size_t>> messaged;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (utils::code_point_length(line) > MAX_MERMAID_LINE_CHARS) continue;
    std::string_view checked = line;
    if (kind == "sequenceDiagram") {
      // A message's text runs to the end of its line; only what comes before it is syntax.
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        if (line.find(';', colon) != std::string::npos) tell("semicolon", "a message holding ';'; write #59;", i);
        checked = std::string_view(line).substr(0, colon);
      }
    }
    if (std::count(checked.begin(), checked.end(), '"') % 2 != 0) tell("string", "an unclosed string", i);
    if (flowchart) {
      if (const auto problem = mermaid_flow_label_problem(line)) {
        if (*problem == "quote") tell("quote", "a label holding an unescaped quote; write #quot;", i);
        if (*problem == "edge") tell("edge", "an unquoted edge label holding a bracket or a quote; quote it as |\"label\"|", i);
      }
      const std::string first = mermaid_first_word(line);
      if (first == "subgraph") {
        if (open_subgraphs++ == 0) subgraph_line = i;
      } else if (first == "end" || first == "end;") {
        if (line != "end" && line != "end;") {
          tell("end", "a node named 'end'; name it otherwise", i);
        } else if (open_subgraphs > 0) {
          --open_subgraphs;
        }
      } else if (line.starts_with("end") && line.size() > 3 && !mermaid_word_char(line[3])) {
        tell("end", "a node named 'end'; name it otherwise", i);
      }
    } else if (kind == "sequenceDiagram") {
      const std::string first = mermaid_first_word(line);
      if (first == "participant" || first == "actor") {
        const std::vector<std::string> words = utils::split(line, 2);
        if (words.size() >= 2) declared.insert(words[1]);
        continue;
      }
      std::optional<utils::RegexMatch> message;
      try {
        message = mermaid_patterns().seq_message.match(line);
      } catch (const utils::RegexError&) {
        continue;  // the node count reports the line
      }
      if (message) {
        for (const std::size_t group : {std::size_t{1}, std::size_t{2}}) {
          std::string name = utils::strip(message->group_or_empty(group));
          while (!name.empty() && (name.back() == '+' || name.back() == '-')) name.pop_back();
          while (!name.empty() && (name.front() == '+' || name.front() == '-')) name.erase(0, 1);
          if (!name.empty()) messaged.emplace_back(std::move(name), i);
        }
      }
    } else if (kind == "classDiagram") {
      if (line.starts_with("class ") && !mermaid_class_name_ok(utils::strip(std::string_view(line).substr(6)))) {
        tell("class", "a class name holding a bracket or a quote", i);
      }
    } else if (kind == "erDiagram") {
      const std::size_t colon = line.find(" : ");
      if (colon != std::string::npos && line.find("--") < colon) {
        const std::string label = utils::strip(std::string_view(line).substr(colon + 3));
        const bool quoted = label.size() >= 2 && label.front() == '"' && label.back() == '"';
        if (!quoted && !std::all_of(label.begin(), label.end(), mermaid_word_char)) {
          tell("relationship", "a relationship label of several words or signs; quote it", i);
        }
      }
    }
  }
  if (open_subgraphs > 0) tell("subgraph", "a subgraph without its end", subgraph_line);
  if (!declared.empty()) {
    std::vector<std::string> undeclared;
    std::size_t first_line = 0;
    for (const auto& [name, line] : messaged) {
      if (declared.contains(name) || std::find(undeclared.begin(), undeclared.end(), name) != undeclared.end()) continue;
      if (undeclared.empty()) first_line = line;
      undeclared.push_back(name);
    }
    if (!undeclared.empty()) {
      tell("undeclared",
           "messages between participants never declared (" + mermaid_join(undeclared, MERMAID_UNQUOTED_SHOWN, ", ") +
               "); declare each or use its id",
           first_line);
    }
  }
  return problems;
}

std::string mermaid_join(const std::vector<std::string>& parts, std::size_t count, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size() && i < count; ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

}  // namespace

const std::vector<std::string>& MERMAID_KINDS() {
  static const std::vector<std::string> kinds = {"classDiagram", "erDiagram",    "flowchart",      "graph",
                                                 "sequenceDiagram", "stateDiagram", "stateDiagram-v2"};
  return kinds;
}

std::string mermaid_kind(std::string_view text) {
  const std::vector<std::string> lines = mermaid_lines(text);
  return lines.empty() ? std::string() : mermaid_first_word(lines.front());
}

std::vector<std::string> validate_mermaid(std::string_view text, int max_nodes) {
  const std::vector<std::string> lines = mermaid_lines(text);
  if (lines.empty()) return {"empty diagram"};
  const std::string kind = mermaid_first_word(lines.front());
  const std::vector<std::string>& kinds = MERMAID_KINDS();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
    return {"unsupported diagram kind '" + kind + "'; use one of " + mermaid_join(kinds, kinds.size(), ", ")};
  }
  const MermaidCount count = mermaid_count(kind, lines);
  std::vector<std::string> problems;
  if (max_nodes < 0 || count.nodes.size() > static_cast<std::size_t>(max_nodes)) {
    problems.push_back(fmt::format("{} nodes; at most {}", count.nodes.size(), max_nodes));
  }
  if (!count.unquoted.empty()) {
    problems.push_back("unquoted node labels (" + mermaid_join(count.unquoted, MERMAID_UNQUOTED_SHOWN, ", ") +
                       "); quote them as id[\"label\"]");
  }
  if (count.unread_line) problems.push_back(*count.unread_line);
  for (std::string& problem : mermaid_render_problems(kind, lines)) problems.push_back(std::move(problem));
  return problems;
}

}  // namespace vantel_zorvane::wiki
