// What the code-page planner reads of the index for a set of paths: the facts of each
// production file among them, the project units that hold them and the evidence-backed
// edges between them.
//
// Production means a file of a source language that is no test file (files.is_test = 0):
// documents, data and tests never reach the planner. A path's list is cut into batches of
// at most MAX_BOUND_VALUES values, one statement a batch and a kind; the units come from
// one statement over the components. Every list is sorted in code-point order, so the
// same index gives the same inputs whatever the order of the paths asked.
//
// A free function without state: it reads only, opens no transaction (a statement joins
// the calling thread's open one, see Database) and catches nothing, so a failing statement's
// error reaches the caller and no partial inputs are returned. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/models/cluster_inputs.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The planner's three inputs.
struct ClusterInputs {
  // One per production file asked, by path. `symbols` counts the file's listed symbols (its
  // own anchor left out); `loc` is the last line any of its symbols reaches (the file's
  // anchor spans the whole file), 0 for a file without symbols.
  std::vector<models::FileFacts> files;
  // The components whose root directory holds at least one of `files` (a component whose
  // path pattern is no unit root, "dir/**" or "**", is none), by root and then name.
  std::vector<models::UnitRef> units;
  // One per ordered pair of distinct files of `files` with an evidence-backed code edge from
  // a symbol of the first to a symbol of the second; the weight counts those edges (distinct
  // source symbols, target symbols and kinds). By source, then target.
  std::vector<models::FileEdge> edges;

  bool operator==(const ClusterInputs&) const = default;
};

// The inputs of the planner for `paths` (repository-relative, "/" separators, matched by
// exact equality; repeats count once, paths the index lacks or holds as no production file
// are left out).
ClusterInputs cluster_inputs(Database& db, const std::vector<std::string>& paths);

}  // namespace vantel_zorvane::storage
