/*
 * Finds symbols by name in the SQLite index, along two paths. Searches by term or pattern turn
 * each entry into a LikeTerm and go through rank_symbols, where SQLite narrows, grades, orders and
 * pages the rows; exact names go through symbols_named, which has its own simpler order. Both
 * paths run a count and then a page statement built from the same conditions, so total and page
 * describe one set of hits. Values are bound by position, so each parameter list must be put
 * together in the order in which its "?" marks stand in the finished SQL.
 */
#include "vantel_zorvane/storage/search/name_search.h"

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/storage/search/name_match_sql.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::storage {

SymbolHits SymbolSearchQueries::find_symbols(const std::vector<std::string>& terms,
                                             const SearchOptions& options) const {
  // rank_symbols must not get an empty list: its candidate condition would become "()", which
  // SQLite cannot parse.
  if (terms.empty()) return {};
  std::vector<LikeTerm> like_terms;
  for (const auto& term : terms) like_terms.push_back(query_term(term));
  return rank_symbols(like_terms, options, /*docstrings=*/true);
}

SymbolPage SymbolSearchQueries::search_symbols(const std::vector<std::string>& query, const SearchOptions& options,
                                               bool exact_match) const {
  if (query.empty()) return {};
  if (exact_match) return symbols_named(query, options);
  std::vector<LikeTerm> like_terms;
  for (const auto& pattern : query) like_terms.push_back(pattern_term(pattern));
  auto ranked = rank_symbols(like_terms, options, /*docstrings=*/false);
  SymbolPage page;
  // Only the symbol goes into the page; the path, match, group and score of the hit are dropped.
  for (auto& hit : ranked.hits) page.symbols.push_back(std::move(hit.symbol));
  page.total_count = ranked.total;
  page.truncated = ranked.has_more;
  return page;
}

// Works in layers: the innermost SELECT keeps rows that pass a LIKE test and the filters, the next
// adds the number of the best match kind, and the outer ones count or page the rows with a valid
// number. `terms` must not be empty.
SymbolHits SymbolSearchQueries::rank_symbols(const std::vector<LikeTerm>& terms, const SearchOptions& options,
                                             bool docstrings) const {
  std::vector<std::string> columns, matches, candidates;
  Params values, candidate_values, filter_values;
  for (std::size_t index = 0; index < terms.size(); ++index) {
    const auto& term = terms[index];
    // The match expression is evaluated one SELECT further out, where only the columns of the
    // inner one are visible, so what it needs per term is added there as extra columns. The shared
    // index ties both to the same term.
    auto term_columns = detail::term_columns(static_cast<int>(index), term, docstrings);
    columns.insert(columns.end(), term_columns.columns.begin(), term_columns.columns.end());
    values.insert(values.end(), term_columns.values.begin(), term_columns.values.end());
    matches.push_back(detail::term_match_sql(static_cast<int>(index), term, docstrings));
    candidates.push_back("s.name LIKE ? " + std::string(ESCAPE_CLAUSE));
    candidate_values.emplace_back(term.pattern);
    // Docstrings widen the candidates for plain terms only. Each condition is pushed together with
    // its value, which keeps the two lists in step.
    if (docstrings && term.plain) {
      candidates.push_back("s.docstring LIKE ? " + std::string(ESCAPE_CLAUSE));
      candidate_values.emplace_back(term.pattern);
    }
  }
  auto join = [](const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += separator;
      out += parts[i];
    }
    return out;
  };
  // The parentheses matter: AND binds tighter than OR, so without them the filters would apply to
  // the last candidate condition alone.
  std::string where = "(" + join(candidates, " OR ") + ") AND " + listed_sql("s");
  if (options.source_only) where += " AND " + code_symbol_sql("s", "f");
  // For this filter and the three after it, a value that is set but empty counts as no filter.
  if (options.kind && !options.kind->empty()) {
    where += " AND s.kind = ?";
    filter_values.emplace_back(*options.kind);
  }
  if (options.language && !options.language->empty()) {
    where += " AND f.language = ?";
    filter_values.emplace_back(*options.language);
  }
  if (options.file_pattern && !options.file_pattern->empty()) {
    where += " AND f.path LIKE ? " + std::string(ESCAPE_CLAUSE);
    filter_values.emplace_back(glob_to_like(*options.file_pattern));
  }
  if (options.component && !options.component->empty()) {
    where += " AND f.component_id IN (SELECT id FROM components WHERE name = ?)";
    filter_values.emplace_back(*options.component);
  }
  const std::string candidate_sql =
      "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, "
      "s.docstring, f.path, f.language, f.is_test, " +
      join(columns, ", ") + " FROM symbols s JOIN files f ON f.id = s.file_id WHERE " + where;
  // With one argument SQLite's min() is the aggregate and would fold all rows into one, so a
  // single term uses its expression bare. With several, the lowest number wins: a symbol that
  // matches two terms as kinds 3 and 1 gets 1.
  const std::string match_sql = matches.size() == 1 ? matches.front() : "min(" + join(matches, ", ") + ")";
  const std::string hits_sql = "SELECT c.*, " + match_sql + " AS match FROM (" + candidate_sql + ") AS c";
  // Order of the "?" marks in hits_sql: the term columns in the SELECT list, then the LIKE
  // candidates, then the filters. A new filter must add its value in the same place as its SQL.
  Params bound = values;
  bound.insert(bound.end(), candidate_values.begin(), candidate_values.end());
  bound.insert(bound.end(), filter_values.begin(), filter_values.end());
  // Match numbers index MATCH_KINDS from 0, so its size is the first number that means no match; a
  // row can pass the LIKE test and still be graded so.
  const std::string no_match = std::to_string(MATCH_KINDS.size());

  SymbolHits out;
  if (auto row = db_.fetchone("SELECT COUNT(*) FROM (" + hits_sql + ") WHERE match < " + no_match, bound)) {
    out.total = (*row)[0].as_int();
  }
  // A page that starts at or past the end needs no second statement; the total is still returned
  // and has_more stays false.
  if (out.total <= options.offset) return out;

  const auto& languages = SOURCE_LANGUAGES();
  const auto test_sql = sql_test_file("h", /*exclude=*/false);
  // Group 0 is a source language outside tests, 1 a source language in tests, 2 any other
  // language. The numbers index FILE_GROUPS and GROUP_SCORES.
  const std::string group_sql = "CASE WHEN h.language IN (" + placeholders(languages.size(), ",") +
                                ") THEN (CASE WHEN " + test_sql + " THEN 1 ELSE 0 END) ELSE 2 END";
  const std::string page_sql =
      "SELECT h.id, h.file_id, h.name, h.kind, h.fqn, h.start_line, h.end_line, h.signature, h.is_export, "
      "h.docstring, h.path, h.match, " +
      group_sql + " AS file_group FROM (" + hits_sql + ") AS h WHERE h.match < " + no_match +
      " ORDER BY file_group, h.match, h.is_export DESC, " + detail::kind_rank_sql("h.kind") +
      ", length(h.name), h.path, h.start_line, h.id LIMIT ? OFFSET ?";
  // The language marks stand in the SELECT list, ahead of the subquery, so their values come
  // before `bound`; LIMIT and OFFSET close the statement.
  Params page_values;
  for (const auto& language : languages) page_values.emplace_back(language);
  page_values.insert(page_values.end(), bound.begin(), bound.end());
  page_values.emplace_back(static_cast<long long>(options.limit));
  page_values.emplace_back(static_cast<long long>(options.offset));
  for (const auto& row : db_.fetchall(page_sql, page_values)) {
    SymbolHit hit;
    // The first ten columns are the symbol; path, match and file_group follow at 10, 11 and 12. A
    // change to the SELECT list must keep these positions.
    hit.symbol = symbol_from_row(Row(row.begin(), row.begin() + 10));
    hit.path = row[10].as_text();
    const auto match = static_cast<std::size_t>(row[11].as_int());
    const auto group = static_cast<std::size_t>(row[12].as_int());
    hit.match = std::string(MATCH_KINDS.at(match));
    hit.group = std::string(FILE_GROUPS.at(group));
    // The score reports the rank and does not set it, yet agrees with the SQL order: an exported
    // hit of group 0 and match 1 gets 200 + 50 + 5 = 255, and the weakest of group 0 (210) still
    // beats the best of group 1 (165).
    hit.score = GROUP_SCORES.at(group) + MATCH_SCORES.at(match) + (hit.symbol.is_export ? EXPORT_SCORE : 0);
    out.hits.push_back(std::move(hit));
  }
  out.has_more = utils::saturating_add(options.offset, static_cast<std::int64_t>(out.hits.size())) < out.total;
  return out;
}

// A name listed twice gives each of its symbols once, since the names are a set for IN; an empty
// list matches nothing.
SymbolPage SymbolSearchQueries::symbols_named(const std::vector<std::string>& names,
                                              const SearchOptions& options) const {
  const std::string lang_filter_sql = options.source_only ? " AND " + code_symbol_sql("s", "f") : std::string();
  // One bound JSON array instead of one "?" per name: no slicing, so the count, the
  // order and the page cover every name at once.
  const std::string name_match_clause = "s.name IN (SELECT value FROM json_each(?)) AND " + listed_sql("s");
  const bool by_kind = options.kind && !options.kind->empty();
  const std::string kind_sql = by_kind ? " AND s.kind = ?" : "";
  // Names first, then the kind, as in the WHERE clause. The page statement reuses this list and
  // appends its limit and offset.
  Params count_params{json_array(names)};
  if (by_kind) count_params.emplace_back(*options.kind);
  SymbolPage page;
  if (auto row = db_.fetchone("SELECT COUNT(*) FROM symbols s JOIN files f ON s.file_id = f.id WHERE " +
                                  name_match_clause + lang_filter_sql + kind_sql,
                              count_params)) {
    page.total_count = (*row)[0].as_int();
  }
  // Adds 10 for a file that is not a test to the 20 for an export, giving 30, 20, 10 or 0: an
  // exported test symbol comes before an unexported production one. Name and id settle ties, so
  // pages do not overlap.
  const auto production_sql = sql_test_file("f", /*exclude=*/true);
  const std::string sql =
      "\n        SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line,"
      "\n               s.signature, s.is_export, s.docstring,"
      "\n               CASE WHEN s.is_export = 1 THEN 20 ELSE 0 END +"
      "\n               CASE WHEN " +
      production_sql +
      " THEN 10 ELSE 0 END AS score"
      "\n        FROM symbols s"
      "\n        JOIN files f ON s.file_id = f.id"
      "\n        WHERE " +
      name_match_clause + lang_filter_sql + kind_sql + " ORDER BY score DESC, s.name ASC, s.id ASC LIMIT ? OFFSET ?";
  Params params;
  params.insert(params.end(), count_params.begin(), count_params.end());
  // Asks for one row more than the page holds: with a limit of 20, a 21st row proves that more
  // follow, and the loop below leaves it out. The saturating add keeps the largest limit from
  // overflowing.
  params.emplace_back(static_cast<long long>(utils::saturating_add(options.limit, 1)));
  params.emplace_back(static_cast<long long>(options.offset));
  const auto rows = db_.fetchall(sql, params);
  page.truncated = static_cast<std::int64_t>(rows.size()) > options.limit;
  for (std::size_t i = 0; i < rows.size() && static_cast<std::int64_t>(i) < options.limit; ++i) {
    // Cuts off the eleventh column, the score, which serves only the ORDER BY.
    page.symbols.push_back(symbol_from_row(Row(rows[i].begin(), rows[i].begin() + 10)));
  }
  return page;
}

}  // namespace vantel_zorvane::storage
