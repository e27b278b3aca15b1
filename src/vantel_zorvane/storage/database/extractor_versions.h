// The record of the extractor versions an index's files were extracted with: one
// schema_info row a language, its key EXTRACTOR_VERSION_KEY_PREFIX and the language's name,
// its value the version. A new index file starts with the registry's versions; the indexer
// compares them at each pass (indexing/extraction_renewal.h).
#pragma once

#include <string>
#include <string_view>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::storage {

inline constexpr std::string_view EXTRACTOR_VERSION_KEY_PREFIX = "extractor_version:";

// The registry's version of every language with a grammar, in registration order.
utils::OrderedMap<int> registry_extractor_versions();

// The stored versions by language; a row whose value is no integer counts as none.
utils::OrderedMap<int> stored_extractor_versions(Database& db);

// Records `version` for `language`, on the caller's cursor (inside its transaction).
void store_extractor_version(Cursor& cursor, std::string_view language, int version);

}  // namespace vantel_zorvane::storage
