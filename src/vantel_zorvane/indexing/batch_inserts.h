// Storing parsed files: one file in one transaction of its own (its row, the removal of
// what the index held of it, its symbols, the note of its bindings, its syntax-error row,
// its text chunks, and its edges at once or what the pass needs to make them later), and
// a batch of files with each file isolated from the others' failures.
//
// Runs on a worker thread (the pass's database thread, or a single-file job's pool
// thread); never touches the statistics: every count comes back in a result.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/indexing/index_pass_records.h"
#include "vantel_zorvane/indexing/indexer_host.h"
#include "vantel_zorvane/models/file.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"

namespace vantel_zorvane::indexing {

class BatchInserts {
 public:
  explicit BatchInserts(IndexerHost& host) : host_(host) {}

  // Gives the row the modification time (or the whole status, when known) read with the
  // content when it differs.
  void _record_unchanged(const models::File& indexed, double mtime,
                         const std::optional<models::FileStatus>& status = std::nullopt);
  // Stores the file's row (new, or emptied of what the index held of the file, keeping
  // its id and component); with `defer_edges` the row holds the placeholder hash and no
  // time; with `keep_incoming` the edges into the file are left to the caller, who read
  // them. Gives the id, or 0 or less when a new row could not be inserted.
  std::int64_t _store_file(const std::optional<models::File>& existing, const models::File& file, bool defer_edges,
                           bool keep_incoming = false);
  // Empties the file's rows before it is stored again or removed: the edges into it are
  // kept as pending references first (unless `save_incoming` is false); its symbols,
  // edges and own pending rows go.
  void _clear_file(std::int64_t file_id, bool save_incoming = true);
  // Drops the edges out of the file and its pending rows, before its references are bound
  // again; its symbols and the edges into them stay. Its row takes EDGES_PENDING_HASH
  // until _stamp_bound gives its hash back.
  void _clear_bindings(std::int64_t file_id);
  // Gives the files whose edges were made their real hash and time, in one call.
  void _stamp_bound(const std::vector<EdgeCreationInfo>& edge_infos);
  // One file in one transaction; an error rolls the file back and reaches the caller.
  InsertResult _insert_parsed_result_sync(const ParsedFileResult& result, bool create_edges = true);
  // The same steps in the caller's open transaction.
  InsertResult _insert_parsed_result_sync_no_tx(const ParsedFileResult& result, bool create_edges = true);
  // The steps a pass and a single-file job share once a file is parsed: its row, symbols,
  // note of bindings, syntax-error row, text chunks, and its edges (made at once, or left
  // in `edge_info` with `defer_edges`). Made at once, `edge_info` still carries the id,
  // the stored symbols and the path, for the caller's lookup of pending references.
  InsertResult _store_parsed(const std::optional<models::File>& indexed, const std::filesystem::path& file_path,
                             const std::string& relative_path, const std::string& language,
                             const std::string& content_hash, double mtime, const parsing::ParseResult& parsed,
                             const std::string& text, bool defer_edges,
                             const std::optional<models::FileStatus>& status = std::nullopt);
  // One file isolated: a failure comes back in the result, logged under its kind.
  InsertResult _insert_parsed_result_sync_safe(const ParsedFileResult& result, bool create_edges = true);
  // One file stored in the caller's transaction with no savepoint of its own: a failure
  // comes back in the result, logged under its kind, and leaves rows the caller rolls back.
  InsertResult _insert_parsed_result_no_tx_safe(const ParsedFileResult& result, bool create_edges);
  // The batch-size controller, made on the first call from the repository's file count.
  BatchSizeController& _init_batch_controller(long long repo_file_count);
  // Every file stored on its own, in order.
  BatchInsertResult _insert_batch_with_isolation(const std::vector<ParsedFileResult>& results,
                                                 bool create_edges = false);

  bool has_batch_controller() const { return batch_controller_.has_value(); }

 private:
  // What the index held of a file about to be stored again.
  struct StoredBefore {
    std::vector<models::Symbol> symbols;  // the file's own symbol too
    std::optional<std::string> bindings;  // its record of imports, as stored
    std::string language;
    std::vector<storage::IncomingEdge> incoming;
    std::optional<std::vector<storage::HierarchyLink>> hierarchy;  // its hierarchy edges, when known
  };

  // What `store` gives, or the failure it throws, logged under its kind.
  template <class Store>
  InsertResult stored_or_failure(const ParsedFileResult& result, Store&& store);
  // The stored text of the file's record of imports, or none.
  std::optional<std::string> import_bindings_text_of(std::int64_t file_id);

  IndexerHost& host_;
  std::optional<BatchSizeController> batch_controller_;
};

}  // namespace vantel_zorvane::indexing
