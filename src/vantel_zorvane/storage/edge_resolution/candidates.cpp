// The ambiguous edges, candidate pools and rebinding half of EdgeQueries (declared in
// edge_queries.h).
#include <algorithm>
#include <set>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/edge_resolution/edge_queries.h"

namespace vantel_zorvane::storage {

namespace {

std::vector<std::string> sorted_distinct(const std::vector<std::string>& values) {
  std::set<std::string> unique(values.begin(), values.end());
  return {unique.begin(), unique.end()};
}

bool is_trusted(std::string_view resolution) {
  return std::find(models::TRUSTED_RESOLUTIONS.begin(), models::TRUSTED_RESOLUTIONS.end(), resolution) !=
         models::TRUSTED_RESOLUTIONS.end();
}

}  // namespace

std::int64_t EdgeQueries::max_edge_id() {
  const auto row = db_.fetchone("SELECT COALESCE(MAX(id), 0) FROM edges");
  return row ? (*row)[0].as_int() : 0;
}

std::vector<AmbiguousEdge> EdgeQueries::list_ambiguous_edges(const AmbiguousEdgeScope& scope) {
  std::string condition = "AND e.id > ?";
  Params values = {scope.after_edge_id};
  if (scope.through_edge_id) {
    condition += " AND e.id <= ?";
    values.emplace_back(*scope.through_edge_id);
  }
  if (!scope.changed_paths) return ambiguous_edges(condition, values);
  // Sorted slices: each covers later paths than the one before and each statement orders
  // by path first, so the appended rows stay in order.
  const auto paths = sorted_distinct(*scope.changed_paths);
  std::vector<AmbiguousEdge> out;
  for (const auto slice : chunked(paths)) {
    Params slice_values = values;
    slice_values.insert(slice_values.end(), slice.begin(), slice.end());
    auto rows = ambiguous_edges(condition + " AND sf.path IN (" + placeholders(slice.size()) + ")", slice_values);
    out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return out;
}

std::vector<AmbiguousEdge> EdgeQueries::ambiguous_edges(const std::string& scope_sql, const Params& scope_params) {
  const auto production = sql_test_file("sf", /*exclude=*/true);
  Params params;
  params.insert(params.end(), scope_params.begin(), scope_params.end());
  std::vector<AmbiguousEdge> out;
  for (const auto& row : db_.fetchall(
           "SELECT e.id, e.kind, ss.id, ss.name, ss.kind, sf.path, ss.start_line, ss.end_line,\n"
           "ts.id, ts.name, ss.fqn, ts.fqn, tf.path\n"
           "FROM edges e\n"
           "JOIN symbols ss ON e.source_id = ss.id\n"
           "JOIN files sf ON ss.file_id = sf.id\n"
           "JOIN symbols ts ON e.target_id = ts.id\n"
           "JOIN files tf ON ts.file_id = tf.id\n"
           "WHERE e.resolution = 'ambiguous' AND " + production + " " + scope_sql + "\n"
           "ORDER BY sf.path, ss.start_line, ts.name",
           params)) {
    out.push_back(AmbiguousEdge{row[0].as_int(), row[1].as_text(), row[2].as_int(), row[3].as_text(), row[4].as_text(),
                                row[5].as_text(), row[6].as_int(), row[7].as_int(), row[8].as_int(), row[9].as_text(),
                                row[10].as_text(), row[11].as_text(), row[12].as_text()});
  }
  return out;
}

DefinitionsByName EdgeQueries::definitions_by_name(const std::vector<std::string>& names) {
  const auto production = sql_test_file("f", /*exclude=*/true);
  DefinitionsByName out;
  std::unordered_map<std::string, std::size_t> place;
  for (const auto slice : chunked(names)) {
    Params params(slice.begin(), slice.end());
    for (const auto& row : db_.fetchall(
             "SELECT s.id, s.name, s.kind, f.path, s.signature, s.fqn\n"
             "FROM symbols s JOIN files f ON s.file_id = f.id\n"
             "WHERE s.name IN (" + placeholders(slice.size()) + ")\n"
             "AND s.kind IN " + std::string(CANDIDATE_KINDS_SQL) + " AND " + production + "\n"
             "ORDER BY s.name, f.path, s.start_line, s.id",
             params)) {
      CandidateDefinition definition{row[0].as_int(),  row[1].as_text(), row[2].as_text(),
                                     row[3].as_text(), row[4].as_optional_text(), row[5].as_text()};
      auto [it, fresh] = place.try_emplace(definition.name, out.size());
      if (fresh) out.emplace_back(definition.name, std::vector<CandidateDefinition>{});
      out[it->second].second.push_back(std::move(definition));
    }
  }
  return out;
}

std::vector<CandidateDefinition> EdgeQueries::find_definitions(std::string_view name, std::int64_t limit) {
  auto pools = definitions_by_name({std::string(name)});
  if (pools.empty()) return {};
  auto& pool = pools.front().second;
  // Read whole and cut after the ordering.
  if (limit < 0) limit = 0;
  if (pool.size() > static_cast<std::size_t>(limit)) pool.resize(static_cast<std::size_t>(limit));
  return std::move(pool);
}

DefinitionsByName EdgeQueries::find_contested_definitions(const std::vector<std::string>& names, std::int64_t limit) {
  const auto cut = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  DefinitionsByName out;
  auto pools = definitions_by_name(sorted_distinct(names));
  // The statements order by name, so the pools already come in ascending name order.
  for (auto& [name, pool] : pools) {
    if (std::min(pool.size(), cut) < 2) continue;
    pool.resize(std::min(pool.size(), cut));
    out.emplace_back(name, std::move(pool));
  }
  return out;
}

bool EdgeQueries::rebind_edge(std::int64_t edge_id, std::int64_t target_id, std::string_view resolution,
                              std::optional<double> confidence) {
  const bool changed_edges = db_.transaction([&](Cursor& cursor) {
    const auto edge =
        cursor.execute("SELECT source_id, kind FROM edges WHERE id = ? AND resolution = 'ambiguous'", {edge_id})
            .fetchone();
    if (!edge) return false;
    const auto source_id = (*edge)[0].as_int();
    const auto kind = (*edge)[1].as_text();
    // The edge would point at its own source; no stored edge may.
    if (source_id == target_id) return false;
    const auto other = cursor
                           .execute("SELECT id, resolution FROM edges WHERE source_id = ? AND target_id = ? AND "
                                    "kind = ? AND id != ?",
                                    {source_id, target_id, kind, edge_id})
                           .fetchone();
    if (!other) {
      cursor.execute("UPDATE edges SET target_id = ?, resolution = ?, confidence = ? WHERE id = ?",
                     {target_id, resolution, confidence, edge_id});
      return true;
    }
    // Dropping the guess keeps the unique index over source, target and kind whole.
    cursor.execute("DELETE FROM edges WHERE id = ?", {edge_id});
    if (!is_trusted((*other)[1].as_text())) {
      cursor.execute("UPDATE edges SET resolution = ?, confidence = ? WHERE id = ?",
                     {resolution, confidence, (*other)[0].as_int()});
    }
    return true;
  });
  if (changed_edges) changed();
  return changed_edges;
}

std::optional<std::int64_t> EdgeQueries::symbol_id_at(std::string_view path, std::string_view fqn) {
  const auto row = db_.fetchone("SELECT s.id FROM symbols s JOIN files f ON s.file_id = f.id WHERE s.fqn = ? AND f.path = ?",
                                {fqn, path});
  if (!row) return std::nullopt;
  return (*row)[0].as_int();
}

bool EdgeQueries::ambiguous_edge_holds(std::int64_t edge_id, std::string_view source_path, std::string_view source_fqn,
                                       std::string_view kind, std::string_view name) {
  return db_
      .fetchone(
          "SELECT 1 FROM edges e JOIN symbols s ON e.source_id = s.id JOIN files f ON s.file_id = f.id "
          "JOIN symbols t ON e.target_id = t.id WHERE e.id = ? AND e.resolution = 'ambiguous' AND e.kind = ? "
          "AND s.fqn = ? AND f.path = ? AND t.name = ?",
          {edge_id, kind, source_fqn, source_path, name})
      .has_value();
}

}  // namespace vantel_zorvane::storage
