#include "vantel_zorvane/storage/queries/covering_tests.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/inline_tests.h"
#include "vantel_zorvane/storage/queries/navigation_queries.h"
#include "vantel_zorvane/storage/rows/like.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::storage {

namespace {

// "resolution IN ('ambiguous', 'model')": the edge is a guess by name.
const std::string& guessed_resolution_sql() {
  static const std::string sql = [] {
    std::string list;
    for (const auto resolution : models::GUESSED_RESOLUTIONS) {
      if (!list.empty()) list += ", ";
      list += "'" + std::string(resolution) + "'";
    }
    return "resolution IN (" + list + ")";
  }();
  return sql;
}

std::string symbols_text(std::int64_t count) { return std::to_string(count) + (count == 1 ? " symbol" : " symbols"); }

// The files of `paths` in the order asked that `reached` holds.
std::vector<std::string> in_asked_order(const std::vector<std::string>& paths, const std::unordered_set<std::string>& reached) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    if (reached.contains(path)) out.push_back(path);
  }
  return out;
}

// The source stems a test file's name may follow: its own stem less one test word.
std::vector<std::string> tested_stems(std::string_view test_path) {
  const std::string name(file_name_stem(test_path));
  std::vector<std::string> stems;
  const auto strip_front = [&](std::string_view word) {
    if (name.size() > word.size() && name.compare(0, word.size(), word) == 0) stems.push_back(name.substr(word.size()));
  };
  const auto strip_back = [&](std::string_view word) {
    if (name.size() > word.size() && name.compare(name.size() - word.size(), word.size(), word) == 0) {
      stems.push_back(name.substr(0, name.size() - word.size()));
    }
  };
  strip_front("test_");
  strip_front("spec_");
  strip_front("Test");
  for (const std::string_view word : {"_test", ".test", ".spec", "_spec", "Tests", "Test"}) strip_back(word);
  std::sort(stems.begin(), stems.end());
  stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
  return stems;
}

// The folder steps from the test file's folder to the source file's: up to the folder
// both lie in, then down.
std::size_t covering_folder_steps(std::string_view test_path, std::string_view source_path) {
  const auto folders = [](std::string_view path) {
    std::vector<std::string_view> parts;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/')) {
      parts.push_back(path.substr(0, slash));
      path.remove_prefix(slash + 1);
    }
    return parts;
  };
  const auto from = folders(test_path), to = folders(source_path);
  std::size_t shared = 0;
  while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
  return (from.size() - shared) + (to.size() - shared);
}

// The manifests that make a folder a project of its own (a gem, crate, package, module or
// .NET project), as the index holds them among its files.
constexpr std::array<std::string_view, 9> PROJECT_MANIFESTS = {
    "Cargo.toml", "package.json", "pyproject.toml", "setup.py", "go.mod", "pom.xml", "build.gradle", "build.gradle.kts",
    "composer.json"};
constexpr std::array<std::string_view, 4> PROJECT_MANIFEST_SUFFIXES = {".gemspec", ".csproj", ".fsproj", ".vbproj"};

// The deepest folder above the file that holds a manifest of a project, "" (the
// repository's own) when none does.
std::string project_root(Database& db, std::string_view path) {
  std::string folder(path);
  for (std::size_t depth = 0; depth < 64; ++depth) {
    const auto slash = folder.rfind('/');
    if (slash == std::string::npos) return "";
    folder.resize(slash);
    std::vector<std::string> names;
    for (const auto name : PROJECT_MANIFESTS) names.push_back(folder + "/" + std::string(name));
    std::string suffixes;
    for (const auto suffix : PROJECT_MANIFEST_SUFFIXES) {
      suffixes += std::string(suffixes.empty() ? "" : " OR ") + "path LIKE '%" + std::string(suffix) + "'";
    }
    if (db.fetchone("SELECT 1 FROM files WHERE path IN (SELECT value FROM json_each(?1)) OR (path > ?2 AND path < ?3 "
                    "AND instr(substr(path, ?4), '/') = 0 AND (" + suffixes + ")) LIMIT 1",
                    {json_array(names), folder + "/", folder + "0", static_cast<std::int64_t>(folder.size() + 2)})) {
      return folder;
    }
  }
  return "";
}

}  // namespace

void ReachRanking::reached(std::string path, std::int64_t symbols) {
  at_.emplace(path, entries_.size());
  entries_.push_back({std::move(path), symbols, false, std::nullopt, std::nullopt, false});
}

void ReachRanking::named(const std::string& path) {
  if (const auto found = at_.find(path); found != at_.end()) {
    entries_[found->second].named = true;
    return;
  }
  at_.emplace(path, entries_.size());
  entries_.push_back({path, 0, true, std::nullopt, std::nullopt, false});
}

void ReachRanking::imported(const std::string& path, std::vector<std::string> chain) {
  if (const auto found = at_.find(path); found != at_.end()) {
    if (!entries_[found->second].imported) entries_[found->second].imported = std::move(chain);
    return;
  }
  at_.emplace(path, entries_.size());
  entries_.push_back({path, 0, false, std::nullopt, std::move(chain), false});
}

void ReachRanking::named_for_method(const std::string& path) {
  if (const auto found = at_.find(path); found != at_.end()) {
    entries_[found->second].named_for_method = true;
    return;
  }
  at_.emplace(path, entries_.size());
  entries_.push_back({path, 0, false, std::nullopt, std::nullopt, true});
}

void ReachRanking::rank(bool named_first) {
  // Code that reaches the file's symbols, then code that uses the file whole or a test
  // named for one of its methods, then names of the file; with `named_first`, the tests
  // named after it before all of them.
  const auto group = [named_first](const Entry& entry) {
    if (named_first && entry.named) return 0;
    return entry.reached > 0 ? 1 : (entry.imported || entry.named_for_method) ? 2 : 3;
  };
  std::sort(entries_.begin(), entries_.end(), [&](const Entry& a, const Entry& b) {
    if (group(a) != group(b)) return group(a) < group(b);
    if (a.reached != b.reached) return a.reached > b.reached;
    // A test named for the file or one of its methods before the others that use it whole.
    const bool a_named = a.named || a.named_for_method, b_named = b.named || b.named_for_method;
    if (a_named != b_named) return a_named;
    return a.path < b.path;
  });
  at_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) at_.emplace(entries_[i].path, i);
}

void ReachRanking::add_after(std::string path, std::optional<std::string> via) {
  if (at_.contains(path)) return;
  at_.emplace(path, entries_.size());
  entries_.push_back({std::move(path), 0, false, std::move(via), std::nullopt, false});
}

std::vector<std::string> ReachRanking::paths() const {
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.path);
  return out;
}

std::vector<ReachRanking::Entry> ReachRanking::page(std::int64_t limit, std::int64_t offset) const {
  const auto total = static_cast<std::int64_t>(entries_.size());
  const auto start = std::clamp<std::int64_t>(offset, 0, total);
  const auto end = std::clamp<std::int64_t>(utils::saturating_add(start, std::max<std::int64_t>(0, limit)), 0, total);
  return {entries_.begin() + start, entries_.begin() + end};
}

std::string covering_test_reason(const CoveringFile& row, std::string_view change) {
  if (row.match == TEST_FUNCTIONS_MATCH) {
    const std::string names = fmt::format("{}", fmt::join(row.test_functions, ", "));
    if (row.symbols > 0) return fmt::format("its test functions ({}) call {} of {}", names, symbols_text(row.symbols), change);
    return fmt::format("its own test functions ({}) test a file of {}", names, change);
  }
  if (row.match == IMPORTED_MATCH) {
    if (row.chain.empty()) return fmt::format("uses a file of {} whole", change);
    return fmt::format("uses a file of {} whole through {}", change, fmt::join(row.chain, " -> "));
  }
  if (row.match == INDIRECT_MATCH) {
    if (row.chain.size() > 1) return fmt::format("reaches {} through {}", change, fmt::join(row.chain, " -> "));
    return fmt::format("reaches {} through {}", change, row.via.value_or("a file that depends on it"));
  }
  if (row.match == NAMED_MATCH) {
    if (row.symbols > 0) return fmt::format("named after a file of {} and calls {} of it", change, symbols_text(row.symbols));
    if (row.evidence == EDGE_EVIDENCE && !row.chain.empty()) {
      return fmt::format("named after a file of {}, which it uses whole through {}", change, fmt::join(row.chain, " -> "));
    }
    return fmt::format("named after a file of {}", change);
  }
  if (row.evidence == NAME_MATCH_EVIDENCE) {
    return fmt::format("may call {} of {} (the calls were matched by name only)", symbols_text(row.symbols), change);
  }
  return fmt::format("calls {} of {}", symbols_text(row.symbols), change);
}

// Each query below names its tables in the order they are read: from the files asked
// about, through their symbols, to the edges (CROSS JOIN keeps SQLite to that order; left
// free, it starts from every evidence-backed edge).

std::vector<CoveringFile> CoveringQueries::find_covering_tests(const std::vector<std::string>& asked,
                                                               bool include_indirect) const {
  const std::vector<std::string> paths = unique_in_order(asked);
  if (paths.empty()) return {};
  struct Reach {
    std::int64_t evidence = 0;
    std::int64_t guessed = 0;
    std::unordered_set<std::string> evidence_files;
    std::unordered_set<std::string> guessed_files;
    std::unordered_set<std::string> named_files;
  };
  std::map<std::string, Reach> tests;  // by path, so each group's last order is the path
  const std::string test_file = sql_test_file("tf", false);
  for (const auto& row : db_.fetchall(
           "SELECT tf.path, sf.path, e." + models::EVIDENCE_RESOLUTION_SQL + ", count(DISTINCT e.target_id) "
           "FROM files sf CROSS JOIN symbols t ON t.file_id = sf.id CROSS JOIN edges e ON e.target_id = t.id "
           "CROSS JOIN symbols s ON s.id = e.source_id CROSS JOIN files tf ON tf.id = s.file_id "
           "WHERE sf.path IN (SELECT value FROM json_each(?)) AND tf.id <> sf.id AND e." + models::CODE_EDGE_SQL +
               " AND (e." + models::EVIDENCE_RESOLUTION_SQL + " OR e." + guessed_resolution_sql() + ") AND " + listed_sql("t") +
               " AND " + test_file + " GROUP BY tf.path, sf.path, 3",
           {json_array(paths)})) {
    Reach& reach = tests[row.at(0).as_text()];
    if (row.at(2).as_int() != 0) {
      reach.evidence += row.at(3).as_int();
      reach.evidence_files.insert(row.at(1).as_text());
    } else {
      reach.guessed += row.at(3).as_int();
      reach.guessed_files.insert(row.at(1).as_text());
    }
  }
  for (const auto& path : paths) {
    for (auto& test : tests_named_after(path)) tests[std::move(test)].named_files.insert(path);
    for (auto& test : tests_named_for_methods(path)) tests[std::move(test)].named_files.insert(path);
  }
  std::vector<CoveringFile> named, direct;
  for (const auto& [path, reach] : tests) {
    CoveringFile row{.path = path};
    std::unordered_set<std::string> covered = reach.named_files;
    if (reach.evidence > 0) {
      row.evidence = std::string(EDGE_EVIDENCE);
      row.symbols = reach.evidence;
      covered.insert(reach.evidence_files.begin(), reach.evidence_files.end());
    } else if (reach.guessed > 0 && reach.named_files.empty()) {
      row.evidence = std::string(NAME_MATCH_EVIDENCE);
      row.symbols = reach.guessed;
      covered.insert(reach.guessed_files.begin(), reach.guessed_files.end());
    } else {
      row.evidence = std::string(FILE_NAME_EVIDENCE);
    }
    row.covers = in_asked_order(paths, covered);
    row.match = std::string(reach.named_files.empty() ? DIRECT_MATCH : NAMED_MATCH);
    (reach.named_files.empty() ? direct : named).push_back(std::move(row));
  }
  const auto more_symbols = [](const CoveringFile& a, const CoveringFile& b) { return a.symbols > b.symbols; };
  std::stable_sort(named.begin(), named.end(), more_symbols);
  std::stable_sort(direct.begin(), direct.end(), [](const CoveringFile& a, const CoveringFile& b) {
    const bool a_edge = a.evidence == EDGE_EVIDENCE, b_edge = b.evidence == EDGE_EVIDENCE;
    if (a_edge != b_edge) return a_edge;
    return a.symbols > b.symbols;
  });
  std::vector<CoveringFile> ranked = test_functions_covering(paths);
  ranked.insert(ranked.end(), std::make_move_iterator(named.begin()), std::make_move_iterator(named.end()));
  ranked.insert(ranked.end(), std::make_move_iterator(direct.begin()), std::make_move_iterator(direct.end()));
  // A test tied only by its name that also uses a changed file whole keeps its place before
  // the others that do, with the way it uses it.
  std::vector<std::string> known;
  std::unordered_map<std::string, CoveringFile*> named_only;
  for (auto& row : ranked) {
    if (row.match == NAMED_MATCH && row.evidence == FILE_NAME_EVIDENCE) {
      named_only.emplace(row.path, &row);
    } else {
      known.push_back(row.path);
    }
  }
  std::vector<CoveringFile> imported;
  for (auto& row : tests_importing_whole(paths, known)) {
    if (const auto named_row = named_only.find(row.path); named_row != named_only.end()) {
      named_row->second->evidence = std::string(EDGE_EVIDENCE);
      named_row->second->via = std::move(row.via);
      named_row->second->chain = std::move(row.chain);
      continue;
    }
    imported.push_back(std::move(row));
  }
  for (const auto& [path, row] : named_only) known.push_back(path);
  for (const auto& row : imported) known.push_back(row.path);
  ranked.insert(ranked.end(), std::make_move_iterator(imported.begin()), std::make_move_iterator(imported.end()));
  if (include_indirect) {
    auto indirect = indirect_tests(paths, known);
    ranked.insert(ranked.end(), std::make_move_iterator(indirect.begin()), std::make_move_iterator(indirect.end()));
  }
  return ranked;
}

std::vector<CoveringFile> CoveringQueries::test_functions_covering(const std::vector<std::string>& paths) const {
  const auto tests = inline_tests(db_);
  if (tests.empty()) return {};
  std::map<std::string, CoveringFile> rows;
  for (auto& reach : inline_tests_reaching(db_, tests, paths)) {
    rows.emplace(reach.path, CoveringFile{.path = reach.path,
                                          .match = std::string(TEST_FUNCTIONS_MATCH),
                                          .evidence = std::string(EDGE_EVIDENCE),
                                          .symbols = reach.symbols,
                                          .covers = std::move(reach.covers),
                                          .test_functions = std::move(reach.tests)});
  }
  // A changed file that holds test functions is covered by them, whatever they reach.
  const std::unordered_set<std::string> asked(paths.begin(), paths.end());
  std::map<std::string, std::vector<std::string>> own;
  for (const auto& test : tests) {
    if (test.marked && asked.contains(test.path)) own[test.path].push_back(test.name);
  }
  for (auto& [path, names] : own) {
    auto& row = rows[path];
    if (row.path.empty()) {
      row = CoveringFile{.path = path, .match = std::string(TEST_FUNCTIONS_MATCH),
                         .evidence = std::string(FILE_NAME_EVIDENCE), .symbols = 0, .covers = {path}};
    } else if (std::find(row.covers.begin(), row.covers.end(), path) == row.covers.end()) {
      row.covers.insert(row.covers.begin(), path);
    }
    row.test_functions = std::move(names);  // in the order of their lines
  }
  std::vector<CoveringFile> out;
  for (auto& [path, row] : rows) {
    row.covers = in_asked_order(paths, {row.covers.begin(), row.covers.end()});
    out.push_back(std::move(row));
  }
  std::stable_sort(out.begin(), out.end(), [](const CoveringFile& a, const CoveringFile& b) { return a.symbols > b.symbols; });
  return out;
}

std::vector<std::string> CoveringQueries::tests_named_after(std::string_view path) const {
  std::vector<std::string> found;
  const std::string_view stem = file_name_stem(path);
  if (stem.empty()) return found;
  const std::string test_file = sql_test_file("tf", false);
  // The test files that name the stem, and those beside the file (a test of its directory's module).
  const auto slash = path.rfind('/');
  const std::string beside = slash == std::string_view::npos ? "%" + escape_like(stem) + "%"
                                                             : escape_like(path.substr(0, slash)) + "/%";
  for (const auto& row : db_.fetchall("SELECT tf.path FROM files tf WHERE (tf.path LIKE ? " + std::string(ESCAPE_CLAUSE) +
                                          " OR tf.path LIKE ? " + std::string(ESCAPE_CLAUSE) + ") AND tf.path <> ? AND " +
                                          test_file + " ORDER BY tf.path LIMIT ?",
                                      {"%" + escape_like(stem) + "%", beside, path, MAX_NAMED_TESTS})) {
    std::string candidate = row.at(0).as_text();
    if (test_named_after(candidate, path) && !named_after_a_nearer_file(candidate, path)) {
      found.push_back(std::move(candidate));
    }
  }
  return found;
}

std::vector<std::string> CoveringQueries::tests_named_for_methods(std::string_view path) const {
  std::vector<std::string> found;
  const std::string test_file = sql_test_file("tf", false);
  std::vector<std::string> stems;
  for (const auto& row : db_.fetchall(
           "SELECT DISTINCT o.name || '.' || s.name FROM files sf CROSS JOIN symbols s ON s.file_id = sf.id "
           "CROSS JOIN symbols o ON o.fqn = substr(s.fqn, 1, length(s.fqn) - length(s.name) - 1) "
           "AND o.file_id = sf.id WHERE sf.path = ? AND s.kind = ? ORDER BY 1 LIMIT ?",
           {path, std::string(models::SymbolKind::method), MAX_NAMED_TESTS})) {
    stems.push_back(row.at(0).as_text());
  }
  if (stems.empty()) return found;
  std::vector<std::string> patterns;
  for (const auto& stem : stems) patterns.push_back("%/" + escape_like(stem) + ".%");
  const std::unordered_set<std::string> wanted(stems.begin(), stems.end());
  for (const auto& row : db_.fetchall("SELECT DISTINCT tf.path FROM json_each(?) j CROSS JOIN files tf ON tf.path LIKE j.value " +
                                          std::string(ESCAPE_CLAUSE) + " WHERE tf.path <> ? AND " + test_file +
                                          " ORDER BY tf.path LIMIT ?",
                                      {json_array(patterns), path, MAX_NAMED_TESTS})) {
    std::string candidate = row.at(0).as_text();
    if (!wanted.contains(std::string(file_name_stem(candidate)))) continue;
    if (std::find(found.begin(), found.end(), candidate) == found.end()) found.push_back(std::move(candidate));
  }
  return found;
}

std::vector<std::string> CoveringQueries::sources_named_by(std::string_view test_path) const {
  std::vector<std::string> found;
  const std::string production = sql_test_file("sf", true);
  for (const auto& stem : tested_stems(test_path)) {
    const std::string escaped = escape_like(stem);
    for (const auto& row : db_.fetchall("SELECT sf.path FROM files sf WHERE (sf.path LIKE ? " + std::string(ESCAPE_CLAUSE) +
                                            " OR sf.path LIKE ? " + std::string(ESCAPE_CLAUSE) + ") AND " + production +
                                            " ORDER BY sf.path LIMIT ?",
                                        {escaped + ".%", "%/" + escaped + ".%", MAX_NAMED_TESTS})) {
      std::string candidate = row.at(0).as_text();
      if (test_named_after(test_path, candidate)) found.push_back(std::move(candidate));
    }
  }
  return found;
}

bool CoveringQueries::named_after_a_nearer_file(std::string_view test_path, std::string_view source_path) const {
  const std::size_t steps = covering_folder_steps(test_path, source_path);
  const auto namesakes = sources_named_by(test_path);
  if (std::none_of(namesakes.begin(), namesakes.end(), [&](const std::string& other) { return other != source_path; })) {
    return false;
  }
  // A namesake in the test's own project takes the name from one in another project, unless
  // the test's code uses that one on evidence.
  const std::string own = project_root(db_, test_path);
  if (project_root(db_, source_path) != own &&
      std::any_of(namesakes.begin(), namesakes.end(), [&](const std::string& other) {
        return other != source_path && project_root(db_, other) == own;
      })) {
    return !db_.fetchone(
        "SELECT 1 FROM files tf CROSS JOIN symbols s ON s.file_id = tf.id CROSS JOIN edges e ON e.source_id = s.id "
        "CROSS JOIN symbols t ON t.id = e.target_id CROSS JOIN files sf ON sf.id = t.file_id "
        "WHERE tf.path = ? AND sf.path = ? AND e." + models::CODE_EDGE_SQL + " AND e." +
            models::EVIDENCE_RESOLUTION_SQL + " LIMIT 1",
        {test_path, source_path});
  }
  const bool nearer = std::any_of(namesakes.begin(), namesakes.end(), [&](const std::string& other) {
    return other != source_path && covering_folder_steps(test_path, other) < steps;
  });
  if (!nearer) return false;
  // An import or call of the file, even one guessed by name, keeps the name's tie.
  return !db_.fetchone(
      "SELECT 1 FROM files tf CROSS JOIN symbols s ON s.file_id = tf.id CROSS JOIN edges e ON e.source_id = s.id "
      "CROSS JOIN symbols t ON t.id = e.target_id CROSS JOIN files sf ON sf.id = t.file_id "
      "WHERE tf.path = ? AND sf.path = ? AND e." + models::CODE_EDGE_SQL + " LIMIT 1",
      {test_path, source_path});
}

TestSearchExtent CoveringQueries::test_search_extent(const std::vector<std::string>& asked) const {
  const std::vector<std::string> paths = unique_in_order(asked);
  TestSearchExtent extent;
  extent.test_files = db_.fetchone("SELECT count(*) FROM files tf WHERE " + sql_test_file("tf", false))->at(0).as_int();
  if (paths.empty()) return extent;
  const auto users_of = [&](const std::string& files, const std::string& resolution) {
    return db_
        .fetchone("SELECT count(DISTINCT df.id) FROM files sf CROSS JOIN symbols t ON t.file_id = sf.id "
                  "CROSS JOIN edges e ON e.target_id = t.id CROSS JOIN symbols s ON s.id = e.source_id "
                  "CROSS JOIN files df ON df.id = s.file_id WHERE sf.path IN (SELECT value FROM json_each(?)) "
                  "AND df.id <> sf.id AND e." + models::CODE_EDGE_SQL + " AND e." + resolution + " AND " + files,
                  {json_array(paths)})
        ->at(0)
        .as_int();
  };
  extent.guessed_tests = users_of(sql_test_file("df", false), guessed_resolution_sql());
  extent.users = users_of(sql_test_file("df", true), models::EVIDENCE_RESOLUTION_SQL);
  return extent;
}

std::vector<CoveringFile> CoveringQueries::tests_importing_whole(const std::vector<std::string>& asked,
                                                                 const std::vector<std::string>& known) const {
  const std::vector<std::string> paths = unique_in_order(asked);
  if (paths.empty()) return {};
  const std::unordered_set<std::string> skip(known.begin(), known.end());
  // Each module reached keeps the module one step nearer the change that it uses, and the
  // changed file at the end of its way.
  std::unordered_map<std::string, std::string> nearer;
  std::unordered_map<std::string, std::string> reaches;
  std::unordered_set<std::string> seen(paths.begin(), paths.end());
  for (const auto& path : paths) reaches.emplace(path, path);
  struct Way {
    std::string uses;  // the module the test uses whole
    std::size_t depth = 0;
  };
  std::map<std::string, Way> tests;
  std::vector<std::string> level = paths;
  std::int64_t modules = 0;
  for (std::size_t depth = 1; depth <= MAX_REACH_DEPTH && !level.empty(); ++depth) {
    std::vector<std::string> next;
    // The module's own symbol stands for the whole module: an import of it, a call of what
    // it hands out, a re-export of it.
    for (const auto& row : db_.fetchall(
             "SELECT df.path, df.is_test, sf.path FROM files sf CROSS JOIN symbols t ON t.file_id = sf.id "
             "CROSS JOIN edges e ON e.target_id = t.id "
             "CROSS JOIN symbols s ON s.id = e.source_id CROSS JOIN files df ON df.id = s.file_id "
             "WHERE sf.path IN (SELECT value FROM json_each(?1)) AND t.kind IN (?2, ?3) AND df.id <> sf.id AND e." +
                 models::CODE_EDGE_SQL + " AND e." + models::EVIDENCE_RESOLUTION_SQL +
                 " GROUP BY df.path, sf.path ORDER BY df.path, sf.path LIMIT ?4",
             {json_array(level), std::string(models::TOPLEVEL_KIND), std::string(models::SymbolKind::file),
              MAX_DEPENDENTS * static_cast<std::int64_t>(MAX_REACH_DEPTH)})) {
      std::string user = row.at(0).as_text();
      std::string used = row.at(2).as_text();
      if (row.at(1).as_int() != 0) {
        if (!skip.contains(user) && !reaches.contains(user)) tests.emplace(user, Way{used, depth});
        // A test's support module leads on to the tests that use it.
        if (!is_test_support_path(user)) continue;
      }
      if (modules >= MAX_DEPENDENTS || !seen.insert(user).second) continue;
      ++modules;
      reaches.emplace(user, reaches.at(used));
      nearer.emplace(user, std::move(used));
      next.push_back(std::move(user));
    }
    level = std::move(next);
  }
  std::vector<std::pair<std::size_t, CoveringFile>> ranked;
  const std::unordered_set<std::string> changed(paths.begin(), paths.end());
  for (auto& [test, way] : tests) {
    std::vector<std::string> chain;
    for (std::string at = way.uses; !changed.contains(at) && chain.size() < MAX_REACH_DEPTH; at = nearer.at(at)) {
      chain.push_back(at);
    }
    CoveringFile row{.path = test,
                     .match = std::string(IMPORTED_MATCH),
                     .evidence = std::string(EDGE_EVIDENCE),
                     .symbols = 0,
                     .covers = {reaches.at(way.uses)},
                     .via = chain.empty() ? std::nullopt : std::optional<std::string>(chain.front()),
                     .chain = std::move(chain)};
    ranked.emplace_back(way.depth, std::move(row));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CoveringFile> rows;
  for (auto& [depth, row] : ranked) rows.push_back(std::move(row));
  return rows;
}

std::vector<CoveringFile> CoveringQueries::indirect_tests(const std::vector<std::string>& asked,
                                                          const std::vector<std::string>& known) const {
  const std::vector<std::string> paths = unique_in_order(asked);
  if (paths.empty()) return {};
  // The production files outside the change whose code reaches it on evidence, level by
  // level: each dependent keeps the file one step nearer the change that it reaches most.
  const std::string production = sql_test_file("df", true);
  std::unordered_map<std::string, std::string> nearer;  // dependent -> the file it reaches
  std::unordered_map<std::string, std::size_t> depth_of;
  std::unordered_set<std::string> seen(paths.begin(), paths.end());
  std::vector<std::string> dependents;
  std::vector<std::string> level = paths;
  for (std::size_t depth = 1; depth <= MAX_REACH_DEPTH && !level.empty(); ++depth) {
    const auto room = MAX_DEPENDENTS - static_cast<std::int64_t>(dependents.size());
    if (room <= 0) break;
    std::vector<std::string> next;
    for (const auto& row : db_.fetchall(
             "SELECT df.path, sf.path FROM files sf CROSS JOIN symbols t ON t.file_id = sf.id "
             "CROSS JOIN edges e ON e.target_id = t.id "
             "CROSS JOIN symbols s ON s.id = e.source_id CROSS JOIN files df ON df.id = s.file_id "
             "WHERE sf.path IN (SELECT value FROM json_each(?1)) AND df.path NOT IN (SELECT value FROM json_each(?2)) "
             "AND e." + models::CODE_EDGE_SQL + " AND e." + models::EVIDENCE_RESOLUTION_SQL + " AND " + listed_sql("t") +
                 " AND " + production +
                 " GROUP BY df.path, sf.path ORDER BY count(DISTINCT e.target_id) DESC, df.path, sf.path LIMIT ?3",
             {json_array(level), json_array(std::vector<std::string>(seen.begin(), seen.end())),
              room * static_cast<std::int64_t>(MAX_REACH_DEPTH)})) {
      std::string dependent = row.at(0).as_text();
      if (static_cast<std::int64_t>(next.size()) >= room || !seen.insert(dependent).second) continue;
      nearer.emplace(dependent, row.at(1).as_text());
      depth_of.emplace(dependent, depth);
      next.push_back(dependent);
    }
    std::sort(next.begin(), next.end());
    dependents.insert(dependents.end(), next.begin(), next.end());
    level = std::move(next);
  }
  if (dependents.empty()) return {};
  const std::unordered_set<std::string> skip(known.begin(), known.end());
  const std::unordered_set<std::string> changed(paths.begin(), paths.end());
  struct Way {
    std::string dependent;
    std::size_t depth = 0;
    std::int64_t reached = 0;
  };
  std::map<std::string, Way> best;
  const std::string test_file = sql_test_file("tf", false);
  // Per test, the nearest dependent it reaches (then the one it reaches most, then the
  // first by path) is its way in.
  for (const auto& row : db_.fetchall(
           "SELECT tf.path, df.path, count(DISTINCT e.target_id) AS reached "
           "FROM files df CROSS JOIN symbols t ON t.file_id = df.id CROSS JOIN edges e ON e.target_id = t.id "
           "CROSS JOIN symbols s ON s.id = e.source_id CROSS JOIN files tf ON tf.id = s.file_id "
           "WHERE df.path IN (SELECT value FROM json_each(?)) AND e." + models::CODE_EDGE_SQL + " AND e." +
               models::EVIDENCE_RESOLUTION_SQL + " AND " + listed_sql("t") + " AND " + test_file +
               " GROUP BY tf.path, df.path ORDER BY tf.path, reached DESC, df.path",
           {json_array(dependents)})) {
    std::string test = row.at(0).as_text();
    if (skip.contains(test) || changed.contains(test)) continue;
    Way way{row.at(1).as_text(), 0, row.at(2).as_int()};
    way.depth = depth_of.at(way.dependent);
    const auto [at, added] = best.emplace(test, way);
    if (!added && way.depth < at->second.depth) at->second = std::move(way);
  }
  std::vector<std::pair<std::size_t, CoveringFile>> ranked;
  for (auto& [test, way] : best) {
    std::vector<std::string> chain = {way.dependent};
    while (chain.size() <= MAX_REACH_DEPTH && !changed.contains(chain.back())) chain.push_back(nearer.at(chain.back()));
    chain.pop_back();  // the changed file itself
    ranked.emplace_back(way.depth, CoveringFile{.path = test,
                                                .match = std::string(INDIRECT_MATCH),
                                                .evidence = std::string(EDGE_EVIDENCE),
                                                .symbols = way.reached,
                                                .covers = {},
                                                .via = way.dependent,
                                                .chain = std::move(chain)});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.symbols > b.second.symbols;
  });
  std::vector<CoveringFile> rows;
  for (auto& [depth, row] : ranked) rows.push_back(std::move(row));
  return rows;
}

ChangeReach CoveringQueries::reach_of_changed_symbols(const std::vector<ChangedSymbol>& changed) const {
  ChangeReach answer;
  // What a visited symbol leads to: the changed symbol (its place in `changed`), the edges
  // from it to that symbol, and whether a guess lies on the way.
  struct Lead {
    std::size_t order = 0;
    std::size_t depth = 0;
    bool guessed = false;
  };
  std::unordered_map<std::int64_t, Lead> leads;
  std::vector<std::int64_t> level;
  // Test code inside source files is reached as a test of its file.
  std::unordered_set<std::int64_t> inline_ids;
  if (!changed.empty()) {
    for (const auto& test : inline_tests(db_)) inline_ids.insert(test.id);
  }
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (leads.size() >= MAX_REACHED_SYMBOLS) {
      answer.capped = true;
      break;
    }
    if (leads.emplace(changed[i].id, Lead{i, 0, false}).second) level.push_back(changed[i].id);
  }
  const auto how_rank = [](std::string_view how) { return how == CALLS_REACH ? 0 : how == IMPORTS_REACH ? 1 : 2; };
  const auto before = [&](const ReachedChange& a, const ReachedChange& b) {
    return std::make_tuple(a.guessed, how_rank(a.how), a.depth, a.order) <
           std::make_tuple(b.guessed, how_rank(b.how), b.depth, b.order);
  };
  std::map<std::string, std::map<std::size_t, ReachedChange>> by_test;  // test path -> changed symbol -> best way
  const auto is_import = [](std::string_view kind) {
    return kind == models::EdgeKind::imports || kind == models::EdgeKind::import;
  };
  while (!level.empty()) {
    std::string ids = "[";
    for (const auto id : level) ids += (ids.size() > 1 ? "," : "") + std::to_string(id);
    ids += "]";
    std::vector<std::int64_t> next;
    std::int64_t read = 0;
    for (const auto& row : db_.fetchall(
             "SELECT e.target_id, e.source_id, e.kind, e." + models::EVIDENCE_RESOLUTION_SQL +
                 ", sf.is_test, sf.path, t.name, tf.path "
                 "FROM json_each(?) j CROSS JOIN edges e ON e.target_id = j.value "
                 "CROSS JOIN symbols s ON s.id = e.source_id CROSS JOIN files sf ON sf.id = s.file_id "
                 "CROSS JOIN symbols t ON t.id = e.target_id CROSS JOIN files tf ON tf.id = t.file_id "
                 "WHERE e." + models::CODE_EDGE_SQL + " AND (e." + models::EVIDENCE_RESOLUTION_SQL + " OR e." +
                 guessed_resolution_sql() + ") AND s.id <> t.id ORDER BY 4 DESC, e.target_id, e.source_id, e.kind LIMIT ?",
             {ids, MAX_EDGES_PER_STEP + 1})) {
      if (++read > MAX_EDGES_PER_STEP) {
        answer.capped = true;
        break;
      }
      const Lead lead = leads.at(row.at(0).as_int());
      const std::int64_t source = row.at(1).as_int();
      const std::string kind = row.at(2).as_text();
      const bool guessed = lead.guessed || row.at(3).as_int() == 0;
      if (row.at(4).as_int() != 0 || inline_ids.contains(source)) {
        const ChangedSymbol& symbol = changed[lead.order];
        ReachedChange way{.name = symbol.name, .path = symbol.path, .guessed = guessed, .depth = lead.depth + 1,
                          .order = lead.order};
        if (lead.depth == 0) {
          way.how = std::string(is_import(kind) ? IMPORTS_REACH : CALLS_REACH);
        } else {
          way.how = std::string(THROUGH_REACH);
          way.via = row.at(6).as_text();
          way.via_path = row.at(7).as_text();
        }
        auto& ways = by_test[row.at(5).as_text()];
        const auto [at, added] = ways.emplace(lead.order, way);
        if (!added && before(way, at->second)) at->second = std::move(way);
      }
      // The code leads on to its own callers (a test's helper to the tests that call it); an
      // import alone calls nothing.
      if (is_import(kind) || lead.depth + 1 >= MAX_REACH_DEPTH || leads.contains(source)) continue;
      if (leads.size() >= MAX_REACHED_SYMBOLS) {
        answer.capped = true;
        continue;
      }
      leads.emplace(source, Lead{lead.order, lead.depth + 1, guessed});
      next.push_back(source);
    }
    level = std::move(next);
  }
  for (auto& [path, ways] : by_test) {
    std::vector<ReachedChange> list;
    for (auto& [order, way] : ways) list.push_back(std::move(way));
    std::stable_sort(list.begin(), list.end(), before);
    answer.tests.emplace_back(path, std::move(list));
  }
  return answer;
}

std::string CoveringQueries::no_source_reason(std::string_view path) const {
  const std::string production = sql_test_file("sf", true);
  const auto reached = [&](const std::string& resolution) {
    return db_
        .fetchone("SELECT count(DISTINCT sf.id) FROM files tf CROSS JOIN symbols s ON s.file_id = tf.id "
                  "CROSS JOIN edges e ON e.source_id = s.id CROSS JOIN symbols t ON t.id = e.target_id "
                  "CROSS JOIN files sf ON sf.id = t.file_id WHERE tf.path = ? AND sf.id <> tf.id AND e." +
                      models::CODE_EDGE_SQL + " AND e." + resolution + " AND " + production,
                  {path})
        ->at(0)
        .as_int();
  };
  std::string text = "its code neither imports nor calls a production file's code on evidence";
  if (const auto guessed = reached(guessed_resolution_sql()); guessed > 0) {
    text += fmt::format(" (it may call {} {} over calls matched by name only)", guessed, guessed == 1 ? "file" : "files");
  }
  const auto stems = tested_stems(path);
  if (stems.empty()) {
    text += ", and its name follows no test-file form that names a source file";
  } else {
    text += fmt::format(", and no production file named {} takes its name", fmt::join(stems, " or "));
  }
  return text;
}

SourcesOfTest CoveringQueries::get_code_for_test(std::string_view path, std::int64_t limit, std::int64_t offset) const {
  ReachRanking ranking;
  const std::string production = sql_test_file("sf", true);
  for (const auto& row : db_.fetchall(
           "SELECT sf.path, count(DISTINCT e.target_id) FROM files tf "
           "CROSS JOIN symbols s ON s.file_id = tf.id CROSS JOIN edges e ON e.source_id = s.id "
           "CROSS JOIN symbols t ON t.id = e.target_id CROSS JOIN files sf ON sf.id = t.file_id "
           "WHERE tf.path = ? AND sf.id <> tf.id AND e." + models::EVIDENCE_RESOLUTION_SQL + " AND e." +
               models::CODE_EDGE_SQL + " AND " + listed_sql("t") + " AND " + production + " GROUP BY sf.path",
           {path})) {
    ranking.reached(row.at(0).as_text(), row.at(1).as_int());
  }
  for (const auto& candidate : sources_named_by(path)) {
    if (!named_after_a_nearer_file(path, candidate)) ranking.named(candidate);
  }
  ranking.rank();
  SourcesOfTest answer;
  answer.total_count = static_cast<std::int64_t>(ranking.entries().size());
  if (answer.total_count == 0) answer.none_reason = no_source_reason(path);
  for (auto& source : ranking.page(limit, offset)) {
    std::string reason = "named after the file";
    if (source.reached > 0) {
      reason = "its code calls " + symbols_text(source.reached) + " of the file";
      if (source.named) reason += ", and it is named after the file";
    }
    answer.source_files.push_back({std::move(source.path), std::move(reason)});
  }
  return answer;
}

}  // namespace vantel_zorvane::storage
