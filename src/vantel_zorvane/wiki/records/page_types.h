// The registry of wiki page types: for each type its level, whether it is grounded in files
// of its own, which fact blocks its grounding gathers, the symbol kinds its retrieval prefers,
// the navigation section it stands in, its word budget, its outline, its own rule, its
// digest flags and its diagrams; the diagram headings and caps; the rule texts of each
// writing flow; and the headings that open the fact blocks the page caps keep.
//
// The table is built once and read-only: any thread may read it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel_zorvane::wiki {

// Page-type ids that code names.
inline constexpr std::string_view OVERVIEW_TYPE = "overview";
inline constexpr std::string_view GETTING_STARTED_TYPE = "getting-started";
inline constexpr std::string_view ARCHITECTURE_TYPE = "architecture";
inline constexpr std::string_view CONCEPTS_TYPE = "concepts";
inline constexpr std::string_view SUBSYSTEM_TYPE = "subsystem";
inline constexpr std::string_view DEEP_DIVE_TYPE = "deep-dive";
inline constexpr std::string_view UNIT_MAP_TYPE = "unit-map";  // a split unit's parent, written over its children
inline constexpr std::string_view OTHER_CODE_TYPE = "other-code";
inline constexpr std::string_view FLOW_TYPE = "flow";
inline constexpr std::string_view DECISIONS_TYPE = "decisions";

// The level of research-note pages; no page type has it.
inline constexpr std::string_view NOTE_LEVEL = "note";

// The navigation sections in reading order; every type's `nav` is one of them.
const std::vector<std::string>& NAV_SECTIONS();

// The fact-block keys a type's `grounding` may name (the grounding only asks whether a key
// is listed, so the order of a list changes nothing).
const std::vector<std::string>& GROUNDING_KEYS();

// The default node cap of the drawers and of the Mermaid check: a sequence diagram passes
// with at most this many participants and message ends.
inline constexpr int MAX_DIAGRAM_NODES = 15;
// The most edges the component graph draws; more arrows than this read as a tangle.
inline constexpr int MAX_DIAGRAM_EDGES = 30;

// Which diagrams a list is asked for: those code draws from the edge graph, or those the
// page's author writes.
enum class DiagramSource { deterministic, authored };
inline constexpr DiagramSource DETERMINISTIC = DiagramSource::deterministic;
inline constexpr DiagramSource AUTHORED = DiagramSource::authored;

// The deterministic diagram kinds (each has a drawer) and the one authored kind.
const std::vector<std::string>& DETERMINISTIC_DIAGRAM_KINDS();
inline constexpr std::string_view SEQUENCE_DIAGRAM = "sequence";

// One diagram a page type lists: what to draw, the heading it stands under, the node cap
// handed to the drawer, and a kind to draw instead when this one is not worth showing
// (empty: none).
struct DiagramPlan {
  std::string kind;
  std::string heading;
  int max_nodes = MAX_DIAGRAM_NODES;
  std::string fallback;
  bool operator==(const DiagramPlan&) const = default;
};

// A diagram of a type's list: what to draw, who makes it, and the least page importance
// ("low", "medium" or "high") that gets it.
struct TypeDiagram {
  DiagramPlan plan;
  DiagramSource source = DiagramSource::deterministic;
  std::string from_importance = "low";
  bool operator==(const TypeDiagram&) const = default;
};

// One outline section of a page type: its key and the heading a page writes for it. The
// keys "how-it-works" and "critical-paths" name the sections that explain how the code works.
struct OutlineSection {
  std::string key;
  std::string heading;
  bool operator==(const OutlineSection&) const = default;
};

// The word budget of a page, in prose words: at least `minimum`, at most `maximum`.
struct WordBudget {
  int minimum = 0;
  int maximum = 0;
  bool operator==(const WordBudget&) const = default;
};

struct PageType {
  std::string id;
  std::string level;                       // the `level` a planned page of this type carries
  bool anchored = false;                   // grounded in files of its own (or its children's)
  std::vector<std::string> grounding;      // fact-block keys, GROUNDING_KEYS
  std::vector<std::string> prefer_kinds;   // symbol kinds retrieval ranks higher for its pages
  std::string nav;                         // its navigation section, NAV_SECTIONS
  WordBudget words;
  std::vector<OutlineSection> sections;    // the outline, in page order
  std::string guardrail;                   // the type's own rule text; may be empty
  bool unit = false;                       // a detail page of one unit of code, which leaves a digest
  bool synthesis = false;                  // a project-wide page grounded in the digests of others
  std::vector<TypeDiagram> diagrams;       // in page order
  bool operator==(const PageType&) const = default;
};

// Every page type, in the order the planners list them (18 types, ids distinct).
const std::vector<PageType>& PAGE_TYPES();

// The type of that id, or null when the registry has none.
const PageType* find_page_type(std::string_view id);

// The type of that id; throws std::out_of_range naming the id when the registry has none.
const PageType& page_type(std::string_view id);

// The diagram plans `type` lists for a page of `importance` ("high", "medium" or "low"; any
// other text counts as "low") that `source` makes, in the type's order.
std::vector<DiagramPlan> diagrams_for(const PageType& type, std::string_view importance, DiagramSource source);

// The heading of every diagram kind a diagram plan names, its fallbacks included.
const std::vector<std::pair<std::string, std::string>>& DIAGRAM_HEADINGS();
// The heading of a kind; throws std::out_of_range for a kind DIAGRAM_HEADINGS lacks.
const std::string& diagram_heading(std::string_view kind);

// The rules every page gets, whichever flow writes it.
const std::vector<std::string>& SHARED_PAGE_RULES();

// The rule texts of a writing flow in their order, SHARED_PAGE_RULES first: "session" (an
// agent writes the page) or "api" (the language model writes it). Throws
// std::invalid_argument for another flow.
const std::vector<std::string>& rules_for(std::string_view flow);

// The texts that begin the file-cards block, the consumers block and the block that answers
// a page_context query.
inline constexpr std::string_view FILE_CARDS_HEADING = "## Files of this page";
inline constexpr std::string_view CONSUMERS_HEADING = "## Code elsewhere that uses this page's code";
inline constexpr std::string_view REQUESTED_CONTEXT_HEADING = "## Requested context";

}  // namespace vantel_zorvane::wiki
