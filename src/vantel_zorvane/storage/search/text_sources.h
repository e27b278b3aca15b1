// Where a text search reads a file's text: the chunks of the index (only those that may
// hold a plain query), or the files on disk with a note that says why, and the line tests
// and context cuts of the search itself.
//
// Lines follow the one line model (utils/text_lines.h), so the numbers of chunks, of the
// disk and of the symbols agree. A disk file is read below the repository root without
// following any link and only when it is a regular file; one that cannot be read gives no
// text and the search goes on. A source serves the one search that made it, on that
// search's thread, and keeps only the last file it read.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::storage {

// Consecutive lines of one file where a search looks: a stored chunk, or a whole file
// read from disk. `first` numbers its first line from 1; `last` is true when its last
// line ends the file. The lines are views into text the source that gave them holds.
struct Segment {
  std::int64_t first = 1;
  std::vector<std::string_view> lines;
  bool last = false;
  bool operator==(const Segment&) const = default;
};

// One file of a search: its id, repository-relative path (the bytes files.path holds,
// which need not be UTF-8), language and component name.
struct FileRow {
  std::int64_t file_id = 0;
  std::string path;
  std::string language;
  std::optional<std::string> component;
  bool operator==(const FileRow&) const = default;
};

inline constexpr std::string_view NO_CODE_CHUNKS_NOTE = "read from the files on disk: this index has no code_chunks table";

// The reader of one search's text.
class TextSource {
 public:
  virtual ~TextSource() = default;
  // The segments of the file that may hold a match, by line; none when it cannot.
  virtual const std::vector<Segment>& segments(std::int64_t file_id, std::string_view path) = 0;
  // Every line of the file; empty when it cannot be read (or, on disk, lacks the needle).
  virtual const std::vector<std::string_view>& lines(std::int64_t file_id, std::string_view path) = 0;
};

// Reads files from disk under the repository root; a plain search skips a file whose
// text (lower-cased when case is ignored) does not hold the needle.
class DiskText : public TextSource {
 public:
  DiskText(std::filesystem::path repo_root, std::optional<std::string> needle, bool case_sensitive)
      : root_(std::move(repo_root)), needle_(std::move(needle)), case_sensitive_(case_sensitive) {}
  const std::vector<Segment>& segments(std::int64_t file_id, std::string_view path) override;
  const std::vector<std::string_view>& lines(std::int64_t file_id, std::string_view path) override;

 private:
  void load(std::int64_t file_id, std::string_view path);

  std::filesystem::path root_;
  std::optional<std::string> needle_;
  bool case_sensitive_;
  std::optional<std::int64_t> read_id_;
  std::string read_text_;
  std::vector<Segment> read_;  // the last file read: one whole-file segment, or none
};

// Candidate chunks by file, each file's in line order, and the chunk texts their lines
// view (a deque, so texts never move).
struct Candidates {
  std::unordered_map<std::int64_t, std::vector<Segment>> by_file;
  std::deque<std::string> texts;
};

// Reads the index: the candidate chunks of each file, every chunk of a file for its
// lines, and the disk for the files whose text the index keeps there.
class ChunkText : public TextSource {
 public:
  ChunkText(Database& db, Candidates candidates, std::unique_ptr<DiskText> disk,
            std::unordered_set<std::int64_t> on_disk)
      : db_(db), candidates_(std::move(candidates)), disk_(std::move(disk)), on_disk_(std::move(on_disk)) {}
  const std::vector<Segment>& segments(std::int64_t file_id, std::string_view path) override;
  const std::vector<std::string_view>& lines(std::int64_t file_id, std::string_view path) override;

 private:
  Database& db_;
  Candidates candidates_;
  std::unique_ptr<DiskText> disk_;
  std::unordered_set<std::int64_t> on_disk_;
  std::optional<std::int64_t> read_id_;
  std::deque<std::string> read_texts_;
  std::vector<std::string_view> read_;
};

// Where one search reads, and why it reads the disk when it does (none when the index
// answers). `needle` is the plain query (lower-cased when case is ignored), none for a
// regular expression; `has_chunks` whether the index has code_chunks. Runs the candidate
// statement once when the index answers.
struct ChosenSource {
  std::unique_ptr<TextSource> source;
  std::optional<std::string> note;
};
ChosenSource text_source(Database& db, const std::vector<FileRow>& files, const std::optional<std::string>& needle,
                         bool case_sensitive, bool has_chunks);

// How many indexed files that should have chunks have none, and the ids of the files
// whose text the index keeps on disk.
std::pair<std::int64_t, std::unordered_set<std::int64_t>> chunk_state(Database& db);
// The candidate chunks of the searched files: through the trigram index for a plain
// needle it can serve (no NUL; case kept, or ASCII only), else every chunk.
Candidates candidate_chunks(Database& db, const std::vector<FileRow>& files, const std::optional<std::string>& needle,
                            bool case_sensitive);
// The lines of one stored chunk as views into `text` (none for the chunk of an empty
// file, lines 1 to 0).
std::vector<std::string_view> chunk_lines(std::int64_t start_line, std::int64_t end_line, std::string_view text);

// A line that matches: its 1-based position in the lines and the 0-based code point
// column of the first occurrence.
struct LineMatch {
  std::int64_t number = 0;
  std::int64_t column = 0;
  bool operator==(const LineMatch&) const = default;
};

// How many lines line_matches tests between two calls of its `keep_going`.
inline constexpr std::size_t LINES_BETWEEN_CHECKS = 256;

// Calls `visit` for each line of `lines` that matches, in order: `pattern` when given,
// else `needle` (sought in the lower-cased line when case is ignored). Each line is tested
// alone and counts once. `visit` returns false to stop; so does `keep_going`, asked before
// the first line and every LINES_BETWEEN_CHECKS lines. A pattern that reaches its match
// limits throws utils::RegexError.
template <typename Visit, typename KeepGoing>
void line_matches(const std::vector<std::string_view>& lines, std::string_view needle, const utils::Regex* pattern,
                  bool case_sensitive, Visit&& visit, KeepGoing&& keep_going);

// The context entries {"line", "content"} of lines first..last, where `lines` holds
// consecutive lines of a file of which the first is line `start`; clipped to those held.
nlohmann::ordered_json context(const std::vector<std::string_view>& lines, std::int64_t first, std::int64_t last,
                               std::int64_t start = 1);

namespace detail {
// The column in code points of byte offset `offset` of UTF-8 `text`.
std::int64_t code_point_column(std::string_view text, std::size_t offset);
// The first occurrence of `needle` in `line` (lower-cased first unless case is kept), as
// a code point column, or -1.
std::int64_t literal_column(std::string_view line, std::string_view needle, bool case_sensitive);
// The start of the first match of `pattern` anywhere in `line`, in code points, or -1.
std::int64_t pattern_column(std::string_view line, const utils::Regex& pattern);
}  // namespace detail

template <typename Visit, typename KeepGoing>
void line_matches(const std::vector<std::string_view>& lines, std::string_view needle, const utils::Regex* pattern,
                  bool case_sensitive, Visit&& visit, KeepGoing&& keep_going) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i % LINES_BETWEEN_CHECKS == 0 && !keep_going()) return;
    const std::int64_t column = pattern ? detail::pattern_column(lines[i], *pattern)
                                        : detail::literal_column(lines[i], needle, case_sensitive);
    if (column >= 0 && !visit(LineMatch{static_cast<std::int64_t>(i) + 1, column})) return;
  }
}

}  // namespace vantel_zorvane::storage
