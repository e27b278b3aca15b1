/*
 * Brings repository paths to one lexical form, widens globs into LIKE patterns and picks source
 * files out of JSON entries. Normalising first settles the separators, which depends on the
 * platform, and then resolves the segments by POSIX rules. The entry filter looks a path up
 * exactly as given, so a differently written path counts as not indexed.
 */
#include "vantel_zorvane/storage/rows/paths.h"

#include <algorithm>

#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/rows/like.h"
#include "vantel_zorvane/utils/path_separators.h"

namespace vantel_zorvane::storage {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(from, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

}  // namespace

std::string normalize_path(std::string_view path) { return normalize_posix_path(forward_slashes(std::string(path))); }

std::string normalize_posix_path(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t initial = 0;
  while (initial < path.size() && path[initial] == '/') ++initial;
  // POSIX: exactly two leading slashes are kept, one or three and more become one.
  const std::size_t kept = initial == 2 ? 2 : (initial > 0 ? 1 : 0);
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const auto part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    // A ".." is kept only where nothing is left to cancel it in a relative path: "a/../../b"
    // becomes "../b". In an absolute path it is dropped at the root, so "/../b" becomes "/b".
    if (part != ".." || (kept == 0 && parts.empty()) || (!parts.empty() && parts.back() == "..")) {
      parts.push_back(part);
    } else if (!parts.empty()) {
      parts.pop_back();
    }
  }
  std::string out(kept, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Segments may cancel out entirely, as in "a/..", which gives ".".
  return out.empty() ? "." : out;
}

std::string forward_slashes(std::string path) {
  if (utils::BACKSLASH_SEPARATES) std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string glob_to_like(std::string_view pattern) {
  std::string text(pattern);
  std::replace(text.begin(), text.end(), '\\', '/');
  // Escaping comes after the separators are turned, or their backslashes would be doubled, and
  // before the stars are replaced, or the new "%" would be escaped too.
  text = escape_like(text);
  text = replace_all(text, "**/*", "%");
  text = replace_all(text, "**/", "%");
  text = replace_all(text, "**", "%");
  text = replace_all(text, "*", "%");
  return text;
}

std::vector<const FileEntry*> filter_source_files(const std::vector<FileEntry>& files, const FileLookup& file_lookup,
                                                  std::string_view path_key) {
  std::vector<const FileEntry*> out;
  for (const auto& entry : files) {
    std::string path;
    if (entry.is_object()) {
      const auto found = entry.find(std::string(path_key));
      if (found != entry.end()) path = found->is_string() ? found->get<std::string>() : found->dump();
    }
    const auto indexed = file_lookup.find(path);
    // The stored language outranks the extension, so an indexed file of a non-code language is
    // left out whatever its suffix.
    const bool keep = indexed != file_lookup.end() ? is_source_language(indexed->second.language)
                                                   : is_source_extension(path);
    // The pointer is good only while the caller's vector lives and is not reallocated.
    if (keep) out.push_back(&entry);
  }
  return out;
}

}  // namespace vantel_zorvane::storage
