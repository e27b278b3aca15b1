// The files whose bindings a change of the index can alter, besides the files it stored:
// the files holding pending references that the stored files satisfy or that were kept
// from edges into a changed or removed file, the files whose edges picked among the
// declarations of a name a stored file declares, every file of a family whose module
// resolution a changed configuration file can change (tsconfig.json, jsconfig.json,
// package.json, __init__.py), when files came or went, the files whose recorded
// imports now resolve to another file or to none, and the files whose recorded imports
// reach, directly or through re-exports, barrels and packages, a file that came, went or
// imports otherwise, or a name whose declarations a stored file changed.
//
// Stored files are followed as one exposure of all the changed names, and records are
// looked up through the files they import from, so the work grows with the records and
// the names, not with their product.
//
// Reads the index and the work tree's configuration files; one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/models/file.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::binding {

// What one pass or job changed.
struct IndexChange {
  std::set<std::string> stored;   // the paths stored (added, or parsed again)
  std::set<std::string> added;    // those of them the index did not hold before
  std::set<std::string> removed;  // the paths removed
  std::set<std::string> names;    // the names and paths the stored files satisfy
  std::set<std::string> rerouted;  // stored paths whose imports or re-exports are not those they had
  std::set<std::string> gained;    // names the stored files declare anew (see KeptDeclarations)
  std::set<std::string> held_usings;  // stored C# paths whose earlier version had global usings
};

// Whether a change of the file at `path` can change how the imports of other files
// resolve.
bool changes_module_resolution(std::string_view path);

// The ids of the indexed files (`files`: every file row as the change left them), stored
// ones left out, whose edges and pending references must be made again; ascending. None
// once more than `limit` of them are found: the search stops there (binding every file
// costs less than finding them).
std::optional<std::vector<std::int64_t>> dependent_files(
    storage::Repository& repository, const std::filesystem::path& root, const IndexChange& change,
    const std::vector<models::File>& files, std::size_t limit = std::numeric_limits<std::size_t>::max());

}  // namespace vantel_zorvane::binding
