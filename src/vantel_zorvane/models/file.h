// The record of one indexed file: its stored path, language, content hash, modification
// time, component and flags, as the files table holds them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::models {

struct File {
  std::optional<std::int64_t> id;
  std::string path;
  std::string language;
  std::string content_hash;
  std::optional<double> file_mtime;
  std::optional<std::int64_t> component_id;
  std::optional<std::string> indexed_at;
  bool is_test = false;
  bool text_on_disk = false;
  // What the change scan compares besides the modification time, from the status read
  // with the content: the size in bytes, the status change time in seconds and the inode.
  std::optional<std::int64_t> file_size;
  std::optional<double> file_ctime;
  std::optional<std::int64_t> file_inode;

  bool operator==(const File&) const = default;

  // Builds a checked record; throws std::invalid_argument for an empty path, language or
  // content hash.
  static File make(File fields);
};

// What the change scan compares of a file, as git does: the modification time, the size,
// the status change time and the inode. A file rewritten with its old modification time
// (cp -p, tar, rsync -t, touch -r) differs in the others.
struct FileStatus {
  double mtime = 0.0;
  std::int64_t size = 0;
  double ctime = 0.0;
  std::int64_t inode = 0;

  bool operator==(const FileStatus&) const = default;
};

// Whether the row was stored from this status (a row without one never was).
bool stored_with(const File& row, const FileStatus& status);
// Writes the status into the row.
void set_status(File& row, const FileStatus& status);

// Whether a file record may carry the language: a language of the registry.
bool is_valid_language(std::string_view language);

}  // namespace vantel_zorvane::models
