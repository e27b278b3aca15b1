// The indexer's edge binding: turns a stored file's references into what the index keeps
// of them (edges, or pending references that wait for their target), and binds pending
// references again when a stored file satisfies them.
//
// Runs on the thread that stores the file, inside its transaction where one is open.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/engines/references.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/workers/zontrel.h"

namespace vantel_zorvane::workers {

// The edge kind a reference of `kind` makes, or "" for a reference that makes none.
std::string edge_kind_of(std::string_view reference_kind);

class EdgeBinding {
 public:
  explicit EdgeBinding(storage::Repository& repository) : repository_(repository) {}

  // Binds the file's references and stores the edges and pending rows; gives the number
  // of edges added. An error leaves the caller's transaction.
  long long _create_edges_from_references(const std::vector<engines::ReferenceInfo>& references,
                                          std::int64_t file_id);
  // Binds the pending references that wait under any of `names`; gives the edges made.
  long long _process_pending_references(const std::set<std::string>& names);

  // The edge phase of a pass over the files stored with deferred edges, in their order;
  // `progress` is told (done, total) as files are bound. Gives the edges made.
  using Progress = std::function<void(long long done, long long total)>;
  long long bind_deferred(const std::vector<EdgeCreationInfo>& infos, const Progress& progress = {});

 private:
  storage::Repository& repository_;
};

}  // namespace vantel_zorvane::workers
