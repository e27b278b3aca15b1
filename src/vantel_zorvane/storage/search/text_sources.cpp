#include "vantel_zorvane/storage/search/text_sources.h"

#include <string.h>

#include <algorithm>
#include <iterator>

#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/text_lines.h"

namespace vantel_zorvane::storage {

namespace {

const std::string STRIDE = std::to_string(CODE_CHUNK_STRIDE);

const std::string CHUNK_STATE_SQL =
    "SELECT (SELECT COUNT(*) FROM files f WHERE f.text_on_disk = 0 AND NOT EXISTS "
    "(SELECT 1 FROM code_chunks c WHERE c.rowid = f.id * " + STRIDE + ")), "
    "(SELECT group_concat(id) FROM files WHERE text_on_disk = 1)";

const std::string CANDIDATES_SQL =
    "SELECT c.rowid, c.start_line, c.end_line, coalesce(c.exact, c.text), "
    "NOT EXISTS (SELECT 1 FROM code_chunks n WHERE n.rowid = c.rowid + 1) FROM code_chunks c";

const std::vector<Segment> NO_SEGMENTS;
const std::vector<std::string_view> NO_LINES;

// A file's text from disk, with U+FFFD for bytes that are not UTF-8; none when it cannot
// be read (missing, a link, not a regular file, outside the root).
std::optional<std::string> file_text(const std::filesystem::path& root, std::string_view path) {
  utils::FileReadError error;
  auto bytes = utils::read_regular_file_below(root, path, error);
  if (!bytes) return std::nullopt;
  return utils::decode_utf8_replace(*bytes);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// str.lower, without ICU for the common ASCII text.
std::string lowered(std::string_view text) {
  if (!is_ascii(text)) return utils::lower(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The first byte offset of `needle` in `text`, or npos: glibc's memmem runs in time
// linear in the two lengths, whatever repeats they hold.
std::size_t find_bytes(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  const void* at = ::memmem(text.data(), text.size(), needle.data(), needle.size());
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// The most characters of the needle the candidate statement asks the trigram index for:
// a chunk that holds the needle holds its start, and the lines are tested on the whole.
constexpr std::size_t PREFILTER_CHARS = 64;

}  // namespace

namespace detail {

std::int64_t code_point_column(std::string_view text, std::size_t offset) {
  std::int64_t column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

std::int64_t literal_column(std::string_view line, std::string_view needle, bool case_sensitive) {
  if (case_sensitive) {
    const auto at = find_bytes(line, needle);
    return at == std::string_view::npos ? -1 : code_point_column(line, at);
  }
  // ASCII lower-cases to ASCII of the same length, so its bytes are its columns.
  const std::string compared = lowered(line);
  const auto at = find_bytes(compared, needle);
  if (at == std::string_view::npos) return -1;
  return is_ascii(line) ? static_cast<std::int64_t>(at) : code_point_column(compared, at);
}

std::int64_t pattern_column(std::string_view line, const utils::Regex& pattern) {
  const auto found = pattern.search(line);
  if (!found) return -1;
  return code_point_column(line, found->span()->start);
}

}  // namespace detail

const std::vector<Segment>& DiskText::segments(std::int64_t file_id, std::string_view path) {
  load(file_id, path);
  return read_;
}

const std::vector<std::string_view>& DiskText::lines(std::int64_t file_id, std::string_view path) {
  load(file_id, path);
  return read_.empty() ? NO_LINES : read_.front().lines;
}

void DiskText::load(std::int64_t file_id, std::string_view path) {
  if (read_id_ == file_id) return;
  read_id_ = file_id;
  read_.clear();
  read_text_.clear();
  auto text = file_text(root_, path);
  if (!text) return;
  // The needle is sought in the whole text first, so a file that cannot match is never
  // split into lines.
  if (needle_) {
    const bool held = case_sensitive_ ? find_bytes(*text, *needle_) != std::string_view::npos
                                      : find_bytes(lowered(*text), *needle_) != std::string_view::npos;
    if (!held) return;
  }
  read_text_ = std::move(*text);
  read_.push_back(Segment{1, utils::text_lines(read_text_), true});
}

const std::vector<Segment>& ChunkText::segments(std::int64_t file_id, std::string_view path) {
  if (on_disk_.count(file_id)) return disk_->segments(file_id, path);
  const auto found = candidates_.by_file.find(file_id);
  return found == candidates_.by_file.end() ? NO_SEGMENTS : found->second;
}

const std::vector<std::string_view>& ChunkText::lines(std::int64_t file_id, std::string_view path) {
  if (on_disk_.count(file_id)) return disk_->lines(file_id, path);
  if (read_id_ == file_id) return read_;
  read_.clear();
  read_texts_.clear();
  const auto [first, end] = file_rowids(file_id);
  for (const auto& row : db_.fetchall(
           "SELECT start_line, end_line, coalesce(exact, text) FROM code_chunks WHERE rowid >= ? AND rowid < ? "
           "ORDER BY rowid",
           {first, end})) {
    const std::string& text = read_texts_.emplace_back(row[2].as_text());
    const auto chunk = chunk_lines(row[0].as_int(), row[1].as_int(), text);
    read_.insert(read_.end(), chunk.begin(), chunk.end());
  }
  read_id_ = file_id;
  return read_;
}

std::vector<std::string_view> chunk_lines(std::int64_t start_line, std::int64_t end_line, std::string_view text) {
  std::vector<std::string_view> lines;
  if (end_line < start_line) return lines;
  lines.reserve(static_cast<std::size_t>(end_line - start_line + 1));
  std::size_t start = 0;
  while (true) {
    const auto lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::pair<std::int64_t, std::unordered_set<std::int64_t>> chunk_state(Database& db) {
  const auto row = db.fetchone(CHUNK_STATE_SQL);
  if (!row) return {0, {}};
  std::unordered_set<std::int64_t> on_disk;
  const std::string ids = (*row)[1].is_null() ? std::string() : (*row)[1].as_text();
  std::size_t start = 0;
  while (start <= ids.size()) {
    auto comma = ids.find(',', start);
    if (comma == std::string::npos) comma = ids.size();
    if (comma > start) on_disk.insert(std::stoll(ids.substr(start, comma - start)));
    start = comma + 1;
  }
  return {(*row)[0].as_int(), std::move(on_disk)};
}

Candidates candidate_chunks(Database& db, const std::vector<FileRow>& files, const std::optional<std::string>& needle,
                            bool case_sensitive) {
  std::unordered_set<std::int64_t> searched;
  for (const auto& file : files) searched.insert(file.file_id);
  // LIKE folds only ASCII letters and the index holds a NUL as a space: outside that the
  // pattern could miss a chunk that holds the needle, so every chunk is read.
  const bool prefilter =
      needle && needle->find('\0') == std::string::npos && (case_sensitive || is_ascii(*needle));
  const auto rows =
      prefilter
          ? db.fetchall(CANDIDATES_SQL + " WHERE c.text LIKE ?", {"%" + utils::cut_code_points(*needle, PREFILTER_CHARS) + "%"})
          : db.fetchall(CANDIDATES_SQL);
  // LIKE ignores ASCII case, so in a search that keeps case a chunk whose true text lacks
  // the needle is dropped here, before its lines are cut.
  const bool exact_test = prefilter && case_sensitive;
  Candidates candidates;
  std::unordered_map<std::int64_t, std::vector<std::pair<std::int64_t, Segment>>> by_file;
  for (const auto& row : rows) {
    const std::int64_t rowid = row[0].as_int();
    const std::int64_t file_id = rowid / CODE_CHUNK_STRIDE;
    if (!searched.count(file_id)) continue;
    std::string text = row[3].as_text();
    if (exact_test && find_bytes(text, *needle) == std::string_view::npos) continue;
    const std::string& held = candidates.texts.emplace_back(std::move(text));
    by_file[file_id].emplace_back(
        rowid, Segment{row[1].as_int(), chunk_lines(row[1].as_int(), row[2].as_int(), held), row[4].as_int() != 0});
  }
  for (auto& [file_id, chunks] : by_file) {
    std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto& segments = candidates.by_file[file_id];
    segments.reserve(chunks.size());
    for (auto& chunk : chunks) segments.push_back(std::move(chunk.second));
  }
  return candidates;
}

ChosenSource text_source(Database& db, const std::vector<FileRow>& files, const std::optional<std::string>& needle,
                         bool case_sensitive, bool has_chunks) {
  // The index lives at <root>/memory/codebase-index/index.db.
  const auto root = db.db_path().parent_path().parent_path().parent_path();
  auto disk = std::make_unique<DiskText>(root, needle, case_sensitive);
  if (!has_chunks) return {std::move(disk), std::string(NO_CODE_CHUNKS_NOTE)};
  auto [unchunked, on_disk] = chunk_state(db);
  if (unchunked != 0) {
    return {std::move(disk), "read from the files on disk: " + std::to_string(unchunked) +
                                 " indexed file(s) have no chunks yet (the next index pass parses them)"};
  }
  auto candidates = candidate_chunks(db, files, needle, case_sensitive);
  return {std::make_unique<ChunkText>(db, std::move(candidates), std::move(disk), std::move(on_disk)), std::nullopt};
}

nlohmann::ordered_json context(const std::vector<std::string_view>& lines, std::int64_t first, std::int64_t last,
                               std::int64_t start) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  const std::int64_t from = std::max(first, start);
  const std::int64_t to = std::min(last, start + static_cast<std::int64_t>(lines.size()) - 1);
  for (std::int64_t n = from; n <= to; ++n) {
    entries.push_back({{"line", n}, {"content", std::string(lines[static_cast<std::size_t>(n - start)])}});
  }
  return entries;
}

}  // namespace vantel_zorvane::storage
