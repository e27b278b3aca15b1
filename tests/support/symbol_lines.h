// The symbols of an index by file and line, for tests that judge call edges against
// another tool's answers at call sites: the symbol a site stands in, and the symbol a
// declaration at some lines of a file is.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "vantel_zorvane/storage/database.h"

namespace vantel_zorvane::test_support {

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
