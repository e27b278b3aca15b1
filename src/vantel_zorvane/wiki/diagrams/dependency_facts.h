// The dependency facts the wiki's data-flow and component diagrams draw: the flows between
// subsystems that the uses between production files make, the whole system's data flow
// with the external systems it talks to, one page's data flow (its providers, the page, its
// consumers), and the graph of the repository's components.
//
// Data flows from the file that is used to the file that uses it, so every arrow runs from
// provider to consumer and is named by the provider's files the consumer uses. Every
// drawing is a Mermaid flowchart whose arrows are "-->" (the form the diagrams' relevance
// gate counts) and whose labels are quoted; each is bounded in nodes and arrows and gives
// none when it has no arrow. Pure; any thread.
#pragma once

#include <cstddef>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/plan/file_dependency_graph.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {

// The subsystems the data-flow diagrams leave out: tests, documents, examples, build and
// tooling directories, and vendored code, whose uses are no flow of the system's data.
const std::set<std::string>& NOISE_SUBSYSTEMS();

// The provider files named on one flow arrow at most, most used first.
inline constexpr std::size_t FLOW_LABEL_FILES = 2;
// The providers and the consumers one page's data flow draws at most, each.
inline constexpr std::size_t MODULE_DATAFLOW_SIDE = 6;

// The data that flows from one subsystem to another: `consumer` holds files that use files
// of `provider`. `files` are the labels of the provider's files used, most uses first
// (then by label), at most FLOW_LABEL_FILES; `uses` counts the file uses behind it.
struct SubsystemFlow {
  std::string provider;
  std::string consumer;
  std::vector<std::string> files;
  std::int64_t uses = 0;
  bool operator==(const SubsystemFlow&) const = default;
};

// The flows of `uses` between two different, non-empty subsystems: one per (provider,
// consumer), most uses first, then by provider and consumer.
std::vector<SubsystemFlow> subsystem_flows(const std::vector<FileUse>& uses, const SubsystemOf& subsystem_of);

// An external system the code talks to: its display label, the subsystem of the file that
// revealed it (empty for none), and "in" (it drives the code) or "out" (the code calls it).
struct ExternalSystem {
  std::string label;
  std::string subsystem;
  std::string direction;
  auto operator<=>(const ExternalSystem&) const = default;
};

// The whole system's data flow: the subsystems of the flows that are not noise, most used
// first, named s0, s1, ...; then the external systems of drawn subsystems, one node each
// (e0, ...), while fewer than `max_nodes` are drawn; the flow arrows among drawn nodes, at
// most MAX_DIAGRAM_EDGES, then one arrow per external system and subsystem. None when
// nothing is drawn.
std::optional<std::string> system_dataflow(const std::vector<SubsystemFlow>& flows,
                                           const std::vector<ExternalSystem>& externals,
                                           const std::set<std::string>& noise, int max_nodes = MAX_DIAGRAM_NODES);

// One page's data flow: the subsystems that provide to the page's subsystems (`mine`),
// the page itself, and the subsystems that consume from them, at most MODULE_DATAFLOW_SIDE
// of each side, most used first; flows within `mine` and noise left out. None when the page
// has neither providers nor consumers.
std::optional<std::string> module_dataflow(std::string_view title, const std::set<std::string>& mine,
                                           const std::vector<SubsystemFlow>& flows,
                                           const std::set<std::string>& noise);

// The graph of the repository's components: `dependencies` as "source -> target" texts
// (the form the generator lists them in) between components of `names`. The components
// that take part in a dependency, in the order of `names`, at most `max_nodes`; the arrows
// among them in the order given, each once, at most `max_edges`. None without an arrow.
std::optional<std::string> component_graph(const std::vector<std::string>& names,
                                           const std::vector<std::string>& dependencies, int max_nodes,
                                           int max_edges = MAX_DIAGRAM_EDGES);

// A text as a quoted Mermaid label may hold it: double quotes made single, bars made "/",
// line breaks made blanks.
std::string mermaid_label(std::string_view text);

}  // namespace vantel_zorvane::wiki
