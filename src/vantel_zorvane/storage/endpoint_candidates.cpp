// The endpoint-candidate query of NavigationQueries (declared in navigation_queries.h).
#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/import_modules.h"
#include "vantel_zorvane/storage/navigation_queries.h"
#include "vantel_zorvane/storage/symbol_rows.h"
#include "vantel_zorvane/storage/test_paths.h"

namespace vantel_zorvane::storage {

namespace {

// Made once, so each candidate row finds its file's modules by one lookup.
constexpr std::string_view FILE_IMPORTS_SQL =
    "file_imports AS MATERIALIZED ("
    "SELECT file_id, json_group_array(DISTINCT module) AS modules FROM outside GROUP BY file_id) ";

}  // namespace

// Finds the symbols whose signature holds at least one of the markers and gives each the outside
// modules of its file. One statement does both: the cut to `limit` comes first, and the files
// whose modules are gathered are taken from the symbols that survive it.
std::vector<EndpointCandidate> NavigationQueries::endpoint_candidates(const std::vector<std::string>& markers,
                                                                      const std::optional<std::string>& kind,
                                                                      std::int64_t limit) const {
  // Each marker adds an OR term and a bound value, so the count is checked before any SQL is
  // built. Too many markers throw even when the limit is 0.
  if (markers.size() > MAX_SIGNATURE_MARKERS) {
    throw std::invalid_argument("at most " + std::to_string(MAX_SIGNATURE_MARKERS) +
                                " signature markers are searched, got " + std::to_string(markers.size()));
  }
  // A negative limit becomes 0 and gives an empty result; passed on to SQLite it would mean no
  // limit at all.
  limit = std::clamp<std::int64_t>(limit, 0, MAX_ENDPOINT_CANDIDATES);
  if (markers.empty() || limit == 0) return {};

  const auto production = sql_test_file("f", true);
  Params values;
  std::string any_marker;
  for (const auto& marker : markers) {
    if (!any_marker.empty()) any_marker += " OR ";
    // instr compares literally and by case, so "_" or "%" in a marker is no wildcard, as it would
    // be under LIKE. A null signature matches nothing.
    any_marker += "instr(s.signature, ?) > 0";
    values.emplace_back(marker);
  }
  std::string kind_filter;
  if (kind) {
    kind_filter = " AND s.kind = ?";
    values.emplace_back(*kind);
  }
  // The placeholders are positional, so the values must follow the text: markers, the kind if
  // given, the limit, then the language that the outside modules' part binds.
  values.emplace_back(limit);
  values.emplace_back(IMPORT_PYTHON_LANGUAGE);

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
    // Columns 0 to 9, id to docstring, belong to the symbol; 10 to 12 have to be read before this
    // cut drops them.
    row.resize(10);
    candidate.symbol = symbol_from_row(row);
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace vantel_zorvane::storage
