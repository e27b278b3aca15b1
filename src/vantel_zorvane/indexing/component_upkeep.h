// The index's components kept from the project units: the units are detected over the
// indexed paths, their manifests read through the scope's guarded read, and when their
// stamp differs from the one stored in schema_info the components are replaced, every
// file is assigned to its most specific unit and the stamp is stored, in one transaction.
// Otherwise nothing is written. Blocking; on the thread that stores the index's files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vantel_zorvane/scope/file_scope.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::indexing {

// The schema_info key of the stamp of the units the components were made from.
inline constexpr std::string_view COMPONENTS_STAMP_KEY = "components_stamp";

// The last segment of the repository-relative path is a manifest the detection reads.
bool names_manifest(std::string_view relative_path);

// The stamp stored with the components; none before the first update.
std::optional<std::string> stored_components_stamp(storage::Database& db);
// The stored stamp was made by the detection rules of this build.
bool stamp_is_current_version(const std::optional<std::string>& stamp);

// The text of a repository-relative manifest through the guarded read: a regular file
// under the root reached through no symbolic link, within the index's size limit. None
// when there is no such file; structure::ManifestError when it cannot be read.
std::optional<std::string> read_manifest(scope::FileScope& scope, const std::string& relative_path);

struct ComponentUpdate {
  std::string stamp;
  std::size_t units = 0;
  bool replaced = false;         // the components were replaced and every file assigned again
  long long files_assigned = 0;  // files given a component by the replacement
  double seconds = 0.0;
};

// One detection and, when the stamp moved, one replacement. `noted` is the caller's set of
// manifest problems already reported.
ComponentUpdate update_components(storage::Repository& repository, scope::FileScope& scope,
                                  structure::ProblemSet& noted);

}  // namespace vantel_zorvane::indexing
