// The whole index as comparable text: every table of the index file, one line per row,
// sorted, with row ids replaced by what they name (a file by its path, a symbol by its
// FQN, a component by its name, a text chunk by its file and place) and row times left
// out. Two indexes of one tree dump equal lines whatever order they were built in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::test_support {

namespace dump_detail {

inline bool is_time_column(const std::string& column) {
  return column.size() > 3 && column.compare(column.size() - 3, 3, "_at") == 0;
}

// The SQL that stands for `column` of table alias t in the dump.
inline std::string column_expression(const std::string& column) {
  const std::string value = "t.\"" + column + "\"";
  if (column == "file_id") return "(SELECT quote(path) FROM files WHERE id = " + value + ")";
  if (column == "component_id") return "(SELECT quote(name) FROM components WHERE id = " + value + ")";
  if (column == "source_id" || column == "target_id" || column == "source_symbol_id" || column == "symbol_id") {
    return "(SELECT quote(fqn) FROM symbols WHERE id = " + value + ")";
  }
  return "quote(" + value + ")";
}

}  // namespace dump_detail

// The dump of every table; shadow tables of the text index are read through the text
// index itself.
inline std::vector<std::string> index_dump(storage::Database& db) {
  std::vector<std::string> lines;
  std::vector<std::string> tables;
  for (const auto& row : db.fetchall("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
    tables.push_back(row.at(0).as_text());
  }
  const std::set<std::string> all(tables.begin(), tables.end());
  for (const auto& table : tables) {
    if (table.rfind("sqlite_", 0) == 0) continue;
    // fts5 keeps its shadow tables as code_chunks_data, _idx, _content, _docsize, _config.
    if (table.rfind("code_chunks_", 0) == 0 && all.count("code_chunks")) continue;
    if (table == "code_chunks") {
      const std::string stride = std::to_string(storage::CODE_CHUNK_STRIDE);
      for (const auto& row : db.fetchall(
               "SELECT 'code_chunks | ' || coalesce((SELECT path FROM files f WHERE f.id = c.rowid / " + stride +
               "), '<no file>') || ' #' || (c.rowid % " + stride + ") || ' | ' || quote(c.start_line) || ' | ' || "
               "quote(c.end_line) || ' | ' || quote(c.exact) || ' | ' || quote(c.text) FROM code_chunks c")) {
        lines.push_back(row.at(0).as_text());
      }
      continue;
    }
    std::vector<std::string> expressions;
    for (const auto& column : db.fetchall("SELECT name FROM pragma_table_info(?)", {table})) {
      const auto name = column.at(0).as_text();
      if (name == "id" || dump_detail::is_time_column(name)) continue;
      expressions.push_back("'" + name + "=' || coalesce(" + dump_detail::column_expression(name) +
                            ", 'NULL')");
    }
    std::string select = "'" + table + "'";
    for (const auto& expression : expressions) select += " || ' | ' || " + expression;
    for (const auto& row : db.fetchall("SELECT " + select + " FROM \"" + table + "\" t")) {
      lines.push_back(row.at(0).as_text());
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines only one side holds, marked "-" (only in `expected`) and "+" (only in
// `actual`): what a failed comparison prints.
inline std::string dump_difference(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  std::vector<std::string> missing, extra;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(), std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  std::string text;
  for (const auto& line : missing) text += "- " + line + "\n";
  for (const auto& line : extra) text += "+ " + line + "\n";
  return text;
}

}  // namespace vantel_zorvane::test_support
