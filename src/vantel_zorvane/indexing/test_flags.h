// The test flags of the index's files (files.is_test) kept by the repository's rule: the
// rule is read from the configuration files the pass found, and when its fingerprint
// differs from the one stored in schema_info every stored file is flagged again by it and
// the fingerprint stored, in one transaction; no file is parsed for it. Blocking; on the
// thread that stores the index's files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/scope/file_scope.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/test_paths.h"

namespace vantel_zorvane::indexing {

// The last segment of the repository-relative path names a configuration file that may
// declare test paths.
bool names_test_config_path(std::string_view relative_path);

// The rule of the repository: the conventions and what the configuration files among
// `paths` (repository-relative) declare, read through the scope's guarded read. A file
// that cannot be read or parsed is logged (the project units warn of it), a pattern left
// out is logged as a warning.
storage::TestFileRule read_test_rule(scope::FileScope& scope, const std::vector<std::string>& paths);

// The fingerprint of the rule the stored files were flagged by; none before the first.
std::optional<std::string> stored_test_fingerprint(storage::Database& db);

// When `rule`'s fingerprint differs from the stored one: every stored file flagged by it
// and the fingerprint stored. Gives the paths whose flag changed, in path order.
std::vector<std::string> flag_test_files(storage::Database& db, const storage::TestFileRule& rule);

}  // namespace vantel_zorvane::indexing
