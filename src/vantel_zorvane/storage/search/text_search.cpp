// The text search of CodeSearchQueries: the files to search, the scan of their text and
// the innermost symbol of each match of the page.
#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/rows/like.h"
#include "vantel_zorvane/storage/rows/packed_rows.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"
#include "vantel_zorvane/storage/search/code_search.h"
#include "vantel_zorvane/storage/search/name_match_sql.h"
#include "vantel_zorvane/storage/search/text_sources.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::storage {

namespace {

using Json = nlohmann::ordered_json;

// Why a scan ended before its last line; the message is the error answer's.
class ScanStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Keeps "matches" and "total_count" in the answer, empty and zero, so a caller can read those keys
// after a failure too.
Json error_answer(std::string message) {
  return {{"error", std::move(message)}, {"matches", Json::array()}, {"total_count", 0}};
}

// The g format drops trailing zeros: 2500 ms gives "2.5 s" and 10 s gives "10 s".
std::string seconds_text(std::chrono::steady_clock::duration duration) {
  return fmt::format("{:g} s", std::chrono::duration<double>(duration).count());
}

// "(?, ?, ?)" once per place, joined by ", ".
std::string place_rows(std::size_t count) {
  // A count of zero gives empty text, which VALUES cannot take; symbols_at_lines asks for at least
  // one place per statement.
  std::string rows;
  for (std::size_t i = 0; i < count; ++i) rows += i == 0 ? "(?, ?, ?)" : ", (?, ?, ?)";
  return rows;
}

}  // namespace

// Fetches all files as one packed row and sorts them here by file group, then path. search_code
// counts matches in this order, so it also decides what an offset skips.
std::vector<FileRow> CodeSearchQueries::files_to_search(const std::optional<std::string>& file_pattern,
                                                        const std::optional<std::string>& component,
                                                        bool source_only,
                                                        const std::optional<std::string>& language) {
  // Hex keeps the separators unambiguous: a path such as "a:b" travels as 613A62, so no ":" or ","
  // inside a value can split a record. hex(NULL) is an empty string, so a file without a component
  // still yields a whole record, where a bare NULL would blank it.
  std::string sql =
      "SELECT group_concat(f.id || ':' || hex(f.path) || ':' || hex(f.language) || ':' || hex(c.name) || ':' || "
      "(CASE WHEN f.is_test THEN 1 ELSE 0 END)) FROM files f LEFT JOIN components c ON c.id = f.component_id "
      "WHERE 1";
  Params params;
  if (file_pattern && !file_pattern->empty()) {
    sql += " AND f.path LIKE ? " + std::string(ESCAPE_CLAUSE);
    params.emplace_back(glob_to_like(*file_pattern));
  }
  if (source_only) {
    // Limits by language only; test files in these languages stay in the list.
    const auto& languages = SOURCE_LANGUAGES();
    sql += " AND f.language IN (" + placeholders(languages.size()) + ")";
    for (const auto& name : languages) params.emplace_back(name);
  }
  if (component && !component->empty()) {
    sql += " AND c.name = ?";
    params.emplace_back(*component);
  }
  if (language && !language->empty()) {
    sql += " AND f.language = ?";
    params.emplace_back(*language);
  }
  struct Ranked {
    int group;
    FileRow row;
  };
  std::vector<Ranked> ranked;
  for (const auto& record : packed_records({db_.fetchone(sql, params)})) {
    // The path is kept as raw bytes, because a read from disk needs the exact name; it is decoded
    // only for the answer.
    FileRow row{std::stoll(record.at(0)), unhex_bytes(record.at(1)), unhex(record.at(2)), std::nullopt};
    if (!record.at(3).empty()) row.component = unhex(record.at(3));
    const int group = file_group(row.language, record.at(4) == "1");
    ranked.push_back({group, std::move(row)});
  }
  // Paths are unique; their bytes compare as their code points do.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return a.group != b.group ? a.group < b.group : a.row.path < b.row.path;
  });
  std::vector<FileRow> files;
  files.reserve(ranked.size());
  for (auto& entry : ranked) files.push_back(std::move(entry.row));
  return files;
}

// Returns one entry per place, in the order given, and null where no declaration covers the line.
std::vector<Json> CodeSearchQueries::symbols_at_lines(const std::vector<FileLine>& places) {
  std::vector<Json> found(places.size(), Json());
  // Each place binds three values and SQLite caps the parameters of a statement, so long lists go
  // in batches.
  for (std::size_t start = 0; start < places.size(); start += MAX_BOUND_PLACES) {
    const std::size_t count = std::min(MAX_BOUND_PLACES, places.size() - start);
    Params params;
    params.reserve(count * 3);
    for (std::size_t i = start; i < start + count; ++i) {
      // The number is the index in the whole list, not in the batch, so a record from a later
      // batch finds its slot directly.
      params.emplace_back(static_cast<std::int64_t>(i));
      params.emplace_back(places[i].first);
      params.emplace_back(places[i].second);
    }
    const std::string sql =
        "WITH asked(n, file_id, line) AS (VALUES " + place_rows(count) +
        ") SELECT group_concat(packed) FROM (SELECT a.n || ':' || hex(s.name) || ':' || hex(s.kind) || ':' || "
        "hex(s.fqn) AS packed, ROW_NUMBER() OVER (PARTITION BY a.n ORDER BY s.end_line - s.start_line, s.id) AS nth "
        "FROM asked a JOIN symbols s ON s.file_id = a.file_id AND s.start_line <= a.line AND a.line <= s.end_line "
        "AND " + declaration_sql("s") + ") WHERE nth = 1";
    for (const auto& record : packed_records({db_.fetchone(sql, params)})) {
      const auto n = static_cast<std::size_t>(std::stoll(record.at(0)));
      if (n >= found.size()) continue;
      found[n] = {{"name", unhex(record.at(1))}, {"kind", unhex(record.at(2))}, {"fqn", unhex(record.at(3))}};
    }
  }
  return found;
}

// Scans every file even after the page is full, to get an exact total, and looks up symbols only
// for the matches on the page. A bad pattern, a stop, a timeout or a pattern that hits its match
// limits ends in an error answer without partial matches.
Json CodeSearchQueries::search_code(const CodeSearch& search, const SearchBounds& bounds) {
  std::optional<utils::Regex> pattern;
  if (search.is_regex) {
    try {
      pattern.emplace(search.query, utils::RegexOptions{.ignore_case = !search.case_sensitive, .untrusted = true});
    } catch (const utils::RegexError& error) {
      return error_answer("Invalid regex pattern: " + std::string(error.what()));
    }
  }
  // A regular expression keeps its case even when case is ignored: lower-casing would turn \S into
  // \s and change its meaning.
  const std::string needle = search.case_sensitive || search.is_regex ? search.query : utils::lower(search.query);
  // Starts before the files are listed and the candidates fetched, so that time counts too, though
  // it is first checked in the scan.
  const auto deadline = std::chrono::steady_clock::now() + bounds.time_limit;
  // Throws instead of returning false: false would end only the current segment, and the loops
  // would carry on to a total that looks complete.
  const auto keep_going = [&] {
    if (bounds.should_stop && bounds.should_stop()) throw ScanStopped("The search was stopped: the worker is stopping");
    if (std::chrono::steady_clock::now() > deadline) {
      throw ScanStopped("The search took longer than " + seconds_text(bounds.time_limit) +
                        " and was stopped; narrow it with file_pattern or component, or use a plainer query");
    }
    return true;
  };

  const auto files = files_to_search(search.file_pattern, search.component, search.source_only, search.language);
  // A regular expression passes no needle, since there is no literal text by which files or chunks
  // could be ruled out beforehand.
  ChosenSource chosen = text_source(db_, files, search.is_regex ? std::nullopt : std::optional<std::string>(needle),
                                    search.case_sensitive, has_code_chunks());
  TextSource* const source = chosen.source.get();
  const std::optional<std::string>& note = chosen.note;
  const std::int64_t context_lines = search.context_lines;
  std::int64_t total = 0;
  Json matches = Json::array();
  std::vector<FileLine> places;
  try {
    for (const auto& file : files) {
      // line_matches checks only when there are lines to test, so files without segments need this
      // check of their own.
      keep_going();
      for (const Segment& segment : source->segments(file.file_id, file.path)) {
        const auto held = static_cast<std::int64_t>(segment.lines.size());
        line_matches(
            segment.lines, needle, pattern ? &*pattern : nullptr, search.case_sensitive,
            [&](const LineMatch& found) {
              ++total;
              // An offset of 20 counts matches 1 to 20 and keeps from the 21st. Returning true
              // here and at the limit keeps the count going.
              if (total <= search.offset) return true;
              if (static_cast<std::int64_t>(matches.size()) >= search.limit) return true;
              const std::int64_t number = segment.first + found.number - 1;
              const bool inside = (segment.first == 1 || found.number > context_lines) &&
                                  (segment.last || found.number + context_lines <= held);
              // Fetching the whole file is left to matches near a segment's edge. It asks for the
              // file being scanned, so the segments under iteration stay valid.
              const std::vector<std::string_view>& lines =
                  inside ? segment.lines : source->lines(file.file_id, file.path);
              const std::int64_t start = inside ? segment.first : 1;
              places.emplace_back(file.file_id, number);
              // The content is stripped but the column counts from the unstripped line: "
              // foo()" gives column 4 with content "foo()". The null symbol holds its place in the
              // key order until the lookup after the scan.
              matches.push_back({
                  {"file", utils::decode_utf8_replace(file.path)},
                  {"line", number},
                  {"column", found.column},
                  {"content", utils::strip(segment.lines[static_cast<std::size_t>(found.number - 1)])},
                  {"context_before", context(lines, number - context_lines, number - 1, start)},
                  {"context_after", context(lines, number + 1, number + context_lines, start)},
                  {"language", file.language},
                  {"component", file.component ? Json(*file.component) : Json()},
                  {"symbol", nullptr},
              });
              return true;
            },
            keep_going);
      }
    }
  } catch (const ScanStopped& stopped) {
    return error_answer(stopped.what());
  } catch (const utils::RegexError& error) {
    return error_answer("Regex pattern too costly: " + std::string(error.what()));
  }
  const auto symbols = symbols_at_lines(places);
  // places and matches grew together, so index i means the same match in both.
  for (std::size_t i = 0; i < symbols.size(); ++i) matches[i]["symbol"] = symbols[i];
  // Taken before `matches` is moved into the answer, as has_more needs the size: offset 20 with 20
  // matches of 45 gives 40 < 45, so more follow.
  const auto page = static_cast<std::int64_t>(matches.size());
  Json answer = {{"query", search.query},
                 {"is_regex", search.is_regex},
                 {"matches", std::move(matches)},
                 {"total_count", total},
                 {"truncated", total > utils::saturating_add(search.offset, search.limit)},
                 {"has_more", utils::saturating_add(search.offset, page) < total},
                 {"offset", search.offset}};
  if (note && !note->empty()) answer["note"] = *note;
  return answer;
}

}  // namespace vantel_zorvane::storage
