// The query facade of one repository's index: the Database and the query classes that
// work over it, composed in one object.
//
// Owns its Database; the parts hold a reference to it. Any thread may call the parts
// (see Database for how statements are serialised).
#pragma once

#include <filesystem>
#include <memory>

#include "vantel_zorvane/storage/database.h"
#include "vantel_zorvane/storage/name_search.h"
#include "vantel_zorvane/storage/paths.h"
#include "vantel_zorvane/storage/symbol_queries.h"

namespace vantel_zorvane::storage {

class Repository {
 public:
  // Opens (or makes) the index file at `db_path`.
  explicit Repository(const std::filesystem::path& db_path)
      : db_(std::make_unique<Database>(db_path)), symbols(*db_), search(*db_) {}

  Database& db() { return *db_; }

 private:
  std::unique_ptr<Database> db_;

 public:
  SymbolQueries symbols;  // files and symbols (FileQueries is its base)
  SymbolSearchQueries search;
};


}  // namespace vantel_zorvane::storage
