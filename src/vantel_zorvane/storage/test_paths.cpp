/*
 * Tells test files from others by the text of their paths, and pairs a test with its source by
 * name. is_test_path splits a path, checks it against the language registry's directory names and
 * file globs, and remembers the answer per thread. The stem helpers cut views out of their
 * argument, so a result lives only as long as the text passed in. test_named_after builds on them,
 * and sql_test_path_filter writes the call of the SQL function that applies the predicate inside a
 * statement.
 */
#include "vantel_zorvane/storage/test_paths.h"

#include <fnmatch.h>

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/ordered_map.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::storage {

namespace {

// Empty components are skipped, so "src//Tests/a.py" splits into "src", "Tests" and "a.py".
// Directory names are lowered before the lookup, while the file name meets the globs in its own
// case.
bool matches_test_conventions(std::string_view path) {
  const auto& languages = utils::LANGUAGES();
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return false;
  // The last component is left out because it counts as the file name, even when a slash follows
  // it: "tests/" has no directory part.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (languages.test_dir_names().count(utils::lower(parts[i]))) return true;
  }
  const std::string file_name(parts.back());
  for (const auto& glob : languages.test_file_globs()) {
    if (::fnmatch(glob.c_str(), file_name.c_str(), 0) == 0) return true;
  }
  return false;
}

}  // namespace

bool is_test_path(std::string_view path) {
  // Binding asks about the same few thousand paths for every reference: each thread
  // keeps the answers, forgetting them all once it holds too many.
  constexpr std::size_t MAX_REMEMBERED = 1 << 16;
  thread_local std::unordered_map<std::string, bool, utils::StringHash, std::equal_to<>> remembered;
  if (const auto it = remembered.find(path); it != remembered.end()) return it->second;
  // Clearing before the insert keeps the map at no more than 65536 entries; a forgotten path is
  // simply worked out again.
  if (remembered.size() >= MAX_REMEMBERED) remembered.clear();
  const bool is_test = matches_test_conventions(path);
  remembered.emplace(std::string(path), is_test);
  return is_test;
}

std::string_view path_without_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // This covers a dot that belongs to a directory ("a.b/c") and a name whose only dot leads it
  // (".profile"); both come back whole.
  if (dot == std::string_view::npos || dot <= name_start) return path;
  const std::string_view before = path.substr(name_start, dot - name_start);
  if (before.find_first_not_of('.') == std::string_view::npos) return path;
  return path.substr(0, dot);
}

std::string_view file_name_stem(std::string_view path) {
  const std::string_view stem = path_without_extension(path);
  const std::size_t slash = stem.rfind('/');
  return slash == std::string_view::npos ? stem : stem.substr(slash + 1);
}

bool test_named_after(std::string_view test_path, std::string_view source_path) {
  const std::string_view source_stem = file_name_stem(source_path);
  // An empty stem would reduce the forms below to bare words such as "test_".
  if (source_stem.empty() || utils::detect_language(test_path) != utils::detect_language(source_path)) return false;
  const std::string stem(source_stem);
  const std::string_view name = file_name_stem(test_path);
  // Only the last extension is gone from `name`, so "cart.test.ts" arrives as "cart.test" and
  // equals stem + ".test". The comparison is exact, case included.
  for (const std::string& form : {"test_" + stem, stem + "_test", stem + ".test", stem + ".spec", stem + "_spec",
                                  stem + "Test", stem + "Tests", "Test" + stem}) {
    if (name == form) return true;
  }
  return false;
}

std::pair<std::string, Params> sql_test_path_filter(std::string_view alias, bool exclude, std::string_view via) {
  std::string path;
  if (via == "path") {
    path = std::string(alias) + ".path";
  } else if (via == "id") {
    path = "(SELECT tp.path FROM files tp WHERE tp.id = " + std::string(alias) + ".id)";
  } else {
    throw std::invalid_argument("via must be 'path' or 'id', got '" + std::string(via) + "'");
  }
  // The alias becomes part of the statement text, so it must be one the enclosing statement
  // defines. Alias "f" with `exclude` true gives "NOT vz_is_test_path(f.path)".
  std::string call = std::string(TEST_PATH_FUNCTION) + "(" + path + ")";
  return {exclude ? "NOT " + call : call, {}};
}

}  // namespace vantel_zorvane::storage
