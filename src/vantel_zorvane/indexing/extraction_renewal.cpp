/*
 * Compares the extractor version stored for each language with the one given, and where they
 * differ replaces the modification time and content hash of that language's files, so that a later
 * look does not take them for unchanged. The one-argument form only hands the registry's versions
 * to the other. Marks and versions are written in one transaction and the log lines come after its
 * commit, so they report what was stored.
 */
#include "vantel_zorvane/indexing/extraction_renewal.h"

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/storage/database/extractor_versions.h"
#include "vantel_zorvane/storage/database/migrations.h"

namespace vantel_zorvane::indexing {

namespace {

const logging::Logger& extraction_renewal_logger() {
  static const logging::Logger instance("vantel_zorvane.indexing.extraction_renewal");
  return instance;
}

}  // namespace

std::vector<ExtractionRenewal> renew_outdated_extraction(storage::Database& db) {
  return renew_outdated_extraction(db, parsing::EXTRACTOR_VERSIONS());
}

std::vector<ExtractionRenewal> renew_outdated_extraction(storage::Database& db, const utils::OrderedMap<int>& versions) {
  const auto stored = storage::stored_extractor_versions(db);
  std::vector<ExtractionRenewal> differing;
  for (const auto& [language, version] : versions) {
    const int* held = stored.find(language);
    // A language missing from the record gives null, which counts as differing just as a lower or
    // higher number does: with 3 given, a stored 3 is skipped, while 2, 4 or nothing is collected.
    if (held && *held == version) continue;
    differing.push_back({language, held ? std::optional<int>(*held) : std::nullopt, version, 0});
  }
  if (differing.empty()) return {};
  // The marks and the versions go together: a pass that ends early leaves the files marked,
  // and the next one parses them whatever the versions say then.
  std::vector<ExtractionRenewal> renewed;
  {
    storage::Transaction transaction(db);
    auto& cursor = transaction.cursor();
    for (auto& renewal : differing) {
      renewal.files = cursor
                          .execute("UPDATE files SET file_mtime = NULL, content_hash = ? WHERE language = ?",
                                   {storage::REINDEX_SENTINEL_HASH, renewal.language})
                          .rowcount();
      storage::store_extractor_version(cursor, renewal.language, renewal.current);
      // A language without files in the index has had its version stored above, so the next call
      // finds it equal, but it is left out of the result and the log.
      if (renewal.files > 0) renewed.push_back(renewal);
    }
    transaction.commit();
  }
  for (const auto& renewal : renewed) {
    if (renewal.stored) {
      extraction_renewal_logger().logf(logging::LogLevel::info,
                                       "%s files are extracted again: the extractor changed (version %d stored, %d "
                                       "now; %d %s)",
                                       renewal.language, *renewal.stored, renewal.current, renewal.files,
                                       renewal.files == 1 ? "file" : "files");
    } else {
      extraction_renewal_logger().logf(logging::LogLevel::info,
                                       "%s files are extracted again: the index does not say which extractor made "
                                       "them (%d %s)",
                                       renewal.language, renewal.files, renewal.files == 1 ? "file" : "files");
    }
  }
  return renewed;
}

}  // namespace vantel_zorvane::indexing
