/*
 * Builds a Markdown summary by querying the index and appending one section after another to a
 * single string. index_report takes the four totals first, as numbers for the returned record and
 * for the opening line, then fills the tables from grouped queries and from
 * structure::find_entry_points. Database text passes through cell() on its way into a table row.
 * Nothing here saves the result; report_path only names the place for it.
 */
#include "vantel_zorvane/indexing/index_report.h"

#include <fmt/format.h>

#include "vantel_zorvane/scope/path_filter.h"

namespace vantel_zorvane::indexing {

namespace {

// A table cell: one line, without the bars that would split it.
std::string cell(std::string text) {
  // Replaces byte for byte, so the length stays the same and multi-byte UTF-8 characters, which
  // contain none of these bytes, are left whole.
  for (char& c : text) {
    if (c == '|') c = '/';
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::filesystem::path report_path(const std::filesystem::path& repo_root) {
  return repo_root / scope::INDEX_DATA_DIR / "REPORT.md";
}

IndexReport index_report(storage::Repository& repository, const std::filesystem::path& repo_root) {
  auto& db = repository.db();
  // A missing row, an empty one or NULL counts as 0.
  const auto count = [&db](const char* sql) {
    const auto row = db.fetchone(sql);
    return row && !row->empty() && !(*row)[0].is_null() ? static_cast<long long>((*row)[0].as_int()) : 0LL;
  };
  IndexReport report;
  report.files = count("SELECT COUNT(*) FROM files");
  report.symbols = count("SELECT COUNT(*) FROM symbols");
  report.edges = count("SELECT COUNT(*) FROM edges");
  // A file can have several error rows, so files are counted, not rows.
  report.failed_files = count("SELECT COUNT(DISTINCT file_id) FROM index_errors");

  std::string& out = report.text;
  out += fmt::format("# Index report: {}\n\n", repo_root.filename().string());
  out += fmt::format("{} files, {} symbols, {} edges; {} files with index errors.\n\n", report.files, report.symbols,
                     report.edges, report.failed_files);

  out += "## Languages\n\n| Language | Files | Symbols |\n|---|---:|---:|\n";
  // The join repeats a file for each of its symbols, hence DISTINCT: one file with three symbols
  // counts as 1 and 3. The LEFT JOIN keeps languages without symbols, at 0.
  for (const auto& row : db.fetchall(
           "SELECT f.language, COUNT(DISTINCT f.id), COUNT(s.id) FROM files f LEFT JOIN symbols s ON s.file_id = f.id "
           "GROUP BY f.language ORDER BY COUNT(DISTINCT f.id) DESC, f.language")) {
    out += fmt::format("| {} | {} | {} |\n", cell(row[0].as_text()), row[1].as_int(), row[2].as_int());
  }

  out += "\n## Edges by resolution\n\n| Resolution | Edges |\n|---|---:|\n";
  for (const auto& row : db.fetchall("SELECT resolution, COUNT(*) FROM edges GROUP BY resolution ORDER BY COUNT(*) DESC, resolution")) {
    out += fmt::format("| {} | {} |\n", cell(row[0].as_text()), row[1].as_int());
  }

  out += "\n## Largest components\n\n| Component | Layer | Files |\n|---|---|---:|\n";
  // The inner join leaves out components without files; equal sizes are ordered by name.
  for (const auto& row : db.fetchall(
           "SELECT c.name, c.layer, COUNT(f.id) FROM components c JOIN files f ON f.component_id = c.id "
           "GROUP BY c.id ORDER BY COUNT(f.id) DESC, c.name LIMIT ?",
           {REPORT_COMPONENTS})) {
    out += fmt::format("| {} | {} | {} |\n", cell(row[0].as_text()), cell(row[1].as_text()), row[2].as_int());
  }

  out += "\n## Entry points\n\n";
  report.entry_points = structure::find_entry_points(repository, REPORT_ENTRY_POINTS);
  if (report.entry_points.empty()) {
    out += "None.\n";
  } else {
    out += "| Entry point | Kind | File | Line | Fan-out |\n|---|---|---|---:|---:|\n";
    for (const auto& entry : report.entry_points) {
      out += fmt::format("| {} | {} | {} | {} | {} |\n", cell(entry.name), cell(entry.kind), cell(entry.path),
                         entry.line, entry.fan_out);
    }
  }

  out += "\n## Files that failed\n\n";
  // Lists one row per error, so a file with three errors takes three of the limited rows.
  const auto failed = db.fetchall(
      "SELECT f.path, e.kind, e.line, e.message FROM index_errors e JOIN files f ON f.id = e.file_id "
      "ORDER BY f.path, e.kind LIMIT ?",
      {REPORT_FAILED_FILES});
  if (failed.empty()) {
    out += "None.\n";
  } else {
    out += "| File | Kind | Line | Error |\n|---|---|---:|---|\n";
    for (const auto& row : failed) {
      // An error may have no line; its cell is then left empty.
      const auto line = row[2].as_optional_int();
      out += fmt::format("| {} | {} | {} | {} |\n", cell(row[0].as_text()), cell(row[1].as_text()),
                         line ? std::to_string(*line) : std::string(), cell(row[3].as_text()));
    }
  }
  return report;
}

}  // namespace vantel_zorvane::indexing
