/*
 * Turns the tables of files, symbols, edges and code chunks into the ordered rows retrieval works
 * from, and answers nearest-vector queries from memory. A vector query goes from
 * search_symbols_by_embedding through nearest_symbol_ids to index_for, which reuses the cached
 * index or builds a new one from the stored vectors. The cached index is replaced when the model,
 * the index generation or the vector epoch differs. Callers get shared ownership of it, so
 * replacing or releasing the cached one does not disturb a search that is running.
 */
#include "vantel_zorvane/storage/queries/retrieval_rows.h"

#include <stdexcept>
#include <unordered_map>

#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/vector_codec.h"
#include "vantel_zorvane/storage/queries/symbol_queries.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

IndexFingerprint RetrievalRows::retrieval_fingerprint() const {
  IndexFingerprint fingerprint;
  fingerprint.generation = db_.index_generation();
  fingerprint.code_writes = db_.code_row_writes();
  // SQLite adds a table's row here only once an AUTOINCREMENT insert has happened, so a table that
  // never had one leaves its sequence at 0.
  for (const auto& row : db_.fetchall("SELECT name, seq FROM sqlite_sequence WHERE name IN ('files', 'symbols')")) {
    (row[0].as_text() == "files" ? fingerprint.file_sequence : fingerprint.symbol_sequence) = row[1].as_int();
  }
  return fingerprint;
}

std::vector<RetrievableText> RetrievalRows::retrievable_file_texts(const std::vector<std::string>& languages) const {
  std::vector<RetrievableText> texts;
  if (languages.empty()) return texts;
  Params params;
  for (const auto& language : languages) params.emplace_back(language);
  // Maps a file id to its position in texts, so that the chunk scan below can append to the right
  // file although texts is ordered by path and the chunks by rowid.
  std::unordered_map<std::int64_t, std::size_t> at;
  for (const auto& row : db_.fetchall("SELECT id, path FROM files WHERE text_on_disk = 0 AND language IN (" +
                                          placeholders(languages.size()) + ") ORDER BY path",
                                      params)) {
    at.emplace(row[0].as_int(), texts.size());
    texts.push_back(RetrievableText{row[1].as_text(), {}});
  }
  // One scan of the chunks in rowid order: a file's chunks follow each other.
  std::int64_t last = -1;
  for (const auto& row : db_.fetchall("SELECT rowid, coalesce(exact, text) FROM code_chunks ORDER BY rowid")) {
    // A chunk's rowid carries its file id: integer division by the stride drops the chunk's place
    // within the file.
    const std::int64_t file_id = row[0].as_int() / CODE_CHUNK_STRIDE;
    const auto found = at.find(file_id);
    // The scan covers the chunks of all files, so those of files not selected above are passed
    // over here.
    if (found == at.end()) continue;
    std::string& text = texts[found->second].text;
    // Puts a newline between two chunks of the same file but none before the first: chunks "a" and
    // "b" become "a\nb".
    if (file_id == last) text += '\n';
    text += row[1].as_text();
    last = file_id;
  }
  return texts;
}

std::vector<FileLink> RetrievalRows::file_links(const std::vector<std::string>& languages) const {
  std::vector<FileLink> links;
  if (languages.empty()) return links;
  Params params;
  // The languages are bound twice, once for the source file's IN list and once for the target's.
  for (int side = 0; side < 2; ++side) {
    for (const auto& language : languages) params.emplace_back(language);
  }
  // Edges are counted per pair of file ids and kind before the paths are joined, and edges within
  // one file are left out. Three edges of one kind and one of another from file A to file B give
  // two links, with counts 3 and 1.
  const std::string sql =
      "SELECT sf.path, tf.path, linked.kind, linked.n FROM ("
      "SELECT s.file_id AS source, t.file_id AS target, e.kind AS kind, count(*) AS n FROM edges e "
      "JOIN symbols s ON s.id = e.source_id JOIN symbols t ON t.id = e.target_id "
      "WHERE s.file_id <> t.file_id GROUP BY s.file_id, t.file_id, e.kind) linked "
      "JOIN files sf ON sf.id = linked.source JOIN files tf ON tf.id = linked.target "
      "WHERE sf.language IN (" + placeholders(languages.size()) + ") AND tf.language IN (" +
      placeholders(languages.size()) + ") ORDER BY sf.path, tf.path, linked.kind";
  for (const auto& row : db_.fetchall(sql, params)) {
    links.push_back(FileLink{row[0].as_text(), row[1].as_text(), row[2].as_text(), row[3].as_int()});
  }
  return links;
}

std::vector<std::pair<std::string, std::int64_t>> RetrievalRows::neighbour_files(const std::vector<std::int64_t>& ids,
                                                                                 int limit) const {
  std::vector<std::pair<std::string, std::int64_t>> files;
  if (ids.empty() || limit < 1) return files;
  Params params;
  // Binding order follows the statement: the ids for the outgoing half, the ids again for the
  // incoming half, then the limit.
  for (int side = 0; side < 2; ++side) {
    for (const auto id : ids) params.emplace_back(id);
  }
  params.emplace_back(static_cast<std::int64_t>(limit));
  const std::string list = placeholders(ids.size());
  // UNION ALL keeps repeated symbols, so the count is of edges and not of distinct neighbours. An
  // edge between two of the given ids counts from both ends: with ids 5 and 7, the edge 5 to 7
  // yields 7 in the first half and 5 in the second. The files of the given symbols can therefore
  // appear in the answer as well.
  const std::string sql =
      "SELECT f.path, count(*) AS n FROM ("
      "SELECT e.target_id AS other FROM edges e WHERE e.source_id IN (" + list + ") "
      "UNION ALL SELECT e.source_id FROM edges e WHERE e.target_id IN (" + list + ")) near "
      "JOIN symbols s ON s.id = near.other JOIN files f ON f.id = s.file_id "
      "GROUP BY f.path ORDER BY n DESC, f.path LIMIT ?";
  for (const auto& row : db_.fetchall(sql, params)) files.emplace_back(row[0].as_text(), row[1].as_int());
  return files;
}

std::vector<RetrievableRow> RetrievalRows::retrievable_code_symbols(const std::vector<std::string>& languages,
                                                                   const std::vector<std::string>& kinds) const {
  std::vector<RetrievableRow> rows;
  if (languages.empty() || kinds.empty()) return rows;
  Params params;
  // Languages are bound before kinds because the two IN lists stand in that order in the
  // statement.
  for (const auto& language : languages) params.emplace_back(language);
  for (const auto& kind : kinds) params.emplace_back(kind);
  const std::string sql =
      "SELECT s.id, s.fqn, s.name, s.kind, f.path, s.start_line, s.end_line, s.signature, s.docstring "
      "FROM symbols s JOIN files f ON f.id = s.file_id "
      "WHERE f.language IN (" + placeholders(languages.size()) + ") AND s.kind IN (" + placeholders(kinds.size()) +
      ") ORDER BY f.path, s.start_line, s.id";
  for (const auto& row : db_.fetchall(sql, params)) {
    RetrievableRow read;
    read.id = row[0].as_int();
    read.fqn = row[1].as_text();
    read.name = row[2].as_text();
    read.kind = row[3].as_text();
    read.path = row[4].as_text();
    read.start_line = static_cast<int>(row[5].as_int());
    read.end_line = static_cast<int>(row[6].as_int());
    read.signature = row[7].as_optional_text();
    read.docstring = row[8].as_optional_text();
    rows.push_back(std::move(read));
  }
  return rows;
}

// Generation and epoch are read before the vectors. If either moves while the rows are being read,
// the index is stored under the older stamp and the next call builds it again; stamps read
// afterwards could mark old vectors as current.
std::shared_ptr<const EmbeddingIndex> RetrievalRows::index_for(const std::string& model) {
  const std::string generation = db_.index_generation();
  const std::uint64_t epoch = store_.symbol_vectors_epoch();
  // Held through the whole build, so a second caller waits and can use the finished index instead
  // of building the same one beside it.
  std::lock_guard lock(index_mutex_);
  if (cached_ && cached_->model == model && cached_->generation == generation && cached_->epoch == epoch) {
    return cached_->index;
  }
  std::vector<std::int64_t> ids;
  std::vector<float> rows;
  std::size_t dimension = 0;
  for (const auto& row : db_.fetchall(
           "SELECT symbol_id, embedding FROM symbol_embeddings WHERE model_name = ? ORDER BY symbol_id", {model})) {
    std::vector<float> values;
    try {
      values = decode_vector(row[1].as_text());
    } catch (const VectorFormatError&) {
      continue;  // a damaged row answers nothing rather than failing every search
    }
    if (values.empty()) continue;
    // The first usable vector, that of the lowest symbol id, fixes the dimension, and vectors of
    // another length are skipped. Ids and floats are appended together, which keeps one id per
    // `dimension` floats: lengths 3, 3 and 4 leave two ids and six floats.
    if (dimension == 0) dimension = values.size();
    if (values.size() != dimension) continue;
    ids.push_back(row[0].as_int());
    rows.insert(rows.end(), values.begin(), values.end());
  }
  std::shared_ptr<EmbeddingIndex> index;
  if (!ids.empty()) {
    index = std::make_shared<EmbeddingIndex>(static_cast<int>(dimension));
    index->load_rows(std::move(ids), std::move(rows));
  }
  ++builds_;
  // A null index is cached too, so a model without usable vectors is not read from the table again
  // on each search.
  cached_ = CachedIndex{model, generation, epoch, index};
  return index;
}

std::vector<ScoredId> RetrievalRows::nearest_symbol_ids(const std::vector<double>& values, const std::string& model,
                                                        int top_k) {
  const auto index = index_for(model);
  if (!index) return {};
  return index->search(values, top_k);
}

std::vector<std::pair<models::Symbol, double>> RetrievalRows::search_symbols_by_embedding(
    const std::vector<double>& values, const std::string& model, int top_k) {
  const auto nearest = nearest_symbol_ids(values, model, top_k);
  std::vector<std::int64_t> ids;
  for (const auto& [id, score] : nearest) ids.push_back(id);
  std::unordered_map<std::int64_t, models::Symbol> found;
  // The ids are read in slices so that no statement binds more than MAX_BOUND_IDS parameters.
  for (const auto slice : chunked(ids, MAX_BOUND_IDS)) {
    Params params(slice.begin(), slice.end());
    for (const auto& row : db_.fetchall("SELECT " + std::string(SYMBOL_COLUMNS) + " FROM symbols WHERE id IN (" +
                                            placeholders(slice.size()) + ")",
                                        params)) {
      found.insert_or_assign(row[0].as_int(), symbol_from_row(row));
    }
  }
  std::vector<std::pair<models::Symbol, double>> symbols;
  // The IN query promises no order, so the nearest list is walked again to restore the ranking and
  // pair each symbol with its score. An id without a row is skipped, so fewer than `top_k` pairs
  // may come back.
  for (const auto& [id, score] : nearest) {
    const auto hit = found.find(id);
    if (hit != found.end()) symbols.emplace_back(hit->second, score);
  }
  return symbols;
}

std::uint64_t RetrievalRows::vector_index_builds() const {
  std::lock_guard lock(index_mutex_);
  return builds_;
}

bool RetrievalRows::release_vector_index() {
  // Declared outside the locked block, so that if this was the last reference, the index is
  // destroyed after the mutex is released.
  std::optional<CachedIndex> released;
  {
    std::lock_guard lock(index_mutex_);
    released.swap(cached_);
  }
  // A cached entry that only records that the model has no vectors is dropped too, but it does not
  // count as a held index.
  return released && released->index != nullptr;
}

bool RetrievalRows::holds_vector_index() const {
  std::lock_guard lock(index_mutex_);
  return cached_ && cached_->index != nullptr;
}

}  // namespace vantel_zorvane::storage
