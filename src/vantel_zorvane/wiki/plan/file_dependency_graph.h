// The file dependency graph of a repository's production files, as the wiki reads it: the
// uses between production files, each file's dependents, the dependencies between
// subsystems, and a PageRank of the files, a global measure of importance that fan-in
// counts and file sizes miss.
//
// Both ends of every use are production files: a test's use of a module is no dependency
// of the code base on it, and counted it would make the test suite the most depended-upon
// code of the graph. The caller reads the uses once (storage/wiki_tables/file_dependency_edges.h) and
// builds the views from them once per index generation; every view is in memory and in
// the order of the production paths given, so the same index and paths give the same
// views. Pure; any thread.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/cluster_inputs.h"
#include "vantel_zorvane/storage/wiki_tables/file_dependency_edges.h"

namespace vantel_zorvane::wiki {

using storage::FileUse;

// The PageRank's damping factor and its fixed number of rounds: no convergence test, so
// every build over the same graph does the same additions in the same order.
inline constexpr double PAGERANK_DAMPING = 0.85;
inline constexpr int PAGERANK_ITERATIONS = 20;

// A repository path in the form the graph compares: "/" separators ("\" read as "/"),
// no leading "./", no repeated or trailing "/".
std::string normalized_repo_path(std::string_view path);

// The uses of `uses` (in their order, repeats kept) whose two normalized ends are both
// among `production_paths` (normalized paths), each with its ends normalized.
std::vector<FileUse> production_uses(const std::vector<FileUse>& uses, const std::vector<std::string>& production_paths);

// The production files that depend on one production file.
struct FileDependents {
  std::string path;
  // No repeats, in the order the uses first give each dependent; a file that uses itself
  // is its own dependent when a use says so.
  std::vector<std::string> dependents;

  bool operator==(const FileDependents&) const = default;
};

// Every production path with its dependents, in the order of the production paths.
class DependentsMap {
 public:
  DependentsMap() = default;
  explicit DependentsMap(std::vector<FileDependents> files);

  const std::vector<FileDependents>& files() const { return files_; }
  bool empty() const { return files_.empty(); }
  // The dependents of `path`; none for a path that is no key.
  const std::vector<std::string>* dependents_of(std::string_view path) const;

  bool operator==(const DependentsMap& other) const { return files_ == other.files_; }

 private:
  std::vector<FileDependents> files_;
  std::vector<std::size_t> by_path_;  // places in files_, sorted by path
};

// The dependents map: one entry per production path, in that order (a repeated path is one
// key, at its first place), empty when nothing uses it; the dependent of each use (filtered by production_uses) appended to its
// target's list unless already there.
DependentsMap file_dependents_map(const std::vector<FileUse>& uses, const std::vector<std::string>& production_paths);

// The subsystem a path belongs to; empty text for none.
using SubsystemOf = std::function<std::string(std::string_view path)>;

// The dependencies between subsystems: (a, b) for a dependent of subsystem a of a file of
// subsystem b, both names non-empty and different. Each key's subsystem is asked once.
std::set<std::pair<std::string, std::string>> module_edges(const DependentsMap& dependents,
                                                           const SubsystemOf& subsystem_of);

// One production file's PageRank score.
struct FileRank {
  std::string path;
  double score = 0.0;

  bool operator==(const FileRank&) const = default;
};

// The PageRank of the files, in the key order of `dependents`; empty for no key. A link runs
// from each dependent that is a key, not the file itself, to the file it depends on, so the
// score flows to the files others rely on. Every node starts at 1/N; each of the
// PAGERANK_ITERATIONS rounds gives every node (1 - d) / N plus d times the summed score of
// the nodes without links over N, then each linking node, in node order, adds d times its
// score over its link count to each node it links to. The scores sum to 1 by construction.
std::vector<FileRank> file_pagerank(const DependentsMap& dependents);

// The subsystem rule of the wiki: a path belongs to the project unit (a component whose
// pattern is a unit root) with the deepest root that holds it, the repository's own unit
// left out as no subsystem; of units sharing that root, the first name in code-point order.
// A path no such unit holds belongs to its first directory; a file at the repository's top
// belongs to none (empty text).
class SubsystemRule {
 public:
  explicit SubsystemRule(const std::vector<models::UnitRef>& units);

  std::string operator()(std::string_view path) const;

 private:
  std::vector<models::UnitRef> units_;  // non-empty roots, sorted by root then name
};

}  // namespace vantel_zorvane::wiki
