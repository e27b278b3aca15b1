// The names whose kept candidates a change alters only in some directories. Binding reads
// the declarations of a name ordered by path, start line and id, and keeps
// MAX_NAMED_CANDIDATES of them: those in the reference's own directory, then the first
// others by path; a declaration that comes or goes past the first MAX_NAMED_CANDIDATES
// changes only the lists of the references of its directory, so the other files that
// picked among the name's declarations need not be bound again for it. A common name (`__init__`, `get`) thus costs a change no more than
// the references its directory holds, however many namesakes the repository holds.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "vantel_zorvane/binding/dependent_files.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::binding {

// Those of `change.names` and `change.gained` that, in the language of every file the change
// stored or removed, already have MAX_NAMED_CANDIDATES declarations at paths before the
// first such file's: no declaration the change made or took away is among the kept ones.
// Reads the index after the change; at most that many rows a name and language. None for a
// change of very many names.
std::set<std::string> names_past_kept_candidates(storage::Database& db, const IndexChange& change);

// The directory of a "/"-separated path with its trailing '/', or "" at the root.
std::string directory_of(const std::string& path);
// The directories of the paths the change stored or removed.
std::set<std::string> changed_directories(const IndexChange& change);

// The files of the directories of the paths the change stored or removed holding an edge
// picked among the declarations of one of `names` (a guess, or the one candidate the
// reference saw): those whose kept candidates a declaration past the cut enters or leaves.
void picked_among_in_changed_directories(storage::Database& db, const std::set<std::string>& names,
                                         const IndexChange& change, std::set<std::int64_t>& out);

}  // namespace vantel_zorvane::binding
