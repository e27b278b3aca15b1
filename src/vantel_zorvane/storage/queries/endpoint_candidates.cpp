// The endpoint-candidate query of NavigationQueries and its reader of the texts that make and
// mount routers (declared in navigation_queries.h).
#include <algorithm>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/navigation_queries.h"
#include "vantel_zorvane/storage/rows/import_modules.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace {

// Made once, so each candidate row finds its file's modules by one lookup.
constexpr std::string_view FILE_IMPORTS_SQL =
    "file_imports AS MATERIALIZED ("
    "SELECT file_id, json_group_array(DISTINCT module) AS modules FROM outside GROUP BY file_id) ";

}  // namespace

// Runs one statement that picks the matching symbols first and then joins each one to the modules
// its file imports, so the import work is bounded by the limit and not by the size of the index.
// Rows come back by path, then start line, then id.
std::vector<EndpointCandidate> NavigationQueries::endpoint_candidates(const std::vector<std::string>& markers,
                                                                      const std::optional<std::string>& kind,
                                                                      std::int64_t limit) const {
  if (markers.size() > MAX_SIGNATURE_MARKERS) {
    throw std::invalid_argument("at most " + std::to_string(MAX_SIGNATURE_MARKERS) +
                                " signature markers are searched, got " + std::to_string(markers.size()));
  }
  // A negative limit becomes 0 and returns nothing; passed on to SQLite it would mean no limit at
  // all.
  limit = std::clamp<std::int64_t>(limit, 0, MAX_ENDPOINT_CANDIDATES);
  if (markers.empty() || limit == 0) return {};

  const auto production = sql_test_file("f", true);
  // The placeholders are positional, so values must be added in the order their `?` appear in the
  // statement: markers, kind, limit, then the language.
  Params values;
  std::string any_marker;
  for (const auto& marker : markers) {
    if (!any_marker.empty()) any_marker += " OR ";
    // instr takes the marker literally and minds its case, so `%` or `_` in a marker is no
    // wildcard.
    any_marker += "instr(s.signature, ?) > 0";
    values.emplace_back(marker);
  }
  std::string kind_filter;
  if (kind) {
    kind_filter = " AND s.kind = ?";
    values.emplace_back(*kind);
  }
  values.emplace_back(limit);
  values.emplace_back(IMPORT_PYTHON_LANGUAGE);

  // The parentheses around the marker terms keep their ORs from escaping the production and kind
  // filters. The last SELECT sorts again because a join does not promise to keep the order of
  // `candidates`, and a file without modules gets `[]`, so the parse below still reads an array.
  const std::string sql =
      "WITH candidates AS MATERIALIZED ("
      "SELECT s.id, s.file_id, s.name, s.kind, s.fqn, s.start_line, s.end_line, s.signature, s.is_export, "
      "s.docstring, f.path, f.language, c.name AS component "
      "FROM symbols s JOIN files f ON f.id = s.file_id LEFT JOIN components c ON c.id = f.component_id "
      "WHERE " + production + " AND (" + any_marker + ")" + kind_filter +
      " ORDER BY f.path, s.start_line, s.id LIMIT ?), "
      "candidate_files AS (SELECT DISTINCT file_id, language FROM candidates), " + std::string(OUTSIDE_MODULES_SQL) +
      std::string(FILE_IMPORTS_SQL) +
      "SELECT c.id, c.file_id, c.name, c.kind, c.fqn, c.start_line, c.end_line, c.signature, c.is_export, "
      "c.docstring, c.path, c.component, coalesce(fi.modules, '[]') "
      "FROM candidates c LEFT JOIN file_imports fi ON fi.file_id = c.file_id ORDER BY c.path, c.start_line, c.id";

  std::vector<EndpointCandidate> out;
  for (auto& row : db_.fetchall(sql, values)) {
    EndpointCandidate candidate;
    candidate.component = row.at(11).as_optional_text();
    candidate.file_path = row.at(10).as_optional_text();
    for (const auto& module : nlohmann::json::parse(row.at(12).as_text())) {
      candidate.imports.insert(module.get<std::string>());
    }
    // Columns 0 to 9 are the symbol's own, id to docstring. Path, component and modules (10 to 12)
    // must be read before this cut.
    row.resize(10);
    candidate.symbol = symbol_from_row(row);
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace vantel_zorvane::storage

namespace vantel_zorvane::storage {

// Gathers files from two sources, those whose text holds a marker and those named in `paths`, then
// rebuilds each one's text from its chunks. Without markers, languages or the chunk table the
// result is empty, even when `paths` is not.
std::vector<RouteSourceText> NavigationQueries::route_source_texts(const std::vector<std::string>& markers,
                                                                   const std::vector<std::string>& languages,
                                                                   const std::vector<std::string>& paths) const {
  if (markers.size() > MAX_SIGNATURE_MARKERS) {
    throw std::invalid_argument("at most " + std::to_string(MAX_SIGNATURE_MARKERS) +
                                " text markers are searched, got " + std::to_string(markers.size()));
  }
  if (markers.empty() || languages.empty()) return {};
  if (!db_.fetchone("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'")) return {};
  // Each marker a GLOB over the chunks' text, which the trigram index serves.
  std::string any_marker;
  Params params;
  for (const auto& marker : markers) {
    // A trigram index cannot look up fewer than three characters, and a GLOB character would turn
    // the literal search into a pattern.
    if (utils::code_point_length(marker) < 3 || marker.find_first_of("*?[]") != std::string::npos) {
      throw std::invalid_argument("a text marker has at least 3 characters and no GLOB character, got " +
                                  utils::repr(marker));
    }
    if (!any_marker.empty()) any_marker += " OR ";
    any_marker += "text GLOB ?";
    params.emplace_back("*" + marker + "*");
  }
  const auto production = sql_test_file("f", true);
  for (const auto& language : languages) params.emplace_back(language);
  params.emplace_back(MAX_ROUTE_SOURCE_FILES);
  const std::string stride = std::to_string(CODE_CHUNK_STRIDE);
  // Integer division of a chunk's rowid by the stride gives its file's id: with a stride of 1000,
  // rowids 7000 to 7999 would all belong to file 7. DISTINCT then leaves one row for a file with
  // several hits.
  auto files = db_.fetchall(
      "WITH hits AS (SELECT DISTINCT rowid / " + stride + " AS file_id FROM code_chunks WHERE " + any_marker + ") "
      "SELECT f.id, f.path, f.language FROM hits h JOIN files f ON f.id = h.file_id WHERE " + production +
          " AND f.language IN (" + placeholders(languages.size()) + ") ORDER BY f.path LIMIT ?",
      params);
  std::set<std::string> listed;
  for (const auto& file : files) listed.insert(file.at(1).as_text());
  const auto unique_paths = unique_in_order(paths);
  // Paths take at most half of the bound values per batch, which leaves room for the languages
  // bound with them.
  for (const auto slice : chunked(unique_paths, MAX_BOUND_VALUES / 2)) {
    Params asked(slice.begin(), slice.end());
    for (const auto& language : languages) asked.emplace_back(language);
    // Unlike the marker search, this one has no production filter, so a test file named in `paths`
    // can be included.
    for (auto& row : db_.fetchall("SELECT f.id, f.path, f.language FROM files f WHERE f.path IN (" +
                                      placeholders(slice.size()) + ") AND f.language IN (" +
                                      placeholders(languages.size()) + ")",
                                  asked)) {
      // The cap covers both sources together; marker hits came first, so named paths only fill the
      // places left.
      if (static_cast<std::int64_t>(files.size()) >= MAX_ROUTE_SOURCE_FILES) break;
      if (listed.insert(row.at(1).as_text()).second) files.push_back(std::move(row));
    }
  }
  // Named files were appended behind the marker hits, so the joint list needs sorting by path
  // again.
  std::sort(files.begin(), files.end(), [](const Row& a, const Row& b) { return a.at(1).as_text() < b.at(1).as_text(); });
  std::vector<RouteSourceText> out;
  for (const auto& file : files) {
    const auto [first, last] = file_rowids(file.at(0).as_int());
    RouteSourceText source{file.at(1).as_text(), file.at(2).as_text(), {}};
    bool too_long = false;
    for (const auto& chunk : db_.fetchall(
             "SELECT coalesce(exact, text) FROM code_chunks WHERE rowid >= ? AND rowid < ? ORDER BY rowid",
             {first, last})) {
      if (!source.text.empty()) source.text += '\n';
      source.text += chunk.at(0).as_text();
      // A file over the limit is left out whole, not cut short; one of exactly the limit stays.
      // The newlines put between chunks count too.
      if (static_cast<std::int64_t>(source.text.size()) > MAX_ROUTE_SOURCE_BYTES) {
        too_long = true;
        break;
      }
    }
    if (!too_long) out.push_back(std::move(source));
  }
  return out;
}

}  // namespace vantel_zorvane::storage
