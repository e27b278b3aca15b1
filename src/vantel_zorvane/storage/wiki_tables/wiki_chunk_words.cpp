/*
 * Keeps a throwaway full-text index of wiki chunks in an in-memory SQLite database and merges its
 * word ranking with the ranking by vector similarity. The build opens a private connection,
 * creates the table and inserts the chunks inside one transaction. A search turns the caller's
 * terms into an FTS5 expression, takes the mutex and reads back ids in BM25 order. The combined
 * ranking runs the vector search first, and asks for words when there are terms and a word index,
 * then fuses both lists by rank and attaches a cosine to each result.
 */
#include "vantel_zorvane/storage/wiki_tables/wiki_chunk_words.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <string>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/sqlite_setup.h"
#include "vantel_zorvane/utils/rank_fusion.h"

namespace vantel_zorvane::storage {

namespace {

// Finalizes a statement when the scope ends.
struct WordsStatement {
  sqlite3_stmt* stmt = nullptr;
  ~WordsStatement() { sqlite3_finalize(stmt); }
};

// Reads the code and message from the connection at once, since a later SQLite call on it would
// replace them.
[[noreturn]] void throw_words_error(sqlite3* db, const char* what) {
  throw_database_error(sqlite3_errcode(db), std::string(what) + ": " + sqlite3_errmsg(db));
}

// The FTS5 query of `terms`: each run of letters and digits as a quoted string, any of
// them matching.
std::string words_query(const std::vector<std::string>& terms) {
  // The terms "load-config" and "NEAR" become "load" OR "config" OR "NEAR", in double quotes. The
  // quotes make FTS5 read its own keywords as plain words, and no quote can reach the query from a
  // term because punctuation ends a run.
  std::string query;
  for (const auto& term : terms) {
    std::string word;
    const auto flush = [&] {
      if (word.empty()) return;
      query += (query.empty() ? "\"" : " OR \"") + word + "\"";
      word.clear();
    };
    for (const char c : term) {
      const auto byte = static_cast<unsigned char>(c);
      // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so keeping them leaves accented
      // and non-Latin words whole. The cast matters too: isalnum is undefined for a negative char.
      if (std::isalnum(byte) || byte >= 0x80) {
        word += c;
      } else {
        flush();
      }
    }
    flush();
  }
  return query;
}

// Gives 0.0 for vectors of different length, empty ones and ones of zero length in space, so the
// division never meets a zero norm. For (1, 0) and (1, 1) it is 1 / (1 * 1.414), about 0.707.
double wiki_cosine(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na == 0 || nb == 0) return 0.0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

}  // namespace

std::unique_ptr<ChunkWords> ChunkWords::build(const std::vector<Chunk>& chunks) {
  sqlite3* raw = nullptr;
  prepare_sqlite();
  if (sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails. The message is copied before the
    // close because its text belongs to that handle.
    const std::string message = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    throw DatabaseError("cannot open the chunk word index: " + message);
  }
  // From here the object owns the connection, so every later return or throw closes it.
  std::unique_ptr<ChunkWords> words(new ChunkWords(raw));
  if (sqlite3_exec(raw, "CREATE VIRTUAL TABLE chunk_words USING fts5(heading, content, tokenize = 'porter unicode61')",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    // No FTS5 in this SQLite: the chunks are ranked by meaning alone.
    return nullptr;
  }
  // One transaction around the inserts spares a commit per chunk.
  if (sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) throw_words_error(raw, "chunk word index");
  // Declared after the owner, so on a throw it is finalized first; sqlite3_close refuses a
  // connection that still has open statements.
  WordsStatement insert;
  if (sqlite3_prepare_v2(raw, "INSERT INTO chunk_words (rowid, heading, content) VALUES (?, ?, ?)", -1, &insert.stmt,
                         nullptr) != SQLITE_OK) {
    throw_words_error(raw, "chunk word index");
  }
  for (const auto& [id, heading, content] : chunks) {
    sqlite3_bind_int64(insert.stmt, 1, id);
    if (heading) {
      sqlite3_bind_text(insert.stmt, 2, heading->data(), static_cast<int>(heading->size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_null(insert.stmt, 2);
    }
    sqlite3_bind_text(insert.stmt, 3, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert.stmt) != SQLITE_DONE) throw_words_error(raw, "chunk word index");
    // A stepped statement must be reset before its parameters can be bound again for the next
    // chunk.
    sqlite3_reset(insert.stmt);
    sqlite3_clear_bindings(insert.stmt);
  }
  if (sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw_words_error(raw, "chunk word index");
  return words;
}

ChunkWords::~ChunkWords() { sqlite3_close(db_); }

std::vector<std::int64_t> ChunkWords::search(const std::vector<std::string>& terms, int top_k) const {
  std::vector<std::int64_t> ids;
  const std::string query = words_query(terms);
  if (query.empty() || top_k < 1) return ids;
  // The connection is opened without SQLite's own mutex, so this lock is what keeps two searches
  // apart. It is taken before the statement is declared and therefore still held when that is
  // finalized.
  std::lock_guard lock(mutex_);
  WordsStatement select;
  if (sqlite3_prepare_v2(db_,
                         "SELECT rowid FROM chunk_words WHERE chunk_words MATCH ? ORDER BY bm25(chunk_words), rowid "
                         "LIMIT ?",
                         -1, &select.stmt, nullptr) != SQLITE_OK) {
    throw_words_error(db_, "chunk word search");
  }
  sqlite3_bind_text(select.stmt, 1, query.data(), static_cast<int>(query.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int(select.stmt, 2, top_k);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(select.stmt)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select.stmt, 0));
  if (rc != SQLITE_DONE) throw_words_error(db_, "chunk word search");
  return ids;
}

std::vector<RankedWikiChunk> WikiChunkIndex::ranked(const std::vector<double>& query, int top_k,
                                                    const std::vector<std::string>& terms) const {
  std::vector<ScoredId> meaning;
  // A query of another length, including an empty one, skips the vector search and leaves the
  // ranking to the words.
  if (index && static_cast<int>(query.size()) == dimension) meaning = index->search(query, top_k);
  std::vector<RankedWikiChunk> out;
  if (terms.empty() || !words) {
    out.reserve(meaning.size());
    for (const auto& [id, similarity] : meaning) out.push_back({id, similarity, std::nullopt});
    return out;
  }
  const auto by_words = words->search(terms, top_k);
  std::vector<std::int64_t> meaning_ids;
  std::unordered_map<std::int64_t, double> similarities;
  for (const auto& [id, similarity] : meaning) {
    meaning_ids.push_back(id);
    similarities.emplace(id, similarity);
  }
  const auto meaning_ranks = utils::ranks_in_order(meaning_ids);
  const auto word_ranks = utils::ranks_in_order(by_words);
  // With the constant 60, a chunk second in both lists scores 2/62, about 0.032, and goes ahead of
  // one that is first in a single list with 1/61, about 0.016.
  for (const auto& item : utils::reciprocal_rank_fusion({&meaning_ranks, &word_ranks}, WIKI_FUSION_K)) {
    double similarity = 0.0;
    if (const auto found = similarities.find(item.id); found != similarities.end()) {
      similarity = found->second;
    } else if (const auto chunk = chunks.find(item.id); chunk != chunks.end()) {
      // A chunk found by its words alone has no similarity from the vector search, so it is
      // computed here; a chunk without a usable vector gets 0.0.
      similarity = wiki_cosine(chunk->second.vector, query);
    }
    out.push_back({item.id, similarity, item.score});
  }
  return out;
}

}  // namespace vantel_zorvane::storage
