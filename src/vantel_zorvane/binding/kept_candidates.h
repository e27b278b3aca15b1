// The names whose kept candidates a change cannot alter. Binding reads the declarations of
// a name ordered by path, start line and id, and keeps the first MAX_NAMED_CANDIDATES of
// them; a declaration that comes or goes past that cut changes no list it reads, so the
// files that picked among the name's declarations need not be bound again for it. A common
// name (`__init__`, `get`) thus costs a change no more than the candidates binding keeps,
// however many namesakes the repository holds.
#pragma once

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

}  // namespace vantel_zorvane::binding
