/*
 * Stores wiki pages, their text chunks and the build state per branch, and answers searches over
 * the chunks. Writes run in database transactions; those that change chunks or remove a page then
 * drop the branch's cached chunk index. A search fetches that index, building it from the rows
 * when it is absent or of an older generation, ranks the chunks and joins them to current page
 * rows. The cache and its per-branch epoch counters share one mutex, and the epochs keep an index
 * built from outdated rows from being cached.
 */
#include "vantel_zorvane/storage/wiki_tables/wiki_store.h"

#include <algorithm>
#include <set>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/vector_codec.h"
#include "vantel_zorvane/utils/decimal_round.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::storage {

namespace {

const logging::Logger& wiki_logger() {
  static const logging::Logger instance("vantel_zorvane.storage.wiki_store");
  return instance;
}

// Starts with a space because it is appended straight to a WHERE clause. A NULL or unknown
// importance sorts last, and pages of equal importance go by title.
constexpr std::string_view WIKI_IMPORTANCE_ORDER =
    " ORDER BY CASE importance WHEN 'high' THEN 0 WHEN 'medium' THEN 1 WHEN 'low' THEN 2 ELSE 3 END, title";

// The first 19 columns are bound in this order, and the time is set by SQLite. A conflict updates
// the row in place, so the page keeps its id and chunks that refer to it by page_fk stay attached.
constexpr std::string_view WIKI_PAGE_UPSERT =
    "INSERT INTO wiki_pages\n"
    "(branch, page_id, title, description, importance, level, parent_section,\n"
    "rel_path, source_files, source_hashes, symbols, related_pages, citations,\n"
    "content_hash, model, status, summary, build_cache, page_type, generated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'))\n"
    "ON CONFLICT(branch, page_id) DO UPDATE SET\n"
    "title=excluded.title,\n"
    "description=excluded.description,\n"
    "importance=excluded.importance,\n"
    "level=excluded.level,\n"
    "parent_section=excluded.parent_section,\n"
    "rel_path=excluded.rel_path,\n"
    "source_files=excluded.source_files,\n"
    "source_hashes=excluded.source_hashes,\n"
    "symbols=excluded.symbols,\n"
    "related_pages=excluded.related_pages,\n"
    "citations=excluded.citations,\n"
    "content_hash=excluded.content_hash,\n"
    "model=excluded.model,\n"
    "status=excluded.status,\n"
    "summary=excluded.summary,\n"
    "build_cache=excluded.build_cache,\n"
    "page_type=excluded.page_type,\n"
    "generated_at=datetime('now')";

// One row per branch: a second write for the same branch overwrites the other six columns.
constexpr std::string_view WIKI_STATE_UPSERT =
    "INSERT INTO wiki_state\n"
    "(branch, last_built_at, last_commit, changed_since_build,\n"
    "model, page_count, manifest_hash)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
    "ON CONFLICT(branch) DO UPDATE SET\n"
    "last_built_at=excluded.last_built_at,\n"
    "last_commit=excluded.last_commit,\n"
    "changed_since_build=excluded.changed_since_build,\n"
    "model=excluded.model,\n"
    "page_count=excluded.page_count,\n"
    "manifest_hash=excluded.manifest_hash";

std::string wiki_json(const nlohmann::ordered_json& value) { return utils::json_dumps(value); }

std::string wiki_texts_json(const std::vector<std::string>& texts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& text : texts) list.push_back(text);
  return wiki_json(list);
}

// Whatever is not a filled array is stored as "[]", so a reader of the column finds a JSON array
// even when the caller passed null.
std::string wiki_citations_json(const nlohmann::ordered_json& citations) {
  return wiki_json(citations.is_array() && !citations.empty() ? citations : nlohmann::ordered_json::array());
}

// NULL and empty text read as no citations. Malformed text throws here, unlike the page columns,
// which wiki_rows reads without exceptions.
nlohmann::ordered_json wiki_stored_citations(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return nlohmann::ordered_json::array();
  return nlohmann::ordered_json::parse(*stored);
}

// Values are narrowed from double to float for storage, so a vector read back may differ from the
// one given in its last digits.
Blob wiki_vector(const std::vector<double>& vector) {
  return Blob{encode_vector(std::vector<float>(vector.begin(), vector.end()))};
}

// A NULL column gives an empty vector, the mark for a chunk that still waits for its embedding.
std::vector<double> wiki_decoded_vector(const Value& stored) {
  if (stored.is_null()) return {};
  const auto values = decode_vector(stored.as_text());
  return {values.begin(), values.end()};
}

}  // namespace

// Empty parts leave no blank line: title "Cache", no heading and content "Text" give "Cache", a
// line break and "Text".
std::string wiki_chunk_embedding_text(const WikiChunkText& chunk) {
  std::string text;
  for (const auto* part : {&chunk.title, &chunk.heading, &chunk.content}) {
    if (part->empty()) continue;
    if (!text.empty()) text += "\n";
    text += *part;
  }
  return text;
}

std::int64_t WikiStore::upsert_wiki_page(const std::string& branch, const std::string& page_id,
                                         const std::string& title, const WikiPageFields& fields) {
  // Starts as an object so that a page without hashes stores "{}" and not null; row_to_wiki_page
  // expects an object in this column.
  nlohmann::ordered_json hashes = nlohmann::ordered_json::object();
  for (const auto& [path, hash] : fields.source_hashes) hashes[path] = hash;
  // The order must match the placeholders of WIKI_PAGE_UPSERT, since binding is by position.
  const Params values = {branch,
                         page_id,
                         title,
                         fields.description,
                         fields.importance,
                         fields.level,
                         fields.parent_section,
                         fields.rel_path,
                         wiki_texts_json(fields.source_files),
                         wiki_json(hashes),
                         wiki_texts_json(fields.symbols),
                         wiki_texts_json(fields.related_pages),
                         wiki_citations_json(fields.citations),
                         fields.content_hash,
                         fields.model,
                         fields.status,
                         fields.summary,
                         fields.build_cache,
                         fields.page_type};
  return db_.transaction([&](Cursor& cursor) -> std::int64_t {
    cursor.execute(WIKI_PAGE_UPSERT, values);
    // The id is selected again because SQLite's last insert rowid is not set when the upsert takes
    // its update branch. Doing so in the same transaction ties the id to the row just written.
    const auto row =
        cursor.execute("SELECT id FROM wiki_pages WHERE branch = ? AND page_id = ?", {branch, page_id}).fetchone();
    return row ? row->at(0).as_int() : 0;
  });
}

std::vector<WikiPage> WikiStore::list_wiki_pages(const std::string& branch) {
  std::vector<WikiPage> pages;
  const std::string sql =
      "SELECT " + std::string(WIKI_PAGE_COLUMNS) + " FROM wiki_pages WHERE branch = ?" + std::string(WIKI_IMPORTANCE_ORDER);
  for (const auto& row : db_.fetchall(sql, {branch})) pages.push_back(row_to_wiki_page(row));
  return pages;
}

// Finds pages that have no chunk row on their own branch, in the same order as list_wiki_pages.
std::vector<WikiPage> WikiStore::wiki_pages_without_chunks(const std::string& branch) {
  std::vector<WikiPage> pages;
  const std::string sql = "SELECT " + std::string(WIKI_PAGE_COLUMNS) +
                          " FROM wiki_pages WHERE branch = ? AND NOT EXISTS (SELECT 1 FROM wiki_chunks c WHERE "
                          "c.page_fk = wiki_pages.id AND c.branch = wiki_pages.branch)" +
                          std::string(WIKI_IMPORTANCE_ORDER);
  for (const auto& row : db_.fetchall(sql, {branch})) pages.push_back(row_to_wiki_page(row));
  return pages;
}

std::optional<WikiPage> WikiStore::get_wiki_page(const std::string& branch, const std::string& page_id) {
  const auto row = db_.fetchone("SELECT " + std::string(WIKI_PAGE_COLUMNS) +
                                    " FROM wiki_pages WHERE branch = ? AND page_id = ?",
                                {branch, page_id});
  if (!row) return std::nullopt;
  return row_to_wiki_page(*row);
}

// Slashes are normalised on both sides of the comparison, so "src\a.cpp" finds a page that lists
// "src/a.cpp" and the other way round. Empty paths are ignored, and the set removes duplicates
// that appear once the slashes agree.
std::vector<WikiPage> WikiStore::wiki_pages_citing(const std::string& branch, const std::vector<std::string>& paths) {
  std::set<std::string> wanted;
  for (auto path : paths) {
    if (path.empty()) continue;
    std::replace(path.begin(), path.end(), '\\', '/');
    wanted.insert(std::move(path));
  }
  std::vector<WikiPage> pages;
  if (wanted.empty()) return pages;
  // Three paths give "?,?,?". The two branch values come first in the list because their
  // placeholders stand before the path list in the query.
  std::string marks;
  Params values = {branch, branch};
  for (const auto& path : wanted) {
    marks += marks.empty() ? "?" : ",?";
    values.push_back(path);
  }
  // json_each opens the source_files array into one row per file, and char(92) is the backslash.
  // The outer "id IN" returns a page once even when several of its files match.
  const std::string sql = "SELECT " + std::string(WIKI_PAGE_COLUMNS) +
                          " FROM wiki_pages WHERE branch = ? AND id IN (SELECT p.id FROM wiki_pages p, "
                          "json_each(p.source_files) j WHERE p.branch = ? AND replace(j.value, char(92), '/') IN (" +
                          marks + "))" + std::string(WIKI_IMPORTANCE_ORDER);
  for (const auto& row : db_.fetchall(sql, values)) pages.push_back(row_to_wiki_page(row));
  return pages;
}

// Moves a page's citations without rebuilding it. The page row and its chunks change in one
// transaction, so readers do not see new page citations beside old chunk ranges. An unknown page
// changes nothing and leaves the cached index in place.
void WikiStore::update_wiki_page_citations(const std::string& branch, const std::string& page_id,
                                           const WikiCitationUpdate& update) {
  const bool written = db_.transaction([&](Cursor& cursor) {
    const auto page =
        cursor.execute("SELECT id FROM wiki_pages WHERE branch = ? AND page_id = ?", {branch, page_id}).fetchone();
    if (!page) return false;
    const std::int64_t id = page->at(0).as_int();
    cursor.execute("UPDATE wiki_pages SET citations = ?, content_hash = ?, build_cache = ? WHERE id = ?",
                   {wiki_citations_json(update.citations), update.content_hash, update.build_cache, id});
    // The rows are fetched in full before the loop, as the same cursor goes on to run the updates.
    const auto chunks = cursor.execute("SELECT id, content, citations FROM wiki_chunks WHERE page_fk = ?", {id}).fetchall();
    for (const auto& chunk : chunks) {
      nlohmann::ordered_json moved = nlohmann::ordered_json::array();
      // Citations whose range is not in `moves` pass through unchanged, so the rewritten list
      // keeps its length and order.
      for (const auto& citation : wiki_stored_citations(chunk.at(2).as_optional_text())) {
        moved.push_back(moved_citation(citation, update.moves));
      }
      const std::string text = chunk.at(1).as_text();
      // Without a rewrite function the text is written back as it was. The embedding and its model
      // name are not touched, so the chunk keeps its present vector.
      cursor.execute("UPDATE wiki_chunks SET content = ?, citations = ? WHERE id = ?",
                     {update.rewrite ? update.rewrite(text) : text, wiki_json(moved), chunk.at(0).as_int()});
    }
    return true;
  });
  // Dropped after the transaction, not inside it: a build that started between an early drop and
  // the commit would read the old rows, see an unchanged epoch and stay cached.
  if (written) drop_wiki_chunk_index(branch);
}

// False means that no page matched. The chunk index holds no status, so it stays cached.
bool WikiStore::set_wiki_page_status(const std::string& branch, const std::string& page_id,
                                     const std::string& status) {
  return db_.transaction([&](Cursor& cursor) {
    cursor.execute("UPDATE wiki_pages SET status = ? WHERE branch = ? AND page_id = ?", {status, branch, page_id});
    return cursor.rowcount() > 0;
  });
}

// Writes status and build cache in one statement, so neither is seen without the other. Like
// set_wiki_page_status it leaves the chunk index alone.
bool WikiStore::set_wiki_page_state(const std::string& branch, const std::string& page_id, const std::string& status,
                                    const std::string& build_cache) {
  return db_.transaction([&](Cursor& cursor) {
    cursor.execute("UPDATE wiki_pages SET status = ?, build_cache = ? WHERE branch = ? AND page_id = ?",
                   {status, build_cache, branch, page_id});
    return cursor.rowcount() > 0;
  });
}

bool WikiStore::delete_wiki_page(const std::string& branch, const std::string& page_id) {
  const bool deleted = db_.transaction([&](Cursor& cursor) {
    return cursor.execute("DELETE FROM wiki_pages WHERE branch = ? AND page_id = ?", {branch, page_id}).rowcount() > 0;
  });
  // The drop happens even when no row matched; the cost is one rebuild at the next search.
  drop_wiki_chunk_index(branch);
  return deleted;
}

std::optional<WikiState> WikiStore::get_wiki_state(const std::string& branch) {
  const auto row = db_.fetchone(
      "SELECT branch, last_built_at, last_commit, changed_since_build, model, page_count, manifest_hash FROM "
      "wiki_state WHERE branch = ?",
      {branch});
  // No row means no state is recorded for the branch, which callers can tell from a recorded state
  // whose counters are 0. NULL counters read as 0.
  if (!row) return std::nullopt;
  return WikiState{row->at(0).as_text(),
                   row->at(1).as_optional_text(),
                   row->at(2).as_optional_text(),
                   row->at(3).as_optional_int().value_or(0),
                   row->at(4).as_optional_text(),
                   row->at(5).as_optional_int().value_or(0),
                   row->at(6).as_optional_text()};
}

// Replaces the whole record, including changed_since_build, so a count added by bump_wiki_changed
// is overwritten with the value in `state`.
void WikiStore::upsert_wiki_state(const WikiState& state) {
  db_.transaction([&](Cursor& cursor) {
    cursor.execute(WIKI_STATE_UPSERT, {state.branch, state.last_built_at, state.last_commit, state.changed_since_build,
                                       state.model, state.page_count, state.manifest_hash});
    return 0;
  });
}

// The addition is done by SQLite on the stored value, so no count read earlier can overwrite a
// newer one: 4 stored and 3 given returns 7. A branch without a state row gets none and returns 0.
std::int64_t WikiStore::bump_wiki_changed(const std::string& branch, std::int64_t count) {
  return db_.transaction([&](Cursor& cursor) -> std::int64_t {
    cursor.execute(
        "UPDATE wiki_state SET changed_since_build = changed_since_build + ? WHERE branch = ?", {count, branch});
    const auto row = cursor.execute("SELECT changed_since_build FROM wiki_state WHERE branch = ?", {branch}).fetchone();
    return row ? row->at(0).as_optional_int().value_or(0) : 0;
  });
}

// Deletes and inserts in one transaction, so a failed insert does not leave the page with part of
// its chunks. An empty list clears the page's chunks and returns 0.
std::int64_t WikiStore::replace_wiki_chunks(std::int64_t page_fk, const std::string& branch,
                                            const std::vector<WikiChunk>& chunks, const std::string& model_name) {
  db_.transaction([&](Cursor& cursor) {
    cursor.execute("DELETE FROM wiki_chunks WHERE page_fk = ?", {page_fk});
    for (const auto& chunk : chunks) {
      // A chunk without a vector claims no backend: the embedding pass gives it one.
      const bool embedded = !chunk.embedding.empty();
      // The model name is stored just for a chunk that has a vector and a named model. In the
      // other cases it is NULL, which makes wiki_chunks_of_other_backend pick the chunk up.
      cursor.execute(
          "INSERT INTO wiki_chunks\n(page_fk, branch, anchor, heading, content, citations,\n"
          "embedding, model_name, token_count)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {page_fk, branch, chunk.anchor, chunk.heading, chunk.content, wiki_citations_json(chunk.citations),
           embedded ? Value(wiki_vector(chunk.embedding)) : Value(),
           embedded && !model_name.empty() ? Value(model_name) : Value(), chunk.token_count});
    }
    return 0;
  });
  drop_wiki_chunk_index(branch);
  return static_cast<std::int64_t>(chunks.size());
}

// A heading repeated within a page appears once, while the same heading on two pages gives two
// pairs. The query sets no order.
std::vector<std::pair<std::string, std::string>> WikiStore::wiki_chunk_headings(const std::string& branch) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : db_.fetchall("SELECT DISTINCT p.page_id, c.heading FROM wiki_chunks c JOIN wiki_pages p ON "
                                      "p.id = c.page_fk WHERE c.branch = ? AND c.heading IS NOT NULL AND c.heading != ''",
                                      {branch})) {
    out.emplace_back(row.at(0).as_text(), row.at(1).as_text());
  }
  return out;
}

// Chunks of one page come together, in id order. A NULL heading becomes empty text, which
// wiki_chunk_embedding_text leaves out.
std::vector<WikiChunkText> WikiStore::wiki_chunk_texts(const std::string& branch) {
  std::vector<WikiChunkText> out;
  for (const auto& row : db_.fetchall("SELECT c.id, p.page_id, p.title, COALESCE(c.heading, ''), c.content FROM "
                                      "wiki_chunks c JOIN wiki_pages p ON p.id = c.page_fk WHERE c.branch = ? ORDER BY "
                                      "c.page_fk, c.id",
                                      {branch})) {
    out.push_back({row.at(0).as_int(), branch, row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_text(),
                   row.at(4).as_text()});
  }
  return out;
}

std::vector<WikiChunkText> WikiStore::wiki_chunk_texts_of_page(const std::string& branch, std::int64_t page_fk) {
  std::vector<WikiChunkText> out;
  for (const auto& row : db_.fetchall("SELECT c.id, p.page_id, p.title, COALESCE(c.heading, ''), c.content FROM "
                                      "wiki_chunks c JOIN wiki_pages p ON p.id = c.page_fk WHERE c.branch = ? AND "
                                      "c.page_fk = ? ORDER BY c.id",
                                      {branch, page_fk})) {
    out.push_back({row.at(0).as_int(), branch, row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_text(),
                   row.at(4).as_text()});
  }
  return out;
}

// Covers every branch, and each record names its own. A chunk given a vector under `model_name` no
// longer matches, so calling this again after update_wiki_chunk_embeddings moves on to the next
// batch without an offset.
std::vector<WikiChunkText> WikiStore::wiki_chunks_of_other_backend(const std::string& model_name, std::int64_t limit) {
  std::vector<WikiChunkText> out;
  // SQLite takes a negative LIMIT as no limit, so without this test -1 would load every matching
  // chunk.
  if (limit < 1) return out;
  // The NULL test on model_name is needed because NULL != 'x' is not true in SQL; chunks without a
  // model would otherwise be missed.
  for (const auto& row : db_.fetchall("SELECT c.id, c.branch, p.page_id, p.title, COALESCE(c.heading, ''), c.content "
                                      "FROM wiki_chunks c JOIN wiki_pages p ON p.id = c.page_fk WHERE c.model_name IS "
                                      "NULL OR c.model_name != ? OR c.embedding IS NULL ORDER BY c.id LIMIT ?",
                                      {model_name, limit})) {
    out.push_back({row.at(0).as_int(), row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_text(),
                   row.at(4).as_text(), row.at(5).as_text()});
  }
  return out;
}

// The branch is part of the match, so an id from another branch, or of a chunk replaced meanwhile,
// changes no row. The result counts the pairs given, not the rows changed.
std::int64_t WikiStore::update_wiki_chunk_embeddings(
    const std::string& branch, const std::vector<std::pair<std::int64_t, std::vector<double>>>& embeddings,
    const std::string& model_name) {
  std::vector<Params> rows;
  rows.reserve(embeddings.size());
  for (const auto& [id, vector] : embeddings) rows.push_back({wiki_vector(vector), model_name, id, branch});
  db_.transaction([&](Cursor& cursor) {
    cursor.executemany("UPDATE wiki_chunks SET embedding = ?, model_name = ? WHERE id = ? AND branch = ?", rows);
    return 0;
  });
  drop_wiki_chunk_index(branch);
  return static_cast<std::int64_t>(embeddings.size());
}

// Takes the vector with the lowest id, as wiki_chunk_index does when it settles the dimension.
// None means that the branch has no stored vector yet.
std::optional<int> WikiStore::wiki_chunk_dimension(const std::string& branch) {
  const auto row = db_.fetchone(
      "SELECT embedding FROM wiki_chunks WHERE branch = ? AND embedding IS NOT NULL AND length(embedding) > 0 "
      "ORDER BY id LIMIT 1",
      {branch});
  if (!row) return std::nullopt;
  return static_cast<int>(wiki_decoded_vector(row->at(0)).size());
}

void WikiStore::invalidate_wiki_chunk_index() {
  // The lock covers both the counting and the clearing, so no build can store its result between
  // the two.
  std::lock_guard lock(indexes_mutex_);
  // Builds under way (each named in epochs_ before it reads) are not kept either.
  for (const auto& [branch, entry] : indexes_) epochs_[branch];
  for (auto& [branch, epoch] : epochs_) ++epoch;
  indexes_.clear();
}

// Raising the epoch and erasing the entry belong together: the erase removes a finished index, and
// the new epoch stops a build already reading from putting an outdated one in its place.
void WikiStore::drop_wiki_chunk_index(const std::string& branch) {
  std::lock_guard lock(indexes_mutex_);
  ++epochs_[branch];
  indexes_.erase(branch);
}

bool WikiStore::holds_wiki_chunk_index(const std::string& branch) {
  std::lock_guard lock(indexes_mutex_);
  return indexes_.count(branch) != 0;
}

// Gives the cached index or builds a new one; null when the branch has no chunks. Callers share
// ownership, so an index dropped during a search stays alive until that search ends.
std::shared_ptr<const WikiChunkIndex> WikiStore::wiki_chunk_index(const std::string& branch) {
  // Read before the rows. If the generation changes during the build, the entry carries the old
  // value and the next call builds again.
  const std::string generation = db_.index_generation();
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(indexes_mutex_);
    if (const auto found = indexes_.find(branch); found != indexes_.end() && found->second->generation == generation) {
      return found->second;
    }
    // The subscript also creates the counter for a branch not seen before, which lets
    // invalidate_wiki_chunk_index reach a build whose entry is not cached yet.
    epoch = epochs_[branch];
  }
  // The query and the build run without the lock, so a slow build does not hold up searches of
  // other branches. Two threads may build the same branch at once, and each gets a usable index.
  const auto rows = db_.fetchall(
      "SELECT c.id, c.page_fk, c.heading, c.content, c.citations, c.embedding, c.model_name FROM wiki_chunks c JOIN "
      "wiki_pages p ON c.page_fk = p.id WHERE c.branch = ? ORDER BY c.id",
      {branch});
  if (rows.empty()) {
    std::lock_guard lock(indexes_mutex_);
    // Removes an entry left from an older generation, which would otherwise hold memory for a
    // branch without chunks.
    indexes_.erase(branch);
    return nullptr;
  }
  auto entry = std::make_shared<WikiChunkIndex>();
  entry->generation = generation;
  entry->epoch = epoch;
  std::vector<std::pair<std::int64_t, std::vector<double>>> vectors;
  std::vector<ChunkWords::Chunk> texts;
  bool first = true;
  // Rows come in id order, so the choice of the first embedded chunk is the same at each build of
  // the same rows.
  for (const auto& row : rows) {
    const std::int64_t id = row.at(0).as_int();
    IndexedWikiChunk chunk{row.at(1).as_int(), row.at(2).as_optional_text(), row.at(3).as_text(),
                           row.at(4).as_optional_text(), wiki_decoded_vector(row.at(5))};
    const std::string model = row.at(6).as_text();
    // A chunk still waiting for its vector sets neither; it is found by its words meanwhile.
    if (first && !chunk.vector.empty()) {
      entry->dimension = static_cast<int>(chunk.vector.size());
      entry->model_name = model;
      first = false;
    }
    // Only vectors of the first embedded chunk's backend and length are ranked: those of
    // another backend, or another length, would be compared with unrelated ones.
    if (model != entry->model_name || static_cast<int>(chunk.vector.size()) != entry->dimension) chunk.vector.clear();
    if (!chunk.vector.empty()) vectors.emplace_back(id, chunk.vector);
    texts.emplace_back(id, chunk.heading, chunk.content);
    // The move must come last, as the two lines before it copy the vector, heading and content out
    // of the chunk.
    entry->chunks.emplace(id, std::move(chunk));
  }
  // Without any vector the index stays null, and ranked() then goes by words alone.
  if (entry->dimension > 0) {
    entry->index = std::make_unique<EmbeddingIndex>(entry->dimension);
    entry->index->load(vectors);
  }
  entry->words = ChunkWords::build(texts);
  std::shared_ptr<const WikiChunkIndex> built = std::move(entry);
  // If the epoch was read as 4 and a write has since raised it to 5, the index is returned to this
  // caller but not cached, and the next search builds afresh.
  std::lock_guard lock(indexes_mutex_);
  // A chunk write of the branch committed while the rows were read: its drop came before
  // this store, so the entry may hold replaced chunks and serves this search only.
  if (epochs_[branch] == epoch) indexes_[branch] = built;
  return built;
}

// Returns hits in ranked order, or none when the branch has no chunks or the query's embedding
// does not fit the stored ones. On such a mismatch the words are not tried either; a warning is
// logged.
std::vector<WikiChunkHit> WikiStore::search_wiki_chunks(const std::vector<double>& query_embedding,
                                                        const std::string& branch, const std::string& backend_name,
                                                        int top_k, const std::vector<std::string>& terms) {
  std::vector<WikiChunkHit> hits;
  const auto entry = wiki_chunk_index(branch);
  if (!entry) return hits;
  // Chunks all waiting for the embedding pass have no backend to disagree with, and a question
  // without a vector (its model still loading, or none) has none either: words rank them.
  const bool embedded = entry->dimension > 0 && !query_embedding.empty();
  // Checked before the backend name, so a change of model that also changes the length is reported
  // by its dimensions.
  if (embedded && static_cast<int>(query_embedding.size()) != entry->dimension) {
    wiki_logger().logf(logging::LogLevel::warning,
                       "wiki chunks for '%s' are %d-dim but the query embedding is %d-dim — the embedding backend "
                       "changed since the wiki was built; searches return nothing until the wiki is rebuilt",
                       branch, entry->dimension, static_cast<int>(query_embedding.size()));
    return hits;
  }
  if (embedded && backend_name != entry->model_name) {
    wiki_logger().logf(logging::LogLevel::warning,
                       "wiki chunks for '%s' were embedded by '%s' but the query embedding is of '%s' — the embedding "
                       "backend changed since the wiki was built; searches return nothing until its chunks are "
                       "embedded again",
                       branch, entry->model_name, backend_name);
    return hits;
  }
  const auto ranked = entry->ranked(query_embedding, top_k, terms);
  // A set, so a page with several matching chunks is bound once in the query below.
  std::set<std::int64_t> page_ids;
  for (const auto& hit : ranked) page_ids.insert(entry->chunks.at(hit.chunk_id).page_fk);
  if (page_ids.empty()) return hits;
  std::string marks;
  Params values;
  for (const auto id : page_ids) {
    marks += marks.empty() ? "?" : ",?";
    values.push_back(id);
  }
  // Page id, title and path are read now and not taken from the index, so a title changed since
  // the build shows its current text.
  std::unordered_map<std::int64_t, Row> pages;
  for (auto& row : db_.fetchall("SELECT id, page_id, title, rel_path FROM wiki_pages WHERE id IN (" + marks + ")", values)) {
    // The key is computed as an argument before emplace takes over the row, so moving the row in
    // the same call does not disturb it.
    pages.emplace(row.at(0).as_int(), std::move(row));
  }
  for (const auto& hit : ranked) {
    const auto& chunk = entry->chunks.at(hit.chunk_id);
    const auto page = pages.find(chunk.page_fk);
    // The page may have been deleted after the index was obtained; its chunks are passed over, and
    // fewer hits come back.
    if (page == pages.end()) continue;
    // The similarity is rounded to four decimals, 0.81236 to 0.8124, after the ranking is settled,
    // so rounding cannot change the order. The fused score is passed on unrounded and is absent
    // when no fusion took place.
    hits.push_back({page->second.at(1).as_text(), page->second.at(2).as_text(), page->second.at(3).as_text(),
                    chunk.heading, chunk.content, wiki_stored_citations(chunk.citations),
                    utils::round_decimals(hit.similarity, 4), hit.score});
  }
  return hits;
}

}  // namespace vantel_zorvane::storage
