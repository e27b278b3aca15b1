#include "vantel_zorvane/wiki/plan/wiki_communities.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace vantel_zorvane::wiki {

namespace {

// A file linked to more than half of the other given files, and to at least this many, is a
// hub: it ties every community to every other, so the detection leaves it out and places it
// afterwards. The floor keeps the files that join two small groups from counting as hubs.
constexpr std::size_t COMMUNITY_HUB_MIN_LINKS = 8;
// The lowest modularity of an accepted split.
constexpr double COMMUNITY_MIN_MODULARITY = 0.25;
// Bounds on the work: the aggregation levels, and the sweeps of local moves at one level.
constexpr int LOUVAIN_MAX_LEVELS = 16;
constexpr int LOUVAIN_MAX_SWEEPS = 32;
// A move must gain more than this; smaller differences are rounding.
constexpr double LOUVAIN_MIN_GAIN = 1e-12;

using CommunityLinks = std::vector<std::vector<std::pair<std::size_t, double>>>;

// The weighted graph one level of the detection works on. A node of a later level is a
// community of the level before; `inner` holds the weight of the links inside it, counted
// from both ends, and `degree` that plus the weight of its links to other nodes.
struct LouvainGraph {
  CommunityLinks links;  // per node, its neighbours ascending with the link's weight
  std::vector<double> inner;
  std::vector<double> degree;
  double total = 0.0;  // the sum of the degrees: twice the weight of all links
};

LouvainGraph louvain_graph_of(CommunityLinks links) {
  LouvainGraph graph;
  graph.inner.assign(links.size(), 0.0);
  graph.degree.assign(links.size(), 0.0);
  for (std::size_t node = 0; node < links.size(); ++node) {
    for (const auto& [neighbour, weight] : links[node]) graph.degree[node] += weight;
    graph.total += graph.degree[node];
  }
  graph.links = std::move(links);
  return graph;
}

// Local moves: each node in index order goes to the neighbouring community that gains the
// most modularity, staying unless another gains strictly more (equal gains: the lower
// community id), until a sweep moves none. Gives each node's community, numbered in the
// order of their first nodes, and whether any node moved.
std::pair<std::vector<std::size_t>, bool> louvain_local_moves(const LouvainGraph& graph) {
  const std::size_t count = graph.links.size();
  std::vector<std::size_t> community(count);
  std::vector<double> community_degree = graph.degree;
  for (std::size_t node = 0; node < count; ++node) community[node] = node;
  std::vector<double> weight_to(count, 0.0);
  std::vector<char> seen(count, 0);
  std::vector<std::size_t> touched;
  bool moved_any = false;
  for (int sweep = 0; sweep < LOUVAIN_MAX_SWEEPS; ++sweep) {
    bool moved = false;
    for (std::size_t node = 0; node < count; ++node) {
      const std::size_t own = community[node];
      touched.clear();
      for (const auto& [neighbour, weight] : graph.links[node]) {
        const std::size_t target = community[neighbour];
        if (!seen[target]) {
          seen[target] = 1;
          touched.push_back(target);
        }
        weight_to[target] += weight;
      }
      std::sort(touched.begin(), touched.end());
      community_degree[own] -= graph.degree[node];
      // The gain of joining a community is proportional to the weight towards it less its
      // degree times this node's share of the total.
      const double share = graph.degree[node] / graph.total;
      std::size_t best = own;
      double best_score = weight_to[own] - community_degree[own] * share;
      for (const std::size_t target : touched) {
        if (target == own) continue;
        const double score = weight_to[target] - community_degree[target] * share;
        if (score > best_score + LOUVAIN_MIN_GAIN) {
          best = target;
          best_score = score;
        }
      }
      community_degree[best] += graph.degree[node];
      community[node] = best;
      if (best != own) moved = true;
      for (const std::size_t target : touched) {
        seen[target] = 0;
        weight_to[target] = 0.0;
      }
    }
    if (!moved) break;
    moved_any = true;
  }
  std::vector<std::size_t> renumbered(count, count);
  std::size_t next = 0;
  for (std::size_t node = 0; node < count; ++node) {
    if (renumbered[community[node]] == count) renumbered[community[node]] = next++;
    community[node] = renumbered[community[node]];
  }
  return {community, moved_any};
}

// The graph of the communities: one node per community, in their order.
LouvainGraph louvain_aggregate(const LouvainGraph& graph, const std::vector<std::size_t>& community,
                               std::size_t communities) {
  LouvainGraph merged;
  merged.inner.assign(communities, 0.0);
  merged.degree.assign(communities, 0.0);
  merged.total = graph.total;
  std::vector<std::map<std::size_t, double>> between(communities);
  for (std::size_t node = 0; node < graph.links.size(); ++node) {
    const std::size_t own = community[node];
    merged.inner[own] += graph.inner[node];
    merged.degree[own] += graph.degree[node];
    for (const auto& [neighbour, weight] : graph.links[node]) {
      if (community[neighbour] == own) {
        merged.inner[own] += weight;
      } else {
        between[own][community[neighbour]] += weight;
      }
    }
  }
  merged.links.resize(communities);
  for (std::size_t node = 0; node < communities; ++node) {
    merged.links[node].assign(between[node].begin(), between[node].end());
  }
  return merged;
}

// Louvain: local moves, then the communities as the nodes of the next level, until a level
// moves nothing or the levels run out. Gives each node's community, numbered in the order of
// their first nodes.
std::vector<std::size_t> louvain_communities(const CommunityLinks& links) {
  LouvainGraph graph = louvain_graph_of(links);
  std::vector<std::size_t> membership(links.size());
  for (std::size_t node = 0; node < links.size(); ++node) membership[node] = node;
  for (int level = 0; level < LOUVAIN_MAX_LEVELS; ++level) {
    auto [community, moved] = louvain_local_moves(graph);
    if (!moved) break;
    for (std::size_t& current : membership) current = community[current];
    const std::size_t communities = *std::max_element(community.begin(), community.end()) + 1;
    graph = louvain_aggregate(graph, community, communities);
  }
  return membership;
}

// The modularity of the partition over the links (with no link of a node to itself).
double community_modularity(const CommunityLinks& links, const std::vector<std::size_t>& membership,
                            std::size_t communities) {
  std::vector<double> inside(communities, 0.0);
  std::vector<double> degree(communities, 0.0);
  double total = 0.0;
  for (std::size_t node = 0; node < links.size(); ++node) {
    for (const auto& [neighbour, weight] : links[node]) {
      degree[membership[node]] += weight;
      if (membership[neighbour] == membership[node]) inside[membership[node]] += weight;
      total += weight;
    }
  }
  if (total <= 0.0) return 0.0;
  double modularity = 0.0;
  for (std::size_t community = 0; community < communities; ++community) {
    const double share = degree[community] / total;
    modularity += inside[community] / total - share * share;
  }
  return modularity;
}

std::string_view community_file_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// The links among the sorted paths, by index, each list ascending. A link held under both of
// its files counts once, with the weight held under the earlier path; links to files outside
// the paths, of a file to itself, and of a weight that is not a positive number are dropped.
CommunityLinks community_links_among(const std::vector<std::string>& paths, const Graph& graph) {
  CommunityLinks links(paths.size());
  const auto index_of = [&paths](const std::string& path) -> std::optional<std::size_t> {
    const auto found = std::lower_bound(paths.begin(), paths.end(), path);
    if (found == paths.end() || *found != path) return std::nullopt;
    return static_cast<std::size_t>(found - paths.begin());
  };
  for (std::size_t from = 0; from < paths.size(); ++from) {
    const auto held = graph.find(paths[from]);
    if (held == graph.end()) continue;
    for (const auto& [other, weight] : held->second) {
      const auto to = index_of(other);
      if (!to || *to == from) continue;
      if (*to < from) {
        const auto reverse = graph.find(other);
        if (reverse != graph.end() && reverse->second.count(paths[from]) != 0) continue;
      }
      if (!(weight > 0.0) || !std::isfinite(weight)) continue;
      links[from].emplace_back(*to, weight);
      links[*to].emplace_back(from, weight);
    }
  }
  for (auto& list : links) std::sort(list.begin(), list.end());
  return links;
}

}  // namespace

const std::array<std::string_view, 12> INIT_FILES = {
    "__init__.py", "__main__.py", "index.js", "index.jsx", "index.mjs", "index.cjs",
    "index.ts",    "index.tsx",   "mod.rs",   "lib.rs",    "main.rs",   "package-info.java"};

bool is_init_file(std::string_view name) {
  return std::find(INIT_FILES.begin(), INIT_FILES.end(), name) != INIT_FILES.end();
}

std::pair<std::int64_t, std::int64_t> size_of(const std::vector<std::string>& paths, const FactsByPath& facts) {
  std::int64_t symbols = 0;
  std::int64_t lines = 0;
  for (const auto& path : paths) {
    const FileFacts& fact = facts.at(path);
    symbols += fact.symbols;
    lines += fact.loc;
  }
  return {symbols, lines};
}

bool big_enough(const std::vector<std::string>& files, const FactsByPath& facts) {
  return files.size() >= 3 || size_of(files, facts).first >= 40;
}

// Package init files, hubs and the files left without a link once those are out stay out of
// the detection. Each then joins the detected community it has the most link weight to (equal
// weights: the community with the first path); one with no link to any joins the community
// with the most detected files (equal counts: the one with the first path).
std::optional<std::vector<std::vector<std::string>>> detect_communities(const std::vector<std::string>& files,
                                                                        const FactsByPath& facts, const Graph& graph) {
  std::vector<std::string> paths = files;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const std::size_t count = paths.size();
  if (count < 2) return std::nullopt;
  const CommunityLinks links = community_links_among(paths, graph);

  std::vector<char> detected(count, 0);
  for (std::size_t file = 0; file < count; ++file) {
    const std::size_t linked = links[file].size();
    const bool hub = linked * 2 > count - 1 && linked >= COMMUNITY_HUB_MIN_LINKS;
    detected[file] = !hub && !is_init_file(community_file_name(paths[file]));
  }
  // The detection's own nodes: the detected files with a link to another detected file.
  std::vector<std::size_t> node_of(count, count);
  std::vector<std::size_t> file_of;
  for (std::size_t file = 0; file < count; ++file) {
    if (!detected[file]) continue;
    const bool linked = std::any_of(links[file].begin(), links[file].end(),
                                    [&detected](const auto& link) { return detected[link.first] != 0; });
    if (!linked) continue;
    node_of[file] = file_of.size();
    file_of.push_back(file);
  }
  if (file_of.size() < 2) return std::nullopt;
  CommunityLinks node_links(file_of.size());
  for (std::size_t node = 0; node < file_of.size(); ++node) {
    for (const auto& [other, weight] : links[file_of[node]]) {
      if (node_of[other] != count) node_links[node].emplace_back(node_of[other], weight);
    }
  }

  const std::vector<std::size_t> membership = louvain_communities(node_links);
  const std::size_t found = *std::max_element(membership.begin(), membership.end()) + 1;
  if (found < 2) return std::nullopt;
  if (community_modularity(node_links, membership, found) < COMMUNITY_MIN_MODULARITY) return std::nullopt;

  // Communities are numbered by their first node, so by their first path.
  std::vector<std::size_t> community_of(count, found);
  std::vector<std::vector<std::string>> communities(found);
  for (std::size_t node = 0; node < file_of.size(); ++node) {
    community_of[file_of[node]] = membership[node];
    communities[membership[node]].push_back(paths[file_of[node]]);
  }
  std::size_t largest = 0;
  for (std::size_t community = 1; community < found; ++community) {
    if (communities[community].size() > communities[largest].size()) largest = community;
  }
  std::vector<double> weight_to(found, 0.0);
  for (std::size_t file = 0; file < count; ++file) {
    if (community_of[file] != found) continue;
    std::fill(weight_to.begin(), weight_to.end(), 0.0);
    for (const auto& [other, weight] : links[file]) {
      if (community_of[other] != found) weight_to[community_of[other]] += weight;
    }
    std::size_t best = largest;
    double best_weight = 0.0;
    for (std::size_t community = 0; community < found; ++community) {
      if (weight_to[community] > best_weight) {
        best = community;
        best_weight = weight_to[community];
      }
    }
    communities[best].push_back(paths[file]);
  }

  std::vector<std::string> placed;
  for (auto& community : communities) {
    std::sort(community.begin(), community.end());
    placed.insert(placed.end(), community.begin(), community.end());
  }
  std::sort(communities.begin(), communities.end(),
            [](const auto& left, const auto& right) { return left.front() < right.front(); });
  // The split rule gives every file the part of its community: one lost here is on no page.
  std::sort(placed.begin(), placed.end());
  if (placed != paths) throw std::logic_error("community detection placed a file twice or not at all");
  for (const auto& community : communities) {
    if (!big_enough(community, facts)) return std::nullopt;
  }
  return communities;
}

}  // namespace vantel_zorvane::wiki
