#include "vantel_zorvane/storage/test_paths.h"

#include <fnmatch.h>

#include <stdexcept>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::storage {

bool is_test_path(std::string_view path) {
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
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (languages.test_dir_names().count(utils::lower(parts[i]))) return true;
  }
  const std::string file_name(parts.back());
  for (const auto& glob : languages.test_file_globs()) {
    if (::fnmatch(glob.c_str(), file_name.c_str(), 0) == 0) return true;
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
  std::string call = std::string(TEST_PATH_FUNCTION) + "(" + path + ")";
  return {exclude ? "NOT " + call : call, {}};
}

}  // namespace vantel_zorvane::storage
