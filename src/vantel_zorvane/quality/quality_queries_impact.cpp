/*
 * Walks the call graph backwards from one symbol, breadth first, and gathers the callers reached
 * with their files, components and tests. The files that count as affected then decide the
 * components, and the sizes of both lists feed a score between 0 and 1. Callers in tests are kept
 * apart from that score unless the request includes tests.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::quality {

namespace {

// The double nearest to `value` rounded to three decimals (from its exact binary value, an
// exact tie to the even digit).
double impact_round3(double value) {
  const std::string text = fmt::format("{:.3f}", value);
  return std::strtod(text.c_str(), nullptr);
}

std::vector<std::string> impact_sorted(const std::set<std::string>& values) {
  return {values.begin(), values.end()};
}

}  // namespace

// Returns nullopt only when the fqn has no stored symbol with an id; a symbol without callers
// still gives an analysis, with empty lists and a score of 0.
std::optional<ImpactAnalysis> QualityQueries::analyze_impact(const std::string& fqn, std::int64_t depth,
                                                             bool include_tests) {
  ImpactAnalysis analysis;
  analysis.fqn = fqn;
  // Zero or a negative depth becomes 1, so direct callers are always looked up.
  analysis.depth = std::max<std::int64_t>(1, std::min(depth, MAX_IMPACT_DEPTH));
  const auto symbol = repository_.symbols.get_symbol_by_fqn(fqn);
  if (!symbol || !symbol->id) return std::nullopt;

  // The start symbol counts as visited, so recursion never lists it as its own caller.
  std::unordered_set<std::int64_t> visited{*symbol->id};
  std::vector<std::int64_t> current_level{*symbol->id};
  std::set<std::string> affected_files;
  std::set<std::string> affected_tests;
  for (std::int64_t level = 1; level <= analysis.depth; ++level) {
    std::vector<std::int64_t> next_level;
    for (auto& caller : callers_of(current_level)) {
      const bool in_test = caller.in_test;
      if (visited.contains(caller.id)) continue;
      // A test file's calls outside any function have its module as their caller, listed
      // as the symbol tool's callers list it; nothing calls a module, so the walk ends there.
      const bool test_module =
          in_test && (caller.kind == models::TOPLEVEL_KIND || caller.kind == models::SymbolKind::file);
      // The test's path is recorded but the caller is neither listed nor queued, so nothing is
      // reached through it.
      if (in_test && !include_tests && !test_module) {
        affected_tests.insert(caller.path);
        continue;
      }
      // Marking on first sight ends call cycles and lists each caller once, at its shortest
      // distance.
      visited.insert(caller.id);
      next_level.push_back(caller.id);
      // Both sets must copy the path before it is moved into the list entry below.
      if (!in_test || include_tests) affected_files.insert(caller.path);
      if (in_test) affected_tests.insert(caller.path);
      auto& list = level == 1 ? analysis.direct_callers : analysis.transitive_callers;
      list.push_back(ImpactCaller{
          .id = caller.id,
          .name = std::move(caller.name),
          .kind = std::move(caller.kind),
          .fqn = std::move(caller.fqn),
          .line = caller.line,
          .call_line = caller.call_line,
          .file = std::move(caller.path),
          .depth = level,
      });
    }
    current_level = std::move(next_level);
    if (current_level.empty()) break;
  }

  analysis.affected_files = impact_sorted(affected_files);
  std::set<std::string> components;
  for (const auto& [path, component] : repository_.navigation.components_of(analysis.affected_files)) {
    if (!component.empty()) components.insert(component);
  }
  analysis.affected_components = impact_sorted(components);
  analysis.affected_tests = impact_sorted(affected_tests);
  analysis.impact_score = calculate_impact_score(static_cast<std::int64_t>(analysis.affected_files.size()),
                                                 static_cast<std::int64_t>(analysis.affected_components.size()));
  return analysis;
}

double QualityQueries::calculate_impact_score(std::int64_t affected_file_count,
                                              std::int64_t affected_component_count) {
  if (affected_file_count <= 0) return 0.0;
  const auto row = repository_.db().fetchone("SELECT COUNT(*) FROM files");
  std::int64_t total_files = row ? row->at(0).as_int() : 1;
  if (total_files <= 0) total_files = 1;
  const double file_ratio =
      std::min(1.0, static_cast<double>(affected_file_count) / static_cast<double>(total_files));
  // Grows with the logarithm of the component count: 0.3 for none, about 0.465 for 2, capped at 1.
  const double component_factor =
      std::min(1.0, 0.3 + 0.15 * std::log(static_cast<double>(std::max<std::int64_t>(0, affected_component_count)) + 1));
  // With 20 of 200 files and 2 components this is 0.6 * 0.1 + 0.4 * 0.465, returned as 0.246.
  const double score = 0.6 * file_ratio + 0.4 * component_factor;
  return impact_round3(std::min(1.0, score));
}

}  // namespace vantel_zorvane::quality
