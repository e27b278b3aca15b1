#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "vantel_zorvane/models/component.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

namespace {

template <class T>
Params cluster_params(std::span<const T> batch) {
  return Params(batch.begin(), batch.end());
}

// The production files of one batch of paths with their listed symbols and last line. The
// languages are the registry's constants written into the text, so the batch's paths are
// the only bound values.
const std::string& cluster_files_sql_tail() {
  static const std::string tail = ") AND " + sql_test_file("f", true) + " AND " + code_symbol_sql("s", "f") +
                                  "\nGROUP BY f.id";
  return tail;
}

// The evidence-backed code edges leaving one batch of files for another file, counted per
// pair of files. The statement walks from the batch's symbols to their edges (CROSS JOIN
// keeps that order): a small batch then never reads the edges of the whole index through
// the resolution index.
const std::string& cluster_edges_sql_tail() {
  static const std::string tail = ") AND ts.file_id <> ss.file_id AND e." + models::EVIDENCE_RESOLUTION_SQL +
                                  " AND e." + models::CODE_EDGE_SQL + "\nGROUP BY ss.file_id, ts.file_id";
  return tail;
}

// Every directory that holds one of the paths, directly or further down: the roots a
// unit may have to hold one of them.
std::unordered_set<std::string> cluster_holding_directories(const std::vector<models::FileFacts>& files) {
  std::unordered_set<std::string> out;
  for (const auto& file : files) {
    std::string directory = file.path;
    while (true) {
      const auto slash = directory.rfind('/');
      directory.resize(slash == std::string::npos ? 0 : slash);
      if (!out.insert(directory).second || directory.empty()) break;  // its parents are in already
    }
  }
  return out;
}

}  // namespace

ClusterInputs cluster_inputs(Database& db, const std::vector<std::string>& paths) {
  ClusterInputs out;
  const auto asked = unique_in_order(paths);
  std::vector<std::int64_t> ids;
  std::unordered_map<std::int64_t, std::string> path_of;
  for (const auto batch : chunked(asked)) {
    const std::string sql =
        "SELECT f.id, f.path, COUNT(CASE WHEN " + listed_sql("s") +
        " THEN 1 END), COALESCE(MAX(s.end_line), 0)\n"
        "FROM files f LEFT JOIN symbols s ON s.file_id = f.id\n"
        "WHERE f.path IN (" +
        placeholders(batch.size()) + cluster_files_sql_tail();
    for (const auto& row : db.fetchall(sql, cluster_params(batch))) {
      const auto id = row.at(0).as_int();
      ids.push_back(id);
      path_of.emplace(id, row.at(1).as_text());
      out.files.push_back(models::FileFacts{row.at(1).as_text(), row.at(2).as_int(), row.at(3).as_int()});
    }
  }
  std::sort(out.files.begin(), out.files.end(),
            [](const models::FileFacts& a, const models::FileFacts& b) { return a.path < b.path; });

  for (const auto batch : chunked(ids)) {
    const std::string sql =
        "SELECT ss.file_id, ts.file_id, COUNT(*)\n"
        "FROM symbols ss\n"
        "CROSS JOIN edges e ON e.source_id = ss.id\n"
        "JOIN symbols ts ON ts.id = e.target_id\n"
        "WHERE ss.file_id IN (" +
        placeholders(batch.size()) + cluster_edges_sql_tail();
    for (const auto& row : db.fetchall(sql, cluster_params(batch))) {
      const auto target = path_of.find(row.at(1).as_int());
      if (target == path_of.end()) continue;  // a file not asked, or no production file
      out.edges.push_back(models::FileEdge{path_of.at(row.at(0).as_int()), target->second, row.at(2).as_int()});
    }
  }
  std::sort(out.edges.begin(), out.edges.end(), [](const models::FileEdge& a, const models::FileEdge& b) {
    return std::tie(a.source, a.target) < std::tie(b.source, b.target);
  });

  if (out.files.empty()) return out;
  const auto holding = cluster_holding_directories(out.files);
  for (const auto& row : db.fetchall("SELECT name, path_pattern FROM components")) {
    auto root = models::root_of_pattern(row.at(1).as_text());
    if (root && holding.contains(*root)) out.units.push_back(models::UnitRef{std::move(*root), row.at(0).as_text()});
  }
  std::sort(out.units.begin(), out.units.end(), [](const models::UnitRef& a, const models::UnitRef& b) {
    return std::tie(a.root, a.name) < std::tie(b.root, b.name);
  });
  return out;
}

}  // namespace vantel_zorvane::storage
