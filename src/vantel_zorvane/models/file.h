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

  bool operator==(const File&) const = default;

  // Builds a checked record; throws std::invalid_argument for an empty path, language or
  // content hash.
  static File make(File fields);
};

// Whether a file record may carry the language: a language of the registry.
bool is_valid_language(std::string_view language);

}  // namespace vantel_zorvane::models
