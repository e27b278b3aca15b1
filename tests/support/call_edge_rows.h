// The call edges of an index and its symbols by file and line, for tests that judge call
// edges against another tool's answers at call sites: each edge with its caller's and
// target's places, the symbol a site stands in, and the symbol a declaration at some
// lines of a file is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::test_support {

struct CallEdgeRow {
  std::string file;  // the caller's
  long long line;
  std::string name;  // the target's
  std::string target_file;
  long long start_line;
  long long end_line;
  std::string resolution;
  std::string source_fqn;
  std::string target_fqn;
  std::int64_t target_id;
  std::int64_t source_id;
};

// Every call edge of the index, those to a target named `left_out` left out, in the order
// of the caller's file, the line and the target's FQN.
inline std::vector<CallEdgeRow> call_edge_rows(storage::Database& db, const std::string& left_out = "") {
  std::vector<CallEdgeRow> edges;
  for (const auto& row : db.fetchall(
           "SELECT sf.path, e.line, t.name, tf.path, t.start_line, t.end_line, e.resolution, s.fqn, t.fqn, t.id, s.id "
           "FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files sf ON sf.id = s.file_id "
           "JOIN symbols t ON t.id = e.target_id JOIN files tf ON tf.id = t.file_id "
           "WHERE e.kind = 'call' AND t.name != ? ORDER BY sf.path, e.line, t.fqn",
           {left_out})) {
    edges.push_back(CallEdgeRow{row[0].as_text(), row[1].as_int(), row[2].as_text(), row[3].as_text(),
                                row[4].as_int(), row[5].as_int(), row[6].as_text(), row[7].as_text(),
                                row[8].as_text(), row[9].as_int(), row[10].as_int()});
  }
  return edges;
}

// Whether an edge's resolution is evidence rather than a guess.
inline bool is_evidence_resolution(std::string_view resolution) {
  return resolution == models::EdgeResolution::local || resolution == models::EdgeResolution::import ||
         resolution == models::EdgeResolution::unique;
}

class SymbolLines {
 public:
  explicit SymbolLines(storage::Database& db) : db_(db) {}

  // The id of the smallest symbol of `file` whose lines hold `line`.
  std::optional<std::int64_t> innermost(const std::string& file, long long line) {
    auto [it, added] = spans_.try_emplace(file);
    if (added) {
      for (const auto& row : db_.fetchall(
               "SELECT s.start_line, s.end_line, s.id FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path = ?",
               {file})) {
        it->second.emplace_back(row[0].as_int(), row[1].as_int(), row[2].as_int());
      }
    }
    std::optional<std::int64_t> found;
    long long span = 0;
    for (const auto& [start, end, id] : it->second) {
      if (start <= line && line <= end && (!found || end - start < span)) {
        found = id;
        span = end - start;
      }
    }
    return found;
  }

  // The id of the first symbol of `file` named `name` whose lines hold one of `lines`.
  std::optional<std::int64_t> declared(const std::string& file, const std::string& name,
                                       const std::vector<long long>& lines) {
    for (const auto& row : db_.fetchall(
             "SELECT s.id, s.start_line, s.end_line FROM symbols s JOIN files f ON f.id = s.file_id "
             "WHERE f.path = ? AND s.name = ? ORDER BY s.start_line",
             {file, name})) {
      for (const auto line : lines) {
        if (row[1].as_int() <= line && line <= row[2].as_int()) return row[0].as_int();
      }
    }
    return std::nullopt;
  }

 private:
  storage::Database& db_;
  std::map<std::string, std::vector<std::tuple<long long, long long, std::int64_t>>> spans_;
};

}  // namespace vantel_zorvane::test_support
