// The Mermaid diagrams of a wiki page, as plain functions: the gate that keeps a drawn
// diagram only when it shows enough relationships, the labels of its nodes, the text form
// of a page's diagram set for hashing and its reading back from a page's build cache, the
// drawings themselves from facts the generator gathers (module dependencies, external
// systems, classes), and the authored sequence diagram: whether a page asks for one, the
// prompt, pulling it out of a reply and the check that keeps it only when it is well
// formed, says enough and names mostly what the page's grounding names.
//
// The generator's diagram part (wiki_generator_diagrams.cpp) reads the index and calls
// these. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/text_model.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// One diagram of a page: the heading it stands under and its Mermaid source, without a
// code fence. A page's diagram set is a list of them, in its page type's order.
struct Diagram {
  std::string heading;
  std::string mermaid;
  bool operator==(const Diagram&) const = default;
};

// A hint of an external system: a file whose name holds `needle` as one of its words
// talks to the system `label`; "out" for a service the code calls, "in" for a source that
// drives the code.
struct ExternalHint {
  std::string_view needle;
  std::string_view label;
  std::string_view direction;
};
inline constexpr std::array<ExternalHint, 8> EXTERNAL_HINTS = {{
    {"llm", "LLM API", "out"},
    {"embedding", "Embeddings API", "out"},
    {"git", "Git", "out"},
    {"watch", "Filesystem", "in"},
    {"monitor", "Filesystem", "in"},
    {"cli", "CLI", "in"},
    {"mcp", "MCP Client", "in"},
    {"stdio", "MCP Client", "in"},
}};
// The word endings a file-name word may add to a hint's needle and still name it
// ("watcher", "embeddings", "monitoring").
inline constexpr std::array<std::string_view, 4> HINT_WORD_ENDINGS = {"s", "er", "ers", "ing"};

// The participants a sequence diagram may name without its grounding naming them, sorted.
inline constexpr std::array<std::string_view, 20> GENERIC_ACTORS = {
    "actor",   "api",   "cache", "callee",    "caller", "client",  "database", "db",     "external", "filesystem",
    "git",     "handler", "llm", "queue", "scheduler", "server", "service", "system", "user", "worker"};
// The least characters of a participant that the grounding must name as a whole word.
inline constexpr std::size_t MIN_GROUNDED_PARTICIPANT = 3;
// The most consecutive parts of a grounding identifier one participant may spell
// ("OrderService" of "OrderServiceImpl").
inline constexpr std::size_t MAX_PARTICIPANT_PARTS = 6;
// The least messages of a kept sequence diagram, and the share of its participants the
// grounding must know.
inline constexpr std::size_t MIN_SEQUENCE_MESSAGES = 3;
inline constexpr double GROUNDED_PARTICIPANT_SHARE = 0.6;

// The symbol kinds the class diagram draws.
inline constexpr std::array<std::string_view, 4> CLASS_KINDS = {"class", "interface", "struct", "enum"};
// The arrow tokens the relevance gate counts: a flowchart edge, inheritance, realization.
inline constexpr std::string_view DET_EDGE_PATTERN = R"(-->|<\|--|<\|\.\.)";
// The files the module dependency diagram draws at most, whatever the page type's cap.
inline constexpr std::size_t MODULE_DIAGRAM_FILES = 12;

// Whether a drawn diagram shows at least `min_edges` relationships: the non-overlapping
// matches of DET_EDGE_PATTERN, left to right. False for none and for the empty text.
bool diagram_is_meaningful(const std::optional<std::string_view>& mermaid, int min_edges = 2);

// The Mermaid label of a file: backslashes read as "/", trailing "/" dropped, the part after
// the last "/", double quotes made single; "file" when nothing is left.
std::string file_label(std::string_view path);

// The stable text of a diagram set: each diagram as its heading, a line feed and its
// source, the diagrams joined by line feeds, no trailing one; "" for no diagram.
std::string serialize_diagrams(const std::vector<Diagram>& diagrams);

// A diagram set read back from a page's build cache: a list of two-element lists, each
// element as text (a text as it is, another value in its plain Python form). None when the
// value is no list or an item is not a pair: the cache is then not to be trusted.
std::optional<std::vector<Diagram>> coerce_cached_diagrams(const nlohmann::ordered_json& value);

// The module dependency diagram of a page's files (normalized, in plan order) from the
// pairs (tail, head), tail using head: the first MODULE_DIAGRAM_FILES files met walking the
// pairs sorted by tail then head, named f0, f1, ...; the arrows among them in that order.
// None for fewer than two distinct files or no pair between two different page files.
std::optional<std::string> module_diagram_text(const std::vector<std::string>& files,
                                               const std::set<std::pair<std::string, std::string>>& pairs);

// The words of a file's base name, lower-cased: split at every character that is no ASCII
// letter or digit, between a lower-case letter or digit and a capital, before the last
// capital of a run followed by a small letter, and between letters and digits.
std::vector<std::string> name_words(std::string_view name);
// Whether a file's base name names the hint's needle as one of its words (or the needle
// with one of HINT_WORD_ENDINGS): "cli_main.py" and "mcpServer.ts" do, "client.py" and
// "gitignore_rules.py" do not.
bool names_hint(std::string_view base_name, std::string_view needle);

// The parent entries of a class as the type hierarchy gives them.
using AncestorsOf = std::function<std::vector<nlohmann::ordered_json>(const std::string& fqn)>;
// The class diagram of the candidate classes (fully qualified names, best first): each class
// once by its short name, then its parents' relations ("<|.." for "implements", else "<|--"),
// at most `max_nodes` candidates and distinct nodes. None for no candidate.
std::optional<std::string> class_diagram_text(const std::vector<std::string>& candidates,
                                              const AncestorsOf& ancestors_of, int max_nodes);

// ---- the authored sequence diagram
// What one kept request gave: the diagram and the tokens of its one model call.
struct SequenceDiagram {
  std::string mermaid;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  bool operator==(const SequenceDiagram&) const = default;
};

// Whether the page's type lists an authored "sequence" diagram at the page's importance.
bool should_add_sequence(const PagePlan& plan);
// The heading of that diagram; none when the type lists none.
std::optional<std::string> sequence_heading(const PagePlan& plan);

// `text` without the code fence around it: stripped, the opening fence line and a closing
// fence at its end dropped, stripped again.
std::string strip_code_fence(std::string_view text);

// The sequence diagram a reply holds: the body of its first block fenced as mermaid, else
// the whole reply unfenced when it opens with a fence, else the reply itself; none unless
// that starts with "sequenceDiagram" (or the reply is longer than MAX_REPLY_BYTES).
std::optional<std::string> extract_mermaid_sequence(const std::optional<std::string>& text);

// The chat that asks the model for one sequence diagram of a page grounded in its facts.
std::vector<ChatMessage> sequence_diagram_messages(std::string_view title, std::string_view description,
                                                   std::string_view grounding);

// The problems of a block against the wiki's Mermaid subset, as the sequence check needs
// them: a missing or unsupported kind, more nodes than `max_nodes`. Empty: it passes.
std::vector<std::string> sequence_block_problems(std::string_view block, std::size_t max_nodes = MAX_DIAGRAM_NODES);

// The messages (sender, receiver) of a sequence diagram, left to right, and its
// participants: the declared ones and both ends of every message, each once.
std::vector<std::pair<std::string, std::string>> sequence_messages(std::string_view mermaid);
std::set<std::string> sequence_participants(std::string_view mermaid);

// The names a grounding offers participants: of every run of ASCII letters, digits and
// "_", each span of up to MAX_PARTICIPANT_PARTS consecutive words (name_words) joined,
// lower-cased, of MIN_GROUNDED_PARTICIPANT characters or more.
std::set<std::string> grounding_names(std::string_view grounding);
// Whether a participant is known: a generic actor, or (lower-cased, without "_") one of
// the grounding's names.
bool participant_is_known(std::string_view participant, const std::set<std::string>& names);

// Whether a sequence diagram is kept: well formed (holds "sequenceDiagram", no problem),
// at least MIN_SEQUENCE_MESSAGES messages, and at least max(1, int(0.6 x participants))
// participants known.
bool sequence_is_kept(std::string_view mermaid, std::string_view grounding);

}  // namespace vantel_zorvane::wiki
