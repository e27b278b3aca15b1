// The dependency cycles of production code: the graph of components or files, its strongly
// connected components (an iterative Tarjan over dense node numbers), and one shortest cycle
// through each component's first member.
#include <algorithm>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/test_paths.h"

namespace vantel_zorvane::quality {

namespace {

// The edges that are guesses between namesakes, over the edges alias "e".
const std::string& cycle_guessed_sql() {
  static const std::string sql = [] {
    std::string out = "e.resolution IN (";
    for (std::size_t i = 0; i < models::GUESSED_RESOLUTIONS.size(); ++i) {
      if (i) out += ", ";
      out += "'" + std::string(models::GUESSED_RESOLUTIONS[i]) + "'";
    }
    return out + ")";
  }();
  return sql;
}

// A graph with its nodes numbered: the keys first, in their order, then the successors that
// are no key, in the order first met; successors as one array sliced by node.
struct CycleNumberedGraph {
  std::vector<std::string_view> names;
  std::size_t key_count = 0;
  std::vector<std::size_t> offsets;  // successors of node i: targets[offsets[i] .. offsets[i + 1])
  std::vector<std::size_t> targets;
};

CycleNumberedGraph cycle_numbered(const DependencyGraph& graph) {
  CycleNumberedGraph numbered;
  std::unordered_map<std::string_view, std::size_t> number_of;
  number_of.reserve(graph.size() * 2);
  numbered.names.reserve(graph.size());
  for (const auto& [name, successors] : graph) {
    number_of.emplace(name, numbered.names.size());
    numbered.names.push_back(name);
  }
  numbered.key_count = numbered.names.size();
  numbered.offsets.reserve(numbered.key_count + 1);
  for (const auto& [name, successors] : graph) {
    numbered.offsets.push_back(numbered.targets.size());
    for (const auto& successor : successors) {
      auto [it, added] = number_of.try_emplace(successor, numbered.names.size());
      if (added) numbered.names.push_back(successor);
      numbered.targets.push_back(it->second);
    }
  }
  // The nodes that are no key have no successors.
  numbered.offsets.resize(numbered.names.size() + 1, numbered.targets.size());
  return numbered;
}

// The strongly connected components as node numbers, in the order completed, each in the
// order its members left the node stack.
std::vector<std::vector<std::size_t>> cycle_components(const CycleNumberedGraph& graph) {
  constexpr std::size_t UNVISITED = static_cast<std::size_t>(-1);
  const std::size_t count = graph.names.size();
  std::vector<std::size_t> index(count, UNVISITED);
  std::vector<std::size_t> lowlink(count, 0);
  std::vector<char> on_stack(count, 0);
  std::vector<std::size_t> stack;
  // A frame: the node and the position of its next successor to look at.
  struct Frame {
    std::size_t node;
    std::size_t position;
  };
  std::vector<Frame> frames;
  std::vector<std::vector<std::size_t>> sccs;
  std::size_t counter = 0;
  for (std::size_t root = 0; root < graph.key_count; ++root) {
    if (index[root] != UNVISITED) continue;
    frames.push_back({root, 0});
    while (!frames.empty()) {
      auto [node, position] = frames.back();
      frames.pop_back();
      if (position == 0) {
        if (index[node] != UNVISITED) continue;
        index[node] = lowlink[node] = counter++;
        stack.push_back(node);
        on_stack[node] = 1;
      }
      const std::size_t begin = graph.offsets[node];
      const std::size_t length = graph.offsets[node + 1] - begin;
      bool descended = false;
      while (position < length) {
        const std::size_t successor = graph.targets[begin + position];
        ++position;
        if (index[successor] == UNVISITED) {
          frames.push_back({node, position});
          frames.push_back({successor, 0});
          descended = true;
          break;
        }
        if (on_stack[successor]) lowlink[node] = std::min(lowlink[node], index[successor]);
      }
      if (descended) continue;
      if (lowlink[node] == index[node]) {
        std::vector<std::size_t> component;
        std::size_t popped = 0;
        do {
          popped = stack.back();
          stack.pop_back();
          on_stack[popped] = 0;
          component.push_back(popped);
        } while (popped != node);
        sccs.push_back(std::move(component));
      }
      if (!frames.empty()) {
        const std::size_t parent = frames.back().node;
        lowlink[parent] = std::min(lowlink[parent], lowlink[node]);
      }
    }
  }
  return sccs;
}

// The members as a bracketed list of single-quoted names.
std::string cycle_member_list(const std::vector<std::string>& members) {
  std::string out = "[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ", ";
    out += "'" + members[i] + "'";
  }
  return out + "]";
}

// The pairs (dependent file, file it depends on) of production files, by edges of code that
// are no guess, in the order the database gives them.
std::vector<std::pair<std::string, std::string>> cycle_production_file_dependencies(storage::Database& db) {
  const std::string source_production = storage::sql_test_path_filter("sf", true, "id").first;
  const std::string target_production = storage::sql_test_path_filter("tf", true, "id").first;
  const auto rows = db.fetchall(
      "SELECT DISTINCT sf.path, tf.path FROM edges e JOIN symbols ss ON e.source_id = ss.id JOIN symbols ts ON "
      "e.target_id = ts.id JOIN files sf ON ss.file_id = sf.id JOIN files tf ON ts.file_id = tf.id WHERE sf.id != "
      "tf.id AND NOT " +
      cycle_guessed_sql() + " AND e." + models::CODE_EDGE_SQL + " AND " + source_production + " AND " +
      target_production);
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(rows.size());
  for (const auto& row : rows) pairs.emplace_back(row.at(0).as_text(), row.at(1).as_text());
  return pairs;
}

}  // namespace

DependencyGraph dependency_graph(const std::vector<std::pair<std::string, std::string>>& pairs) {
  struct Node {
    std::string name;
    std::vector<std::string> successors;
    std::unordered_set<std::string> seen;
  };
  std::vector<Node> nodes;
  std::unordered_map<std::string, std::size_t> where;
  const auto node_of = [&](const std::string& name) -> Node& {
    auto [it, added] = where.try_emplace(name, nodes.size());
    if (added) nodes.push_back({name, {}, {}});
    return nodes[it->second];
  };
  for (const auto& [source, target] : pairs) {
    Node& node = node_of(source);
    if (node.seen.insert(target).second) node.successors.push_back(target);
    node_of(target);
  }
  DependencyGraph graph;
  for (auto& node : nodes) graph.insert_or_assign(std::move(node.name), std::move(node.successors));
  return graph;
}

std::vector<std::vector<std::string>> strongly_connected(const DependencyGraph& graph) {
  const CycleNumberedGraph numbered = cycle_numbered(graph);
  std::vector<std::vector<std::string>> components;
  for (const auto& component : cycle_components(numbered)) {
    auto& named = components.emplace_back();
    named.reserve(component.size());
    for (const std::size_t node : component) named.emplace_back(numbered.names[node]);
  }
  return components;
}

std::vector<std::string> shortest_cycle(const DependencyGraph& graph, const std::vector<std::string>& members) {
  if (members.empty()) throw std::invalid_argument("a shortest cycle needs at least one member, got []");
  const std::string_view start = members.front();
  const std::unordered_set<std::string_view> inside(members.begin(), members.end());
  std::unordered_map<std::string_view, std::string_view> came_from;
  std::deque<std::string_view> queue{start};
  std::vector<std::string_view> successors;
  while (!queue.empty()) {
    const std::string_view node = queue.front();
    queue.pop_front();
    const auto* out = graph.find(node);
    if (out == nullptr) continue;
    successors.assign(out->begin(), out->end());
    std::sort(successors.begin(), successors.end());
    for (const std::string_view successor : successors) {
      if (successor == start) {
        std::vector<std::string> path{std::string(node)};
        while (path.back() != start) path.emplace_back(came_from.at(path.back()));
        std::reverse(path.begin(), path.end());
        path.emplace_back(start);
        return path;
      }
      if (inside.contains(successor) && !came_from.contains(successor)) {
        came_from.emplace(successor, node);
        queue.push_back(successor);
      }
    }
  }
  throw std::invalid_argument(members.front() + " is on no cycle of " + cycle_member_list(members));
}

std::vector<CycleComponent> condense_cycles(const DependencyGraph& graph, std::string_view level) {
  const CycleNumberedGraph numbered = cycle_numbered(graph);
  std::vector<std::vector<std::string>> kept;
  for (const auto& component : cycle_components(numbered)) {
    if (component.size() < 2) continue;
    auto& members = kept.emplace_back();
    members.reserve(component.size());
    for (const std::size_t node : component) members.emplace_back(numbered.names[node]);
    std::sort(members.begin(), members.end());
  }
  // The largest first, then by first member (components are disjoint: no ties).
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a.front() < b.front();
  });
  std::vector<CycleComponent> cycles;
  cycles.reserve(kept.size());
  for (auto& members : kept) {
    auto cycle = shortest_cycle(graph, members);
    cycles.push_back({std::move(members), std::string(level), std::move(cycle)});
  }
  return cycles;
}

std::vector<CycleComponent> QualityQueries::find_circular_dependencies(std::string_view level) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const bool components = level == "component";
  if (components) {
    for (auto& dependency : get_component_dependencies(true)) {
      pairs.emplace_back(std::move(dependency.source), std::move(dependency.target));
    }
  } else {
    pairs = cycle_production_file_dependencies(repository_.db());
  }
  return condense_cycles(dependency_graph(pairs), components ? "component" : "file");
}

std::vector<storage::ComponentDependency> QualityQueries::get_component_dependencies(bool exclude_test_files) {
  return repository_.navigation.component_dependencies(exclude_test_files);
}

}  // namespace vantel_zorvane::quality
