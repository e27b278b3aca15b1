/*
 * Reads declarations, references and test mentions for a set of files out of the index. The
 * reference and declaration queries send their ids or paths in batches of BATCH_VALUES and turn
 * rows into structs; symbol_columns and scope_symbol share one column order, and declaration_sql
 * goes with declaration_params. The mention search works in two steps: a word index over all test
 * chunks names the candidates, then the candidates' texts are read and matched for certain. That
 * word index is shared by the process behind a mutex and is rebuilt when its key changes.
 */
#include "vantel_zorvane/storage/wiki_tables/grounding_queries.h"

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <sqlite3.h>
#include <span>
#include <tuple>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace {

// The kinds whose span hides a declaration that lies inside it, in the order bound.
constexpr std::array<std::string_view, 4> BODY_KINDS = {models::SymbolKind::function, models::SymbolKind::method,
                                                        models::SymbolKind::variable, models::SymbolKind::constant};

// NULL and empty text look alike after this, so scope_symbol reads the columns where the
// difference counts through as_optional_text instead.
std::string grounding_text(const Value& value) { return value.is_null() ? std::string() : value.as_text(); }

std::int64_t grounding_line(const Value& value) { return value.is_null() ? 0 : value.as_int(); }

// The batch's values as bound parameters, then `tail`.
template <class T>
Params grounding_params(std::span<const T> batch, const Params& tail = {}) {
  Params params;
  params.reserve(batch.size() + tail.size());
  for (const auto& value : batch) params.emplace_back(value);
  // Placeholders bind by position, so the batch's IN list has to stand before the tail's
  // placeholders in the statement. With three ids and a two-value tail, the ids take the first
  // three places.
  params.insert(params.end(), tail.begin(), tail.end());
  return params;
}

}  // namespace

// Built once on first use and constant from then on, so the reference stays valid. The number of
// kinds sets the number of placeholders in declaration_sql.
const std::vector<std::string>& GROUNDING_KINDS() {
  static const std::vector<std::string> kinds = [] {
    std::vector<std::string> out(models::DECLARATION_KINDS.begin(), models::DECLARATION_KINDS.end());
    std::sort(out.begin(), out.end());  // byte order of UTF-8 is code-point order
    return out;
  }();
  return kinds;
}

namespace detail {

// scope_symbol reads these columns by position, 0 to 11. A column added, dropped or moved here
// must change there too, along with SYMBOL_WIDTH, which also places the columns after them in
// outbound_references.
std::string symbol_columns(std::string_view symbols_alias, std::string_view files_alias) {
  const std::string s(symbols_alias), f(files_alias);
  return s + ".id, " + s + ".file_id, " + f + ".path, " + s + ".name, " + s + ".kind, " + s + ".fqn, " + s +
         ".start_line, " + s + ".end_line, " + s + ".signature, " + s + ".docstring, " + s + ".body_digest, " + s +
         ".is_export";
}

// `first` skips columns that stand before the symbol's own: outbound_references puts the source
// path at 0 and passes 1. Columns after the symbol's are allowed and ignored.
ScopeSymbol scope_symbol(const Row& row, std::size_t first) {
  if (row.size() < first + SYMBOL_WIDTH) {
    throw DatabaseError("a declaration row needs " + std::to_string(SYMBOL_WIDTH) + " columns from column " +
                        std::to_string(first) + ", got " + std::to_string(row.size()));
  }
  const auto at = [&](std::size_t column) -> const Value& { return row[first + column]; };
  ScopeSymbol symbol;
  symbol.id = at(0).as_int();
  symbol.file_id = at(1).as_int();
  symbol.path = grounding_text(at(2));
  symbol.name = grounding_text(at(3));
  symbol.kind = grounding_text(at(4));
  symbol.fqn = grounding_text(at(5));
  symbol.start_line = grounding_line(at(6));
  symbol.end_line = grounding_line(at(7));
  symbol.signature = at(8).as_optional_text();
  symbol.docstring = at(9).as_optional_text();
  symbol.body_digest = at(10).as_optional_text();
  // A NULL export flag counts as not exported.
  symbol.is_export = !at(11).is_null() && at(11).as_int() != 0;
  return symbol;
}

// Strict enclosure by line spans within one file: a span that starts on or before the
// symbol's first line and ends on or after its last, and is not the very same span.
const std::string& declaration_sql() {
  static const std::string sql =
      "\n    s.kind IN (" + placeholders(GROUNDING_KINDS().size()) +
      ")\n    AND NOT EXISTS (\n        SELECT 1 FROM symbols p\n        WHERE p.file_id = s.file_id AND p.id != s.id "
      "AND p.kind IN (" +
      placeholders(BODY_KINDS.size()) +
      ")\n          AND p.start_line <= s.start_line AND p.end_line >= s.end_line\n          AND (p.start_line < "
      "s.start_line OR p.end_line > s.end_line)\n    )\n";
  return sql;
}

// The order follows the two placeholder lists of declaration_sql: the accepted kinds first, then
// the hiding kinds. Swapping them would still bind without an error but select other symbols.
const Params& declaration_params() {
  static const Params params = [] {
    Params out;
    for (const auto& kind : GROUNDING_KINDS()) out.emplace_back(kind);
    for (const auto kind : BODY_KINDS) out.emplace_back(kind);
    return out;
  }();
  return params;
}

}  // namespace detail

// A path the index lacks gives no row, so the result can be shorter than the request and must be
// matched by path, not by position.
std::vector<ScopeFile> scope_files(Database& db, const std::vector<std::string>& paths) {
  const auto asked = unique_in_order(paths);
  std::vector<ScopeFile> out;
  for (const auto batch : chunked(asked, BATCH_VALUES)) {
    const auto rows = db.fetchall("SELECT id, path, language FROM files WHERE path IN (" +
                                      placeholders(batch.size()) + ")",
                                  grounding_params(batch));
    for (const auto& row : rows) {
      out.push_back(ScopeFile{row.at(0).as_int(), grounding_text(row.at(1)), grounding_text(row.at(2))});
    }
  }
  // IN promises no row order and each batch is a statement of its own, so the order is made here
  // over all batches together.
  std::sort(out.begin(), out.end(), [](const ScopeFile& a, const ScopeFile& b) { return a.path < b.path; });
  return out;
}

// The ids are taken as given, without the repeat removal that scope_files does for paths. An id
// that stood in two batches would bring its symbols twice, so pass distinct ids.
std::vector<ScopeSymbol> scope_symbols(Database& db, const std::vector<std::int64_t>& file_ids) {
  std::vector<ScopeSymbol> out;
  for (const auto batch : chunked(file_ids, BATCH_VALUES)) {
    const std::string sql = "\n            SELECT " + detail::symbol_columns("s", "f") +
                            "\n            FROM symbols s JOIN files f ON f.id = s.file_id\n            WHERE "
                            "s.file_id IN (" +
                            placeholders(batch.size()) + ") AND " + detail::declaration_sql() + "\n            ";
    for (const auto& row : db.fetchall(sql, grounding_params(batch, detail::declaration_params()))) {
      out.push_back(detail::scope_symbol(row));
    }
  }
  // The id settles ties between symbols that start on the same line, which keeps the order the
  // same from run to run.
  std::sort(out.begin(), out.end(), [](const ScopeSymbol& a, const ScopeSymbol& b) {
    return std::tie(a.path, a.start_line, a.id) < std::tie(b.path, b.start_line, b.id);
  });
  return out;
}

// Each entry stands for one source file, one target symbol and one resolution, so a file that
// reaches a symbol under two resolutions gives two entries. References from within the target's
// own file are included, unlike in outbound_references. The count covers edges while the id list
// holds distinct source symbols: two edges from symbol 7 give a count of 2 and the list {7}.
std::vector<InboundReference> inbound_references(Database& db, const std::vector<std::int64_t>& file_ids) {
  std::vector<InboundReference> out;
  for (const auto batch : chunked(file_ids, BATCH_VALUES)) {
    const std::string sql =
        "SELECT sf.path, e.target_id, tf.path, ts.name, ts.kind, e.resolution, COUNT(*), "
        "GROUP_CONCAT(DISTINCT e.source_id)\n"
        "FROM edges e\n"
        "JOIN symbols ts ON ts.id = e.target_id\n"
        "JOIN files tf ON tf.id = ts.file_id\n"
        "JOIN symbols ss ON ss.id = e.source_id\n"
        "JOIN files sf ON sf.id = ss.file_id\n"
        "WHERE ts.file_id IN (" +
        placeholders(batch.size()) + ") AND " + listed_sql("ts") +
        "\n"
        "GROUP BY sf.path, e.target_id, e.resolution";
    for (const auto& row : db.fetchall(sql, grounding_params(batch))) {
      auto resolution = grounding_text(row.at(5));
      // Callers therefore meet a named resolution even where the column is NULL or empty.
      if (resolution.empty()) resolution = models::EdgeResolution::legacy;
      std::vector<std::int64_t> sources;
      const std::string listed = grounding_text(row.at(7));
      // Splits the joined ids: "12,7,31" gives 12 up to the comma at 2, 7 up to the comma at 4,
      // then 31, where the missing comma is replaced by the length 7. The next start, 8, ends the
      // loop. Empty text gives no ids.
      for (std::size_t at = 0; at < listed.size();) {
        const std::size_t comma = std::min(listed.find(',', at), listed.size());
        sources.push_back(std::stoll(listed.substr(at, comma - at)));
        at = comma + 1;
      }
      // GROUP_CONCAT gives no fixed order, so sorting makes equal sets of sources compare equal.
      std::sort(sources.begin(), sources.end());
      out.push_back(InboundReference{grounding_text(row.at(0)), row.at(1).as_int(), grounding_text(row.at(2)),
                                     grounding_text(row.at(3)), grounding_text(row.at(4)), std::move(resolution),
                                     row.at(6).as_int(), std::move(sources)});
    }
  }
  return out;
}

// Only edges that leave the file and carry one of TRUSTED_RESOLUTIONS count. The target's columns
// need not be in GROUP BY, since e.target_id fixes the symbol and thereby its file.
std::vector<OutboundReference> outbound_references(Database& db, const std::vector<std::int64_t>& file_ids) {
  Params resolutions;
  for (const auto resolution : models::TRUSTED_RESOLUTIONS) resolutions.emplace_back(resolution);
  std::vector<OutboundReference> out;
  for (const auto batch : chunked(file_ids, BATCH_VALUES)) {
    const std::string sql = "SELECT sf.path, " + detail::symbol_columns("ts", "tf") +
                            ", e.resolution, COUNT(*)\n"
                            "FROM edges e\n"
                            "JOIN symbols ss ON ss.id = e.source_id\n"
                            "JOIN files sf ON sf.id = ss.file_id\n"
                            "JOIN symbols ts ON ts.id = e.target_id\n"
                            "JOIN files tf ON tf.id = ts.file_id\n"
                            "WHERE ss.file_id IN (" +
                            placeholders(batch.size()) +
                            ") AND ts.file_id != ss.file_id\n"
                            "AND e.resolution IN (" +
                            placeholders(resolutions.size()) + ") AND " + listed_sql("ts") +
                            "\n"
                            "GROUP BY sf.path, e.target_id, e.resolution";
    // Column 0 is the source path and the symbol fills the next SYMBOL_WIDTH columns, so the
    // resolution follows them and the count comes right after it.
    constexpr std::size_t RESOLUTION_COLUMN = 1 + detail::SYMBOL_WIDTH;
    for (const auto& row : db.fetchall(sql, grounding_params(batch, resolutions))) {
      out.push_back(OutboundReference{grounding_text(row.at(0)), detail::scope_symbol(row, 1),
                                      grounding_text(row.at(RESOLUTION_COLUMN)),
                                      row.at(RESOLUTION_COLUMN + 1).as_int()});
    }
  }
  return out;
}

// Asks one question per language and stops at the first edge found. The language is that of the
// file the edge starts from, not of its target.
std::set<std::string> import_resolved_languages(Database& db, const std::vector<std::string>& languages) {
  std::set<std::string> out;
  for (const auto& language : unique_in_order(languages)) {
    const auto row = db.fetchone(
        "SELECT 1 FROM edges e\n"
        "JOIN symbols s ON s.id = e.source_id\n"
        "JOIN files f ON f.id = s.file_id\n"
        "WHERE e.resolution = 'import' AND f.language = ?\n"
        "LIMIT 1",
        {language});
    if (row) out.insert(language);
  }
  return out;
}

// Applies the same declaration rule as scope_symbols, so a count equals the number of symbols
// listed for that file. A path without declarations, or unknown to the index, gets no entry rather
// than a zero.
utils::OrderedMap<std::int64_t> declaration_counts(Database& db, const std::vector<std::string>& paths) {
  const auto asked = unique_in_order(paths);
  utils::OrderedMap<std::int64_t> out;
  for (const auto batch : chunked(asked, BATCH_VALUES)) {
    const std::string sql =
        "SELECT f.path, COUNT(*)\n"
        "FROM symbols s JOIN files f ON f.id = s.file_id\n"
        "WHERE f.path IN (" +
        placeholders(batch.size()) + ") AND " + detail::declaration_sql() +
        "\n"
        "GROUP BY f.path";
    for (const auto& row : db.fetchall(sql, grounding_params(batch, detail::declaration_params()))) {
      out.insert_or_assign(grounding_text(row.at(0)), row.at(1).as_int());
    }
  }
  return out;
}

namespace {

// The test chunks of one index state, read once: each chunk's rowid in rowid order, and the
// words of their text (ASCII letters lowered; a word is a run of ASCII letters, digits, "_"
// and bytes of non-ASCII characters) with the chunks holding each, and the words holding
// each three-byte piece. A needle's literal run of word bytes lies inside one word of any
// text it matches, so the words holding that run give every chunk the needle can match.
struct TestChunkWords {
  // The value of test_chunk_key when the chunks were read. It begins with the database path and a
  // newline, which test_chunk_words uses to find older states of the same file.
  std::string key;
  std::vector<std::int64_t> rowids;
  std::vector<std::string> words;
  std::vector<std::vector<std::uint32_t>> chunks_of_word;  // positions in rowids, ascending
  // Keyed by mention_piece, with ascending positions in `words`. Words under three bytes have no
  // piece and so never appear here.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> words_of_piece;
};

// Capital letters are no word bytes, so text must pass through ascii_folded first. Taking every
// byte from 0x80 up keeps multi-byte characters whole without decoding them.
bool mention_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Folds ASCII letters only, as sqlite3_strlike does by default. Folding further would let the
// index and the final match disagree about a letter.
std::string ascii_folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Packs three bytes into one number: "abc" becomes 0x616263. The caller makes sure that at + 2
// lies inside the text. The casts to unsigned char keep bytes from 0x80 up from being widened as
// negative numbers.
std::uint32_t mention_piece(std::string_view text, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[at])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + 2]));
}

// What identifies the index's test chunks as read: the file, its generation and this
// process's writes, and the files' rows and chunk count as any process left them.
std::string test_chunk_key(Database& db) {
  // An aggregate without GROUP BY gives one row even over an empty table, so both results can be
  // dereferenced; coalesce replaces the NULL that max and sum give there.
  const auto files = db.fetchone(
      "SELECT count(*), coalesce(max(id), 0), coalesce(max(indexed_at), ''), coalesce(sum(is_test), 0) FROM files");
  const auto chunks = db.fetchone("SELECT coalesce(max(rowid), 0) FROM code_chunks");
  return db.db_path().string() + "\n" + db.index_generation() + "\n" + std::to_string(db.code_row_writes()) + "\n" +
         files->at(0).as_text() + "|" + files->at(1).as_text() + "|" + files->at(2).as_text() + "|" +
         files->at(3).as_text() + "|" + chunks->at(0).as_text();
}

std::shared_ptr<const TestChunkWords> build_test_chunk_words(Database& db, std::string key) {
  auto built = std::make_shared<TestChunkWords>();
  built->key = std::move(key);
  std::unordered_map<std::string, std::uint32_t> word_ids;
  const std::string stride = std::to_string(CODE_CHUNK_STRIDE);
  // A file's chunks own the rowids from id * stride up to, but not including, (id + 1) * stride.
  // With a stride of 1000, file 3 would own 3000 to 3999. The rowid order makes positions rise
  // with rowids, which the duplicate checks below and the order of the final result rest on.
  for (const auto& row : db.fetchall("SELECT c.rowid, c.text FROM files f JOIN code_chunks c ON c.rowid >= f.id * " +
                                     stride + " AND c.rowid < (f.id + 1) * " + stride +
                                     " WHERE f.is_test = 1 ORDER BY c.rowid")) {
    const auto position = static_cast<std::uint32_t>(built->rowids.size());
    built->rowids.push_back(row.at(0).as_int());
    const std::string text = ascii_folded(row.at(1).as_text());
    std::size_t at = 0;
    while (at < text.size()) {
      if (!mention_word_byte(static_cast<unsigned char>(text[at]))) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < text.size() && mention_word_byte(static_cast<unsigned char>(text[end]))) ++end;
      // The offered id is the next free index of `words` and takes effect only when the word is
      // new. `words` and chunks_of_word then grow together, so one id indexes both.
      const auto [slot, added] = word_ids.try_emplace(text.substr(at, end - at), static_cast<std::uint32_t>(built->words.size()));
      if (added) {
        built->words.push_back(slot->first);
        built->chunks_of_word.emplace_back();
      }
      auto& chunks = built->chunks_of_word[slot->second];
      // Chunks arrive in ascending order, so comparing with the last entry is enough to list a
      // chunk once however often it repeats the word.
      if (chunks.empty() || chunks.back() != position) chunks.push_back(position);
      at = end;
    }
  }
  for (std::uint32_t id = 0; id < built->words.size(); ++id) {
    const std::string& word = built->words[id];
    for (std::size_t at = 0; at + 3 <= word.size(); ++at) {
      auto& words = built->words_of_piece[mention_piece(word, at)];
      // Catches a piece that occurs twice in one word, as "ana" does in "banana".
      if (words.empty() || words.back() != id) words.push_back(id);
    }
  }
  return built;
}

// The test chunks of the index as they are now, read again only when the key moved. The
// process keeps those of its last few index files.
std::shared_ptr<const TestChunkWords> test_chunk_words(Database& db) {
  constexpr std::size_t kept_files = 4;
  static std::mutex lock;
  static std::list<std::shared_ptr<const TestChunkWords>> kept;  // the latest used first
  // The key is taken before the chunks are read. A write that lands in between leaves the result
  // under the old key, so the next call sees a new key and reads again; the other order could file
  // old text under a new key.
  std::string key = test_chunk_key(db);
  {
    std::lock_guard held(lock);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if ((*it)->key == key) {
        // splice relinks the node without copying it, so the entry just used becomes the front and
        // the least recently used one drifts to the back.
        kept.splice(kept.begin(), kept, it);
        return kept.front();
      }
    }
  }
  // Read without the lock: another thread asking the same meanwhile reads it too.
  std::shared_ptr<const TestChunkWords> built = build_test_chunk_words(db, std::move(key));
  std::lock_guard held(lock);
  const std::string prefix = db.db_path().string() + "\n";
  // Removes earlier states of this database file and any copy another thread stored meanwhile,
  // leaving one entry per file. The newline in the prefix stops one path from matching a longer
  // path that starts with it. Callers that still hold a removed entry keep it alive through their
  // shared_ptr.
  kept.remove_if([&](const auto& words) { return words->key.starts_with(prefix); });
  kept.push_front(built);
  if (kept.size() > kept_files) kept.pop_back();
  return built;
}

// The positions (in `words.rowids`) of the chunks `needle` may match: those holding a word
// that holds its longest run of literal word bytes, or every chunk when that run is shorter
// than three bytes.
std::vector<std::uint32_t> mention_candidates(const TestChunkWords& words, const std::string& needle) {
  std::string_view longest;
  std::size_t at = 0;
  while (at < needle.size()) {
    const auto c = static_cast<unsigned char>(needle[at]);
    // "_" ends a run here although it belongs to words in the index: in LIKE it stands for any one
    // character, so the text need not contain it.
    if (!mention_word_byte(c) || c == '_') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < needle.size() && mention_word_byte(static_cast<unsigned char>(needle[end])) && needle[end] != '_') ++end;
    // Of runs with equal length the first wins: "load_user_data" is looked up by "load".
    if (end - at > longest.size()) longest = std::string_view(needle).substr(at, end - at);
    at = end;
  }
  std::vector<std::uint32_t> out;
  // Too short for a three-byte piece, so the index cannot narrow anything and every chunk is left
  // to the final match.
  if (longest.size() < 3) {
    out.resize(words.rowids.size());
    for (std::uint32_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
  }
  // The rarest piece of the run narrows the words to try.
  const std::vector<std::uint32_t>* fewest = nullptr;
  for (std::size_t i = 0; i + 3 <= longest.size(); ++i) {
    const auto found = words.words_of_piece.find(mention_piece(longest, i));
    // A piece found in no word means that no test chunk can contain the run.
    if (found == words.words_of_piece.end()) return {};
    if (fewest == nullptr || found->second.size() < fewest->size()) fewest = &found->second;
  }
  for (const std::uint32_t word : *fewest) {
    // Sharing one piece is not enough: for the run "token", the piece "ken" also leads to
    // "broken", which is dropped here.
    if (words.words[word].find(longest) == std::string::npos) continue;
    const auto& chunks = words.chunks_of_word[word];
    out.insert(out.end(), chunks.begin(), chunks.end());
  }
  // Several words may lie in the same chunk, so their lists are merged into ascending positions
  // without repeats.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

// Returns each matching chunk once, in rowid order, whichever of the needles it holds, and at most
// MENTION_ROWS of them. Needles that are too short are passed over, and once BATCH_VALUES have
// been kept the remaining ones are ignored.
std::vector<TestChunkMention> mentioning_test_chunks(Database& db, const std::vector<std::string>& needles) {
  std::vector<std::string> kept;
  for (auto& needle : unique_in_order(needles)) {
    if (kept.size() == BATCH_VALUES) break;
    if (utils::code_point_length(needle) >= MIN_NEEDLE_LENGTH) kept.push_back(std::move(needle));
  }
  // Looks for the table first, because test_chunk_words selects from it and the statement would
  // fail on an index without it.
  const bool has_chunks =
      db.fetchone("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'").has_value();
  if (kept.empty() || !has_chunks) return {};
  const std::shared_ptr<const TestChunkWords> words = test_chunk_words(db);
  // (chunk position, needle) for every chunk a needle may match, in chunk order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
  // Runs parallel to `kept`: the second number of a pair in `asked` is the pattern's index. The
  // "%" on both sides makes a needle match anywhere in the text.
  std::vector<std::string> patterns;
  for (std::uint32_t n = 0; n < kept.size(); ++n) {
    const std::string folded = ascii_folded(kept[n]);
    patterns.push_back("%" + folded + "%");
    for (const std::uint32_t position : mention_candidates(*words, folded)) asked.emplace_back(position, n);
  }
  // Pairs sort by chunk and then by needle, so all needles of a chunk stand side by side. The
  // batching and the matching loop below depend on that.
  std::sort(asked.begin(), asked.end());
  // The candidates' texts in chunk order, a batch at a time, each matched as LIKE matches
  // (sqlite3_strlike: "_" and "%" wildcards, ASCII case ignored) until MENTION_ROWS hold one.
  std::vector<TestChunkMention> out;
  std::size_t next = 0;
  while (next < asked.size() && static_cast<std::int64_t>(out.size()) < MENTION_ROWS) {
    std::vector<std::int64_t> batch;
    std::size_t end = next;
    // `end` counts pairs while the batch counts distinct chunks: the pairs (0,0), (0,1), (4,0)
    // advance it by three but add two rowids.
    while (end < asked.size() && batch.size() < BATCH_VALUES) {
      if (batch.empty() || batch.back() != words->rowids[asked[end].first]) batch.push_back(words->rowids[asked[end].first]);
      ++end;
    }
    // The batch ends where a chunk's last needle does.
    while (end < asked.size() && words->rowids[asked[end].first] == batch.back()) ++end;
    Params params(batch.begin(), batch.end());
    // Matching uses c.text, while the mention carries c.exact where there is one. Integer division
    // of the rowid by the stride gives back the file's id.
    const std::string sql = "SELECT c.rowid, c.text, coalesce(c.exact, c.text), f.path FROM code_chunks c JOIN files f "
                            "ON f.id = c.rowid / " + std::to_string(CODE_CHUNK_STRIDE) +
                            " WHERE c.rowid IN (" + placeholders(batch.size()) + ") ORDER BY c.rowid";
    // Looked up by rowid because a chunk named by the word index may have left the table since; it
    // then has no entry here and counts as no match.
    std::unordered_map<std::int64_t, std::pair<std::string, TestChunkMention>> texts;
    for (const auto& row : db.fetchall(sql, params)) {
      texts.emplace(row.at(0).as_int(),
                    std::pair{row.at(1).as_text(), TestChunkMention{grounding_text(row.at(3)), grounding_text(row.at(2))}});
    }
    for (std::size_t i = next; i < end && static_cast<std::int64_t>(out.size()) < MENTION_ROWS;) {
      const std::int64_t rowid = words->rowids[asked[i].first];
      bool held = false;
      const auto found = texts.find(rowid);
      // Goes on to the chunk's last pair even after a match, so that `i` ends on the next chunk;
      // `held` merely spares the further comparisons.
      for (; i < end && words->rowids[asked[i].first] == rowid; ++i) {
        held = held || (found != texts.end() &&
                        sqlite3_strlike(patterns[asked[i].second].c_str(), found->second.first.c_str(), 0) == 0);
      }
      // `held` can be true only when `found` points at an entry, so the dereference needs no check
      // of its own. Each chunk is visited once, so moving on to the next never repeats a mention.
      if (held) out.push_back(found->second.second);
    }
    next = end;
  }
  return out;
}

}  // namespace vantel_zorvane::storage
