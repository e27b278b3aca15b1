// What the reach rule of reference binding reads from the stored graph: the family of a
// class (itself, its bases, its subclasses and their bases) and the files a file imports
// according to its stored import edges.
//
// Stateless; statements join the calling thread's open transaction. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::binding {

// A class's family as a set of FQNs.
using ClassFamily = std::unordered_set<std::string, utils::StringHash, std::equal_to<>>;

// The FQNs of the class's family over the stored "extends" and "implements" edges, in
// one recursive query (cycles end: each class is visited once). Empty for an unknown id.
ClassFamily class_family(storage::Database& db, std::int64_t class_id);
// The ids of the files the stored "import" edges from the file's symbols point into.
std::unordered_set<std::int64_t> stored_import_files(storage::Database& db, std::int64_t file_id);

}  // namespace vantel_zorvane::binding
