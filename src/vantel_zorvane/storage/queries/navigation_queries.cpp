/*
 * Answers navigation questions from the index: finding files and symbols by name, walking call
 * edges, summing up components and listing the tests of a file. The methods build SQL from shared
 * fragments and bind the caller's values as parameters, with lists of ids or paths passed as one
 * JSON array that json_each unpacks. Most of the work is done by SQLite, but get_tests_for gathers
 * its evidence from several queries into a ReachRanking and pages the result itself. Results are
 * ordered explicitly wherever a list is returned, so equal questions on an unchanged index give
 * the same order.
 */
#include "vantel_zorvane/storage/queries/navigation_queries.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/covering_tests.h"
#include "vantel_zorvane/storage/queries/inline_tests.h"
#include "vantel_zorvane/storage/rows/like.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::storage {

namespace {

// One bound JSON array serves a list of any length, so the statement text stays the same and the
// limit on bound variables does not matter. json_each also gives each id's position as its key.
std::string id_array(const std::vector<std::int64_t>& ids) { return nlohmann::json(ids).dump(); }

// Puts the alias before each column: "s" with "id, name" gives "s.id, s.name". It cuts at every
// comma, so `columns` must be plain names, without calls that take several arguments.
std::string qualified(std::string_view alias, std::string_view columns) {
  std::string out;
  std::size_t start = 0;
  while (start <= columns.size()) {
    std::size_t end = columns.find(',', start);
    if (end == std::string_view::npos) end = columns.size();
    std::string_view column = columns.substr(start, end - start);
    while (!column.empty() && column.front() == ' ') column.remove_prefix(1);
    if (!out.empty()) out += ", ";
    out += std::string(alias) + "." + std::string(column);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::vector<std::string> NavigationQueries::paths_with_stem(std::string_view stem, std::int64_t limit) const {
  std::vector<std::string> found;
  if (stem.empty() || limit <= 0) return found;
  // Without escaping, a "_" in the stem would match any character.
  const std::string escaped = escape_like(stem);
  // The LIKE narrows the rows; the stem rule itself is checked on each.
  const auto rows = db_.fetchall(
      "SELECT path FROM files WHERE path = ? OR path LIKE ? " + std::string(ESCAPE_CLAUSE) + " OR path LIKE ? " +
          std::string(ESCAPE_CLAUSE) + " ORDER BY is_test <> 0, length(path), path",
      {stem, escaped + ".%", "%/" + escaped + ".%"});
  for (const auto& row : rows) {
    std::string path = row.at(0).as_text();
    const std::string_view rest = path_without_extension(path);
    // The LIKE patterns let through too much: for the stem "util", "util.%" also matches
    // "util.d/x.cpp", and LIKE ignores ASCII case. Here the path without its extension must be the
    // stem or end in "/" and the stem.
    const bool matches = rest == stem || (rest.size() > stem.size() && rest.substr(rest.size() - stem.size()) == stem &&
                                          rest[rest.size() - stem.size() - 1] == '/');
    if (!matches) continue;
    found.push_back(std::move(path));
    // The limit is applied here and not in SQL, where it would also count rows that the stem check
    // drops.
    if (static_cast<std::int64_t>(found.size()) >= limit) break;
  }
  return found;
}

std::pair<std::vector<std::string>, std::int64_t> NavigationQueries::paths_under(std::string_view folder,
                                                                                 std::int64_t limit) const {
  std::string prefix(folder);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // An empty folder, "/" and "." all end here with an empty answer; the whole tree is not listed.
  if (prefix.empty() || prefix == ".") return {{}, 0};
  // The slash keeps the match at a folder boundary: "src/app" finds "src/app/a.cpp" but not
  // "src/apple/a.cpp".
  const std::string pattern = escape_like(prefix) + "/%";
  const std::string where = "WHERE path LIKE ? " + std::string(ESCAPE_CLAUSE);
  // Counts every file under the folder, so the caller can tell how many the limit left out.
  const auto total = db_.fetchone("SELECT count(*) FROM files " + where, {pattern});
  std::vector<std::string> paths;
  for (const auto& row : db_.fetchall("SELECT path FROM files " + where + " ORDER BY path LIMIT ?",
                                      {pattern, std::max<std::int64_t>(0, limit)})) {
    paths.push_back(row.at(0).as_text());
  }
  return {std::move(paths), total ? total->at(0).as_int() : 0};
}

// Finds the direct callers and callees of each asked symbol over call edges with evidence. The
// limit covers the whole answer: rows come in the order of the asked ids, so an early id with many
// neighbours can leave none for later ones.
std::vector<Neighbour> NavigationQueries::evidence_neighbours(const std::vector<std::int64_t>& ids, TestCode tests,
                                                              std::int64_t limit,
                                                              const std::optional<std::vector<std::string>>& relations) const {
  std::vector<Neighbour> found;
  if (ids.empty() || limit <= 0) return found;
  std::string test_sql;
  // The second argument of sql_test_file picks the side: true keeps production files, false keeps
  // test files.
  if (tests != TestCode::include) test_sql = " AND " + sql_test_file("f", tests == TestCode::exclude);
  // A test file's own symbol (its top-level code) is no test that calls.
  if (tests != TestCode::exclude) {
    // Neighbours in production files pass whatever their kind; those in test files must be
    // declarations.
    test_sql += " AND (" + declaration_sql("n") + " OR " + sql_test_file("f", true) + ")";
  }
  std::string relation_sql;
  // The values must follow the order of the question marks in the statement: the ids, then the
  // relations if given, then the limit.
  Params params = {id_array(ids)};
  if (relations) {
    relation_sql = " AND r.relation IN (SELECT value FROM json_each(?))";
    params.emplace_back(json_array(*relations));
  }
  params.emplace_back(limit);
  const std::string call = "e.kind = '" + std::string(models::EdgeKind::call) + "' AND e." + models::EVIDENCE_RESOLUTION_SQL;
  // The two halves follow the edges in opposite directions, so a symbol that both calls and is
  // called by an asked one gives two rows. `n.id <> r.of` leaves out recursion. An id asked twice
  // has two positions; the grouping merges them and MIN keeps the first. In the ordering, the
  // comparison with the caller relation is 0 for callers, which puts them before callees.
  const auto rows = db_.fetchall(
      "WITH asked(id, position) AS (SELECT value, key FROM json_each(?)), "
      "reached(neighbour, relation, of, position) AS ("
      "SELECT e.source_id, '" + std::string(CALLER_RELATION) + "', a.id, a.position FROM asked a "
      "JOIN edges e ON e.target_id = a.id WHERE " + call +
      " UNION "
      "SELECT e.target_id, '" + std::string(CALLEE_RELATION) + "', a.id, a.position FROM asked a "
      "JOIN edges e ON e.source_id = a.id WHERE " + call + ") "
      "SELECT n.id, n.fqn, n.name, n.kind, f.path, n.start_line, r.relation, r.of "
      "FROM reached r JOIN symbols n ON n.id = r.neighbour JOIN files f ON f.id = n.file_id "
      "WHERE n.id <> r.of" + test_sql + relation_sql +
      " GROUP BY n.id, r.relation, r.of "
      "ORDER BY MIN(r.position), r.relation <> '" + std::string(CALLER_RELATION) + "', f.path, n.start_line, n.id "
      "LIMIT ?",
      params);
  found.reserve(rows.size());
  for (const auto& row : rows) {
    found.push_back({row.at(0).as_int(), row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_text(),
                     row.at(4).as_text(), row.at(5).as_int(), row.at(6).as_text(), row.at(7).as_int()});
  }
  return found;
}

std::vector<std::string> NavigationQueries::indexed_paths() const {
  std::vector<std::string> paths;
  for (const auto& row : db_.fetchall("SELECT path FROM files ORDER BY path")) paths.push_back(row.at(0).as_text());
  return paths;
}

std::vector<models::Symbol> NavigationQueries::symbols_with_fqn_suffix(std::string_view suffix, std::int64_t limit) const {
  std::vector<models::Symbol> found;
  if (suffix.empty() || limit <= 0) return found;
  // The leading "%." requires a whole segment: "Foo.bar" finds "pkg.Foo.bar", but neither
  // "pkg.MyFoo.bar" nor a name that is just "Foo.bar".
  for (const auto& row : db_.fetchall("SELECT " + std::string(SYMBOL_COLUMNS) + " FROM symbols WHERE fqn LIKE ? " +
                                          std::string(ESCAPE_CLAUSE) + " AND " + listed_sql() + " ORDER BY fqn LIMIT ?",
                                      {"%." + escape_like(suffix), limit})) {
    found.push_back(symbol_from_row(row));
  }
  return found;
}

// With a file, finds its symbols whose name is `name` or whose qualified name ends in it; without
// one, only the endings, over all files. The second value is the total before the limit, so a
// limit of 0 asks for the count alone.
std::pair<std::vector<SymbolWithPath>, std::int64_t> NavigationQueries::namesakes(std::string_view name,
                                                                                  std::optional<std::int64_t> file_id,
                                                                                  std::int64_t limit) const {
  std::vector<SymbolWithPath> found;
  if (name.empty()) return {std::move(found), 0};
  const std::string suffix = " s.fqn LIKE ? " + std::string(ESCAPE_CLAUSE) + " AND " + listed_sql("s");
  // The brackets keep both alternatives inside the file. AND binds tighter than OR, so the
  // listed_sql condition applies to the suffix matches and not to those by plain name.
  const std::string where = file_id ? " WHERE s.file_id = ? AND (s.name = ? OR" + suffix + ")" : " WHERE" + suffix;
  const Params params = file_id ? Params{*file_id, name, "%." + escape_like(name)} : Params{"%." + escape_like(name)};
  const std::string from = " FROM symbols s JOIN files f ON f.id = s.file_id" + where;
  // The count and the page share `from` and its parameters, so the total always describes the same
  // rows that are paged.
  const std::int64_t total = db_.fetchone("SELECT COUNT(*)" + from, params)->at(0).as_int();
  if (total == 0 || limit <= 0) return {std::move(found), total};
  // Nested: another symbol of the file, not the module itself, holds it.
  const std::string nested =
      "EXISTS (SELECT 1 FROM symbols o WHERE o.file_id = s.file_id AND o.id <> s.id AND o.kind <> 'module' "
      "AND substr(s.fqn, 1, length(o.fqn) + 1) = o.fqn || '.')";
  Params page = params;
  // The limit is the last question mark of the page query; the count query has none, hence the
  // separate copy.
  page.emplace_back(limit);
  // Likely targets come first: exported symbols, then those not nested in another, then kinds
  // other than plain data. Nesting is read from the qualified names: for "m.Foo" the first 6
  // characters of "m.Foo.bar" are "m.Foo.", so the second is nested in the first.
  for (const auto& row : db_.fetchall(
           "SELECT " + qualified("s", SYMBOL_COLUMNS) + ", f.path" + from + " ORDER BY s.is_export DESC, " + nested +
               ", s.kind IN ('field', 'property', 'variable', 'constant', 'local'), f.path, s.start_line, s.fqn "
               "LIMIT ?",
           page)) {
    // The path is the last column; without it the row has just the SYMBOL_COLUMNS that
    // symbol_from_row expects.
    Row symbol_row(row.begin(), row.end() - 1);
    found.push_back({symbol_from_row(symbol_row), row.back().as_text()});
  }
  return {std::move(found), total};
}

std::vector<SymbolInFile> NavigationQueries::symbols_named(std::string_view name, std::int64_t limit) const {
  std::vector<SymbolInFile> found;
  if (name.empty() || limit <= 0) return found;
  // The subquery names the file's first module symbol and gives NULL where the file has none,
  // which is why that column is read as optional.
  for (const auto& row : db_.fetchall(
           "SELECT " + qualified("s", SYMBOL_COLUMNS) +
               ", f.path, f.language, (SELECT m.name FROM symbols m WHERE m.file_id = s.file_id AND m.kind = 'module' "
               "ORDER BY m.start_line, m.id LIMIT 1) FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.name = ? AND " +
               listed_sql("s") + " ORDER BY f.path, s.start_line, s.fqn LIMIT ?",
           {name, limit})) {
    const std::size_t n = row.size();
    // Three columns follow those of the symbol: path, language and module name.
    Row symbol_row(row.begin(), row.end() - 3);
    found.push_back({symbol_from_row(symbol_row), row[n - 3].as_text(), row[n - 2].as_text(), row[n - 1].as_optional_text()});
  }
  return found;
}

// An id without a symbol has no entry in the map, so callers must look up and not assume a hit.
// Repeated ids give one entry.
std::unordered_map<std::int64_t, SymbolWithPath> NavigationQueries::symbols_with_paths(
    const std::vector<std::int64_t>& ids) const {
  std::unordered_map<std::int64_t, SymbolWithPath> found;
  if (ids.empty()) return found;
  const auto rows = db_.fetchall("SELECT " + qualified("s", SYMBOL_COLUMNS) +
                                     ", f.path FROM symbols s JOIN files f ON f.id = s.file_id "
                                     "WHERE s.id IN (SELECT value FROM json_each(?))",
                                 {id_array(ids)});
  for (const auto& row : rows) {
    Row symbol_row(row.begin(), row.end() - 1);
    auto symbol = symbol_from_row(symbol_row);
    const std::int64_t id = symbol.id.value_or(0);
    found.emplace(id, SymbolWithPath{std::move(symbol), row.back().as_text()});
  }
  return found;
}

std::unordered_map<std::int64_t, std::string> NavigationQueries::get_file_paths_batch(
    const std::vector<std::int64_t>& ids) const {
  std::unordered_map<std::int64_t, std::string> found;
  if (ids.empty()) return found;
  for (const auto& row : db_.fetchall("SELECT s.id, f.path FROM symbols s JOIN files f ON f.id = s.file_id "
                                      "WHERE s.id IN (SELECT value FROM json_each(?))",
                                      {id_array(ids)})) {
    found.emplace(row.at(0).as_int(), row.at(1).as_text());
  }
  return found;
}

std::unordered_map<std::string, std::string> NavigationQueries::components_of(const std::vector<std::string>& paths) const {
  std::unordered_map<std::string, std::string> found;
  if (paths.empty()) return found;
  // The inner join leaves out files that belong to no component, so a path missing from the map is
  // either unindexed or unassigned.
  for (const auto& row : db_.fetchall("SELECT f.path, c.name FROM files f JOIN components c ON c.id = f.component_id "
                                      "WHERE f.path IN (SELECT value FROM json_each(?))",
                                      {json_array(paths)})) {
    found.emplace(row.at(0).as_text(), row.at(1).as_text());
  }
  return found;
}

ComponentListing NavigationQueries::component_listing() const {
  ComponentListing listing;
  const std::string production = sql_test_file("f", true);
  // The file and symbol counts include test files; only the EXISTS column looks for a production
  // file that meets code_symbol_sql, and it decides whether the component is shown.
  const auto rows = db_.fetchall(
      "SELECT c.name, c.layer, c.parent, "
      "(SELECT count(*) FROM files f WHERE f.component_id = c.id), "
      "(SELECT count(*) FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.component_id = c.id AND " +
      listed_sql("s") + "), "
      "EXISTS (SELECT 1 FROM files f WHERE f.component_id = c.id AND " + code_symbol_sql("", "f") + " AND " +
      production + "), c.kind, c.path_pattern "
      "FROM components c");
  for (const auto& row : rows) {
    // Column 5 is the EXISTS flag. Components that fail it are counted but not listed, and the
    // reads below step over that column.
    if (row.at(5).as_int() == 0) {
      ++listing.hidden;
      continue;
    }
    listing.components.push_back({row.at(0).as_text(), row.at(1).as_text(), row.at(2).as_optional_text(),
                                  row.at(3).as_int(), row.at(4).as_int(), row.at(6).as_optional_text(),
                                  row.at(7).as_text()});
  }
  // Largest first, and by name where the file counts are equal, since the query itself sets no
  // order.
  std::stable_sort(listing.components.begin(), listing.components.end(), [](const auto& a, const auto& b) {
    if (a.file_count != b.file_count) return a.file_count > b.file_count;
    return a.name < b.name;
  });
  return listing;
}

std::vector<std::string> NavigationQueries::component_names() const {
  std::vector<std::string> names;
  for (const auto& row : db_.fetchall("SELECT name FROM components ORDER BY name")) names.push_back(row.at(0).as_text());
  return names;
}

// Counts the evidence-backed code edges between each ordered pair of different components: three
// edges from A to B give one row with strength 3, and edges from B to A a row of their own.
std::vector<ComponentDependency> NavigationQueries::component_dependencies(bool exclude_test_files) const {
  std::vector<ComponentDependency> found;
  std::string production;
  if (exclude_test_files) {
    // Both ends must be in production files; an edge from a test into production code is left out
    // too.
    production = " AND " + sql_test_file("sf", true) + " AND " + sql_test_file("tf", true);
  }
  const auto rows = db_.fetchall(
      "SELECT sc.name, tc.name, count(*) AS strength FROM edges e "
      "JOIN symbols s ON s.id = e.source_id JOIN files sf ON sf.id = s.file_id "
      "JOIN symbols t ON t.id = e.target_id JOIN files tf ON tf.id = t.file_id "
      "JOIN components sc ON sc.id = sf.component_id JOIN components tc ON tc.id = tf.component_id "
      "WHERE sc.id <> tc.id AND e." + models::EVIDENCE_RESOLUTION_SQL + " AND e." + models::CODE_EDGE_SQL +
      production + " GROUP BY sc.name, tc.name ORDER BY strength DESC, sc.name, tc.name");
  for (const auto& row : rows) found.push_back({row.at(0).as_text(), row.at(1).as_text(), row.at(2).as_int()});
  return found;
}

// Collects evidence in stages: edges from test files, test functions in source files, names,
// whole-file imports and, on request, indirect paths. It then sets support files apart and cuts
// the page. Ranking needs the whole set, so `limit` and `offset` do not shorten the queries.
TestsOfFile NavigationQueries::get_tests_for(std::string_view path, std::int64_t limit, std::int64_t offset,
                                             bool include_indirect) const {
  ReachRanking ranking;
  const std::string test_file = sql_test_file("tf", false);
  // Counts distinct symbols reached, not calls: a test that calls one function five times counts
  // 1. The asked file is left out, as its own tests are handled below.
  for (const auto& row : db_.fetchall(
           "SELECT tf.path, count(DISTINCT e.target_id) FROM files sf "
           "JOIN symbols t ON t.file_id = sf.id JOIN edges e ON e.target_id = t.id "
           "JOIN symbols s ON s.id = e.source_id JOIN files tf ON tf.id = s.file_id "
           "WHERE sf.path = ? AND tf.id <> sf.id AND e." + models::EVIDENCE_RESOLUTION_SQL + " AND e." +
               models::CODE_EDGE_SQL + " AND " + test_file + " GROUP BY tf.path",
           {path})) {
    ranking.reached(row.at(0).as_text(), row.at(1).as_int());
  }
  const CoveringQueries covering(db_);
  // Test functions inside source files: the file's own come first, other files' rank by
  // what they reach.
  const std::string asked(path);
  std::vector<std::string> own_tests;
  std::unordered_map<std::string, std::vector<std::string>> test_functions;
  for (auto& row : covering.test_functions_covering({asked})) {
    if (row.path == asked) {
      own_tests = std::move(row.test_functions);
    } else {
      // The asked file never enters the ranking here; its functions are kept in own_tests and
      // placed first later.
      ranking.reached(row.path, row.symbols);
      test_functions.emplace(row.path, std::move(row.test_functions));
    }
  }
  // A test file of its own (src/tests.rs) lists its test functions too.
  if (own_tests.empty()) {
    for (const auto& test : inline_tests(db_, std::vector<std::string>{asked}, /*test_files=*/true)) {
      // inline_tests also returns helpers and types of test modules; `marked` keeps the functions
      // under a test attribute.
      if (test.marked) own_tests.push_back(test.name);
    }
  }
  for (const auto& test : covering.tests_named_after(path)) ranking.named(test);
  for (const auto& test : covering.tests_named_for_methods(path)) ranking.named_for_method(test);
  for (auto& row : covering.tests_importing_whole({std::string(path)})) ranking.imported(row.path, std::move(row.chain));
  ranking.rank(/*named_first=*/true);
  if (include_indirect) {
    // This has to follow the other sources and the ranking: it is given the paths already found,
    // and its results are added behind them.
    for (auto& row : covering.indirect_tests({std::string(path)}, ranking.paths())) {
      // The reason names every file of the way, nearest the test first.
      std::optional<std::string> way = std::move(row.via);
      // A chain of several files reads like "a.cpp -> b.cpp"; with one or none, `via` is used as
      // it came.
      if (row.chain.size() > 1) way = fmt::format("{}", fmt::join(row.chain, " -> "));
      ranking.add_after(std::move(row.path), std::move(way));
    }
  }
  // The named tests whose calls of the file are guesses by name only, said so in their reason.
  std::unordered_set<std::string> guessing;
  {
    std::vector<std::string> named_only;
    for (const auto& test : ranking.entries()) {
      // Files that reach a symbol already have a stronger reason, so only those known by name are
      // looked up.
      if (test.named && test.reached == 0) named_only.push_back(test.path);
    }
    if (!named_only.empty()) {
      std::string guessed;
      for (const auto resolution : models::GUESSED_RESOLUTIONS) {
        guessed += std::string(guessed.empty() ? "" : ", ") + "'" + std::string(resolution) + "'";
      }
      // SQLite keeps the written order of tables in a CROSS JOIN, so the search starts at the
      // asked file and follows the edges into its symbols.
      for (const auto& row : db_.fetchall(
               "SELECT DISTINCT tf.path FROM files sf CROSS JOIN symbols t ON t.file_id = sf.id "
               "CROSS JOIN edges e ON e.target_id = t.id CROSS JOIN symbols s ON s.id = e.source_id "
               "CROSS JOIN files tf ON tf.id = s.file_id WHERE sf.path = ? AND tf.path IN (SELECT value FROM json_each(?)) "
               "AND e." + models::CODE_EDGE_SQL + " AND e.resolution IN (" + guessed + ")",
               {path, json_array(named_only)})) {
        guessing.insert(row.at(0).as_text());
      }
    }
  }
  // Support files are no tests to run: listed apart, left out of the pages.
  TestsOfFile answer;
  // Picks one reason, the first that applies: test functions, symbols reached, whole-file use, a
  // name match, then an indirect path. Three symbols reached by a file named after this one give
  // "reaches 3 symbols of the file, named after it". An entry with no evidence gets an empty text.
  const auto reason_of = [&](const ReachRanking::Entry& test) {
    std::string reason;
    if (const auto found = test_functions.find(test.path); found != test_functions.end()) {
      reason = fmt::format("its test functions ({}) reach {} of the file", fmt::join(found->second, ", "),
                           test.reached == 1 ? std::string("1 symbol") : std::to_string(test.reached) + " symbols");
    } else if (test.reached > 0) {
      reason = "reaches " + std::to_string(test.reached) + (test.reached == 1 ? " symbol" : " symbols") + " of the file";
      if (test.named) reason += ", named after it";
    } else if (test.imported) {
      if (test.named_for_method || test.named) {
        reason = test.named_for_method ? "named for a method of the file; uses it whole"
                                       : "named after the file; uses it whole";
      } else {
        reason = "uses the file whole";
      }
      // `imported` can be set and still empty: the file is then used directly, and no way is
      // named.
      if (!test.imported->empty()) reason += fmt::format(" through {}", fmt::join(*test.imported, " -> "));
    } else if (test.named_for_method) {
      reason = "named for a method of the file";
    } else if (test.named) {
      reason = guessing.contains(test.path) ? "named after the file; its calls of it were matched by name only"
                                            : "named after the file";
    } else if (test.via) {
      reason = "reaches the file through " + *test.via;
    }
    return reason;
  };
  std::vector<ReachRanking::Entry> kept;
  std::optional<std::string> own_reason;
  if (!own_tests.empty()) {
    // This entry carries no evidence of its own, so reason_of would find nothing to say;
    // own_reason supplies its text. Pushing it before the loop gives it index 0.
    kept.push_back({asked, 0, false, std::nullopt, std::nullopt, false});
    own_reason = fmt::format("its own test module: {}", fmt::join(own_tests, ", "));
  }
  const auto support = test_support_files(db_, ranking.paths());
  for (const auto& test : ranking.entries()) {
    if (!support.contains(test.path)) {
      // Past the cap, further support files appear in neither list. The loop runs in rank order,
      // so the best ranked are kept, and only then are they sorted by path.
      kept.push_back(test);
    } else if (answer.support.size() < MAX_LISTED_SUPPORT) {
      answer.support.push_back({test.path, reason_of(test)});
    }
  }
  std::sort(answer.support.begin(), answer.support.end(),
            [](const CoveringTest& a, const CoveringTest& b) { return a.path < b.path; });
  // Counts the file's own entry but no support files, and is taken before paging, so it stays the
  // same from page to page.
  answer.total_count = static_cast<std::int64_t>(kept.size());
  const auto start = std::clamp<std::int64_t>(offset, 0, answer.total_count);
  // The saturating sum keeps a huge limit from overflowing. With 7 entries, offset 5 and limit 10
  // the page runs from 5 to 7 and holds two; an offset past the end gives an empty page with the
  // total still set.
  const auto end = std::clamp<std::int64_t>(utils::saturating_add(start, std::max<std::int64_t>(0, limit)), 0,
                                            answer.total_count);
  for (auto at = start; at < end; ++at) {
    const auto& test = kept[static_cast<std::size_t>(at)];
    // `at` counts from the start of the whole list, so own_reason appears only on a page that
    // includes the first entry.
    answer.tests.push_back({test.path, at == 0 && own_reason ? *own_reason : reason_of(test)});
  }
  return answer;
}

}  // namespace vantel_zorvane::storage
