// The clustering step of the code-page planner: the file graph, the files of each unit, small
// units folded into the unit they link to, then the pages of the families and of the single
// units, checked to hold every production file exactly once.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/code_page_steps.h"

namespace vantel_zorvane::wiki {

namespace {

// The name without a leading npm scope ("@scope/"); the whole name when nothing would remain.
std::string clustering_unscoped_name(const std::string& name) {
  // "@scope/web" gives "web" and "@scope/a/b" gives "a/b", as only the first slash counts. "@/web"
  // has an empty scope and "@scope/" an empty rest, so both stay whole.
  if (name.size() < 3 || name.front() != '@') return name;
  const auto slash = name.find('/');
  if (slash == std::string::npos || slash < 2) return name;
  std::string rest = name.substr(slash + 1);
  return rest.empty() ? name : rest;
}

// "src/a.py" gives "src"; a path without a slash gives the empty string.
std::string clustering_directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

// Builds an undirected graph: the weights of all edges between two files, in either direction, are
// added up and damped by a logarithm. An edge a to b of 2 and one b to a of 1 total 3, which
// weighs ln(4), about 1.39.
Graph file_graph(const std::vector<FileEdge>& edges, const std::set<std::string>& nodes) {
  // Summed as integers, so the order of the edges cannot change a weight.
  std::map<std::pair<std::string, std::string>, std::int64_t> counts;
  for (const FileEdge& edge : edges) {
    if (edge.source == edge.target || !nodes.contains(edge.source) || !nodes.contains(edge.target)) continue;
    // The smaller path goes first, so both directions of a pair count under one key.
    auto key = edge.source < edge.target ? std::make_pair(edge.source, edge.target)
                                         : std::make_pair(edge.target, edge.source);
    counts[std::move(key)] += std::max<std::int64_t>(0, edge.weight);
  }
  Graph graph;
  for (const auto& [pair, total] : counts) {
    // A pair whose edges all weighed zero or less gets no link, so being a neighbour in the graph
    // means a positive weight.
    if (total == 0) continue;
    const double weight = std::log1p(static_cast<double>(total));
    // Stored from both ends, so a reader finds the link whichever file it starts from;
    // directed_units and affinity look from one end only.
    graph[pair.first][pair.second] = weight;
    graph[pair.second][pair.first] = weight;
  }
  return graph;
}

NamesByRoot unit_names(const std::vector<UnitRef>& units) {
  NamesByRoot names;
  // When two units share a root, the later one's name stays.
  for (const UnitRef& unit : units) names.insert_or_assign(unit.root, clustering_unscoped_name(unit.name));
  return names;
}

// Each path lands in exactly one list, keyed by the root that most_specific picks among the unit
// roots. The map sends each root to itself so that the lookup hands back the root.
MembersByRoot assign_units(const std::vector<std::string>& paths, const NamesByRoot& names) {
  std::map<std::string, std::string> roots;
  for (const auto& [root, name] : names) roots.emplace(root, root);
  MembersByRoot members;
  for (const std::string& path : paths) {
    std::optional<std::string> root = structure::most_specific<std::string>(roots, path);
    // A file under no unit root is grouped by its own directory, so "tools/gen.py" goes under
    // "tools". Such a key has no entry in `names`.
    members[root ? *root : clustering_directory_of(path)].push_back(path);
  }
  return members;
}

// Maps each unit to the other units its files have links with. Given a graph from file_graph,
// which holds each link from both ends, the relation is symmetric: if one unit lists another, the
// other lists it too.
std::map<std::string, std::set<std::string>> directed_units(const MembersByRoot& members, const Graph& graph) {
  std::map<std::string, std::string> unit_of;
  for (const auto& [root, paths] : members) {
    for (const std::string& path : paths) unit_of.insert_or_assign(path, root);
  }
  std::map<std::string, std::set<std::string>> linked;
  for (const auto& [from, neighbours] : graph) {
    const auto from_unit = unit_of.find(from);
    if (from_unit == unit_of.end()) continue;
    for (const auto& [to, weight] : neighbours) {
      const auto to_unit = unit_of.find(to);
      // Links inside one unit say nothing about where it could fold, so they are left out.
      if (to_unit == unit_of.end() || to_unit->second == from_unit->second) continue;
      linked[to_unit->second].insert(from_unit->second);
    }
  }
  return linked;
}

// Folds a unit into another when it is below both the file and the symbol limit and its links lead
// to exactly one other unit, counted after the folds made so far. Units are visited in root order,
// so an earlier fold can make a later one possible: if a folds into c, then b, linked to a and c,
// sees only c and may fold there too.
MembersByRoot merge_small(const MembersByRoot& members, const Graph& graph, const FactsByPath& facts) {
  const auto linked = directed_units(members, graph);
  std::map<std::string, std::string> into;
  // The root a unit finally folds into; stops at the first repeated root.
  const auto resolve = [&into](std::string root) {
    std::set<std::string> seen{root};
    while (true) {
      const auto next = into.find(root);
      if (next == into.end()) return root;
      root = next->second;
      if (!seen.insert(root).second) return root;
    }
  };
  for (const auto& [root, paths] : members) {
    bool small = static_cast<std::int64_t>(paths.size()) < MERGE_MAX_FILES;
    if (small) {
      // Symbols are summed only for units that pass the file limit. Every member path must have
      // facts, or `at` throws.
      std::int64_t symbols = 0;
      for (const std::string& path : paths) symbols += facts.at(path).symbols;
      small = symbols < MERGE_MAX_SYMBOLS;
    }
    if (!small) continue;
    std::set<std::string> others;
    const auto links = linked.find(root);
    if (links != linked.end()) {
      for (const std::string& other : links->second) others.insert(resolve(other));
    }
    // Units already folded into this one resolve to its own root, which is no target for itself.
    others.erase(root);
    // With no linked unit there is nowhere to fold, and with several there is no single choice, so
    // the unit stays.
    if (others.size() != 1) continue;
    const std::string& target = *others.begin();
    // A fold must not lead back to this root; that keeps `into` free of cycles, so every chain has
    // one end.
    if (resolve(target) != root) into[root] = target;
  }
  MembersByRoot merged;
  for (const auto& [root, paths] : members) {
    // Files go straight to the end of the fold chain: with a into b and b into c, the files of all
    // three are listed under c. The lists are joined in root order, hence the sort afterwards.
    auto& list = merged[resolve(root)];
    list.insert(list.end(), paths.begin(), paths.end());
  }
  for (auto& [root, paths] : merged) std::sort(paths.begin(), paths.end());
  return merged;
}

// Throws std::logic_error at the first file that is unknown or placed twice, and otherwise for a
// file left out. A path repeated within one page counts as placed twice, and the message then
// names that page two times.
void check_every_file_placed(const std::vector<Cluster>& clusters, const FactsByPath& facts) {
  std::map<std::string, const std::string*> placed_on;
  for (const Cluster& page : clusters) {
    for (const std::string& path : page.files) {
      if (!facts.contains(path)) {
        throw std::logic_error("the code page " + page.anchor + " lists " + path + ", which is no production file");
      }
      const auto [at, fresh] = placed_on.emplace(path, &page.anchor);
      if (!fresh) {
        throw std::logic_error("the file " + path + " lies on two code pages: " + *at->second + " and " +
                               page.anchor);
      }
    }
  }
  // Every placed path is known and distinct by now, so equal counts prove that none is missing.
  if (placed_on.size() == facts.size()) return;
  std::vector<std::string> missing;
  for (const auto& [path, fact] : facts) {
    if (!placed_on.contains(path)) missing.push_back(path);
  }
  // Sorting makes the error name the smallest missing path, whatever order `facts` is walked in.
  std::sort(missing.begin(), missing.end());
  throw std::logic_error("the file " + missing.front() + " lies on no code page");
}

std::vector<Cluster> cluster_files(const std::vector<FileFacts>& files, const std::vector<UnitRef>& units,
                                   const std::vector<FileEdge>& edges, const ClusterLimits& limits) {
  FactsByPath facts;
  // A path given twice keeps its last facts, and becomes one node.
  for (const FileFacts& file : files) facts.insert_or_assign(file.path, file);
  std::set<std::string> nodes;
  for (const auto& [path, fact] : facts) nodes.insert(path);
  const std::vector<std::string> paths(nodes.begin(), nodes.end());

  const NamesByRoot names = unit_names(units);
  const Graph graph = file_graph(edges, nodes);
  // Small units are folded before families are formed, so both the family and the single-unit
  // pages are built from the merged members.
  const MembersByRoot members = merge_small(assign_units(paths, names), graph, facts);

  // One set of taken anchors serves families and single units alike. Families are planned first,
  // so a single unit's anchor has to give way to theirs.
  std::set<std::string> used;
  std::vector<Cluster> out;
  const UnitFamilies grouped = families(members, names, facts);
  for (const auto& [directory, roots] : grouped.families) {
    std::vector<Cluster> pages = family_pages(directory, roots, members, names, facts, graph, limits, used);
    out.insert(out.end(), std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
  }
  for (const std::string& root : grouped.singles) {
    const std::string anchor = unique_anchor(unit_anchor(root), used);
    std::vector<Cluster> pages =
        unit_pages(anchor, unit_title(root, names), root, members.at(root), facts, graph, limits, used);
    out.insert(out.end(), std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
  }
  // The split rule and the community detection decide where a unit's files go; a file lost or
  // doubled there would be on no page or on two, so the result is checked as a whole.
  check_every_file_placed(out, facts);
  return out;
}

// Pages come out in the order of `clusters`, and those without files of their own are skipped. A
// `parent` can therefore name a page that has no entry in the array.
nlohmann::ordered_json communities(const std::vector<Cluster>& clusters) {
  nlohmann::ordered_json result = nlohmann::ordered_json::array();
  for (const Cluster& page : clusters) {
    if (page.files.empty()) continue;
    nlohmann::ordered_json community = nlohmann::ordered_json::object();
    community["id"] = page.anchor;
    community["title"] = page.title;
    community["kind"] = page.kind;
    community["unit"] = page.unit;
    // A page without a parent gets an explicit null, so the key is present in every entry.
    community["parent"] = page.parent ? nlohmann::ordered_json(*page.parent) : nlohmann::ordered_json(nullptr);
    community["files"] = page.files;
    result.push_back(std::move(community));
  }
  return result;
}

}  // namespace vantel_zorvane::wiki
