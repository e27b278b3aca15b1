/*
 * Carries embedding rows across a new store of their files through a temporary table. `keep_all`
 * or `keep_file` must copy them before the old symbols go, `give_back` joins them to the new
 * symbols, and `settle` empties the table at the end. One flag spares `give_back` its query while
 * nothing is kept, the other tells `settle` whether the vector index is out of date.
 */
#include "vantel_zorvane/indexing/kept_vectors.h"

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::indexing {

namespace {

// What a vector's embedding text is made of, beside the vector itself. The header is the
// docstring of the file's own symbol; "+" keeps the planner on the index of files' symbols.
constexpr const char* KEEP_SELECT =
    "INSERT INTO temp.kept_vectors (path, fqn, kind, docstring, header, signature, body_digest, model_name, "
    "embedding, text_version) "
    "SELECT f.path, s.fqn, s.kind, s.docstring, "
    "(SELECT t.docstring FROM symbols t WHERE t.file_id = s.file_id AND +t.kind = ? ORDER BY t.id LIMIT 1), "
    "s.signature, s.body_digest, e.model_name, e.embedding, e.text_version "
    "FROM symbol_embeddings e JOIN symbols s ON s.id = e.symbol_id JOIN files f ON f.id = s.file_id";

}  // namespace

void KeptVectors::make_table() {
  if (table_made_) return;
  auto& db = repository_.db();
  db.execute(
      "CREATE TEMP TABLE IF NOT EXISTS kept_vectors (path TEXT NOT NULL, fqn TEXT NOT NULL, kind TEXT NOT NULL, "
      "docstring TEXT, header TEXT, signature TEXT, body_digest TEXT, model_name TEXT NOT NULL, embedding BLOB NOT "
      "NULL, text_version INTEGER)");
  db.execute("CREATE INDEX IF NOT EXISTS temp.kept_vectors_path ON kept_vectors(path)");
  // Made inside a transaction, the table goes if it rolls back: made again at the next call.
  table_made_ = db.transaction_depth() == 0;
}

std::int64_t KeptVectors::keep_all() {
  make_table();
  const std::int64_t kept = repository_.db().execute(KEEP_SELECT, {models::TOPLEVEL_KIND}).rowcount();
  // Raised here but not lowered on zero, since rows kept for an earlier file may still wait.
  if (kept > 0) holding_ = true;
  return kept;
}

std::int64_t KeptVectors::keep_file(std::int64_t file_id) {
  make_table();
  // The first parameter belongs to the header subquery inside the SELECT, the second to the
  // appended WHERE.
  const std::int64_t kept =
      repository_.db().execute(std::string(KEEP_SELECT) + " WHERE s.file_id = ?", {models::TOPLEVEL_KIND, file_id}).rowcount();
  if (kept > 0) holding_ = true;
  return kept;
}

std::int64_t KeptVectors::give_back(std::int64_t file_id, const std::string& path) {
  if (!holding_) return 0;
  // A rollback can remove the table but does not reset `holding_`, so the table may have to be
  // made again before the query names it.
  make_table();
  auto& db = repository_.db();
  // `IS` matches NULL with NULL, so a symbol without a docstring or signature can still get its
  // vector back; `=` would refuse it. The header is compared for each row, so a changed file
  // docstring holds back all the vectors of that file.
  const std::int64_t given =
      db.execute(
            "INSERT OR IGNORE INTO symbol_embeddings (symbol_id, model_name, embedding, text_version) "
            "SELECT s.id, k.model_name, k.embedding, k.text_version FROM temp.kept_vectors k JOIN symbols s ON s.fqn = k.fqn "
            "WHERE k.path = ? AND s.file_id = ? AND s.kind = k.kind AND s.docstring IS k.docstring AND "
            "s.signature IS k.signature AND s.body_digest IS k.body_digest AND k.header IS "
            "(SELECT t.docstring FROM symbols t WHERE t.file_id = ? AND +t.kind = ? ORDER BY t.id LIMIT 1)",
            {path, file_id, file_id, models::TOPLEVEL_KIND})
          .rowcount();
  if (given > 0) given_ = true;
  return given;
}

void KeptVectors::settle() {
  make_table();
  if (holding_.exchange(false)) repository_.db().execute("DELETE FROM temp.kept_vectors");
  if (given_.exchange(false)) repository_.embeddings.invalidate_symbol_embedding_index();
}

}  // namespace vantel_zorvane::indexing
