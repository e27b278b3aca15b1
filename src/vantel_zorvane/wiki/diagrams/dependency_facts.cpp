/*
 * Turns uses between files into Mermaid data-flow drawings, and dependency texts into a component
 * graph. subsystem_flows comes first: it folds file uses into weighted flows, which
 * system_dataflow and module_dataflow then filter, rank and draw. The drawing functions share one
 * pattern: pick nodes under a cap, give each a short generated id, then write arrows between ids,
 * so a name with odd characters appears in a quoted label and not as an id. Both data-flow
 * functions draw flow arrows in the order the flows arrive or rank nodes by summed uses, so the
 * sort in subsystem_flows decides what survives the caps.
 */
#include "vantel_zorvane/wiki/diagrams/dependency_facts.h"

#include <algorithm>
#include <map>
#include <utility>

#include "vantel_zorvane/wiki/diagrams/diagrams.h"

namespace vantel_zorvane::wiki {
namespace {

// The weight of one subsystem or one file on a drawing: the uses behind it.
struct FactsWeighted {
  std::string name;
  std::int64_t uses = 0;
  std::vector<std::string> files;
};

// `weights` most used first, then by name.
std::vector<FactsWeighted> facts_by_weight(const std::map<std::string, FactsWeighted>& weights) {
  // The map hands its entries over in name order and the stable sort keeps that order among equal
  // uses, so a=3, b=5, c=3 comes out as b, a, c. A plain std::sort could shuffle ties and make the
  // drawing differ between runs of the same input.
  std::vector<FactsWeighted> sorted;
  for (const auto& [name, weight] : weights) sorted.push_back(weight);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const FactsWeighted& a, const FactsWeighted& b) { return a.uses > b.uses; });
  return sorted;
}

// `from` and `to` are node ids, already fit for Mermaid; the file names pass through mermaid_label
// because a quote or bar inside them would end the |"..."| label early. With no files the arrow is
// written bare, without an empty label.
std::string facts_arrow(const std::string& from, const std::string& to, const std::vector<std::string>& files) {
  std::string label;
  for (const std::string& file : files) {
    if (!label.empty()) label += ", ";
    label += mermaid_label(file);
  }
  if (label.empty()) return "    " + from + " --> " + to;
  return "    " + from + " -->|\"" + label + "\"| " + to;
}

// The labels of `counts` (file label to uses) most used first, then by label, at most
// FLOW_LABEL_FILES.
std::vector<std::string> facts_top_files(const std::map<std::string, std::int64_t>& counts) {
  // Copying out of the map gives label order, which the stable sort preserves for equal counts;
  // the cut to FLOW_LABEL_FILES therefore picks the same files each time.
  std::vector<std::pair<std::string, std::int64_t>> sorted(counts.begin(), counts.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> files;
  for (const auto& [label, uses] : sorted) {
    if (files.size() >= FLOW_LABEL_FILES) break;
    files.push_back(label);
  }
  return files;
}

}  // namespace

// Names are compared whole and with case, so "test" is noise while "Test" or "test_utils" is not.
// The set is built on the first call and shared by reference afterwards.
const std::set<std::string>& NOISE_SUBSYSTEMS() {
  static const std::set<std::string> noise = {
      "__tests__", "bench", "benches", "benchmark", "benchmarks", "build", "dist", "doc", "docs", "example",
      "examples", "node_modules", "scripts", "test", "testing", "tests", "third_party", "tools",
      "vendor"};
  return noise;
}

// Each replacement is one character for one, so the length stays the same: a"b|c becomes a'b/c.
std::string mermaid_label(std::string_view text) {
  std::string label(text);
  for (char& c : label) {
    if (c == '"') c = '\'';
    else if (c == '|') c = '/';
    else if (c == '\n' || c == '\r') c = ' ';
  }
  return label;
}

std::vector<SubsystemFlow> subsystem_flows(const std::vector<FileUse>& uses, const SubsystemOf& subsystem_of) {
  std::map<std::string, std::string> subsystem_of_path;
  // Remembers the subsystem of each path, so subsystem_of runs once per distinct path however many
  // uses name it. The returned reference points into the map and must outlive a later insert,
  // since the caller holds the provider's while looking up the consumer's; std::map guarantees
  // that, a vector-backed map would not.
  const auto subsystem = [&](const std::string& path) -> const std::string& {
    auto found = subsystem_of_path.find(path);
    if (found == subsystem_of_path.end()) found = subsystem_of_path.emplace(path, subsystem_of(path)).first;
    return found->second;
  };
  struct FactsPair {
    std::int64_t uses = 0;
    std::map<std::string, std::int64_t> files;
  };
  // Keyed by provider first, then consumer. This key order is also the tie order of the result, as
  // the stable sort below leaves equal flows where the map put them.
  std::map<std::pair<std::string, std::string>, FactsPair> pairs;
  for (const FileUse& use : uses) {
    const std::string& provider = subsystem(use.target);
    const std::string& consumer = subsystem(use.dependent);
    // A use inside one subsystem, or with a file that belongs to none, is no flow between
    // subsystems.
    if (provider.empty() || consumer.empty() || provider == consumer) continue;
    FactsPair& pair = pairs[{provider, consumer}];
    // Each FileUse adds one to the pair and one to the provider file's label. Counting by label
    // means that files with the same base name in different directories add up: a/x.h and b/x.h
    // used once each give x.h a count of 2.
    ++pair.uses;
    ++pair.files[file_label(use.target)];
  }
  std::vector<SubsystemFlow> flows;
  for (const auto& [key, pair] : pairs) flows.push_back({key.first, key.second, facts_top_files(pair.files), pair.uses});
  std::stable_sort(flows.begin(), flows.end(),
                   [](const SubsystemFlow& a, const SubsystemFlow& b) { return a.uses > b.uses; });
  return flows;
}

std::optional<std::string> system_dataflow(const std::vector<SubsystemFlow>& flows,
                                           const std::vector<ExternalSystem>& externals,
                                           const std::set<std::string>& noise, int max_nodes) {
  // Clamped before the cast, because a negative int turned into size_t would become a huge cap
  // instead of zero.
  const std::size_t cap = static_cast<std::size_t>(std::max(0, max_nodes));
  std::map<std::string, FactsWeighted> weights;
  for (const SubsystemFlow& flow : flows) {
    if (noise.contains(flow.provider) || noise.contains(flow.consumer)) continue;
    // A flow weighs on both its ends, so a subsystem's weight is what it provides plus what it
    // consumes. With a to b at 5 and b to c at 2, b weighs 7, a 5 and c 2, and b becomes s0.
    for (const std::string* name : {&flow.provider, &flow.consumer}) {
      FactsWeighted& weight = weights[*name];
      weight.name = *name;
      weight.uses += flow.uses;
    }
  }
  for (const ExternalSystem& external : externals) {
    if (external.subsystem.empty() || noise.contains(external.subsystem)) continue;
    // Lets a subsystem appear that has an external system but no flow. It adds no uses, so such a
    // subsystem starts at 0 and ranks behind those with flows, while one already weighed keeps its
    // weight.
    weights[external.subsystem].name = external.subsystem;
  }
  std::map<std::string, std::string> node_of;
  std::vector<std::string> lines = {"graph LR"};
  for (const FactsWeighted& weight : facts_by_weight(weights)) {
    // The size of node_of serves as both the cap check and the next id number, so ids run without
    // gaps.
    if (node_of.size() >= cap) break;
    const std::string id = "s" + std::to_string(node_of.size());
    node_of.emplace(weight.name, id);
    lines.push_back("    " + id + "[\"" + mermaid_label(weight.name) + "\"]");
  }
  std::map<std::string, std::string> external_of;
  for (const ExternalSystem& external : externals) {
    // The first entry of a drawn subsystem creates the node for its label; later entries with that
    // label reuse it and get their arrows further down.
    if (!node_of.contains(external.subsystem) || external_of.contains(external.label)) continue;
    // Subsystems and external systems share one cap, and subsystems go first: with a cap of 10 and
    // 8 subsystems drawn, two external systems fit.
    if (node_of.size() + external_of.size() >= cap) break;
    const std::string id = "e" + std::to_string(external_of.size());
    external_of.emplace(external.label, id);
    lines.push_back("    " + id + "[(\"" + mermaid_label(external.label) + "\")]");
  }
  // Remembered so that the end can tell whether an arrow was added; nodes alone yield no drawing.
  const std::size_t node_lines = lines.size();
  std::size_t arrows = 0;
  for (const SubsystemFlow& flow : flows) {
    if (arrows >= static_cast<std::size_t>(MAX_DIAGRAM_EDGES)) break;
    const auto from = node_of.find(flow.provider);
    const auto to = node_of.find(flow.consumer);
    // Noise subsystems were kept out of node_of, so this drops their flows as well as those whose
    // ends fell beyond the cap. Skipped flows do not count against the arrow limit.
    if (from == node_of.end() || to == node_of.end()) continue;
    lines.push_back(facts_arrow(from->second, to->second, flow.files));
    ++arrows;
  }
  std::set<std::pair<std::string, std::string>> external_arrows;
  for (const ExternalSystem& external : externals) {
    const auto sub = node_of.find(external.subsystem);
    const auto system = external_of.find(external.label);
    if (sub == node_of.end() || system == external_of.end()) continue;
    // Any direction other than "in" is drawn as outbound.
    const bool inbound = external.direction == "in";
    const std::string& from = inbound ? system->second : sub->second;
    const std::string& to = inbound ? sub->second : system->second;
    // Compares directed pairs: repeated entries give one arrow, while a system listed both "in"
    // and "out" for a subsystem gets one each way.
    if (!external_arrows.insert({from, to}).second) continue;
    lines.push_back("    " + from + " --> " + to);
  }
  if (lines.size() == node_lines) return std::nullopt;
  std::string text = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) text += "\n" + lines[i];
  return text;
}

std::optional<std::string> module_dataflow(std::string_view title, const std::set<std::string>& mine,
                                           const std::vector<SubsystemFlow>& flows,
                                           const std::set<std::string>& noise) {
  std::map<std::string, FactsWeighted> providers;
  std::map<std::string, FactsWeighted> consumers;
  // The files of a side: those of its flows, in flow order (most uses first), each once.
  std::map<std::string, std::vector<std::string>> provider_files;
  std::map<std::string, std::vector<std::string>> consumer_files;
  for (const SubsystemFlow& flow : flows) {
    const bool from_mine = mine.contains(flow.provider);
    const bool to_mine = mine.contains(flow.consumer);
    // Equal flags mean the flow lies wholly inside the page or wholly outside it; what remains
    // crosses the page's border.
    if (from_mine == to_mine) continue;
    const std::string& other = from_mine ? flow.consumer : flow.provider;
    // Noise is tested on the far side only, so a page about a noise subsystem still shows its
    // neighbours.
    if (noise.contains(other)) continue;
    // A page may span several subsystems, and their flows with the same neighbour merge here: uses
    // of 4 and 3 give it one node of weight 7. A neighbour that both provides and consumes is kept
    // on each side and gets a "u" and a "d" node.
    FactsWeighted& weight = (from_mine ? consumers : providers)[other];
    weight.name = other;
    weight.uses += flow.uses;
    auto& files = (from_mine ? consumer_files : provider_files)[other];
    for (const std::string& file : flow.files) {
      if (files.size() < FLOW_LABEL_FILES && std::find(files.begin(), files.end(), file) == files.end()) {
        files.push_back(file);
      }
    }
  }
  if (providers.empty() && consumers.empty()) return std::nullopt;
  std::vector<std::string> nodes;
  std::vector<std::string> arrows;
  std::size_t index = 0;
  for (const FactsWeighted& provider : facts_by_weight(providers)) {
    if (index >= MODULE_DATAFLOW_SIDE) break;
    const std::string id = "u" + std::to_string(index++);
    nodes.push_back("    " + id + "[\"" + mermaid_label(provider.name) + "\"]");
    arrows.push_back(facts_arrow(id, "page", provider_files[provider.name]));
  }
  // An empty title would leave the middle node blank, hence the fallback text.
  const std::string page_title = title.empty() ? std::string("This page") : mermaid_label(title);
  nodes.push_back("    page[\"" + page_title + "\"]");
  index = 0;
  for (const FactsWeighted& consumer : facts_by_weight(consumers)) {
    if (index >= MODULE_DATAFLOW_SIDE) break;
    const std::string id = "d" + std::to_string(index++);
    nodes.push_back("    " + id + "[\"" + mermaid_label(consumer.name) + "\"]");
    arrows.push_back(facts_arrow("page", id, consumer_files[consumer.name]));
  }
  std::string text = "graph LR";
  for (const std::string& line : nodes) text += "\n" + line;
  for (const std::string& line : arrows) text += "\n" + line;
  return text;
}

std::optional<std::string> component_graph(const std::vector<std::string>& names,
                                           const std::vector<std::string>& dependencies, int max_nodes,
                                           int max_edges) {
  // Membership here is what validates a dependency: both its ends must be listed names.
  const std::set<std::string> known(names.begin(), names.end());
  // A dependency splits at the first " -> " whose left side is a component's name, so a name
  // that holds the arrow itself still reads right.
  std::vector<std::pair<std::string, std::string>> edges;
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& dependency : dependencies) {
    // With the names "a -> b" and "c", the text "a -> b -> c" is first split into "a" and "b ->
    // c", which are unknown, then into "a -> b" and "c", which are accepted. A text with no valid
    // split adds nothing.
    for (std::size_t at = dependency.find(" -> "); at != std::string::npos; at = dependency.find(" -> ", at + 1)) {
      std::string source = dependency.substr(0, at);
      std::string target = dependency.substr(at + 4);
      if (!known.contains(source) || !known.contains(target)) continue;
      // `insert` gets copies of both strings, so they are still whole when moved into `edges`. A
      // dependency of a component on itself is dropped here, before it can make the component
      // count as involved.
      if (source != target && seen.insert({source, target}).second) edges.emplace_back(std::move(source), std::move(target));
      break;
    }
  }
  std::set<std::string> involved;
  for (const auto& [source, target] : edges) {
    involved.insert(source);
    involved.insert(target);
  }
  std::map<std::string, std::string> node_of;
  std::vector<std::string> lines = {"graph TD"};
  const std::size_t cap = static_cast<std::size_t>(std::max(0, max_nodes));
  for (const std::string& name : names) {
    if (node_of.size() >= cap) break;
    // Passes over components without an edge, so they take no room under the cap, and over names
    // listed twice.
    if (!involved.contains(name) || node_of.contains(name)) continue;
    const std::string id = "c" + std::to_string(node_of.size());
    node_of.emplace(name, id);
    lines.push_back("    " + id + "[\"" + mermaid_label(name) + "\"]");
  }
  std::size_t arrows = 0;
  for (const auto& [source, target] : edges) {
    if (arrows >= static_cast<std::size_t>(std::max(0, max_edges))) break;
    const auto from = node_of.find(source);
    const auto to = node_of.find(target);
    if (from == node_of.end() || to == node_of.end()) continue;
    lines.push_back("    " + from->second + " --> " + to->second);
    ++arrows;
  }
  // Also covers edges that exist but lost an end to the node cap, or an arrow cap of zero.
  if (arrows == 0) return std::nullopt;
  std::string text = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) text += "\n" + lines[i];
  return text;
}

}  // namespace vantel_zorvane::wiki
