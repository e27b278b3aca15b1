// The binding of a file's pending references when what they wait for arrives: a kept edge
// is made again to its target, an import statement or a link is bound through the file's
// imports or links as the index stores them, and any other row is bound by name.
//
// Pure over the file bindings it is given; one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"

namespace vantel_zorvane::binding {

using KeptTargets = std::unordered_map<std::int64_t, std::optional<storage::BoundTarget>>;

// `binding` binds rows by name; `importing` knows the file's imports and links as stored
// (nullptr when the index holds no record of them); `kept` is get_kept_targets of the rows.
// The rows that bind, with their edges, in row order; `reparse` when a kept edge lost
// its target and only a parse of the file gives its imports.
PendingBound bound_rows(FileBinding& binding, FileBinding* importing, const KeptTargets& kept,
                        const std::vector<RetryRow>& rows);

}  // namespace vantel_zorvane::binding
