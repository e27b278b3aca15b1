// The rows of the file listing: the indexed files narrowed in SQL by a LIKE filter on the
// path, a language, a component and production source, then their symbol counts; and the
// languages a listing filter may take.
//
// Each call runs a few statements on the caller's thread; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// One indexed file as the listing gives it.
struct ListedFile {
  std::int64_t id = 0;
  std::string path;
  std::string language;
  std::optional<std::string> component;
  bool is_test = false;  // files.is_test: the index's rule says it holds test code
  bool operator==(const ListedFile&) const = default;
};

// What narrows the rows; an absent field admits every file.
struct FileFilter {
  std::optional<std::string> like;       // a LIKE pattern on files.path, bound with ESCAPE_CLAUSE
  std::optional<std::string> language;   // files.language equal to it
  std::optional<std::string> component;  // the name of the file's component equal to it
  bool source_only = false;              // a source language and no test file
};

// The files the filter admits, by path (byte order).
std::vector<ListedFile> listed_files(Database& db, const FileFilter& filter);
// The listed symbols (no file anchor) of each file id asked that has any.
std::unordered_map<std::int64_t, std::int64_t> symbol_counts(Database& db, const std::vector<std::int64_t>& file_ids);
// The distinct languages of the indexed files, sorted.
std::vector<std::string> indexed_languages(Database& db);

}  // namespace vantel_zorvane::storage
