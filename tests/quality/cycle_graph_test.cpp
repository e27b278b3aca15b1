// The graph functions of the dependency cycles: the component search and the shortest cycle
// against networkx (python3 run as a child on the same random graphs, up to 100,000 nodes),
// and the small cases whose answer is fixed: self-loops, successors that are no key, the
// order of the output and the choice among equally short cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cycle_printers.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::quality {
namespace {

using Members = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// A graph whose keys and successor lists are given in order (a successor need not be a key).
DependencyGraph cycle_graph_of(const std::vector<std::pair<std::string, Members>>& adjacency) {
  DependencyGraph graph;
  for (const auto& [node, successors] : adjacency) graph.insert_or_assign(node, successors);
  return graph;
}

// ---- against networkx -----------------------------------------------------------------------

// Reads the graphs, gives per graph every strongly connected component as sorted members (by
// first member) and, for two or more members, the length of a shortest cycle through the
// first: 1 + the least distance inside the component from it to one of its predecessors.
constexpr const char* CYCLE_NETWORKX_SCRIPT = R"(
import json, sys
import networkx as nx
answers = []
for case in json.load(open(sys.argv[1], encoding="utf-8")):
    G = nx.DiGraph()
    G.add_nodes_from(case["nodes"])
    G.add_edges_from(case["edges"])
    out = []
    for comp in nx.strongly_connected_components(G):
        members = sorted(comp)
        entry = {"nodes": members}
        if len(members) > 1:
            start = members[0]
            sub = G.subgraph(comp)
            lengths = nx.single_source_shortest_path_length(sub, start)
            entry["cycle_length"] = 1 + min(lengths[p] for p in sub.predecessors(start))
        out.append(entry)
    out.sort(key=lambda e: e["nodes"][0])
    answers.append(out)
json.dump(answers, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
)";

struct RandomGraphCase {
  std::string name;
  std::uint64_t seed;
  std::size_t nodes;
  double edges_per_node;
  std::size_t self_loops;
  bool ring;  // the nodes in one ring (a path as deep as the graph), random edges beside it
  bool mixed_names;  // names whose code point order differs from their numbers'
};

const std::vector<RandomGraphCase> RANDOM_GRAPH_CASES = {
    {"sparse 100k", 1, 100'000, 1.0, 0, false, false},
    {"giant component 50k", 2, 50'000, 1.5, 0, false, false},
    {"ring of 100k", 3, 100'000, 0.0002, 0, true, false},
    {"dense 3k", 4, 3'000, 4.0, 0, false, false},
    {"mixed names 400", 5, 400, 1.2, 0, false, true},
    {"self-loops 2k", 6, 2'000, 0.9, 200, false, false},
};

struct RandomGraph {
  std::vector<std::string> names;  // every node
  Pairs edges;
  DependencyGraph graph;
};

std::string cycle_node_name(std::size_t number, bool mixed) {
  if (!mixed) return "n" + std::to_string(number);
  static const char* const HEADS[] = {"Z", "a", "\xc3\xa9", "_", "\xe2\x82\xac", "A"};
  return std::string(HEADS[number % 6]) + std::to_string(number);
}

// Keys are the nodes with successors, in the order first met as a source, and every tenth
// node without any; the other nodes are successors only, no key.
RandomGraph random_graph(const RandomGraphCase& shape) {
  RandomGraph made;
  std::mt19937_64 random(shape.seed);
  for (std::size_t i = 0; i < shape.nodes; ++i) made.names.push_back(cycle_node_name(i, shape.mixed_names));
  std::uniform_int_distribution<std::size_t> pick(0, shape.nodes - 1);
  std::vector<std::pair<std::size_t, std::size_t>> numbered;
  if (shape.ring) {
    for (std::size_t i = 0; i < shape.nodes; ++i) numbered.emplace_back(i, (i + 1) % shape.nodes);
  }
  const auto random_edges = static_cast<std::size_t>(shape.edges_per_node * static_cast<double>(shape.nodes));
  for (std::size_t i = 0; i < random_edges; ++i) numbered.emplace_back(pick(random), pick(random));
  for (std::size_t i = 0; i < shape.self_loops; ++i) {
    const std::size_t node = pick(random);
    numbered.emplace_back(node, node);
  }
  std::shuffle(numbered.begin(), numbered.end(), random);
  std::vector<std::vector<std::size_t>> successors(shape.nodes);
  std::vector<std::size_t> key_order;
  std::vector<char> is_key(shape.nodes, 0);
  for (const auto& [source, target] : numbered) {
    if (!is_key[source]) key_order.push_back(source);
    is_key[source] = 1;
    successors[source].push_back(target);
    made.edges.emplace_back(made.names[source], made.names[target]);
  }
  for (std::size_t i = 0; i < shape.nodes; i += 10) {
    if (!is_key[i]) key_order.push_back(i);
    is_key[i] = 1;
  }
  for (const std::size_t key : key_order) {
    Members named;
    for (const std::size_t target : successors[key]) named.push_back(made.names[target]);
    made.graph.insert_or_assign(made.names[key], std::move(named));
  }
  // Nodes that are neither key nor successor are not part of the graph.
  std::vector<char> present = is_key;
  for (const auto& [source, target] : numbered) present[target] = 1;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < shape.nodes; ++i) {
    if (present[i]) names.push_back(made.names[i]);
  }
  made.names = std::move(names);
  return made;
}

// The first difference between two lists of sorted components, or empty.
std::string cycle_first_difference(const std::vector<Members>& ours, const std::vector<Members>& theirs) {
  for (std::size_t i = 0; i < std::min(ours.size(), theirs.size()); ++i) {
    if (ours[i] != theirs[i]) {
      return "component " + std::to_string(i) + ": ours has " + std::to_string(ours[i].size()) + " members from " +
             ours[i].front() + ", networkx " + std::to_string(theirs[i].size()) + " from " + theirs[i].front();
    }
  }
  if (ours.size() != theirs.size()) {
    return "ours has " + std::to_string(ours.size()) + " components, networkx " + std::to_string(theirs.size());
  }
  return "";
}

// Checks one graph's components and cycles against networkx's answer for it.
void expect_agrees_with_networkx(const RandomGraphCase& shape, const RandomGraph& made, const nlohmann::json& answer) {
  SCOPED_TRACE(shape.name);
  const auto components = strongly_connected(made.graph);

  // Every node once, and every component after the components it depends on.
  std::unordered_map<std::string_view, std::size_t> component_of;
  for (std::size_t i = 0; i < components.size(); ++i) {
    for (const auto& node : components[i]) {
      ASSERT_TRUE(component_of.emplace(node, i).second) << node << " is in two components";
    }
  }
  ASSERT_EQ(component_of.size(), made.names.size());
  for (const auto& [source, target] : made.edges) {
    ASSERT_LE(component_of.at(target), component_of.at(source)) << source << " -> " << target;
  }

  std::vector<Members> ours;
  for (auto members : components) {
    std::sort(members.begin(), members.end());
    ours.push_back(std::move(members));
  }
  std::sort(ours.begin(), ours.end(), [](const Members& a, const Members& b) { return a.front() < b.front(); });
  std::vector<Members> theirs;
  std::unordered_map<std::string, std::int64_t> cycle_length_of;  // by first member
  for (const auto& entry : answer) {
    theirs.push_back(entry["nodes"].get<Members>());
    if (entry.contains("cycle_length")) {
      cycle_length_of[theirs.back().front()] = entry["cycle_length"].get<std::int64_t>();
    }
  }
  ASSERT_EQ(cycle_first_difference(ours, theirs), "");

  // The cycles: the components of two or more members, largest first, then by first member;
  // each cycle a closed path inside its component, as short as networkx's.
  std::unordered_map<std::string_view, std::unordered_set<std::string_view>> successors_of;
  for (const auto& [source, target] : made.edges) successors_of[source].insert(target);
  const auto cycles = condense_cycles(made.graph, "file");
  ASSERT_EQ(cycles.size(), cycle_length_of.size());
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const auto& entry = cycles[i];
    SCOPED_TRACE(entry.nodes.front());
    EXPECT_EQ(entry.type, "file");
    ASSERT_TRUE(std::is_sorted(entry.nodes.begin(), entry.nodes.end()));
    if (i > 0) {
      const auto& before = cycles[i - 1].nodes;
      ASSERT_TRUE(before.size() > entry.nodes.size() ||
                  (before.size() == entry.nodes.size() && before.front() < entry.nodes.front()));
    }
    ASSERT_TRUE(cycle_length_of.contains(entry.nodes.front()));
    ASSERT_EQ(static_cast<std::int64_t>(entry.cycle.size()) - 1, cycle_length_of.at(entry.nodes.front()));
    ASSERT_EQ(entry.cycle.front(), entry.nodes.front());
    ASSERT_EQ(entry.cycle.back(), entry.nodes.front());
    const std::unordered_set<std::string_view> inside(entry.nodes.begin(), entry.nodes.end());
    for (std::size_t step = 0; step + 1 < entry.cycle.size(); ++step) {
      ASSERT_TRUE(inside.contains(entry.cycle[step])) << entry.cycle[step];
      ASSERT_TRUE(successors_of[entry.cycle[step]].contains(entry.cycle[step + 1]))
          << entry.cycle[step] << " -> " << entry.cycle[step + 1];
    }
  }
}

TEST(CycleGraphTest, ComponentsAndShortestCyclesAgreeWithNetworkx) {
  const auto present =
      utils::run_process({"python3", "-c", "import networkx"}, utils::ProcessOptions{std::nullopt, 30.0});
  ASSERT_EQ(present.exit_code, 0) << "python3 with networkx is needed (Debian package python3-networkx): "
                                  << present.stderr_bytes;
  test_support::TempDir dir;
  std::vector<RandomGraph> graphs;
  nlohmann::json cases = nlohmann::json::array();
  for (const auto& shape : RANDOM_GRAPH_CASES) {
    graphs.push_back(random_graph(shape));
    cases.push_back({{"nodes", graphs.back().names}, {"edges", graphs.back().edges}});
  }
  const auto script = dir.path() / "components.py";
  const auto input = dir.path() / "graphs.json";
  const auto output = dir.path() / "answers.json";
  std::ofstream(script) << CYCLE_NETWORKX_SCRIPT;
  std::ofstream(input) << cases.dump();
  const auto run = utils::run_process({"python3", script.string(), input.string(), output.string()},
                                      utils::ProcessOptions{std::nullopt, 120.0});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_bytes;
  const auto answers = nlohmann::json::parse(std::ifstream(output));
  ASSERT_EQ(answers.size(), RANDOM_GRAPH_CASES.size());
  for (std::size_t i = 0; i < RANDOM_GRAPH_CASES.size(); ++i) {
    expect_agrees_with_networkx(RANDOM_GRAPH_CASES[i], graphs[i], answers[i]);
  }
}

// ---- fixed cases ----------------------------------------------------------------------------

struct CondenseCase {
  std::string name;
  std::vector<std::pair<std::string, Members>> graph;
  std::vector<std::pair<Members, Members>> expected;  // (nodes, cycle) per entry, in order
};

const std::vector<CondenseCase> CONDENSE_CASES = {
    {"empty graph", {}, {}},
    {"no cycle", {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, {}},
    {"single node", {{"a", {}}}, {}},
    {"single node on itself", {{"a", {"a"}}}, {}},
    {"self-loops beside a chain", {{"a", {"a", "b"}}, {"b", {"b"}}}, {}},
    {"two nodes on each other", {{"a", {"b"}}, {"b", {"a"}}}, {{{"a", "b"}, {"a", "b", "a"}}}},
    {"the shorter cycle through the first", {{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {"a"}}},
     {{{"a", "b", "c"}, {"a", "c", "a"}}}},
    {"equally short: the successor that sorts first", {{"a", {"c", "b"}}, {"b", {"a"}}, {"c", {"a"}}},
     {{{"a", "b", "c"}, {"a", "b", "a"}}}},
    {"the first member on itself", {{"b", {"a"}}, {"a", {"b", "a"}}}, {{{"a", "b"}, {"a", "a"}}}},
    {"two components joined one way", {{"c", {"d"}}, {"d", {"c"}}, {"b", {"c", "a"}}, {"a", {"b"}}},
     {{{"a", "b"}, {"a", "b", "a"}}, {{"c", "d"}, {"c", "d", "c"}}}},
    {"a successor that is no key", {{"b", {"a", "z"}}, {"a", {"b", "q"}}}, {{{"a", "b"}, {"a", "b", "a"}}}},
    {"largest first, then by first member",
     {{"x", {"y"}}, {"y", {"x"}}, {"q", {"r"}}, {"r", {"p"}}, {"p", {"q"}}, {"c", {"d"}}, {"d", {"c"}}},
     {{{"p", "q", "r"}, {"p", "q", "r", "p"}}, {{"c", "d"}, {"c", "d", "c"}}, {{"x", "y"}, {"x", "y", "x"}}}},
    {"successors by code point", {{"\xc3\xa9", {"A"}}, {"A", {"\xc3\xa9", "b"}}, {"b", {"A"}}},
     {{{"A", "b", "\xc3\xa9"}, {"A", "b", "A"}}}},
    {"a path out and back through the other members",
     {{"a", {"b"}}, {"b", {"c"}}, {"c", {"d"}}, {"d", {"a"}}},
     {{{"a", "b", "c", "d"}, {"a", "b", "c", "d", "a"}}}},
};

TEST(CycleGraphTest, CondensedCyclesOfSmallGraphs) {
  for (const auto& test : CONDENSE_CASES) {
    SCOPED_TRACE(test.name);
    const auto graph = cycle_graph_of(test.graph);
    std::vector<CycleComponent> expected;
    for (const auto& [nodes, cycle] : test.expected) expected.push_back({nodes, "component", cycle});
    EXPECT_EQ(condense_cycles(graph, "component"), expected);
  }
}

TEST(CycleGraphTest, OrderOfSuccessorsAndKeysChangesNothing) {
  const std::vector<std::pair<std::string, Members>> adjacency = {
      {"a", {"b", "c", "d"}}, {"b", {"a", "c"}}, {"c", {"a", "e"}}, {"d", {"e"}},
      {"e", {"d"}},           {"f", {"g"}},      {"g", {"f", "a"}}};
  const auto expected = condense_cycles(cycle_graph_of(adjacency), "file");
  ASSERT_EQ(expected.size(), 3u);
  std::mt19937_64 random(7);
  for (int round = 0; round < 20; ++round) {
    auto shuffled = adjacency;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (auto& [node, successors] : shuffled) std::shuffle(successors.begin(), successors.end(), random);
    EXPECT_EQ(condense_cycles(cycle_graph_of(shuffled), "file"), expected) << round;
  }
}

TEST(CycleGraphTest, ComponentsInTheOrderCompletedAndMembersInTheOrderPopped) {
  // c is completed first; b and a close together, a (the first reached) last; z is no key.
  const auto graph = cycle_graph_of({{"a", {"b"}}, {"b", {"c", "a", "z"}}, {"c", {}}, {"d", {"d"}}});
  EXPECT_EQ(strongly_connected(graph), (std::vector<Members>{{"c"}, {"z"}, {"b", "a"}, {"d"}}));
  EXPECT_EQ(strongly_connected(DependencyGraph{}), std::vector<Members>{});
}

TEST(CycleGraphTest, ShortestCycleNeedsTheFirstMemberOnACycleInsideTheMembers) {
  const auto graph = cycle_graph_of({{"a", {"b", "x"}}, {"b", {"c"}}, {"x", {"a"}}, {"c", {"a"}}});
  EXPECT_EQ(shortest_cycle(graph, {"a", "b", "c"}), (Members{"a", "b", "c", "a"}));
  EXPECT_EQ(shortest_cycle(graph, {"a", "b", "c", "x"}), (Members{"a", "x", "a"}));
  const auto message = [&](const Members& members) {
    try {
      shortest_cycle(graph, members);
    } catch (const std::invalid_argument& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message({"a", "b"}), "a is on no cycle of ['a', 'b']");
  EXPECT_EQ(message({"q"}), "q is on no cycle of ['q']");
  EXPECT_EQ(message({}), "a shortest cycle needs at least one member, got []");
}

TEST(CycleGraphTest, GraphOfPairsKeepsFirstMeetingAndDropsRepeats) {
  const auto graph = dependency_graph({{"b", "a"}, {"c", "a"}, {"b", "a"}, {"a", "b"}, {"b", "d"}});
  EXPECT_EQ(graph, cycle_graph_of({{"b", {"a", "d"}}, {"a", {"b"}}, {"c", {"a"}}, {"d", {}}}));
}

}  // namespace
}  // namespace vantel_zorvane::quality
