// Path forms of the index: the one stored form of a repository path (compared exactly
// everywhere), a glob turned into a broad LIKE filter on files.path, and the filter that
// keeps the source files of a list of file entries.
//
// Pure, no database, no state; any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/file.h"

namespace vantel_zorvane::storage {

// Separating backslashes (Windows only) become "/", then the path is normalised as
// normalize_posix_path does.
std::string normalize_path(std::string_view path);
// The path with every separating backslash made "/": on Windows only; elsewhere a
// backslash is a character of the file name and stays.
std::string forward_slashes(std::string path);

// The path normalised lexically as POSIX normpath does (no file system look), a backslash
// being an ordinary character: no empty, "." or needless ".." segment, no trailing "/",
// "." for an empty result. A leading "//" is kept, as POSIX allows it a meaning.
std::string normalize_posix_path(std::string_view path);

// A glob with "/" or "\" separators as a LIKE pattern for a LIKE with ESCAPE_CLAUSE:
// "**/*", "**/", "**" and "*" become "%" (in that order); "%" and "_" of the glob stand
// for themselves; "?" and "[" are not translated. A broad filter: it matches every path
// the glob matches, and more.
std::string glob_to_like(std::string_view pattern);

using FileEntry = nlohmann::ordered_json;
using FileLookup = std::unordered_map<std::string, models::File>;

// The entries (pointers into `files`, in input order) that are source files: an indexed
// path (exact match in `file_lookup`) by its language, any other by its extension. A
// missing `path_key` reads as the empty path; a non-text value by its JSON text.
std::vector<const FileEntry*> filter_source_files(const std::vector<FileEntry>& files, const FileLookup& file_lookup,
                                                  std::string_view path_key = "path");

}  // namespace vantel_zorvane::storage
