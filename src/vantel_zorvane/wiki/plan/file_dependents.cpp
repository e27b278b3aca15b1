/*
 * Turns file edges around, so that a caller can look up which files depend on a given one and how
 * strongly.
 */
#include "vantel_zorvane/wiki/plan/file_dependents.h"

namespace vantel_zorvane::wiki {

WeightedDependents dependents_of(const std::vector<FileEdge>& edges) {
  WeightedDependents dependents;
  for (const FileEdge& edge : edges) {
    if (edge.source.empty() || edge.target.empty() || edge.source == edge.target) continue;
    dependents[edge.target][edge.source] += static_cast<double>(edge.weight);
  }
  return dependents;
}

}  // namespace vantel_zorvane::wiki
