/*
 * Finds the symbols that have no vector for a model and writes their vectors back in batches. The
 * generation returned with a pending batch has to be handed back on storing, which ties the write
 * to the index the symbols were read from. Pending work is simply the absence of a row, so a
 * stored symbol leaves the next batch for that model, and dropping rows of another text version
 * makes their symbols pending again. Storing and dropping leave the change count alone;
 * invalidate_symbol_embedding_index is a separate call.
 */
#include "vantel_zorvane/storage/writes/embedding_store.h"

#include <cmath>

#include <fmt/format.h>

#include "vantel_zorvane/storage/database/vector_codec.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

std::int64_t EmbeddingStore::drop_embeddings_of_other_text(int version) {
  // IS NOT also matches a NULL text_version, which != would pass over.
  return db_.execute("DELETE FROM symbol_embeddings WHERE text_version IS NOT ?", {version}).rowcount();
}

PendingEmbeddings EmbeddingStore::pending_embeddings(const std::string& model, std::int64_t limit) {
  PendingEmbeddings pending;
  // Read before the rows: if the index is swapped in between, the batch carries the older
  // generation and the store refuses it.
  pending.generation = db_.index_generation();
  const auto rows = db_.fetchall(
      "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, s.docstring, "
      "s.body_digest, f.path, "
      "(SELECT t.docstring FROM symbols t WHERE t.file_id = s.file_id AND t.kind = ? ORDER BY t.id LIMIT 1) "
      "FROM symbols s JOIN files f ON f.id = s.file_id "
      "WHERE NOT EXISTS (SELECT 1 FROM symbol_embeddings e WHERE e.symbol_id = s.id AND e.model_name = ?) "
      "ORDER BY s.id LIMIT ?",
      {models::TOPLEVEL_KIND, model, limit});
  for (const auto& row : rows) {
    // Columns 0 to 10 form the symbol; 11 is the file's path and 12 the header docstring, NULL
    // when there is none.
    Row columns(row.begin(), row.begin() + 11);
    models::Symbol symbol = symbol_from_row(columns);
    pending.paths[*symbol.id] = row[11].as_text();
    if (!row[12].is_null()) pending.headers[symbol.file_id] = row[12].as_text();
    pending.symbols.push_back(std::move(symbol));
  }
  return pending;
}

EmbeddingCoverage EmbeddingStore::embedding_coverage(const std::string& model) {
  // Sum over no rows gives NULL, so coalesce makes an empty index report 0.
  const auto row = db_.fetchone(
      "SELECT count(*), coalesce(sum(NOT EXISTS (SELECT 1 FROM symbol_embeddings e WHERE e.symbol_id = s.id AND "
      "e.model_name = ?)), 0) FROM symbols s JOIN files f ON f.id = s.file_id",
      {model});
  if (!row || row->size() < 2) return {};
  return {(*row)[0].as_int(), (*row)[1].as_int()};
}

std::int64_t EmbeddingStore::store_symbol_embeddings(const std::vector<SymbolVector>& rows, const std::string& model,
                                                     const std::string& generation, int text_version) {
  // All vectors are checked and encoded before the transaction opens, so one bad vector rejects
  // the whole batch with nothing written.
  std::vector<std::pair<std::int64_t, std::string>> encoded;
  encoded.reserve(rows.size());
  for (const auto& [symbol_id, vector] : rows) {
    if (vector.empty()) throw std::invalid_argument(fmt::format("the vector of symbol {} is empty", symbol_id));
    std::vector<float> values;
    values.reserve(vector.size());
    for (const double value : vector) {
      if (!std::isfinite(value)) throw std::invalid_argument(fmt::format("the vector of symbol {} is not finite", symbol_id));
      values.push_back(static_cast<float>(value));
    }
    try {
      encoded.emplace_back(symbol_id, encode_vector(values));
    } catch (const VectorFormatError& error) {
      throw std::invalid_argument(fmt::format("the vector of symbol {} cannot be stored: {}", symbol_id, error.what()));
    }
  }
  return db_.transaction([&](Cursor& cursor) {
    // Compared inside the transaction, so a mismatch throws before the first insert.
    if (db_.index_generation() != generation) {
      throw IndexReplacedError("the index was replaced after its symbols were read for embedding");
    }
    std::int64_t stored = 0;
    for (const auto& [symbol_id, bytes] : encoded) {
      // The SELECT yields no row for a vanished symbol, so rowcount adds 0: three vectors with one
      // symbol gone return 2.
      cursor.execute(
          "INSERT OR REPLACE INTO symbol_embeddings (symbol_id, model_name, embedding, text_version) "
          "SELECT ?, ?, ?, ? WHERE EXISTS (SELECT 1 FROM symbols WHERE id = ?)",
          {symbol_id, model, Blob{bytes}, text_version, symbol_id});
      stored += cursor.rowcount();
    }
    return stored;
  });
}

}  // namespace vantel_zorvane::storage
