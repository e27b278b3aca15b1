/*
 * Builds, reads and checks the Mermaid diagrams of wiki pages. Module and class diagrams are drawn
 * straight from given facts, with node caps and no arrows to unnumbered files. A sequence diagram
 * instead comes from a chat reply: sequence_diagram_messages writes the request,
 * extract_mermaid_sequence takes the diagram out of the reply, and sequence_is_kept judges it by
 * its form, its message count and how many participants the grounding text names. Name splitting
 * through name_words underlies both that grounding check and names_hint. The only lasting state is
 * the compiled regexes and constant tables.
 */
#include "vantel_zorvane/wiki/diagrams/diagrams.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/records/node_labels.h"

namespace vantel_zorvane::wiki {
namespace {

// Like the regexes below, compiled on the first call and then reused; the language makes the
// initialisation of a local static run once even with several threads.
const utils::Regex& diagrams_edge_regex() {
  static const utils::Regex regex{DET_EDGE_PATTERN};
  return regex;
}
// Reads sender and receiver as plain word ids anywhere in the text, with solid or dashed arrows:
// "Client-->>API: ok" gives Client and API. The request to the model limits ids to these
// characters, so widening one side calls for widening the other.
const utils::Regex& diagrams_message_regex() {
  static const utils::Regex regex{R"(([A-Za-z0-9_]+)\s*-+>>?\s*([A-Za-z0-9_]+))"};
  return regex;
}
const utils::Regex& diagrams_participant_regex() {
  static const utils::Regex regex{R"(participant\s+([A-Za-z0-9_]+))"};
  return regex;
}
// The lazy group stops at the first closing fence, and dotall lets it run across lines.
const utils::Regex& diagrams_mermaid_fence_regex() {
  static const utils::Regex regex{"```mermaid\\s*(.*?)```", utils::RegexOptions{.dotall = true}};
  return regex;
}
// The node declarations and messages of a sequence block's lines, as the Mermaid subset
// counts its nodes.
const utils::Regex& diagrams_block_participant_regex() {
  // Meant for one trimmed line at a time; it takes the id and leaves an alias, so "participant A
  // as Alice" gives A.
  static const utils::Regex regex{R"(^(?:participant|actor)\s+(\S+))"};
  return regex;
}
// Looser about names than the message regex above, since ends may hold blanks, but it needs the
// colon after the receiver: "Web App->>DB: read" gives "Web App" and "DB".
const utils::Regex& diagrams_block_message_regex() {
  static const utils::Regex regex{R"(^([^\s:-][^:]*?)\s*(?:-{1,2}>>?|-{1,2}[x)])\s*([^:]+?)\s*:)"};
  return regex;
}

constexpr std::array<std::string_view, 7> kDiagramsMermaidKinds = {
    "classDiagram", "erDiagram", "flowchart", "graph", "sequenceDiagram", "stateDiagram", "stateDiagram-v2"};

bool diagrams_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool diagrams_is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool diagrams_is_digit(char c) { return c >= '0' && c <= '9'; }
// These tests are plain ASCII ranges, independent of the locale and defined for negative char
// values, which the <cctype> functions are not. Bytes of non-ASCII UTF-8 characters count as
// neither letters nor digits.
bool diagrams_is_alnum(char c) { return diagrams_is_upper(c) || diagrams_is_lower(c) || diagrams_is_digit(c); }

std::string diagrams_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (diagrams_is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The kept lines of a Mermaid block: trimmed, without empty and "%%" lines.
std::vector<std::string> diagrams_block_lines(std::string_view block) {
  // Dropping comments and blank lines here is what lets the caller take the first kept line as the
  // diagram's kind.
  std::vector<std::string> lines;
  for (const std::string& line : utils::splitlines(utils::strip(block))) {
    std::string trimmed = utils::strip(line);
    if (trimmed.empty() || trimmed.starts_with("%%")) continue;
    lines.push_back(std::move(trimmed));
  }
  return lines;
}

}  // namespace

// Absent or empty text fails even when no edges are asked for. Otherwise the count needs to reach
// only min_edges, and the callback returns false from that point on, as further edges cannot
// change the answer.
bool diagram_is_meaningful(const std::optional<std::string_view>& mermaid, int min_edges) {
  if (!mermaid || mermaid->empty()) return false;
  if (min_edges <= 0) return true;
  int edges = 0;
  diagrams_edge_regex().finditer(*mermaid, [&](const utils::RegexMatch&) { return ++edges < min_edges; });
  return edges >= min_edges;
}

std::string file_label(std::string_view path) {
  std::string text(path);
  // Separators are unified first so that the trimming and the search below handle Windows paths
  // too: "src\a\b.cpp" gives "b.cpp" and "src/dir/" gives "dir". A path of slashes alone ends up
  // empty and becomes "file".
  std::replace(text.begin(), text.end(), '\\', '/');
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (const std::size_t slash = text.rfind('/'); slash != std::string::npos) text.erase(0, slash + 1);
  std::replace(text.begin(), text.end(), '"', '\'');
  return text.empty() ? "file" : text;
}

std::string serialize_diagrams(const std::vector<Diagram>& diagrams) {
  std::string text;
  for (std::size_t i = 0; i < diagrams.size(); ++i) {
    // The newline goes between diagrams, not after the last, and an empty list gives an empty
    // text.
    if (i > 0) text += '\n';
    text += diagrams[i].heading;
    text += '\n';
    text += diagrams[i].mermaid;
  }
  return text;
}

// All or nothing: one item that is not a two-element array rejects the whole value. An empty array
// is valid and gives an empty list, which callers can tell apart from nullopt.
std::optional<std::vector<Diagram>> coerce_cached_diagrams(const nlohmann::ordered_json& value) {
  if (!value.is_array()) return std::nullopt;
  // An element that is not a string is turned into text by py_literal instead of making the value
  // invalid.
  const auto as_text = [](const nlohmann::ordered_json& element) {
    return element.is_string() ? element.get<std::string>() : utils::py_literal(element);
  };
  std::vector<Diagram> diagrams;
  diagrams.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_array() || item.size() != 2) return std::nullopt;
    diagrams.push_back(Diagram{as_text(item[0]), as_text(item[1])});
  }
  return diagrams;
}

std::optional<std::string> module_diagram_text(const std::vector<std::string>& files,
                                               const std::set<std::pair<std::string, std::string>>& pairs) {
  // The set removes repeated files, so a page listing one file twice still counts as one file and
  // gets no diagram.
  const std::set<std::string> page(files.begin(), files.end());
  if (page.size() < 2) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> drawn;
  for (const auto& pair : pairs) {  // a std::set: sorted by tail, then head
    // Self-pairs and pairs that leave the page are dropped here, so files without a partner on the
    // page get no node.
    if (pair.first != pair.second && page.contains(pair.first) && page.contains(pair.second)) drawn.push_back(pair);
  }
  if (drawn.empty()) return std::nullopt;
  std::vector<std::string> nodes;
  std::map<std::string, std::size_t> index_of;
  for (const auto& [tail, head] : drawn) {
    for (const std::string* file : {&tail, &head}) {
      if (nodes.size() >= MODULE_DIAGRAM_FILES) break;
      // A file's number is its position in `nodes`, and the "f" ids below rely on that. emplace
      // refuses a file already numbered, which keeps the map and the vector in step.
      if (index_of.emplace(*file, nodes.size()).second) nodes.push_back(*file);
    }
    if (nodes.size() >= MODULE_DIAGRAM_FILES) break;
  }
  std::string text = "graph TD";
  for (std::size_t i = 0; i < nodes.size(); ++i) text += "\n    f" + std::to_string(i) + "[\"" + file_label(nodes[i]) + "\"]";
  // A second pass over all pairs, because the numbering loop may stop early: a later pair whose
  // two files both have numbers still gets its arrow, and one with a file beyond the cap is
  // skipped.
  for (const auto& [tail, head] : drawn) {
    const auto from = index_of.find(tail);
    const auto to = index_of.find(head);
    if (from == index_of.end() || to == index_of.end()) continue;
    text += "\n    f" + std::to_string(from->second) + " --> f" + std::to_string(to->second);
  }
  return text;
}

// Splits an identifier into lower-case words at other characters, between letters and digits, and
// at changes of case. "HTTPServer2" gives "http", "server", "2". Empty words are not produced, so
// "__a__" gives just "a".
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) words.push_back(diagrams_ascii_lower(word));
    word.clear();
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (!diagrams_is_alnum(c)) {
      flush();
      continue;
    }
    if (!word.empty()) {
      const char previous = word.back();
      const bool next_lower = i + 1 < name.size() && diagrams_is_lower(name[i + 1]);
      // The third case ends a run of capitals one letter early: in "HTTPServer" the S follows P
      // and precedes a lower-case e, so the break falls before S and not after it.
      const bool boundary = (diagrams_is_digit(previous) != diagrams_is_digit(c)) ||
                            (diagrams_is_lower(previous) && diagrams_is_upper(c)) ||
                            (diagrams_is_upper(previous) && diagrams_is_upper(c) && next_lower);
      if (boundary) flush();
    }
    word += c;
  }
  flush();
  return words;
}

// `needle` must be lower case, since the words it is compared with are. It matches a whole word,
// or the start of one whose remainder is in HINT_WORD_ENDINGS; "order" is thus not found in
// "border", nor in "orderly" unless "ly" is a listed ending.
bool names_hint(std::string_view base_name, std::string_view needle) {
  for (const std::string& word : name_words(base_name)) {
    if (word == needle) return true;
    if (!std::string_view(word).starts_with(needle)) continue;
    const std::string_view ending = std::string_view(word).substr(needle.size());
    if (std::find(HINT_WORD_ENDINGS.begin(), HINT_WORD_ENDINGS.end(), ending) != HINT_WORD_ENDINGS.end()) return true;
  }
  return false;
}

std::optional<std::string> class_diagram_text(const std::vector<std::string>& candidates,
                                              const AncestorsOf& ancestors_of, int max_nodes) {
  const std::size_t cap = static_cast<std::size_t>(std::max(0, max_nodes));
  std::vector<std::string> taken;
  // Empty names take no room under the cap, and a cap of zero or less leaves nothing taken, so no
  // diagram.
  for (const std::string& fqn : candidates) {
    if (taken.size() >= cap) break;
    if (!fqn.empty()) taken.push_back(fqn);
  }
  if (taken.empty()) return std::nullopt;
  std::vector<std::string> lines = {"classDiagram"};
  // Holds short names, for children and parents together, and its size is what the cap limits.
  // Classes of different scopes that share a short name share one box.
  std::set<std::string> drawn;
  std::set<std::pair<std::string, std::string>> relations;
  for (const std::string& fqn : taken) {
    const std::string child = short_name(fqn);
    // A class already drawn as some other class's parent needs no declaration of its own, as
    // Mermaid creates a class from a relation that names it.
    if (!drawn.contains(child)) {
      if (drawn.size() >= cap) continue;
      lines.push_back("    class " + child);
      drawn.insert(child);
    }
    for (const auto& entry : ancestors_of(fqn)) {
      if (!entry.is_object()) continue;
      // A missing key or a value that is not a string reads as empty text, so incomplete entries
      // do not throw.
      const auto text_of = [&entry](const char* key) {
        const auto found = entry.find(key);
        return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
      };
      const std::string name = text_of("name");
      const std::string parent_fqn = text_of("fqn");
      if (name.empty() && parent_fqn.empty()) continue;
      const std::string parent = short_name(name.empty() ? parent_fqn : name);
      if (relations.contains({parent, child})) continue;
      if (!drawn.contains(parent)) {
        // Skips this parent but goes on, since a later ancestor may already be drawn and can be
        // linked without a new box.
        if (drawn.size() >= cap) continue;
        drawn.insert(parent);
      }
      relations.insert({parent, child});
      // The triangle points at the parent on the left. "implements" gets the dashed line; every
      // other relation, an absent one included, gets the solid line of inheritance.
      lines.push_back("    " + parent + (text_of("relation") == "implements" ? " <|.. " : " <|-- ") + child);
    }
  }
  if (lines.size() == 1) return std::nullopt;
  std::string text = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) text += "\n" + lines[i];
  return text;
}

bool should_add_sequence(const PagePlan& plan) { return sequence_heading(plan).has_value(); }

std::optional<std::string> sequence_heading(const PagePlan& plan) {
  // The first authored sequence diagram planned for this page type and importance supplies the
  // heading; should_add_sequence is true exactly when one exists.
  for (const DiagramPlan& listed : diagrams_for(plan_type(plan), plan.importance, AUTHORED)) {
    if (listed.kind == SEQUENCE_DIAGRAM) return listed.heading;
  }
  return std::nullopt;
}

std::string strip_code_fence(std::string_view text) {
  std::string body = utils::strip(text);
  if (!body.starts_with("```")) return body;
  const std::size_t line_end = body.find('\n');
  // The whole opening line goes, language tag included. A fence with no line break after it has no
  // body and gives empty text.
  body = line_end == std::string::npos ? std::string() : body.substr(line_end + 1);
  body = utils::rstrip(body);
  // The closing fence is optional, so a reply cut off before it still yields its body.
  if (body.ends_with("```")) body.resize(body.size() - 3);
  return utils::strip(body);
}

std::optional<std::string> extract_mermaid_sequence(const std::optional<std::string>& text) {
  // Checked before any stripping or matching, so an oversized reply costs no regex work.
  if (text && text->size() > MAX_REPLY_BYTES) return std::nullopt;
  std::string body = utils::strip(text.value_or(""));
  // A closed mermaid fence wins wherever it stands, which drops prose around it. Failing that, a
  // reply that opens with a fence, such as one left unclosed or tagged otherwise, is unwrapped;
  // anything else is taken as bare text and must itself begin with the keyword.
  if (auto fenced = diagrams_mermaid_fence_regex().search(body)) {
    body = utils::strip(fenced->group_or_empty(1));
  } else if (body.starts_with("```")) {
    body = strip_code_fence(body);
  }
  if (!body.starts_with("sequenceDiagram")) return std::nullopt;
  return body;
}

std::vector<ChatMessage> sequence_diagram_messages(std::string_view title, std::string_view description,
                                                   std::string_view grounding) {
  // The rules given here mirror what is checked afterwards: the id characters are those the
  // message regex reads, and the participant and message limits correspond to checks in this file.
  // Change them together.
  std::string system =
      "You draw one Mermaid sequence diagram for a page of a code wiki: how one typical request or piece of data "
      "moves between the parts the page describes.\n"
      "- Use only parts and calls that the facts below show. Name each participant by the class, module or "
      "function of the facts it stands for; an outside party may be User, Client, Database, Server or the like.\n"
      "- Participant ids are letters, digits and underscores only; declare each with a `participant` line.\n"
      "- Show at least 3 and at most 12 messages, written `A->>B: what is asked` and `B-->>A: what comes back`, "
      "and at most " +
      std::to_string(MAX_DIAGRAM_NODES) +
      " participants.\n"
      "- Answer with the diagram alone in one ```mermaid block whose first line is `sequenceDiagram`; no prose.";
  std::string user = "Page: " + std::string(title) + "\n";
  // The line is left out when there is no description, so the model is not shown an empty heading.
  if (!description.empty()) user += "What it covers: " + std::string(description) + "\n";
  user += "\nFacts of the page:\n" + std::string(grounding);
  return {ChatMessage{"system", std::move(system)}, ChatMessage{"user", std::move(user)}};
}

// An empty result means no problem was found; otherwise it holds one message, as each check
// returns at once. Nodes are counted for sequence diagrams, while the other accepted kinds pass on
// their first word alone.
std::vector<std::string> sequence_block_problems(std::string_view block, std::size_t max_nodes) {
  const std::vector<std::string> lines = diagrams_block_lines(block);
  if (lines.empty()) return {"empty diagram"};
  // The kept lines are not empty, so a first word exists: "graph TD" gives "graph". The comparison
  // is case-sensitive.
  const std::string kind = utils::split(lines.front(), 1).front();
  if (std::find(kDiagramsMermaidKinds.begin(), kDiagramsMermaidKinds.end(), kind) == kDiagramsMermaidKinds.end()) {
    std::string accepted;
    for (const std::string_view known : kDiagramsMermaidKinds) {
      if (!accepted.empty()) accepted += ", ";
      accepted += known;
    }
    return {"unsupported diagram kind '" + kind + "'; use one of " + accepted};
  }
  if (kind != "sequenceDiagram") return {};
  std::set<std::string> nodes;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (auto declared = diagrams_block_participant_regex().match(lines[i])) {
      // A set, so a participant that is declared and then sends five messages counts once.
      nodes.insert(utils::strip(declared->group_or_empty(1)));
    } else if (auto message = diagrams_block_message_regex().match(lines[i])) {
      for (std::size_t group : {1, 2}) {
        std::string end = utils::strip(message->group_or_empty(group));
        if (!end.empty()) nodes.insert(std::move(end));
      }
    }
  }
  if (nodes.size() > max_nodes) {
    return {std::to_string(nodes.size()) + " nodes; at most " + std::to_string(max_nodes)};
  }
  return {};
}

// Repeated messages are kept in text order, because sequence_is_kept counts them.
std::vector<std::pair<std::string, std::string>> sequence_messages(std::string_view mermaid) {
  std::vector<std::pair<std::string, std::string>> messages;
  for (const auto& groups : diagrams_message_regex().findall_groups(mermaid)) messages.emplace_back(groups[0], groups[1]);
  return messages;
}

std::set<std::string> sequence_participants(std::string_view mermaid) {
  std::set<std::string> participants;
  for (std::string& id : diagrams_participant_regex().findall(mermaid)) participants.insert(std::move(id));
  // Ids used in messages without a declaration are participants too, so they cannot slip past the
  // grounding check.
  for (auto& [sender, receiver] : sequence_messages(mermaid)) {
    participants.insert(std::move(sender));
    participants.insert(std::move(receiver));
  }
  return participants;
}

// Collects the joined word runs that a participant id could match. If MAX_PARTICIPANT_PARTS were
// 2, "order_line_item" would give "order", "orderline", "line", "lineitem" and "item", less those
// shorter than MIN_GROUNDED_PARTICIPANT.
std::set<std::string> grounding_names(std::string_view grounding) {
  std::set<std::string> names;
  std::size_t i = 0;
  while (i < grounding.size()) {
    const auto is_word = [](char c) { return diagrams_is_alnum(c) || c == '_'; };
    if (!is_word(grounding[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < grounding.size() && is_word(grounding[end])) ++end;
    const std::vector<std::string> words = name_words(grounding.substr(i, end - i));
    for (std::size_t first = 0; first < words.size(); ++first) {
      std::string joined;
      for (std::size_t last = first; last < words.size() && last < first + MAX_PARTICIPANT_PARTS; ++last) {
        joined += words[last];
        if (joined.size() >= MIN_GROUNDED_PARTICIPANT) names.insert(joined);
      }
    }
    i = end;
  }
  return names;
}

bool participant_is_known(std::string_view participant, const std::set<std::string>& names) {
  const std::string lowered = diagrams_ascii_lower(participant);
  // The binary search needs GENERIC_ACTORS sorted and in lower case; an entry added out of order
  // could be missed.
  if (std::binary_search(GENERIC_ACTORS.begin(), GENERIC_ACTORS.end(), lowered)) return true;
  std::string key;
  // Underscores go because grounding_names joins its words without them: "Order_Service" and
  // "OrderService" both become "orderservice".
  for (const char c : lowered) {
    if (c != '_') key += c;
  }
  return key.size() >= MIN_GROUNDED_PARTICIPANT && names.contains(key);
}

// The checks on the diagram's own text come first, so the grounding text is split into names only
// for a diagram that passed them.
bool sequence_is_kept(std::string_view mermaid, std::string_view grounding) {
  if (mermaid.find("sequenceDiagram") == std::string_view::npos) return false;
  if (!sequence_block_problems(mermaid).empty()) return false;
  if (sequence_messages(mermaid).size() < MIN_SEQUENCE_MESSAGES) return false;
  const std::set<std::string> participants = sequence_participants(mermaid);
  if (participants.empty()) return false;
  const std::set<std::string> names = grounding_names(grounding);
  std::size_t known = 0;
  for (const std::string& participant : participants) {
    if (participant_is_known(participant, names)) ++known;
  }
  // The share is cut down to a whole number: a share of 0.5 of 5 participants would ask for 2. The
  // lower bound of 1 keeps a small diagram, whose share may round to 0, from passing with no known
  // participant.
  const auto needed = std::max<std::size_t>(
      1, static_cast<std::size_t>(GROUNDED_PARTICIPANT_SHARE * static_cast<double>(participants.size())));
  return known >= needed;
}

}  // namespace vantel_zorvane::wiki
