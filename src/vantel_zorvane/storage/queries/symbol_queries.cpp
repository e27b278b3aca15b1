/*
 * Builds the SQL for the symbols table, binds its values and turns the rows that come back into
 * models through symbol_from_row. Statement text and parameter list grow separately, so each
 * placeholder must be added in the same order as its value. Lists of ids are first made distinct
 * and then cut into slices, with the results of the slices merged in memory. Lookups that start
 * from a path resolve the file first through the FileQueries base, and the ranking of definitions
 * is worked out here, after the query.
 */
#include "vantel_zorvane/storage/queries/symbol_queries.h"

#include <algorithm>

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::storage {

namespace {

// The id must stay the first of these columns: get_symbols_by_ids takes its map key from row[0].
const std::string SELECT_SYMBOLS = "SELECT " + std::string(SYMBOL_COLUMNS) + " FROM symbols";
// Twelve columns and twelve placeholders, filled by position from symbol_write_values; a column
// added here needs its value at the same place there.
const std::string INSERT_SYMBOL =
    "INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, signature, is_export, docstring, body_digest, "
    "body_hash, body_lines) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

std::optional<models::Symbol> one(const std::optional<Row>& row) {
  if (!row) return std::nullopt;
  return symbol_from_row(*row);
}

}  // namespace

std::optional<models::Symbol> SymbolQueries::get_symbol_by_fqn(std::string_view fqn) const {
  return one(db_.fetchone(SELECT_SYMBOLS + " WHERE fqn = ?", {fqn}));
}

std::optional<models::Symbol> SymbolQueries::get_symbol_by_id(std::int64_t symbol_id) const {
  return one(db_.fetchone(SELECT_SYMBOLS + " WHERE id = ?", {symbol_id}));
}

std::int64_t SymbolQueries::insert_symbol(const models::Symbol& symbol) {
  return db_.execute(INSERT_SYMBOL, symbol_write_values(symbol)).lastrowid();
}

// Converts every symbol before the statement runs, so a failure while converting leaves the table
// untouched.
void SymbolQueries::insert_symbols_batch(const std::vector<models::Symbol>& symbols) {
  std::vector<Params> rows;
  rows.reserve(symbols.size());
  for (const auto& symbol : symbols) rows.push_back(symbol_write_values(symbol));
  db_.executemany(INSERT_SYMBOL, rows);
}

std::vector<models::Symbol> SymbolQueries::get_symbols_by_file(std::int64_t file_id, bool anchors) const {
  std::string sql = SELECT_SYMBOLS + " WHERE file_id = ?";
  // The listed condition is what leaves the anchor out. It binds no value, so file_id stays the
  // only parameter either way.
  if (!anchors) sql += " AND " + listed_sql();
  std::vector<models::Symbol> out;
  for (const auto& row : db_.fetchall(sql, {file_id})) out.push_back(symbol_from_row(row));
  return out;
}

std::unordered_map<std::int64_t, models::Symbol> SymbolQueries::get_symbols_by_ids(
    const std::vector<std::int64_t>& ids) const {
  std::unordered_map<std::int64_t, models::Symbol> out;
  const auto unique = unique_in_order(ids);
  // With 2000 distinct ids this runs three statements, of 900, 900 and 200 ids. Removing repeats
  // first keeps an id from being bound and fetched in two slices.
  for (const auto slice : chunked(unique, MAX_BOUND_IDS)) {
    for (const auto& row : db_.fetchall(SELECT_SYMBOLS + " WHERE id IN (" + placeholders(slice.size()) + ")",
                                        id_params(slice))) {
      out.insert_or_assign(row[0].as_int(), symbol_from_row(row));
    }
  }
  return out;
}

// Asks for the ids of a slice as one comma-separated text instead of one row per id, then splits
// that text here.
std::unordered_set<std::int64_t> SymbolQueries::existing_symbol_ids(const std::vector<std::int64_t>& ids) const {
  std::unordered_set<std::int64_t> out;
  const auto unique = unique_in_order(ids);
  for (const auto slice : chunked(unique, MAX_BOUND_IDS)) {
    auto row = db_.fetchone("SELECT group_concat(id) FROM symbols WHERE id IN (" + placeholders(slice.size()) + ")",
                            id_params(slice));
    // An aggregate without GROUP BY yields a row even when nothing matches; its value is then
    // NULL, which means that no id of this slice exists.
    if (!row || (*row)[0].is_null()) continue;
    const auto packed = (*row)[0].as_text();
    if (packed.empty()) continue;
    std::size_t start = 0;
    // The last id has no comma after it, so the end of the text stands in for one. For "3,17"
    // (size 4) the first pass reads 3 and sets start to 2; the second finds no comma, reads 17 and
    // sets start to 5, which ends the loop.
    while (start <= packed.size()) {
      auto comma = packed.find(',', start);
      if (comma == std::string::npos) comma = packed.size();
      out.insert(std::stoll(packed.substr(start, comma - start)));
      start = comma + 1;
    }
  }
  return out;
}

// Runs two statements over one shared condition: a count of all matches, then the page asked for.
// Both use the same `where` text and leading parameters, so total_count and the page describe the
// same set.
ExportedSymbols SymbolQueries::get_exported_symbols(const std::optional<std::string>& kind, std::int64_t limit,
                                                    std::int64_t offset,
                                                    const std::optional<std::vector<std::string>>& exclude_extensions) const {
  const auto& languages = SOURCE_LANGUAGES();
  const std::string language_marks = placeholders(languages.size(), ", ");
  std::string clause;
  Params extension_params;
  if (exclude_extensions && !exclude_extensions->empty()) {
    // The tests are joined by AND, so a file stays only when its path ends in none of the
    // extensions. For ".MD" and ".txt" the values are "%.md" and "%.txt"; both sides are lowered,
    // so case does not matter.
    clause = " AND (";
    for (std::size_t i = 0; i < exclude_extensions->size(); ++i) {
      if (i) clause += " AND ";
      clause += "LOWER(f.path) NOT LIKE ?";
      extension_params.emplace_back("%" + utils::lower((*exclude_extensions)[i]));
    }
    clause += ")";
  }
  clause += " AND " + listed_sql("s");
  const bool by_kind = kind && !kind->empty();
  Params params;
  // The order follows the placeholders in `where`: the kind if asked, the languages, then the
  // extensions. A null or empty kind adds neither the condition nor the value.
  if (by_kind) params.emplace_back(*kind);
  for (const auto& language : languages) params.emplace_back(language);
  params.insert(params.end(), extension_params.begin(), extension_params.end());
  const std::string where = std::string(" FROM symbols s JOIN files f ON s.file_id = f.id WHERE s.is_export = 1") +
                            (by_kind ? " AND s.kind = ?" : "") + " AND f.language IN (" + language_marks + ")" + clause;
  ExportedSymbols out;
  if (auto row = db_.fetchone("SELECT COUNT(*)" + where, params)) out.total_count = (*row)[0].as_int();
  Params page = params;
  // One row more than the page is asked for, to learn whether anything follows without relying on
  // the count. With limit 100, 101 rows mean truncated, and the loop below drops the extra one.
  // The saturating addition keeps the largest limit from overflowing.
  page.emplace_back(static_cast<long long>(utils::saturating_add(limit, 1)));
  page.emplace_back(static_cast<long long>(offset));
  const auto rows = db_.fetchall(
      "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, s.docstring" +
          where + " ORDER BY s.name ASC LIMIT ? OFFSET ?",
      page);
  out.truncated = static_cast<std::int64_t>(rows.size()) > limit;
  for (std::size_t i = 0; i < rows.size() && static_cast<std::int64_t>(i) < limit; ++i) {
    out.symbols.push_back(symbol_from_row(rows[i]));
  }
  return out;
}

void SymbolQueries::delete_symbols_by_file(std::int64_t file_id) {
  db_.execute("DELETE FROM symbols WHERE file_id = ?", {file_id});
}

void SymbolQueries::delete_symbols_for_file(std::int64_t file_id) { delete_symbols_by_file(file_id); }

std::optional<models::Symbol> SymbolQueries::get_symbol_by_name_in_file(std::string_view name,
                                                                        std::int64_t file_id) const {
  // Unlike the lookups by fqn and id, this one applies the listed condition, so an anchor is not
  // found by its name.
  return one(db_.fetchone(SELECT_SYMBOLS + " WHERE name = ? AND file_id = ? AND " + listed_sql(), {name, file_id}));
}

std::vector<models::Symbol> SymbolQueries::get_symbols_by_path(std::string_view path, bool include_private,
                                                               const std::optional<std::vector<std::string>>& kinds) const {
  const auto file = get_file_by_path(path);
  // An unknown path gives the same empty answer as a file without matching symbols.
  if (!file || !file->id) return {};
  std::string sql =
      "\n        SELECT id, file_id, name, kind, fqn, start_line, end_line, signature,"
      "\n               is_export, docstring, body_digest"
      "\n        FROM symbols"
      "\n        WHERE file_id = ? AND " +
      listed_sql() + "\n";
  // The file id is bound first because its placeholder comes first; the kinds follow. An empty
  // list of kinds means no filter, just like none at all.
  Params params{*file->id};
  if (kinds && !kinds->empty()) {
    sql += " AND kind IN (" + placeholders(kinds->size(), ", ") + ")";
    for (const auto& kind : *kinds) params.emplace_back(kind);
  }
  // In LIKE a bare underscore matches any one character, so without the escape this would drop
  // every name that is not empty. Escaped, it drops "_helper" and keeps "helper".
  if (!include_private) sql += " AND is_export = 1 AND name NOT LIKE '\\_%' ESCAPE '\\'";
  sql += " ORDER BY start_line ASC";
  std::vector<models::Symbol> out;
  for (const auto& row : db_.fetchall(sql, params)) out.push_back(symbol_from_row(row));
  return out;
}

// Fetches all listed namesakes joined with their file paths, scores each against the context file
// and sorts by score. An empty context_file counts as none, which leaves only the export bonus.
std::vector<std::pair<models::Symbol, double>> SymbolQueries::find_definition(
    std::string_view name, const std::optional<std::string>& context_file) const {
  const auto rows = db_.fetchall(
      "\n        SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line,"
      "\n               s.signature, s.is_export, s.docstring, f.path"
      "\n        FROM symbols s"
      "\n        JOIN files f ON s.file_id = f.id"
      "\n        WHERE s.name = ? AND " +
          listed_sql("s") + "\n        ORDER BY s.is_export DESC, f.path",
      {name});
  if (rows.empty()) return {};
  const bool has_context = context_file && !context_file->empty();
  std::optional<std::int64_t> context_component;
  if (has_context) {
    if (auto file = get_file_by_path(*context_file)) context_component = file->component_id;
  }
  std::vector<std::pair<models::Symbol, double>> out;
  for (const auto& row : rows) {
    // Only the first ten columns belong to the symbol. The eleventh is the file path here, while
    // get_symbols_by_path hands symbol_from_row the body digest at that position, so the path is
    // cut off first.
    Row head(row.begin(), row.begin() + 10);
    auto candidate = symbol_from_row(head);
    const auto path = row[10].as_text();
    // An exported symbol elsewhere scores 0.7, or 0.85 in the context's component; one in the
    // context file that is not exported scores at least 0.8. All bonuses together make 1.15, which
    // is capped at 1.0 below.
    double confidence = 0.5;
    if (candidate.is_export) confidence += 0.2;
    if (has_context && *context_file == path) confidence += 0.3;
    // A component id of 0 counts as no component. Without this test, files that share a 0 would
    // gain the bonus. The file lookup runs once per candidate, and only when the context has a
    // component.
    if (context_component && *context_component != 0) {
      const auto file = get_file_by_id(candidate.file_id);
      if (file && file->component_id == context_component) confidence += 0.15;
    }
    out.emplace_back(std::move(candidate), std::min(confidence, 1.0));
  }
  // Stability matters: candidates of equal confidence keep the order of the query, exported first
  // and then by path.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

}  // namespace vantel_zorvane::storage
