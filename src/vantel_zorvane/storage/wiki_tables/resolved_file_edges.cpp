#include "vantel_zorvane/storage/wiki_tables/resolved_file_edges.h"

#include <algorithm>
#include <map>
#include <span>
#include <tuple>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

namespace {

// The code edges between symbols of two distinct production files (a source language, no
// test file), counted per pair of files and resolution as the planner's inputs count them:
// one per edge row, that is per distinct source symbol, target symbol and kind. An edge
// that recorded no resolution counts as "legacy". The languages are the registry's
// constants written into the text.
const std::string& resolved_edges_from_sql() {
  static const std::string from =
      "SELECT sf.path, tf.path, COALESCE(NULLIF(e.resolution, ''), 'legacy') AS resolved, COUNT(*) AS weight\n"
      "FROM files sf\n"
      "JOIN symbols ss ON ss.file_id = sf.id\n"
      "CROSS JOIN edges e ON e.source_id = ss.id\n"
      "JOIN symbols ts ON ts.id = e.target_id\n"
      "JOIN files tf ON tf.id = ts.file_id\n"
      "WHERE tf.id <> sf.id AND e." +
      models::CODE_EDGE_SQL + " AND " + sql_test_file("sf", true) + " AND " + sql_test_file("tf", true) + " AND " +
      code_symbol_sql("ss", "sf") + " AND " + code_symbol_sql("ts", "tf");
  return from;
}

// The edges out of one batch of paths and the edges into it, the batch bound once as ?1..?n.
// Each half groups whole file pairs, so a pair reached from both halves (or from two
// batches) has one weight.
std::string resolved_edges_touching_sql(std::size_t count) {
  std::string numbered;
  for (std::size_t i = 1; i <= count; ++i) numbered += (i == 1 ? "?" : ",?") + std::to_string(i);
  const std::string group = "\nGROUP BY sf.id, tf.id, resolved";
  return resolved_edges_from_sql() + " AND sf.path IN (" + numbered + ")" + group + "\nUNION\n" +
         resolved_edges_from_sql() + " AND tf.path IN (" + numbered + ")" + group;
}

const std::string& resolved_edges_heaviest_sql() {
  static const std::string sql = resolved_edges_from_sql() +
                                 "\nGROUP BY sf.id, tf.id, resolved\n"
                                 "ORDER BY weight DESC, sf.path, tf.path, resolved\n"
                                 "LIMIT ?";
  return sql;
}

ResolvedFileEdge resolved_edge_of(const Row& row) {
  return ResolvedFileEdge{row.at(0).as_text(), row.at(1).as_text(), row.at(3).as_int(), row.at(2).as_text()};
}

}  // namespace

namespace detail {

std::vector<ResolvedFileEdge> file_dependency_edges_in_batches(Database& db, const std::vector<std::string>& paths,
                                                               std::size_t batch_values) {
  const auto asked = unique_in_order(paths);
  batch_values = std::clamp<std::size_t>(batch_values, 1, MAX_BOUND_VALUES);
  // Keyed by (source, target, resolution): the same pair reached twice keeps its one weight.
  std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> weights;
  for (const auto batch : chunked(asked, batch_values)) {
    const Params params(batch.begin(), batch.end());
    for (const auto& row : db.fetchall(resolved_edges_touching_sql(batch.size()), params)) {
      auto edge = resolved_edge_of(row);
      weights.insert_or_assign({std::move(edge.source), std::move(edge.target), std::move(edge.resolution)},
                               edge.weight);
    }
  }
  std::vector<ResolvedFileEdge> out;
  out.reserve(weights.size());
  for (const auto& [key, weight] : weights) {
    out.push_back(ResolvedFileEdge{std::get<0>(key), std::get<1>(key), weight, std::get<2>(key)});
  }
  return out;
}

}  // namespace detail

std::vector<ResolvedFileEdge> file_dependency_edges(Database& db, const std::vector<std::string>& paths) {
  return detail::file_dependency_edges_in_batches(db, paths, MAX_BOUND_VALUES);
}

std::vector<ResolvedFileEdge> heaviest_file_dependency_edges(Database& db, std::int64_t limit) {
  const auto bounded = std::clamp<std::int64_t>(limit, 0, MAX_HEAVIEST_EDGES);
  if (bounded == 0) return {};
  std::vector<ResolvedFileEdge> out;
  for (const auto& row : db.fetchall(resolved_edges_heaviest_sql(), {bounded})) out.push_back(resolved_edge_of(row));
  return out;
}

std::vector<ResolvedFileEdge> trusted_edges(const std::vector<ResolvedFileEdge>& edges) {
  std::vector<ResolvedFileEdge> out;
  for (const auto& edge : edges) {
    if (std::find(models::TRUSTED_RESOLUTIONS.begin(), models::TRUSTED_RESOLUTIONS.end(), edge.resolution) !=
        models::TRUSTED_RESOLUTIONS.end()) {
      out.push_back(edge);
    }
  }
  return out;
}

}  // namespace vantel_zorvane::storage
