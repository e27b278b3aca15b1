// The edge writes of one index: edges inserted and dropped, the edges into a file kept
// as pending references across its reindex (the kept ones with their evidence), the
// plain writes and reads of pending references, the external imports of a file, and the
// stale and stamped marks an index pass leaves on a file's record.
//
// No state beyond the database and the change hook. Statements join the calling
// thread's open transaction; only stamp_files opens one of its own. Database errors
// reach the caller unchanged. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The content hash of a file stored before its edges are made: the form of a SHA-256
// hex digest that no content has. Only stamp_files replaces it.
inline constexpr std::string_view EDGES_PENDING_HASH = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
// The line of a pending reference whose edge had none (real lines are 1-based).
inline constexpr std::int64_t UNKNOWN_LINE = 0;
// The referring file's own evidence: an edge with one of these keeps its target across
// a reindex.
inline constexpr std::array<std::string_view, 2> RESTORED_RESOLUTIONS = {models::EdgeResolution::local,
                                                                         models::EdgeResolution::import};

// Whether the hash stands for no content (EDGES_PENDING_HASH or REINDEX_SENTINEL_HASH);
// none gives false. A reader comparing content hashes neither records nor compares such
// a hash.
bool is_placeholder_hash(const std::optional<std::string>& content_hash);

// What a kept pending reference binds again: the target and the resolution of the edge.
struct BoundTarget {
  std::int64_t target_id = 0;
  std::string resolution;
  bool operator==(const BoundTarget&) const = default;
};

// An edge into a symbol of a file about to be stored again, from another file's symbol:
// its row and the pending reference it becomes when its target does not come back.
struct IncomingEdge {
  std::int64_t target_id = 0;
  Params edge;     // id, source, kind, resolution, confidence, line
  Params pending;  // the columns save_incoming_edges_as_pending writes
};

// An import from a module outside the repository: (module, name, line).
using ExternalImport = std::tuple<std::string, std::string, std::int64_t>;
// A new pending reference: (file id, source symbol id, target name, line, kind).
using NewPendingReference = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::string>;
// A stored one: (id, file id, source symbol id, target name, line, kind).
using PendingReference =
    std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string, std::int64_t, std::string>;
// A stamp of a file whose edges are made: (file id, content hash, modification time).
using FileStamp = std::tuple<std::int64_t, std::string, double>;

// The six values the edge insert binds: source, target, kind, resolution, confidence,
// line (the id is never written).
Params edge_row(const models::Edge& edge);
// An Edge from a row of `edges` columns (4 to 7 values) as the database returns them.
models::Edge edge_from_row(const Row& row);

class EdgeWrites {
 public:
  // `on_index_change` runs after each write that changes the edge graph (the facade
  // empties its query cache there); empty for none.
  explicit EdgeWrites(Database& db, std::function<void()> on_index_change = {})
      : db_(db), on_index_change_(std::move(on_index_change)) {}

  // Inserts the edge unless one with its (source, target, kind) is stored; returns the
  // new row id, or 0 when it was skipped as a duplicate.
  std::int64_t insert_edge(const models::Edge& edge);
  // One prepared insert per edge in list order; duplicates are skipped.
  void insert_edges_batch(const std::vector<models::Edge>& edges);
  void delete_edge(std::int64_t edge_id);
  // Saves every edge into a symbol of the file as a pending reference (under the target's
  // name, or the file's path for its own symbol); an edge of the referring file's own
  // evidence or a document's link also keeps the target's fqn, file and resolution
  // ("model" kept as "ambiguous"). One statement; returns the rows made.
  std::int64_t save_incoming_edges_as_pending(std::int64_t target_file_id);
  // The edges into the file's symbols from other files' symbols, by edge id: what
  // save_incoming_edges_as_pending would save, read before the symbols go.
  std::vector<IncomingEdge> incoming_edges(std::int64_t target_file_id);
  // Writes the edges read by incoming_edges back after their targets were stored again: an
  // edge whose target has an entry in `new_targets` (old symbol id -> new id) under its own
  // id into the new target, any other as its pending reference.
  void restore_incoming_edges(const std::vector<IncomingEdge>& edges,
                              const std::unordered_map<std::int64_t, std::int64_t>& new_targets);
  // Turns the edges into the file's symbols from other files' symbols into the pending
  // references save_incoming_edges_as_pending makes, and drops them: what a store that
  // keeps none of them leaves. Gives the rows made.
  std::int64_t release_incoming_edges(std::int64_t target_file_id);
  // For the kept references among `ids`: the symbol of the kept fqn in the kept file with
  // the kept resolution, or none when that file no longer holds the fqn. References not
  // kept, and ids of no reference, are absent.
  std::unordered_map<std::int64_t, std::optional<BoundTarget>> get_kept_targets(const std::vector<std::int64_t>& ids);
  // Every edge whose source or target is a symbol of the file now.
  void delete_edges_for_file(std::int64_t file_id);

  // Replaces the file's external imports with `imports`, in order.
  void replace_external_imports(std::int64_t file_id, const std::vector<ExternalImport>& imports);
  // Plain pending references (never kept ones).
  void insert_pending_references_batch(const std::vector<NewPendingReference>& refs);
  // Those waiting for any of `names`, in database order; all names bound in one
  // statement, so the caller keeps the list within the bound-value limit. An empty list
  // runs nothing.
  std::vector<PendingReference> get_pending_references_by_names(const std::vector<std::string>& names);
  // Sets REINDEX_SENTINEL_HASH and no modification time, so the next pass parses them.
  void mark_files_stale(const std::vector<std::int64_t>& file_ids);
  // In one transaction of its own: gives each file still at EDGES_PENDING_HASH its hash
  // and modification time; any other file is left as it is. All or nothing.
  void stamp_files(const std::vector<FileStamp>& stamps);
  void delete_pending_references(const std::vector<std::int64_t>& ids);
  void delete_pending_references_for_file(std::int64_t file_id);

 private:
  void changed() const {
    if (on_index_change_) on_index_change_();
  }

  Database& db_;
  std::function<void()> on_index_change_;
};

}  // namespace vantel_zorvane::storage
