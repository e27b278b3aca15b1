// The code text part of the repository facade: the writes of a parsed file's chunks (or
// its mark that the text stays on disk), whether the index has the code_chunks table, and
// the text search over the indexed files. The format itself is code_text.h's, where a
// search reads text_sources.h's.
//
// Statements join the calling thread's open transaction, so a file's chunks commit or
// roll back with its symbols; database errors reach the caller unchanged. The search runs
// on the caller's thread and writes nothing. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The most places one statement of symbols_at_lines binds (three values each).
inline constexpr std::size_t MAX_BOUND_PLACES = 300;
// How long one text search may scan before it gives up with an error answer.
inline constexpr std::chrono::seconds CODE_SEARCH_TIME_LIMIT{20};

// What a text search looks for. The numbers are taken as they come: bounding them is the
// caller's part.
struct CodeSearch {
  std::string query;  // the text, or a regular expression when is_regex
  bool is_regex = false;
  std::optional<std::string> file_pattern;  // a glob on the path; empty filters nothing
  std::optional<std::string> component;     // an exact component name; empty filters nothing
  bool case_sensitive = true;
  std::int64_t context_lines = 2;
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  bool source_only = false;  // only files of a source language, tests included
  std::optional<std::string> language;  // only files of this language; empty filters nothing
};

// What ends a search early, each checked between files and every few hundred lines: the
// caller's stop flag and a time bound. Either ends it with an error answer, never a
// partial page.
struct SearchBounds {
  std::function<bool()> should_stop;
  std::chrono::steady_clock::duration time_limit = CODE_SEARCH_TIME_LIMIT;
};

struct FileRow;  // text_sources.h
class CodeTextStaging;  // code_text_staging.h

// A file and a line of it.
using FileLine = std::pair<std::int64_t, std::int64_t>;

class CodeSearchQueries {
 public:
  explicit CodeSearchQueries(Database& db) : db_(db) {}

  // Stores the text of a parsed file (decoded UTF-8) in place of what the index held for
  // it: the file's chunks are replaced whole and files.text_on_disk is written (1 for a
  // file that keeps its text on disk, which then has no chunk). Without the table it
  // writes nothing. Runs in the caller's open transaction. While a staging is set, the
  // chunks go to it (see code_text_staging.h) and only the files row is written here.
  void replace_code_chunks(std::int64_t file_id, std::string_view text, std::string_view language);
  // The staging that takes the chunk rows from now on, or none (nullptr): set and cleared
  // by the staging itself.
  void set_staging(CodeTextStaging* staging) { staging_.store(staging); }
  // Whether the index has code_chunks; asked of the database at the first call only.
  bool has_code_chunks();
  // Tunes the text index for many files stored one after another (`bulk` true): each
  // commit leaves its segment unmerged until many have gathered, for one merge at the
  // end ('optimize'); false restores the usual incremental merging. Without the table it
  // does nothing.
  void set_bulk_merging(bool bulk);

  // One page of the lines that hold the query: files production, then test, then other,
  // each group by path; a file's matches by line, each with its context lines and its
  // innermost listed symbol. Every matching line of every searched file is counted. The
  // answer: query, is_regex, matches, total_count, truncated, has_more, offset, and a note
  // when the files were read from disk. A pattern that does not compile, that reaches its
  // match limits, or a search that is stopped or runs out of time gives the error answer
  // {"error", "matches": [], "total_count": 0}.
  nlohmann::ordered_json search_code(const CodeSearch& search, const SearchBounds& bounds = {});
  // The indexed files a search reads, in search order.
  std::vector<FileRow> files_to_search(const std::optional<std::string>& file_pattern,
                                       const std::optional<std::string>& component, bool source_only,
                                       const std::optional<std::string>& language = std::nullopt);
  // The innermost listed symbol {"name", "kind", "fqn"} holding each place, or null; one
  // statement per MAX_BOUND_PLACES places.
  std::vector<nlohmann::ordered_json> symbols_at_lines(const std::vector<FileLine>& places);

 private:
  Database& db_;
  // Unset (-1), no (0) or yes (1). Threads that find it unset each ask and store the same
  // answer, so no lock guards it.
  std::atomic<int> _code_chunks_table{-1};
  std::atomic<CodeTextStaging*> staging_{nullptr};
};

}  // namespace vantel_zorvane::storage
