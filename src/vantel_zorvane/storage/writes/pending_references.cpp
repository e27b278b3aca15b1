// The pending references, external imports and file stamps half of EdgeWrites (the
// class is declared in edge_writes.h).
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"

namespace vantel_zorvane::storage {

// The delete comes before the empty check, so a file that has lost its last external import also
// loses its old rows.
void EdgeWrites::replace_external_imports(std::int64_t file_id, const std::vector<ExternalImport>& imports) {
  db_.execute("DELETE FROM external_imports WHERE file_id = ?", {file_id});
  if (imports.empty()) return;
  std::vector<Params> rows;
  rows.reserve(imports.size());
  for (const auto& [module, name, line] : imports) rows.push_back({file_id, module, name, line});
  db_.executemany("INSERT INTO external_imports (file_id, module, name, line) VALUES (?, ?, ?, ?)", rows);
}

void EdgeWrites::insert_pending_references_batch(const std::vector<NewPendingReference>& refs) {
  if (refs.empty()) return;
  std::vector<Params> rows;
  rows.reserve(refs.size());
  // The fields are unpacked by position, so this list must follow the order NewPendingReference
  // declares them in, and the pushed values the order of the INSERT's columns.
  for (const auto& [file_id, source_id, target_name, line, kind] : refs) {
    rows.push_back({file_id, source_id, target_name, line, kind});
  }
  // A statement per row, as the edges: no undo copy of the pages a many-row one changes.
  db_.executemany("INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) VALUES (?, ?, ?, ?, ?)",
                  rows);
}

// Binds one parameter per name in a single IN list. The query has no ORDER BY, so callers can't
// count on an order, and a name that several references wait for gives several entries.
std::vector<PendingReference> EdgeWrites::get_pending_references_by_names(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  Params params(names.begin(), names.end());
  std::vector<PendingReference> out;
  for (const auto& row : db_.fetchall(
           "SELECT id, file_id, source_symbol_id, target_name, line, kind\n"
           "FROM pending_references\n"
           "WHERE target_name IN (" + placeholders(names.size()) + ")",
           params)) {
    // A NULL line comes back as UNKNOWN_LINE. The indexes follow the SELECT's column order, so
    // change the two together.
    out.emplace_back(row[0].as_int(), row[1].as_int(), row[2].as_int(), row[3].as_text(),
                     row[4].as_optional_int().value_or(UNKNOWN_LINE), row[5].as_text());
  }
  return out;
}

void EdgeWrites::mark_files_stale(const std::vector<std::int64_t>& file_ids) {
  for (const auto slice : chunked(file_ids)) {
    // The hash goes first because its placeholder stands before the IN list: a slice of three ids
    // binds four values, the hash and then the ids.
    Params params = {REINDEX_SENTINEL_HASH};
    const auto ids = id_params(slice);
    params.insert(params.end(), ids.begin(), ids.end());
    db_.execute("UPDATE files SET file_mtime = NULL, content_hash = ? WHERE id IN (" + placeholders(slice.size()) + ")",
                params);
  }
}

// The expected hash in the WHERE makes this a conditional update: a file whose content_hash is no
// longer EDGES_PENDING_HASH keeps its hash and mtime.
void EdgeWrites::stamp_files(const std::vector<FileStamp>& stamps) {
  {
    // The inner braces end the transaction before changed() is called below.
    auto block = db_.transaction();
    std::vector<Params> rows;
    rows.reserve(stamps.size());
    for (const auto& [file_id, content_hash, mtime] : stamps) rows.push_back({content_hash, mtime, file_id, EDGES_PENDING_HASH});
    db_.executemany("UPDATE files SET content_hash = ?, file_mtime = ? WHERE id = ? AND content_hash = ?", rows);
  }
  // The pass's edges are committed now: a deep caller answer cached while they were
  // being written may come from the snapshot before them.
  changed();
}

// An id that is repeated or already gone matches no row, so it does no harm.
void EdgeWrites::delete_pending_references(const std::vector<std::int64_t>& ids) {
  for (const auto slice : chunked(ids)) {
    db_.execute("DELETE FROM pending_references WHERE id IN (" + placeholders(slice.size()) + ")", id_params(slice));
  }
}

void EdgeWrites::delete_pending_references_for_file(std::int64_t file_id) {
  db_.execute("DELETE FROM pending_references WHERE file_id = ?", {file_id});
}

}  // namespace vantel_zorvane::storage
