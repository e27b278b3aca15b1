// The core schema of the index, made at every open: the core tables and their indexes,
// every other schema object in its fixed order, the drop of the indexes the schema no
// longer keeps, and the version and vector-format stamp of a new file.
//
// Runs on the caller's cursor inside the caller's transaction; commits nothing, catches
// nothing, takes no lock.
#pragma once

#include <array>
#include <string_view>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// Indexes the schema no longer keeps: a UNIQUE constraint or another index answers each.
inline constexpr std::array<std::string_view, 7> REDUNDANT_INDEXES = {
    "idx_files_path",   "idx_symbols_fqn",       "idx_symbols_file",           "idx_edges_source",
    "idx_edges_target", "idx_edges_source_kind", "idx_symbol_embeddings_model",
};

// "DROP INDEX IF EXISTS" each of REDUNDANT_INDEXES, in order, and drops an index of the
// wiki's pages by branch alone.
void drop_redundant_indexes(Cursor& cursor);

// Makes what the file lacks and stamps it. A new file gets the version SCHEMA_VERSION,
// the vector-format row and the registry's extractor versions; a file that already held
// tables but no version row gets OLDEST_SCHEMA_VERSION and no format row, so every
// migration step (the float32 to float16 conversion included) runs on it; a file with a
// version row keeps it.
void create_tables(Cursor& cursor);

}  // namespace vantel_zorvane::storage
