// The extractor versions of the index's files kept current (the record itself:
// storage/database/extractor_versions.h). When the registry's version of a language
// differs from the stored one (lower or higher), or none is stored while the index holds
// files of it (an index of an earlier build), every file of that language is marked to be
// parsed again and the registry's version stored, in one transaction: the pass then parses
// and binds those files as changed ones. A pass with every version current reads the few
// rows of schema_info and writes nothing. Blocking; on the thread that stores the index's
// files.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::indexing {

// One language whose files are extracted again.
struct ExtractionRenewal {
  std::string language;
  std::optional<int> stored;  // none: the index did not record it
  int current = 0;
  long long files = 0;  // the files of the language marked to be parsed again

  bool operator==(const ExtractionRenewal&) const = default;
};

// Marks the files of every language whose stored version differs from `versions` (the
// registry's by default) and stores `versions`, in one transaction when anything differs.
// Gives the languages that held files, in the order of `versions`, and logs why each is
// extracted again.
std::vector<ExtractionRenewal> renew_outdated_extraction(storage::Database& db);
std::vector<ExtractionRenewal> renew_outdated_extraction(storage::Database& db, const utils::OrderedMap<int>& versions);

}  // namespace vantel_zorvane::indexing
