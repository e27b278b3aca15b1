// Who depends on a file: the evidence-backed file edges turned around, per target file its
// dependent files with the summed weight of their edges toward it. Pure; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

// Target path to {dependent path: summed edge weight}; ordered, so walking it is deterministic.
using WeightedDependents = std::map<std::string, std::map<std::string, double>>;

// The edges turned around, the weights of a repeated pair added up. A file's edges to
// itself and edges with an empty end are left out.
WeightedDependents dependents_of(const std::vector<FileEdge>& edges);

}  // namespace vantel_zorvane::wiki
