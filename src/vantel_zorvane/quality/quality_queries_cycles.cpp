// The dependency cycles of production code: the graph of components or files, its strongly
// connected components (an iterative Tarjan over dense node numbers), and one shortest cycle
// through each component's first member.
#include <algorithm>
#include <deque>
#include <stdexcept>
#include <unordered_map>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/quality/dead_code_rules.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/database/test_paths.h"

namespace vantel_zorvane::quality {

namespace {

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
  numbered.names.reserve(graph.size());
  std::size_t edge_count = 0;
  for (const auto& [name, successors] : graph) {
    numbered.names.push_back(name);
    edge_count += successors.size();
  }
  numbered.key_count = numbered.names.size();
  numbered.offsets.reserve(numbered.key_count + 1);
  numbered.targets.reserve(edge_count);
  // Keys are numbered by their place in the graph; only the successors that are no key need
  // a map of their own.
  std::unordered_map<std::string_view, std::size_t> beyond_keys;
  for (const auto& [name, successors] : graph) {
    numbered.offsets.push_back(numbered.targets.size());
    for (const auto& successor : successors) {
      std::size_t number = graph.position(successor);
      if (number == DependencyGraph::npos) {
        auto [it, added] = beyond_keys.try_emplace(successor, numbered.names.size());
        if (added) numbered.names.push_back(successor);
        number = it->second;
      }
      numbered.targets.push_back(number);
    }
  }
  // The nodes that are no key have no successors.
  numbered.offsets.resize(numbered.names.size() + 1, numbered.targets.size());
  return numbered;
}

// The strongly connected components as node numbers, in the order completed, each in the
// order its members left the node stack: component i is members[ends[i - 1] .. ends[i]).
struct CycleComponents {
  std::vector<std::size_t> members;
  std::vector<std::size_t> ends;
};

CycleComponents cycle_components(const CycleNumberedGraph& graph) {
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
  CycleComponents sccs;
  sccs.members.reserve(count);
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
        std::size_t popped = 0;
        do {
          popped = stack.back();
          stack.pop_back();
          on_stack[popped] = 0;
          sccs.members.push_back(popped);
        } while (popped != node);
        sccs.ends.push_back(sccs.members.size());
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
  const std::string source_production = storage::sql_test_file("sf", true);
  const std::string target_production = storage::sql_test_file("tf", true);
  const auto rows = db.fetchall(
      "SELECT DISTINCT sf.path, tf.path FROM edges e JOIN symbols ss ON e.source_id = ss.id JOIN symbols ts ON "
      "e.target_id = ts.id JOIN files sf ON ss.file_id = sf.id JOIN files tf ON ts.file_id = tf.id WHERE sf.id != "
      "tf.id AND NOT " +
      GUESSED_SQL + " AND e." + models::CODE_EDGE_SQL + " AND " + source_production + " AND " +
      target_production);
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(rows.size());
  for (const auto& row : rows) pairs.emplace_back(row.at(0).as_text(), row.at(1).as_text());
  return pairs;
}

}  // namespace

DependencyGraph dependency_graph(const std::vector<std::pair<std::string, std::string>>& pairs) {
  // The graph's own index numbers the nodes; each pair becomes (source, target) numbers.
  DependencyGraph graph;
  const auto number = [&graph](const std::string& name) {
    std::size_t place = graph.position(name);
    if (place == DependencyGraph::npos) {
      place = graph.size();
      graph.insert_or_assign(name, {});
    }
    return place;
  };
  std::vector<std::pair<std::size_t, std::size_t>> numbered;
  numbered.reserve(pairs.size());
  for (const auto& [source, target] : pairs) {
    const std::size_t from = number(source);
    numbered.emplace_back(from, number(target));
  }
  // The successors of each node in the order given (a stable counting sort by source), each
  // once: a node's mark on a target says it already has it.
  const std::size_t count = graph.size();
  std::vector<std::size_t> begins(count + 1, 0);
  for (const auto& [from, to] : numbered) ++begins[from + 1];
  for (std::size_t i = 0; i < count; ++i) begins[i + 1] += begins[i];
  std::vector<std::size_t> targets(numbered.size());
  std::vector<std::size_t> next(begins.begin(), begins.end() - 1);
  for (const auto& [from, to] : numbered) targets[next[from]++] = to;
  std::vector<std::string> names;
  names.reserve(count);
  for (const auto& [name, successors] : graph) names.push_back(name);
  constexpr std::size_t UNMARKED = static_cast<std::size_t>(-1);
  std::vector<std::size_t> mark(count, UNMARKED);
  for (std::size_t node = 0; node < count; ++node) {
    std::vector<std::string> successors;
    for (std::size_t i = begins[node]; i < begins[node + 1]; ++i) {
      if (mark[targets[i]] == node) continue;
      mark[targets[i]] = node;
      successors.push_back(names[targets[i]]);
    }
    if (!successors.empty()) graph.insert_or_assign(names[node], std::move(successors));
  }
  return graph;
}

std::vector<std::vector<std::string>> strongly_connected(const DependencyGraph& graph) {
  const CycleNumberedGraph numbered = cycle_numbered(graph);
  const CycleComponents found = cycle_components(numbered);
  std::vector<std::vector<std::string>> components(found.ends.size());
  std::size_t begin = 0;
  for (std::size_t i = 0; i < found.ends.size(); ++i) {
    components[i].reserve(found.ends[i] - begin);
    for (; begin < found.ends[i]; ++begin) components[i].emplace_back(numbered.names[found.members[begin]]);
  }
  return components;
}

std::vector<std::string> shortest_cycle(const DependencyGraph& graph, const std::vector<std::string>& members) {
  if (members.empty()) throw std::invalid_argument("a shortest cycle needs at least one member, got []");
  const std::string_view start = members.front();
  // Each member and the node it was first reached from (none yet: a view with no data).
  std::unordered_map<std::string_view, std::string_view> came_from;
  came_from.reserve(members.size());
  for (const auto& member : members) came_from.try_emplace(member);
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
      const auto member = came_from.find(successor);
      if (member != came_from.end() && member->second.data() == nullptr) {
        member->second = node;
        queue.push_back(successor);
      }
    }
  }
  throw std::invalid_argument(members.front() + " is on no cycle of " + cycle_member_list(members));
}

std::vector<CycleComponent> condense_cycles(const DependencyGraph& graph, std::string_view level) {
  const CycleNumberedGraph numbered = cycle_numbered(graph);
  std::vector<std::vector<std::string>> kept;
  const CycleComponents found = cycle_components(numbered);
  std::size_t begin = 0;
  for (const std::size_t end : found.ends) {
    if (end - begin >= 2) {
      auto& members = kept.emplace_back();
      members.reserve(end - begin);
      for (std::size_t i = begin; i < end; ++i) members.emplace_back(numbered.names[found.members[i]]);
      std::sort(members.begin(), members.end());
    }
    begin = end;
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
