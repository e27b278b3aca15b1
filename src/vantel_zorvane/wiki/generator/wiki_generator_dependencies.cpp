// The wiki generator's dependency facts: the uses between production files, each file's
// dependents, the dependencies between subsystems, the files' PageRank and a path's
// subsystem, read once per index generation; and the branch's churn, read once per pass
// and shared by the process's generators for a few minutes.
#include <utility>

#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::wiki {

std::vector<storage::FileUse> WikiGenerator::production_uses() {
  return cached_fact(&IndexFacts::uses, [this] {
    return wiki::production_uses(storage::get_file_dependency_edges(repository_->db()), production_paths());
  });
}

DependentsMap WikiGenerator::file_dependents_map() {
  return cached_fact(&IndexFacts::dependents,
                     [this] { return wiki::file_dependents_map(production_uses(), production_paths()); });
}

std::set<std::pair<std::string, std::string>> WikiGenerator::module_edges() {
  return cached_fact(&IndexFacts::module_edges,
                     [this] {
                       return wiki::module_edges(file_dependents_map(),
                                                 [this](std::string_view path) { return subsystem(path); });
                     });
}

std::unordered_map<std::string, double> WikiGenerator::file_pagerank() {
  return cached_fact(&IndexFacts::pagerank, [this] {
    std::unordered_map<std::string, double> scores;
    for (const FileRank& rank : wiki::file_pagerank(file_dependents_map())) scores.emplace(rank.path, rank.score);
    return scores;
  });
}

std::string WikiGenerator::subsystem(std::string_view path) {
  const std::vector<models::UnitRef> units =
      cached_fact(&IndexFacts::units,
                  [this] { return storage::dependency_units(repository_->db()); });
  return SubsystemRule(units)(normalized_repo_path(path));
}

SharedChurn WikiGenerator::hotspots() {
  storage::Repository& repository = *repository_;
  const std::filesystem::path root = repo_root_;
  const std::string branch = branch_;
  return wiki::hotspots(churn_, *hotspot_cache_, repo_root_, branch_,
                        [&repository, root, branch] { return load_hotspots(repository, root, branch); });
}

}  // namespace vantel_zorvane::wiki
