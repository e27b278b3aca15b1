/*
 * Turns raw file uses into the views the wiki reads. Uses are first normalized and cut to those
 * between production files, then grouped into one dependents list per target file. The subsystem
 * edges and the PageRank are both computed from that map alone, so they share its filtering and
 * its key order. Subsystem names come from a callable; the rule at the end can serve as one,
 * looking up the deepest unit root above a path.
 */
#include "vantel_zorvane/wiki/plan/file_dependency_graph.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace vantel_zorvane::wiki {

// Splits at either separator and joins the segments that count, so ".\src//a.cpp/" gives
// "src/a.cpp". A leading slash is lost the same way, while ".." is kept as an ordinary segment.
std::string normalized_repo_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  // The bound includes path.size(): a trailing separator leaves start there, where substr still
  // yields a valid empty segment. The step past the last segment then ends the loop.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    const auto segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(segment);
    }
    start = end + 1;
  }
  return out;
}

std::vector<FileUse> production_uses(const std::vector<FileUse>& uses, const std::vector<std::string>& production_paths) {
  const std::unordered_set<std::string> production(production_paths.begin(), production_paths.end());
  std::vector<FileUse> out;
  for (const auto& use : uses) {
    FileUse normalized = use;
    normalized.dependent = normalized_repo_path(use.dependent);
    normalized.target = normalized_repo_path(use.target);
    // The production paths are compared as given, so one that is not already normalized matches no
    // use.
    if (production.contains(normalized.dependent) && production.contains(normalized.target)) {
      out.push_back(std::move(normalized));
    }
  }
  return out;
}

DependentsMap::DependentsMap(std::vector<FileDependents> files) : files_(std::move(files)) {
  by_path_.resize(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) by_path_[i] = i;
  // Sorting places instead of entries keeps files_ in its given order. Places also stay valid when
  // the map is copied or moved, as pointers into files_ might not. The stable sort lets the lookup
  // find the first of several equal paths.
  std::stable_sort(by_path_.begin(), by_path_.end(),
                   [this](std::size_t a, std::size_t b) { return files_[a].path < files_[b].path; });
}

// A known file without dependents gives an empty list, not null. The pointer refers into this map
// and must not outlive it.
const std::vector<std::string>* DependentsMap::dependents_of(std::string_view path) const {
  const auto it = std::lower_bound(by_path_.begin(), by_path_.end(), path,
                                   [this](std::size_t place, std::string_view p) { return files_[place].path < p; });
  if (it == by_path_.end() || files_[*it].path != path) return nullptr;
  return &files_[*it].dependents;
}

DependentsMap file_dependents_map(const std::vector<FileUse>& uses, const std::vector<std::string>& production_paths) {
  std::vector<FileDependents> files;
  std::unordered_map<std::string, std::size_t> place_of;
  for (const auto& path : production_paths) {
    if (!place_of.emplace(path, files.size()).second) continue;  // a key once
    files.push_back(FileDependents{path, {}});
  }
  std::vector<std::unordered_set<std::string>> listed(files.size());
  for (const auto& use : production_uses(uses, production_paths)) {
    // The lookup cannot throw: production_uses passes only targets found among the same production
    // paths, and each of those has a place.
    const auto place = place_of.at(use.target);
    if (listed[place].insert(use.dependent).second) files[place].dependents.push_back(use.dependent);
  }
  return DependentsMap(std::move(files));
}

std::set<std::pair<std::string, std::string>> module_edges(const DependentsMap& dependents,
                                                           const SubsystemOf& subsystem_of) {
  std::unordered_map<std::string, std::string> subsystem_of_key;
  for (const auto& file : dependents.files()) subsystem_of_key.try_emplace(file.path, subsystem_of(file.path));
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& file : dependents.files()) {
    const auto& used = subsystem_of_key.at(file.path);
    if (used.empty()) continue;
    for (const auto& dependent : file.dependents) {
      const auto known = subsystem_of_key.find(dependent);
      std::string depending =
          known != subsystem_of_key.end() && !known->second.empty() ? known->second : subsystem_of(dependent);
      // The pair runs from the depending subsystem to the used one. The set folds the many file
      // pairs behind one such dependency into a single edge.
      if (!depending.empty() && depending != used) out.emplace(std::move(depending), used);
    }
  }
  return out;
}

std::vector<FileRank> file_pagerank(const DependentsMap& dependents) {
  const auto& files = dependents.files();
  const std::size_t n = files.size();
  if (n == 0) return {};
  std::unordered_map<std::string_view, std::size_t> node_of;
  for (std::size_t i = 0; i < n; ++i) node_of.emplace(files[i].path, i);
  // out_links[d] lists, in key order, the files d depends on.
  std::vector<std::vector<std::size_t>> out_links(n);
  for (std::size_t p = 0; p < n; ++p) {
    for (const auto& dependent : files[p].dependents) {
      const auto d = node_of.find(dependent);
      // A dependent that is no key has no node to send score from. Self-links are dropped too, so
      // a file that uses only itself counts as having no links.
      if (d != node_of.end() && d->second != p) out_links[d->second].push_back(p);
    }
  }
  const double count = static_cast<double>(n);
  std::vector<double> score(n, 1.0 / count);
  std::vector<double> next(n);
  for (int round = 0; round < PAGERANK_ITERATIONS; ++round) {
    double dangling_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      if (out_links[i].empty()) dangling_sum += score[i];
    }
    const double dangling = dangling_sum / count;
    // Files without links spread their score over all nodes; otherwise the total would shrink each
    // round. Take two files where B depends on A, both at 0.5: A has no links, so base is 0.075 +
    // 0.85 * 0.25 = 0.2875. B then passes on 0.425, giving A 0.7125 and B 0.2875, which again sum
    // to 1.
    const double base = (1.0 - PAGERANK_DAMPING) / count + PAGERANK_DAMPING * dangling;
    std::fill(next.begin(), next.end(), base);
    for (std::size_t i = 0; i < n; ++i) {
      if (out_links[i].empty()) continue;
      const double share = PAGERANK_DAMPING * score[i] / static_cast<double>(out_links[i].size());
      for (const auto target : out_links[i]) next[target] += share;
    }
    // The old scores become scratch space, which the fill at the start of the next round
    // overwrites.
    score.swap(next);
  }
  std::vector<FileRank> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(FileRank{files[i].path, score[i]});
  return out;
}

SubsystemRule::SubsystemRule(const std::vector<models::UnitRef>& units) {
  for (const auto& unit : units) {
    if (!unit.root.empty()) units_.push_back(unit);
  }
  std::sort(units_.begin(), units_.end(), [](const models::UnitRef& a, const models::UnitRef& b) {
    return std::tie(a.root, a.name) < std::tie(b.root, b.name);
  });
}

// Climbs from the file's own directory upwards, so the first root that matches is the deepest.
// With roots "src" and "src/a", "src/a/x/f.cpp" tries "src/a/x", then stops at "src/a". The binary
// search relies on the constructor's order and lands on the first name among units sharing a root.
std::string SubsystemRule::operator()(std::string_view path) const {
  std::string_view directory = path;
  while (true) {
    const auto slash = directory.rfind('/');
    if (slash == std::string_view::npos) break;
    directory = directory.substr(0, slash);
    const auto unit = std::lower_bound(units_.begin(), units_.end(), directory,
                                       [](const models::UnitRef& u, std::string_view root) { return u.root < root; });
    if (unit != units_.end() && unit->root == directory) return unit->name;
  }
  const auto first = path.find('/');
  return first == std::string_view::npos ? std::string() : std::string(path.substr(0, first));
}

}  // namespace vantel_zorvane::wiki
