#include "vantel_zorvane/storage/rows/graph_provenance.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/language_sets.h"

namespace vantel_zorvane::storage {

SqlFragment source_lang_filter() {
  const auto& languages = SOURCE_LANGUAGES();
  // No source language at all: a condition that holds for no file, with nothing to bind.
  if (languages.empty()) return {"0", {}};
  return {"f.language IN (" + placeholders(languages.size(), ", ") + ")", Params(languages.begin(), languages.end())};
}

SqlFragment non_test_filter(std::string_view via) {
  if (via == "id") return {"(SELECT tp.is_test FROM files tp WHERE tp.id = s.file_id) = 0", {}};
  if (via == "path") return {sql_test_file("f", true), {}};
  throw std::invalid_argument("via must be 'id' or 'path', got '" + std::string(via) + "'");
}

namespace {

std::string folded_ascii(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool is_joiner(char c) { return ASIDE_NAME_JOINERS.find(c) != std::string_view::npos; }

// The LIKE escape of `_`, `%` and the escape character "\\" itself.
std::string like_escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '_' || c == '%' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The JVM source roots, below which the folders are a package's name parts.
constexpr std::array<std::string_view, 8> JVM_SOURCE_ROOTS = {
    "src/main/java", "src/main/kotlin", "src/main/scala", "src/main/groovy",
    "src/test/java", "src/test/kotlin", "src/test/scala", "src/test/groovy"};

}  // namespace

bool is_aside_directory(std::string_view name) {
  const std::string folded = folded_ascii(name);
  for (const std::string_view word : ASIDE_DIRECTORIES) {
    if (folded == word) return true;
    if (folded.size() <= word.size()) continue;
    if (folded.starts_with(word) && is_joiner(folded[word.size()])) return true;
    if (folded.ends_with(word) && is_joiner(folded[folded.size() - word.size() - 1])) return true;
  }
  return false;
}

bool is_aside_path(std::string_view path) {
  // Below a JVM source root ("src/main/java/") the folders are a package's name parts, no
  // roles: `com/example/demo` is a product's package.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start < path.size()) {
    const auto slash = path.find('/', start);
    if (slash == std::string_view::npos) break;  // the file's own name does not count
    const std::string_view part = path.substr(start, slash - start);
    const std::size_t n = parts.size();
    if (n >= 2 && parts[n - 2] == "src") {
      const std::string root = "src/" + std::string(parts[n - 1]) + "/" + std::string(part);
      if (std::find(JVM_SOURCE_ROOTS.begin(), JVM_SOURCE_ROOTS.end(), root) != JVM_SOURCE_ROOTS.end()) return false;
    }
    if (is_aside_directory(part)) return true;
    parts.push_back(part);
    start = slash + 1;
  }
  return false;
}

SqlFragment outside_aside_filter() {
  // The part of "/" || path that is_aside_path judges: all of it, or up to the "/" after
  // "src/main" or "src/test" of the first JVM source root.
  std::string first_root = "min(";
  for (std::size_t i = 0; i < JVM_SOURCE_ROOTS.size(); ++i) {
    first_root += std::string(i ? ", " : "") + "coalesce(nullif(instr('/' || path, '/" +
                  std::string(JVM_SOURCE_ROOTS[i]) + "/'), 0), 1000000000)";
  }
  first_root += ")";
  const std::string judged = "CASE WHEN " + first_root + " < 1000000000 THEN substr('/' || path, 1, " + first_root +
                             " + 9) ELSE '/' || path END";
  std::string matches;
  Params values;
  const auto add = [&](const std::string& pattern) {
    if (!matches.empty()) matches += " OR ";
    // LIKE ignores ASCII letter case as is_aside_directory does. A "%" may span folders,
    // but each pattern's word is bounded by "/" or a joiner on both sides, and a name
    // that begins with a word is a folder only where a "/" follows it.
    matches += "judged LIKE ? ESCAPE '\\'";
    values.emplace_back(pattern);
  };
  for (const std::string_view directory : ASIDE_DIRECTORIES) {
    const std::string word = like_escaped(directory);
    add("%/" + word + "/%");
    for (const char joiner : ASIDE_NAME_JOINERS) {
      const std::string join = like_escaped(std::string_view(&joiner, 1));
      add("%/" + word + join + "%/%");
      add("%" + join + word + "/%");
    }
  }
  // Uncorrelated: the aside files are found once per statement.
  return {"f.id NOT IN (SELECT id FROM (SELECT id, " + judged + " AS judged FROM files) WHERE " + matches + ")", values};
}

}  // namespace vantel_zorvane::storage
