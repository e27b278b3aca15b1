/*
 * Finds who calls a symbol by following call edges from target back to source. get_callers clamps
 * the options and picks the route: deep queries pass through the cache, while direct and guessed
 * ones go straight to the database. Each route runs a count and a page statement over the same
 * conditions, so the total and the page agree, and caller_page turns the rows into the answer. The
 * page statements must therefore select the same ten columns in the same order, and they share the
 * SQL fragments built once during static initialisation.
 */
#include "vantel_zorvane/storage/queries/callers.h"

#include <algorithm>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::storage {

namespace {

// A position in this list is the rank build_rank writes into SQL and caller_page turns back into a
// name. Reordering it changes which of several edges wins the MIN over ranks.
std::vector<std::string> build_order() {
  std::vector<std::string> out(models::TRUSTED_RESOLUTIONS.begin(), models::TRUSTED_RESOLUTIONS.end());
  out.emplace_back(models::EdgeResolution::legacy);
  out.insert(out.end(), models::GUESSED_RESOLUTIONS.begin(), models::GUESSED_RESOLUTIONS.end());
  return out;
}

// The text names the alias `e`, so a statement using it must call the edges table that. The names
// are quoted in rather than bound, so the fragment adds nothing to the parameter list.
std::string build_guessed() {
  std::string out = "e.resolution IN (";
  for (std::size_t i = 0; i < models::GUESSED_RESOLUTIONS.size(); ++i) {
    if (i) out += ", ";
    out += "'" + std::string(models::GUESSED_RESOLUTIONS[i]) + "'";
  }
  return out + ")";
}

// For the order {a, b} this gives CASE e.resolution WHEN 'a' THEN 0 WHEN 'b' THEN 1 ELSE 2 END: a
// name outside the list gets the list's size, one past the last valid position.
std::string build_rank(const std::vector<std::string>& order) {
  std::string out = "CASE e.resolution ";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out += " ";
    out += "WHEN '" + order[i] + "' THEN " + std::to_string(i);
  }
  return out + " ELSE " + std::to_string(order.size()) + " END";
}

// The language condition over the caller's file `f`, and its values.
std::pair<std::string, Params> source_filter(bool source_only) {
  // Empty text goes with an empty value list, so callers can append both without a test of their
  // own.
  if (!source_only) return {"", {}};
  const auto& languages = SOURCE_LANGUAGES();
  return {" AND f.language IN (" + placeholders(languages.size()) + ")", Params(languages.begin(), languages.end())};
}

// Expects up to limit + 1 rows; the extra one is never shown and only proves that more follow.
// With limit 50, 51 rows give 50 callers and truncated true, while exactly 50 rows give truncated
// false.
CallerPage caller_page(const std::vector<Row>& rows, std::int64_t total, std::int64_t limit) {
  CallerPage page;
  page.total_count = total;
  page.truncated = static_cast<std::int64_t>(rows.size()) > limit;
  const auto shown = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(limit));
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& row = rows[i];
    // The rank is read back as a position in RESOLUTION_ORDER. The bounds check catches the ELSE
    // rank, which equals the size of the list and would index past its end.
    const auto place = row[9].as_optional_int();
    page.callers.push_back(Caller{
        .id = row[0].as_int(),
        .file_id = row[1].as_int(),
        .name = row[2].as_text(),
        .kind = row[3].as_text(),
        .fqn = row[4].as_text(),
        .line = row[5].as_int(),
        .file = row[6].as_text(),
        .depth = static_cast<int>(row[7].as_int()),
        .call_line = row[8].as_optional_int(),
        .resolution = place && *place >= 0 && *place < static_cast<std::int64_t>(RESOLUTION_ORDER.size())
                          ? RESOLUTION_ORDER[static_cast<std::size_t>(*place)]
                          : std::string("unknown"),
    });
  }
  return page;
}

// Joined values must stand in the order of the question marks: symbol id, depth if the statement
// has one, languages, then limit and offset.
Params join(Params head, const Params& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::int64_t count_of(const std::optional<Row>& row) { return row ? (*row)[0].as_int() : 0; }

}  // namespace

// These three are initialised in the order they are defined here, and RANK_SQL reads
// RESOLUTION_ORDER, so it has to stay below it.
const std::vector<std::string> RESOLUTION_ORDER = build_order();
const std::string GUESSED_SQL = build_guessed();
const std::string RANK_SQL = build_rank(RESOLUTION_ORDER);

// Every input that changes a deep page is part of the key; an option added to the query must be
// added here too, or different questions would share one answer.
std::string callers_cache_key(std::int64_t symbol_id, int depth, std::int64_t limit, std::int64_t offset,
                              bool source_only) {
  return "callers:" + std::to_string(symbol_id) + ":" + std::to_string(depth) + ":" + std::to_string(limit) + ":" +
         std::to_string(offset) + ":" + (source_only ? "True" : "False");
}

CallerPage CallerQueries::get_callers(std::int64_t symbol_id, const CallerOptions& options) {
  // Clamping comes before the key is built, so depths 5 and 9 share one cache entry. A guessed
  // query is forced to depth 1 and so never reaches the cache branch, whose key does not tell
  // guessed from proven.
  const int depth = options.guessed ? 1 : std::max(1, std::min(options.depth, MAX_CALLER_DEPTH));
  const auto limit = std::max<std::int64_t>(1, std::min(options.limit, MAX_CALLER_PAGE));
  if (depth > 1) {
    const auto key = callers_cache_key(symbol_id, depth, limit, options.offset, options.source_only);
    if (auto cached = cache_.get(key)) {
      // The pointer form of any_cast gives null instead of throwing when the entry holds another
      // type; the page is then computed and the entry set again.
      if (const auto* page = std::any_cast<CallerPage>(&*cached)) return *page;
    }
    auto page = get_callers_uncached(symbol_id, depth, limit, options.offset, options.source_only);
    cache_.set(key, page);
    return page;
  }
  if (options.guessed) return get_guessed_callers(symbol_id, limit, options.offset, options.source_only);
  return get_callers_uncached(symbol_id, 1, limit, options.offset, options.source_only);
}

CallerPage CallerQueries::get_callers_uncached(std::int64_t symbol_id, int depth, std::int64_t limit,
                                               std::int64_t offset, bool source_only) {
  const auto [language_sql, languages] = source_filter(source_only);
  // One row more than asked, for the truncated flag. The saturating add keeps a limit at the top
  // of the integer range from overflowing, since this method can be called without the clamp.
  const Params page_tail = {utils::saturating_add(limit, 1), offset};
  if (depth <= 1) {
    const std::string where =
        "WHERE e.target_id = ? AND e.kind = 'call' AND NOT " + GUESSED_SQL + language_sql + "\n";
    // Counts distinct sources because a caller with several call edges to the symbol is a single
    // row in the grouped page below.
    const auto total = count_of(db_.fetchone(
        "SELECT COUNT(DISTINCT e.source_id)\n"
        "FROM edges e\n"
        "JOIN symbols s ON e.source_id = s.id\n"
        "JOIN files f ON s.file_id = f.id\n" + where,
        join({symbol_id}, languages)));
    const auto rows = db_.fetchall(
        "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line,\n"
        "f.path as file_path, 1 as depth, MIN(e.line) as call_line,\n"
        "MIN(" + RANK_SQL + ") as rank\n"
        "FROM edges e\n"
        "JOIN symbols s ON e.source_id = s.id\n"
        "JOIN files f ON s.file_id = f.id\n" + where +
        "GROUP BY s.id\n"
        "ORDER BY f.path, s.start_line\n"
        "LIMIT ? OFFSET ?",
        join(join({symbol_id}, languages), page_tail));
    return caller_page(rows, total, limit);
  }
  // UNION, not UNION ALL: a chain row repeated by another path adds nothing to the
  // minima the page reads, and dropping repeats bounds the chain by edges times depth,
  // so a dense graph with cycles cannot make it grow with the number of paths.
  const auto total = count_of(db_.fetchone(
      "WITH RECURSIVE caller_chain(symbol_id, depth) AS (\n"
      "SELECT e.source_id, 1\n"
      "FROM edges e\n"
      "WHERE e.target_id = ? AND e.kind = 'call' AND NOT " + GUESSED_SQL + "\n"
      "UNION\n"
      "SELECT e.source_id, cc.depth + 1\n"
      "FROM edges e\n"
      "JOIN caller_chain cc ON e.target_id = cc.symbol_id\n"
      "WHERE e.kind = 'call' AND NOT " + GUESSED_SQL + " AND cc.depth < ?\n"
      ")\n"
      "SELECT COUNT(DISTINCT cc.symbol_id)\n"
      "FROM caller_chain cc\n"
      "JOIN symbols s ON cc.symbol_id = s.id\n"
      "JOIN files f ON s.file_id = f.id\n"
      "WHERE 1=1" + language_sql,
      join({symbol_id, depth}, languages)));
  const auto rows = db_.fetchall(
      "WITH RECURSIVE caller_chain(symbol_id, depth, line, rank) AS (\n"
      "SELECT e.source_id, 1, e.line, " + RANK_SQL + "\n"
      "FROM edges e\n"
      "WHERE e.target_id = ? AND e.kind = 'call' AND NOT " + GUESSED_SQL + "\n"
      "UNION\n"
      "SELECT e.source_id, cc.depth + 1, e.line, " + RANK_SQL + "\n"
      "FROM edges e\n"
      "JOIN caller_chain cc ON e.target_id = cc.symbol_id\n"
      "WHERE e.kind = 'call' AND NOT " + GUESSED_SQL + " AND cc.depth < ?\n"
      "),\n"
      // Each caller is listed at its least depth, with the line and evidence of the
      // edges that reach the chain at that depth only.
      "nearest(symbol_id, depth) AS (\n"
      "SELECT symbol_id, MIN(depth) FROM caller_chain GROUP BY symbol_id\n"
      ")\n"
      "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line,\n"
      "f.path as file_path, n.depth, MIN(cc.line) as call_line,\n"
      "MIN(cc.rank) as rank\n"
      "FROM nearest n\n"
      "JOIN caller_chain cc ON cc.symbol_id = n.symbol_id AND cc.depth = n.depth\n"
      "JOIN symbols s ON cc.symbol_id = s.id\n"
      "JOIN files f ON s.file_id = f.id\n"
      "WHERE 1=1" + language_sql + "\n"
      "GROUP BY s.id\n"
      "ORDER BY n.depth, f.path, s.start_line\n"
      "LIMIT ? OFFSET ?",
      join(join({symbol_id, depth}, languages), page_tail));
  return caller_page(rows, total, limit);
}

CallerPage CallerQueries::get_guessed_callers(std::int64_t symbol_id, std::int64_t limit, std::int64_t offset,
                                              bool source_only) {
  const auto [language_sql, languages] = source_filter(source_only);
  // The fragment stands here without the NOT of the proven queries, so an edge matching it is in
  // this list and not in theirs.
  const std::string where = "e.target_id = ? AND e.kind = 'call' AND " + GUESSED_SQL + language_sql;
  const std::string from = "FROM edges e JOIN symbols s ON e.source_id = s.id JOIN files f ON s.file_id = f.id WHERE ";
  const auto total = count_of(db_.fetchone("SELECT COUNT(*) " + from + where, join({symbol_id}, languages)));
  // No grouping here: both statements work per edge, so each row carries the line and rank of its
  // own edge.
  const auto rows = db_.fetchall("SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, f.path, 1, e.line, " +
                                     RANK_SQL + " " + from + where + " ORDER BY f.path, s.start_line LIMIT ? OFFSET ?",
                                 join(join({symbol_id}, languages), {utils::saturating_add(limit, 1), offset}));
  return caller_page(rows, total, limit);
}

}  // namespace vantel_zorvane::storage
