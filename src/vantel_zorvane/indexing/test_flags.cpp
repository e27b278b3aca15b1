/*
 * Re-flags stored files when the repository's test rule changes. The rule is built by filtering
 * the given paths to configuration files and parsing what they declare, with problems logged and
 * never thrown from here. Its fingerprint is then compared with the stored one, and a match ends
 * the work before any row is read. Otherwise the rows are read, the differing flags written and
 * the new fingerprint stored last, in the same transaction.
 */
#include "vantel_zorvane/indexing/test_flags.h"

#include "vantel_zorvane/indexing/component_upkeep.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/structure/test_declarations.h"
#include "vantel_zorvane/structure/unit_paths.h"

namespace vantel_zorvane::indexing {

namespace {

const logging::Logger& test_flags_logger() {
  static const logging::Logger instance("vantel_zorvane.indexing.test_flags");
  return instance;
}

}  // namespace

bool names_test_config_path(std::string_view relative_path) {
  return storage::names_test_config(structure::file_name_of(relative_path));
}

storage::TestFileRule read_test_rule(scope::FileScope& scope, const std::vector<std::string>& paths) {
  std::vector<std::string> configs;
  for (const auto& path : paths) {
    if (names_test_config_path(path)) configs.push_back(path);
  }
  std::vector<std::string> problems;
  // The reader borrows scope by reference, so it must not be kept beyond this call.
  const structure::TextSource source = [&scope](const std::string& path) { return read_manifest(scope, path); };
  storage::TestFileRule rule(structure::declared_test_paths(configs, source, problems));
  // The project units warn of a manifest that cannot be read; the same file is noted once.
  for (const auto& problem : problems) {
    test_flags_logger().logf(logging::LogLevel::info, "The test paths it declares are not read: %s", problem);
  }
  for (const auto& warning : rule.warnings()) test_flags_logger().warning("A declared test pattern is left out: {}", warning);
  return rule;
}

std::optional<std::string> stored_test_fingerprint(storage::Database& db) {
  const auto row = db.fetchone("SELECT value FROM schema_info WHERE key = ?", {std::string(storage::TEST_RULE_KEY)});
  if (!row) return std::nullopt;
  return row->at(0).as_text();
}

std::vector<std::string> flag_test_files(storage::Database& db, const storage::TestFileRule& rule) {
  const std::string fingerprint = rule.fingerprint();
  std::vector<std::string> flipped;
  // An absent fingerprint compares unequal to every string, so the first run goes on to flag the
  // files.
  if (stored_test_fingerprint(db) == fingerprint) return flipped;
  storage::Transaction transaction(db);
  auto& cursor = transaction.cursor();
  std::vector<std::pair<std::int64_t, bool>> flags;
  // fetchall takes the rows before the same cursor is reused for the updates below.
  for (const auto& row : cursor.execute("SELECT id, path, is_test FROM files ORDER BY path").fetchall()) {
    const std::string path = row.at(1).as_text();
    const bool is_test = rule.is_test(path);
    // Any non-zero stored value counts as true, and rows already right are not written.
    if (is_test == (row.at(2).as_int() != 0)) continue;
    flags.emplace_back(row.at(0).as_int(), is_test);
    flipped.push_back(path);
  }
  for (const auto& [id, is_test] : flags) {
    cursor.execute("UPDATE files SET is_test = ? WHERE id = ?", {is_test ? 1 : 0, id});
  }
  // Stored even when no flag flipped; otherwise the next pass would scan every row again.
  cursor.execute("INSERT OR REPLACE INTO schema_info (key, value) VALUES (?, ?)",
                 {std::string(storage::TEST_RULE_KEY), fingerprint});
  transaction.commit();
  if (!flipped.empty()) {
    test_flags_logger().logf(logging::LogLevel::info, "The test rule changed: %d files flagged again",
                             static_cast<int>(flipped.size()));
  }
  return flipped;
}

}  // namespace vantel_zorvane::indexing
