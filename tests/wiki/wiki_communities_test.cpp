// The community detection over graphs a python3 script makes (cliques in a ring, dense groups
// joined by one link, a hub with an init file, planted groups at random): the planted groups
// come back for the files and links given in any order, the script's own modularity of each
// answer is at least 0.25, and the graphs without an acceptable split give none. Beside them,
// where the files the detection leaves out go.
#include "vantel_zorvane/wiki/plan/wiki_communities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::wiki {
namespace {

using CommunityList = std::vector<std::vector<std::string>>;

// graph KIND SEED prints the files ("F path symbols lines"), the links ("E path path weight")
// and the planted groups ("G path..."); seed 0 keeps the order it builds them in, another seed
// shuffles the files and the links and swaps the ends of links. modularity GRAPH ANSWER prints
// the modularity of the answer (a community per line) over the links among the files the
// detection keeps, then over the links among all the graph's files, then how many it leaves out.
constexpr const char* COMMUNITY_GRAPHS_SCRIPT = R"PY(
import random
import sys


def cliques(sizes, prefix):
    groups, at = [], 0
    for size in sizes:
        groups.append([f"{prefix}{at + i}" for i in range(size)])
        at += size
    return groups


def clique_edges(group, weight=1.0):
    return [(a, b, weight) for i, a in enumerate(group) for b in group[i + 1:]]


def make(kind):
    """Nodes, edges (a, b, weight), planted groups (or None) and symbols per node."""
    rng = random.Random(kind)
    symbols = {}
    if kind == "ring":
        groups = cliques([5, 5, 5, 5], "n")
        edges = [e for g in groups for e in clique_edges(g, 2.0)]
        for k in range(4):
            edges.append((groups[k][0], groups[(k + 1) % 4][1], 1.0))
        nodes = [n for g in groups for n in g]
        # A file outside the given ones, linked to all of them: never part of the answer.
        edges += [("outside/shared.py", n, 5.0) for n in nodes]
        return nodes, edges, groups, symbols
    if kind == "dense":
        groups = cliques([8, 8], "d")
        edges = []
        for g in groups:
            for i, a in enumerate(g):
                for j, b in enumerate(g[i + 1:], i + 1):
                    if j == i + 1 or rng.random() < 0.8:
                        edges.append((a, b, round(rng.uniform(0.5, 2.0), 3)))
        edges.append((groups[0][3], groups[1][5], 1.0))
        return [n for g in groups for n in g], edges, groups, symbols
    if kind == "star":
        groups = cliques([4, 4, 4], "s")
        edges = [e for g in groups for e in clique_edges(g)]
        hub, init = "pkg/core.py", "pkg/sub/__init__.py"
        for k, g in enumerate(groups):
            edges += [(hub, n, 2.0 if k == 1 else 1.0) for n in g]
        edges += [(init, n, 1.5) for n in groups[2]]
        nodes = [n for g in groups for n in g] + [hub, init]
        groups[1].append(hub)
        groups[2].append(init)
        return nodes, edges, groups, symbols
    if kind == "heavy-hub":
        # Four triangles and a file linked to all twelve with three times their weight: with
        # the hub in the detection no split reaches 0.25. Equal links: it joins the first.
        groups = cliques([3, 3, 3, 3], "h")
        hub = "pkg/util.py"
        edges = [e for g in groups for e in clique_edges(g)]
        edges += [(hub, n, 3.0) for g in groups for n in g]
        nodes = [n for g in groups for n in g] + [hub]
        path_order = sorted(range(4), key=lambda k: min(path_of(kind, nodes, n) for n in groups[k]))
        groups[path_order[0]].append(hub)
        return nodes, edges, groups, symbols
    if kind == "planted":
        groups = cliques([8, 9, 10, 11, 12, 13], "p")
        nodes = [n for g in groups for n in g]
        group_of = {n: k for k, g in enumerate(groups) for n in g}
        edges = []
        for i, a in enumerate(nodes):
            for b in nodes[i + 1:]:
                p = 0.6 if group_of[a] == group_of[b] else 0.01
                if rng.random() < p:
                    edges.append((a, b, 1.0))
        return nodes, edges, groups, symbols
    if kind in ("tied", "crossed"):
        # Two groups of four, complete inside, a link from each file to its mate across: the
        # split's modularity is 0.25 exactly; one more link across brings it below.
        groups = cliques([4, 4], "t")
        edges = [e for g in groups for e in clique_edges(g)]
        edges += [(groups[0][i], groups[1][i], 1.0) for i in range(4)]
        if kind == "crossed":
            edges.append((groups[0][0], groups[1][1], 1.0))
        return [n for g in groups for n in g], edges, groups, symbols
    if kind in ("pair-small", "pair-big"):
        groups = cliques([5, 5, 2], "q")
        edges = [e for g in groups for e in clique_edges(g)]
        edges.append((groups[0][0], groups[1][0], 1.0))
        for n in groups[2]:
            symbols[n] = 5 if kind == "pair-small" else 25
        return [n for g in groups for n in g], edges, groups, symbols
    if kind == "clique":
        group = [f"c{i}" for i in range(10)]
        return group, clique_edges(group), None, symbols
    if kind == "small-clique":
        group = [f"c{i}" for i in range(6)]
        return group, clique_edges(group), None, symbols
    if kind == "hub-only":
        leaves = [f"leaf{i}" for i in range(9)]
        return leaves + ["pkg/hub.py"], [("pkg/hub.py", n, 1.0) for n in leaves], None, symbols
    raise SystemExit(f"unknown graph {kind}")


def path_of(kind, nodes, node):
    """The path of a node: its name when it holds a "/", else a name whose order tells
    nothing of the groups."""
    if "/" in node:
        return node
    names = list(range(len(nodes)))
    random.Random(kind + "-names").shuffle(names)
    return f"src/m{names[nodes.index(node)]:03d}.py"


def emit(kind, seed):
    nodes, edges, groups, symbols = make(kind)
    path = {n: path_of(kind, nodes, n) for n in nodes}
    path.update({n: n for e in edges for n in e[:2] if n not in path})
    files = list(nodes)
    if seed:
        order = random.Random(seed)
        order.shuffle(files)
        edges = [(b, a, w) if order.random() < 0.5 else (a, b, w) for a, b, w in edges]
        order.shuffle(edges)
    for n in files:
        print("F", path[n], symbols.get(n, 10), 100)
    for a, b, w in edges:
        print("E", path[a], path[b], repr(w))
    for g in groups or []:
        print("G", *sorted(path[n] for n in g))


def modularity(graph_file, answer_file):
    files, weights = set(), {}
    for line in open(graph_file):
        word = line.split()
        if word[0] == "F":
            files.add(word[1])
        elif word[0] == "E":
            weights[tuple(sorted(word[1:3]))] = float(word[3])
    weights = {pair: w for pair, w in weights.items() if pair[0] in files and pair[1] in files}
    community = {}
    for k, line in enumerate(open(answer_file)):
        for path in line.split():
            community[path] = k
    if set(community) != files:
        raise SystemExit("the answer does not hold exactly the given files")
    # The files the detection keeps: no package init file, no hub (linked to more than half
    # of the other files and to at least eight).
    linked = {path: 0 for path in files}
    for a, b in weights:
        linked[a] += 1
        linked[b] += 1
    init_files = {"__init__.py", "__main__.py", "index.js", "index.jsx", "index.mjs", "index.cjs",
                  "index.ts", "index.tsx", "mod.rs", "lib.rs", "main.rs", "package-info.java"}
    kept = {path for path in files if path.rsplit("/", 1)[-1] not in init_files
            and not (linked[path] * 2 > len(files) - 1 and linked[path] >= 8)}
    kept_weights = {pair: w for pair, w in weights.items() if pair[0] in kept and pair[1] in kept}
    print(f"{score(kept_weights, community):.12f} {score(weights, community):.12f} {len(files) - len(kept)}")


def score(weights, community):
    total = sum(weights.values())
    inside, degree = {}, {}
    for (a, b), w in weights.items():
        degree[community[a]] = degree.get(community[a], 0.0) + w
        degree[community[b]] = degree.get(community[b], 0.0) + w
        if community[a] == community[b]:
            inside[community[a]] = inside.get(community[a], 0.0) + w
    return sum(inside.get(c, 0.0) / total - (degree.get(c, 0.0) / (2 * total)) ** 2 for c in set(community.values()))

if __name__ == "__main__":
    if sys.argv[1] == "graph":
        emit(sys.argv[2], int(sys.argv[3]))
    else:
        modularity(sys.argv[2], sys.argv[3])
)PY";

// The script's modularity of an answer.
struct CommunityScriptModularity {
  double kept = 0.0;  // over the links among the files the detection keeps
  double all = 0.0;   // over the links among all the given files
  // Two for "star": pkg/core.py is linked to 12 of the 13 other files, so it counts as a hub, and
  // pkg/sub/__init__.py is left out by its name. One for "heavy-hub", whose hub is linked to all
  // twelve others.
  int left_out = 0;   // the files the detection leaves out
};

// One run of the script's graph command, both as printed and parsed into the arguments
// detect_communities takes, with the answer expected of it.
struct CommunityTestGraph {
  // Kept unparsed so that modularity() can hand the script exactly the graph it printed, links to
  // files outside the given ones included.
  std::string text;  // the script's output
  std::vector<std::string> files;
  FactsByPath facts;
  // Holds each link under both of its ends. A path that appears only in "E" lines, such as
  // outside/shared.py in "ring", has an entry here but none in files or facts.
  Graph graph;
  // Each group sorted, the groups ordered by first path. Empty for the kinds the script plants
  // nothing in: "clique", "small-clique" and "hub-only".
  CommunityList planted;
};

// Writes the script to a temporary folder once, then runs it as a new process for each call. The
// script seeds its random numbers with the kind's name, a string, which Python turns into the same
// sequence in each process, so asking for a kind again gives the same links and paths.
class CommunityScript {
 public:
  // The stream is a temporary that closes at the end of the statement, so the whole script is on
  // disk before a process reads it.
  CommunityScript() : script_(dir_.path() / "graphs.py") { std::ofstream(script_) << COMMUNITY_GRAPHS_SCRIPT; }

  // Runs the graph command and reads its lines by their first word: "F" fills files and facts, "E"
  // the links, "G" a planted group. Seeds other than 0 change the order of files and links and
  // which end comes first, but not the paths, which depend on the kind alone, so answers for
  // different seeds can be compared directly.
  CommunityTestGraph graph(const std::string& kind, int seed) const {
    const auto run = utils::run_process({"/usr/bin/python3", script_.string(), "graph", kind, std::to_string(seed)},
                                        utils::ProcessOptions{std::nullopt, 60.0});
    // An EXPECT because the ASSERT macros return without a value, which a function with a result
    // cannot do. After a failed run the code goes on with whatever was printed, possibly an empty
    // graph, but the calling test is already marked failed.
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    CommunityTestGraph made;
    made.text = run.stdout_bytes;
    std::istringstream lines(made.text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string mark;
      words >> mark;
      if (mark == "F") {
        std::string path;
        FileFacts fact;
        words >> path >> fact.symbols >> fact.loc;
        fact.path = path;
        made.files.push_back(path);
        // The facts are found by path, so the order of the files lives in made.files alone.
        made.facts[path] = fact;
      } else if (mark == "E") {
        std::string from, to;
        double weight = 0.0;
        words >> from >> to >> weight;
        // Assigned, not added: a pair printed twice would keep its last weight, as it does in the
        // script's modularity, which stores one weight per sorted pair. The script prints weights
        // with repr, so the double read here is the one it used.
        made.graph[from][to] = weight;
        made.graph[to][from] = weight;
      } else if (mark == "G") {
        made.planted.emplace_back();
        // Reads to the end of the line, since a group can have any number of paths. The script has
        // already sorted them.
        for (std::string path; words >> path;) made.planted.back().push_back(path);
      }
    }
    // The script prints the groups in the order it built them, while their paths are shuffled
    // names. As no two groups share a path, comparing the vectors orders the groups by first path,
    // which is how the answer is ordered.
    std::sort(made.planted.begin(), made.planted.end());
    return made;
  }

  // Scores an answer with the script's own arithmetic, independent of the detection. The script
  // also fails when the paths of the answer are not exactly the "F" files, so a lost or foreign
  // path shows here as a bad exit code. Calls on one object write the same two files over again
  // and so must not overlap.
  CommunityScriptModularity modularity(const CommunityTestGraph& graph, const CommunityList& answer) const {
    const auto graph_file = dir_.path() / "graph.txt";
    const auto answer_file = dir_.path() / "answer.txt";
    std::ofstream(graph_file) << graph.text;
    {
      // The enclosing block closes this stream before the process starts; without it the last
      // lines could still sit in the buffer. The number of a line is the community's number in the
      // script, and the paths can be parted by spaces because none contains one.
      std::ofstream out(answer_file);
      for (const auto& community : answer) {
        for (const auto& path : community) out << path << ' ';
        out << '\n';
      }
    }
    const auto run = utils::run_process(
        {"/usr/bin/python3", script_.string(), "modularity", graph_file.string(), answer_file.string()},
        utils::ProcessOptions{std::nullopt, 60.0});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    CommunityScriptModularity modularity;
    // Reads in the order the script prints: kept, all, left out. If the run failed and printed
    // nothing, the fields stay 0, which is also below the 0.25 the caller expects.
    std::istringstream(run.stdout_bytes) >> modularity.kept >> modularity.all >> modularity.left_out;
    return modularity;
  }

 private:
  // Must stay declared before script_: members are initialised in the order of their declaration,
  // and script_ is built from this folder's path.
  test_support::TempDir dir_;
  std::filesystem::path script_;
};

// Text for failure messages. No answer reads "none", while an answer without communities gives an
// empty text, so the two can be told apart.
std::string community_list_text(const std::optional<CommunityList>& found) {
  if (!found) return "none";
  std::string text;
  for (const auto& community : *found) {
    text += "[";
    for (const auto& path : community) text += path + " ";
    text += "] ";
  }
  return text;
}

// The graphs with a planted split the detection must find, as the script lists it.
const std::vector<std::string> COMMUNITY_PLANTED_KINDS = {"ring",    "dense", "star",    "heavy-hub",
                                                          "planted", "tied",  "pair-big"};

TEST(DetectCommunities, FindsThePlantedGroupsOfEachGraph) {
  const CommunityScript script;
  for (const auto& kind : COMMUNITY_PLANTED_KINDS) {
    SCOPED_TRACE(kind);
    const CommunityTestGraph made = script.graph(kind, 0);
    // An ASSERT, so an empty script output stops here instead of being compared as a graph without
    // groups.
    ASSERT_FALSE(made.planted.empty());
    const auto found = detect_communities(made.files, made.facts, made.graph);
    // Needed before the dereference below. It leaves the whole test, so the kinds after a failing
    // one are not tried.
    ASSERT_TRUE(found.has_value());
    // The planted groups ordered by first path, each sorted: the order the answer keeps.
    EXPECT_EQ(*found, made.planted) << community_list_text(found);
  }
}

// The detection's modularity is that over the files it keeps: the script leaves out the same
// init files and hubs.
TEST(DetectCommunities, TheScriptsModularityOfEveryAcceptedAnswerIsAtLeastAQuarter) {
  const CommunityScript script;
  for (const auto& kind : COMMUNITY_PLANTED_KINDS) {
    SCOPED_TRACE(kind);
    const CommunityTestGraph made = script.graph(kind, 0);
    const auto found = detect_communities(made.files, made.facts, made.graph);
    ASSERT_TRUE(found.has_value());
    const CommunityScriptModularity modularity = script.modularity(made, *found);
    // The bound is inclusive, and "tied" sits right on it: 12 of its 16 links lie inside and each
    // group has half of the degree, so 12/16 - 2 * 0.5^2 = 0.25, with no rounding in binary.
    EXPECT_GE(modularity.kept, 0.25) << community_list_text(found);
    // Over all the links it falls below once the heavy hub is placed back; in the others it holds.
    if (modularity.left_out == 0) {
      // Exact equality of doubles is fine here: with no file left out, both scores sum the same
      // links in the same order.
      EXPECT_EQ(modularity.all, modularity.kept);
    }
    // For "heavy-hub" the four triangles alone score 12/12 - 4 * (6/24)^2 = 0.75. With the hub's
    // twelve links of weight 3 the total is 48, of which 21 lie inside, and the score drops to
    // about 0.08.
    if (kind != "heavy-hub") {
      EXPECT_GE(modularity.all, 0.25);
    }
  }
}

TEST(DetectCommunities, GivesTheSameAnswerForTheFilesAndLinksInAnyOrder) {
  const CommunityScript script;
  for (const auto& kind : COMMUNITY_PLANTED_KINDS) {
    SCOPED_TRACE(kind);
    const CommunityTestGraph made = script.graph(kind, 0);
    // An absent answer would equal other absent ones here; that these kinds have an answer is what
    // FindsThePlantedGroupsOfEachGraph requires.
    const auto first = detect_communities(made.files, made.facts, made.graph);
    for (const int seed : {1, 2, 3}) {
      SCOPED_TRACE(seed);
      const CommunityTestGraph shuffled = script.graph(kind, seed);
      // Compares the order of the communities and of the paths in them too, not just the grouping.
      EXPECT_EQ(detect_communities(shuffled.files, shuffled.facts, shuffled.graph), first);
      // Turns round the files alone and keeps the links as they are, so a dependence on file order
      // shows by itself.
      std::vector<std::string> reversed(shuffled.files.rbegin(), shuffled.files.rend());
      EXPECT_EQ(detect_communities(reversed, shuffled.facts, shuffled.graph), first);
    }
  }
}

TEST(DetectCommunities, GivesNoneWithoutAnAcceptableSplit) {
  const CommunityScript script;
  // A clique of ten: every file a hub. A clique of six: one community. Two groups of four
  // with one link more across than "tied": a modularity below 0.25. Two cliques and a pair of
  // 10 symbols: a community too small. A hub with leaves only: nothing left linked.
  for (const std::string kind : {"clique", "small-clique", "crossed", "pair-small", "hub-only"}) {
    SCOPED_TRACE(kind);
    const CommunityTestGraph made = script.graph(kind, 0);
    // "crossed" has 12 of 17 links inside and scores 12/17 - 0.5, about 0.21. In "small-clique"
    // each file has five links, fewer than the eight a hub needs, so all six stay in and form one
    // group. A failed script run would also give none here; the exit code check in graph() catches
    // that.
    EXPECT_EQ(detect_communities(made.files, made.facts, made.graph), std::nullopt);
  }
}

// Two cliques of four ("a" and "b") and whatever a case adds.
struct CommunityLeftOutCase {
  std::string name;
  std::vector<std::string> extra_files;
  // From, to and weight. The test stores each in both directions, and an end that is not among the
  // files stays outside the given ones.
  std::vector<std::tuple<std::string, std::string, double>> extra_links;
  // In the order of the answer: paths sorted within a community, communities by first path, placed
  // files included.
  CommunityList expected;
};

TEST(DetectCommunities, PlacesTheFilesItLeavesOutInTheCommunityTheyLinkToMost) {
  const std::vector<std::string> a = {"a/1.py", "a/2.py", "a/3.py", "a/4.py"};
  const std::vector<std::string> b = {"b/1.py", "b/2.py", "b/3.py", "b/4.py"};
  // Takes its lists by value, so a and b stay as they are for the other cases, and sorts the
  // result because the answer's communities are sorted.
  const auto with = [](std::vector<std::string> files, std::vector<std::string> more) {
    files.insert(files.end(), more.begin(), more.end());
    std::sort(files.begin(), files.end());
    return files;
  };
  // Worked weights: the first init file has 1.0 to a and 1.0 + 0.5 to b, so it joins b; the hub
  // has 4 * 1.0 to a and 4 * 2.0 to b. In the init and leaf case the leaf goes to a although the
  // init file goes to b: counting the init file first would make b five against four and draw the
  // leaf there.
  const std::vector<CommunityLeftOutCase> cases = {
      {"an init file joins the community of its heavier links",
       {"z/__init__.py"},
       {{"z/__init__.py", "a/1.py", 1.0}, {"z/__init__.py", "b/1.py", 1.0}, {"z/__init__.py", "b/2.py", 0.5}},
       {a, with(b, {"z/__init__.py"})}},
      {"equal weights: the community with the first path",
       {"z/index.ts"},
       {{"z/index.ts", "a/1.py", 1.0}, {"z/index.ts", "b/1.py", 1.0}},
       {with(a, {"z/index.ts"}), b}},
      {"a file without links joins the larger community",
       {"b/5.py", "c/lonely.py"},
       {{"b/5.py", "b/1.py", 1.0}, {"b/5.py", "b/2.py", 1.0}, {"b/5.py", "b/3.py", 1.0}},
       {a, with(b, {"b/5.py", "c/lonely.py"})}},
      {"a file linked only to an init file counts as without links: equal sizes, the first",
       {"c/__init__.py", "c/leaf.py"},
       {{"c/leaf.py", "c/__init__.py", 3.0}, {"c/__init__.py", "b/1.py", 1.0}},
       {with(a, {"c/leaf.py"}), with(b, {"c/__init__.py"})}},
      {"links to files outside the given ones are not read",
       {},
       {{"out/x.py", "a/1.py", 9.0}, {"out/x.py", "b/1.py", 9.0}, {"a/1.py", "out/y.py", 9.0}},
       {a, b}},
      // Linked to all eight others (more than half, at least eight): left out, then placed.
      {"a hub joins the community of its heavier links",
       {"h/util.py"},
       {{"h/util.py", "a/1.py", 1.0}, {"h/util.py", "a/2.py", 1.0}, {"h/util.py", "a/3.py", 1.0},
        {"h/util.py", "a/4.py", 1.0}, {"h/util.py", "b/1.py", 2.0}, {"h/util.py", "b/2.py", 2.0},
        {"h/util.py", "b/3.py", 2.0}, {"h/util.py", "b/4.py", 2.0}},
       {a, with(b, {"h/util.py"})}},
      {"a placed file may come first in its community and move it ahead",
       {"0/__init__.py"},
       {{"0/__init__.py", "b/1.py", 1.0}},
       {with(b, {"0/__init__.py"}), a}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::vector<std::string> files = with(with(a, b), test_case.extra_files);
    FactsByPath facts;
    // The same 10 and 100 the script prints for a file by default. Files outside the given ones
    // get no facts.
    for (const auto& path : files) facts[path] = FileFacts{path, 10, 100};
    Graph graph;
    for (const auto* group : {&a, &b}) {
      for (std::size_t i = 0; i < group->size(); ++i) {
        for (std::size_t j = i + 1; j < group->size(); ++j) {
          graph[(*group)[i]][(*group)[j]] = 1.0;
          graph[(*group)[j]][(*group)[i]] = 1.0;
        }
      }
    }
    // A weak link that connects the cliques without blurring them: 12 of the total 12.5 lies
    // inside, so the split scores 0.96 - 0.5 = 0.46.
    graph["a/1.py"]["b/1.py"] = graph["b/1.py"]["a/1.py"] = 0.5;
    for (const auto& [from, to, weight] : test_case.extra_links) {
      graph[from][to] = weight;
      graph[to][from] = weight;
    }
    // Hands the files over in descending order, so the ascending order expected has to come from
    // the detection and not from its input.
    std::reverse(files.begin(), files.end());
    EXPECT_EQ(detect_communities(files, facts, graph), test_case.expected);
  }
}

// Splits a graph that holds links both ways into two that hold each link once, under its smaller
// or its larger path, and expects the same answer from all three.
TEST(DetectCommunities, ReadsALinkHeldUnderOneOfItsFilesAsOneHeldUnderBoth) {
  const CommunityScript script;
  for (const std::string kind : {"ring", "dense", "star"}) {
    SCOPED_TRACE(kind);
    const CommunityTestGraph made = script.graph(kind, 0);
    Graph one_way;
    for (const auto& [from, links] : made.graph) {
      for (const auto& [to, weight] : links) {
        if (from < to) one_way[from][to] = weight;
      }
    }
    Graph other_way;
    for (const auto& [from, links] : made.graph) {
      for (const auto& [to, weight] : links) {
        // The harder half for "star": pkg/core.py and pkg/sub/__init__.py sort before the src/
        // paths, so here neither has an entry of its own. The hub is recognised, and both files
        // placed, only if links are also read from their far end.
        if (to < from) other_way[from][to] = weight;
      }
    }
    const auto both = detect_communities(made.files, made.facts, made.graph);
    EXPECT_EQ(detect_communities(made.files, made.facts, one_way), both);
    EXPECT_EQ(detect_communities(made.files, made.facts, other_way), both);
  }
}

TEST(DetectCommunities, GivesNoneForFewerThanTwoFiles) {
  const FactsByPath facts = {{"a.py", FileFacts{"a.py", 50, 10}}};
  EXPECT_EQ(detect_communities({}, facts, {}), std::nullopt);
  // The link to b.py does not make a second file, because b.py is not among the files given.
  EXPECT_EQ(detect_communities({"a.py"}, facts, {{"a.py", {{"b.py", 1.0}}}}), std::nullopt);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
