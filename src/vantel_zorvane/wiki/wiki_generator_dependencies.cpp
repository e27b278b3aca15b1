// The wiki generator's dependency facts: the uses between production files, each file's
// dependents, the dependencies between subsystems, the files' PageRank and a path's
// subsystem, read once per index generation; and the branch's churn, read once per pass
// and shared by the process's generators for a few minutes.
#include <utility>

#include "vantel_zorvane/wiki/wiki_generator.h"

namespace vantel_zorvane::wiki {

namespace {

// The cached value of `field`, else what `make` gives, stored only while the index is still
// at the generation it was read for. `make` runs without the lock: it may read other facts.
template <class T, class Facts, class Lock, class Current, class Make>
T cached_fact(Lock& mutex, std::optional<T> Facts::*field, const Current& current, const Make& make) {
  std::string generation;
  {
    std::lock_guard lock(mutex);
    Facts& facts = current();
    if (facts.*field) return *(facts.*field);
    generation = facts.generation;
  }
  T value = make();
  std::lock_guard lock(mutex);
  Facts& facts = current();
  if (facts.generation == generation && !(facts.*field)) facts.*field = value;
  return value;
}

}  // namespace

std::vector<storage::FileUse> WikiGenerator::production_uses() {
  return cached_fact(cache_mutex_, &IndexFacts::uses, [this]() -> IndexFacts& { return facts_locked(); }, [this] {
    return wiki::production_uses(storage::get_file_dependency_edges(repository_->db()), production_paths());
  });
}

DependentsMap WikiGenerator::file_dependents_map() {
  return cached_fact(cache_mutex_, &IndexFacts::dependents, [this]() -> IndexFacts& { return facts_locked(); },
                     [this] { return wiki::file_dependents_map(production_uses(), production_paths()); });
}

std::set<std::pair<std::string, std::string>> WikiGenerator::module_edges() {
  return cached_fact(cache_mutex_, &IndexFacts::module_edges, [this]() -> IndexFacts& { return facts_locked(); },
                     [this] {
                       return wiki::module_edges(file_dependents_map(),
                                                 [this](std::string_view path) { return subsystem(path); });
                     });
}

std::unordered_map<std::string, double> WikiGenerator::file_pagerank() {
  return cached_fact(cache_mutex_, &IndexFacts::pagerank, [this]() -> IndexFacts& { return facts_locked(); }, [this] {
    std::unordered_map<std::string, double> scores;
    for (const FileRank& rank : wiki::file_pagerank(file_dependents_map())) scores.emplace(rank.path, rank.score);
    return scores;
  });
}

std::string WikiGenerator::subsystem(std::string_view path) {
  const std::vector<models::UnitRef> units =
      cached_fact(cache_mutex_, &IndexFacts::units, [this]() -> IndexFacts& { return facts_locked(); },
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
