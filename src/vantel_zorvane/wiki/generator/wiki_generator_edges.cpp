// The file-dependency block of a page (the edges leaving and entering its files, or the
// repository's heaviest for a page without files) and the component-cycle block.
#include <algorithm>
#include <set>
#include <string>

#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace vantel_zorvane::wiki {

std::string WikiGenerator::dependency_edges_block(const PagePlan& plan, const NameMatches* name_matches) {
  const PageType& type = plan_type(plan);
  if (!gathers(type, "dependencies")) return "";
  const std::vector<std::string> scope = type.anchored ? scope_of(plan) : std::vector<std::string>{};
  // An anchored page with no files must stop here: file_dependency_edges reads an empty scope as
  // the whole repository, so going on would put the global edges on a page that is about
  // particular files.
  if (type.anchored && scope.empty()) return "";
  const std::vector<storage::ResolvedFileEdge> edges = file_dependency_edges(scope);
  if (edges.empty()) return "";
  if (scope.empty()) return global_edges_block(edges);
  static const NameMatches no_matches;
  return scoped_edges_block(edges, std::set<std::string>(scope.begin(), scope.end()),
                            name_matches == nullptr ? no_matches : *name_matches);
}

std::vector<storage::ResolvedFileEdge> WikiGenerator::file_dependency_edges(const std::vector<std::string>& scope) {
  // The empty vector is the fallback given to the step, and dependency_edges_block turns an empty
  // list into no block.
  const auto step = utils::best_effort(std::string(DEPENDENCIES_STEP), std::vector<storage::ResolvedFileEdge>{}, [&] {
    // GLOBAL_EDGE_LIMIT applies inside the query, before trusted_edges runs: whatever that drops
    // is not refilled, so the list can be shorter than the limit.
    return storage::trusted_edges(scope.empty() ? storage::heaviest_file_dependency_edges(repository_->db(), GLOBAL_EDGE_LIMIT)
                                                : storage::file_dependency_edges(repository_->db(), scope));
  });
  return step();
}

std::vector<quality::CycleComponent> WikiGenerator::component_cycles() {
  const auto step = utils::best_effort(std::string(CYCLES_STEP), std::vector<quality::CycleComponent>{}, [&] {
    return quality::QualityQueries(*repository_).find_circular_dependencies("component");
  });
  return step();
}

// The plan's type is checked first, so a page that gathers no cycles never starts the search. An
// empty cycle list still goes to cycles_block_text.
std::string WikiGenerator::cycles_block(const PagePlan& plan) {
  if (!gathers(plan_type(plan), "cycles")) return "";
  return cycles_block_text(component_cycles());
}

}  // namespace vantel_zorvane::wiki
