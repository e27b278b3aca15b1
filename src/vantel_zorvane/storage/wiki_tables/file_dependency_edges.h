// What the wiki's file dependency graph reads of the index: the uses of one production
// file by another's symbols, and the project units a file's subsystem is named after.
//
// A use is an evidence-backed code edge (resolution local, import or unique; no document
// link) from a symbol of one file to a symbol of another, both files production files (of
// a source language, no test file: files.is_test = 0). Guessed edges ("ambiguous",
// "model") and unverified ones ("legacy") make no use: a namesake guess between two files
// is no dependency of one on the other. Each ordered pair of files is given once, never a
// file with itself, in code-point order of the dependent and then the target, so the same
// index gives the same list.
//
// Free functions without state: they read only, open no transaction (a statement joins
// the calling thread's open one, see Database) and catch nothing. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/models/cluster_inputs.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// One use of a file by another: `dependent` holds symbols that use symbols of `target`.
// Repository-relative paths with "/" separators, as the index stores them.
struct FileUse {
  std::string dependent;
  std::string target;

  bool operator==(const FileUse&) const = default;
};

// The uses between production files. With no `paths`, every use of the index, read in one
// statement over the whole edge graph. With `paths` (matched by exact equality; repeats
// and paths the index lacks count not), the uses that touch them: those whose dependent or
// target is one of them, the list bound as one value.
std::vector<FileUse> get_file_dependency_edges(Database& db,
                                               const std::optional<std::vector<std::string>>& paths = std::nullopt);

// The project units of the index: the components whose path pattern is a unit root
// ("dir/**", or "**" for the repository), by root and then name.
std::vector<models::UnitRef> dependency_units(Database& db);

}  // namespace vantel_zorvane::storage
