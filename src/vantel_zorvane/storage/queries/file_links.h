// How one indexed file is tied to the others: the indexed files it imports (its import
// edges), the modules outside the repository it imports (its stored import bindings), and
// the files joined to it by edges either way, with their counts.
//
// Reads only; statements join the calling thread's open transaction (see Database). Any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// An indexed file that a file imports: the names its import edges reach there (in line
// order; none for the file imported whole, "*" for a star import of it) and the first line.
struct ImportedFile {
  std::string path;
  std::vector<std::string> names;
  std::int64_t line = 0;
  bool operator==(const ImportedFile&) const = default;
};

// A module outside the repository and the names a file imports from it, in the order its
// bindings record holds them: none for a module imported whole ("import os"), "*" for a
// star import.
struct OutsideModule {
  std::string module;
  std::vector<std::string> names;
  bool operator==(const OutsideModule&) const = default;
};

// Another file joined to a file by edges: how many edges go each way, and how many of
// them are import edges.
struct LinkedFile {
  std::string path;
  std::int64_t edges_in = 0;     // from the other file into this one
  std::int64_t edges_out = 0;    // from this file into the other one
  std::int64_t imports_in = 0;   // import edges among edges_in
  std::int64_t imports_out = 0;  // import edges among edges_out
  bool operator==(const LinkedFile&) const = default;
};

class FileLinkQueries {
 public:
  explicit FileLinkQueries(Database& db) : db_(db) {}

  // The indexed files the file imports, by first line, then path.
  std::vector<ImportedFile> imported_files(std::int64_t file_id) const;
  // The outside modules the file imports, in the order its bindings record names them.
  std::vector<OutsideModule> outside_modules(std::int64_t file_id) const;
  // Every other file with an edge to or from the file, by path.
  std::vector<LinkedFile> linked_files(std::int64_t file_id) const;

 private:
  Database& db_;
};

}  // namespace vantel_zorvane::storage
