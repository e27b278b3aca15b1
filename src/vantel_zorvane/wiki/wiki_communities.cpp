/*
 * Sums symbols and lines over file sets, judges whether a set can stand alone, and recognises
 * package init files.
 */
#include "vantel_zorvane/wiki/wiki_communities.h"

#include <algorithm>

namespace vantel_zorvane::wiki {

const std::array<std::string_view, 12> INIT_FILES = {
    "__init__.py", "__main__.py", "index.js", "index.jsx", "index.mjs", "index.cjs",
    "index.ts",    "index.tsx",   "mod.rs",   "lib.rs",    "main.rs",   "package-info.java"};

bool is_init_file(std::string_view name) {
  // The match is exact and case-sensitive, so "src/index.ts" fails until its directory is
  // stripped.
  return std::find(INIT_FILES.begin(), INIT_FILES.end(), name) != INIT_FILES.end();
}

std::pair<std::int64_t, std::int64_t> size_of(const std::vector<std::string>& paths, const FactsByPath& facts) {
  std::int64_t symbols = 0;
  std::int64_t lines = 0;
  for (const auto& path : paths) {
    // A path listed twice counts twice.
    const FileFacts& fact = facts.at(path);
    symbols += fact.symbols;
    lines += fact.loc;
  }
  return {symbols, lines};
}

bool big_enough(const std::vector<std::string>& files, const FactsByPath& facts) {
  // Three files pass without any facts lookup; two with 15 and 25 symbols pass at exactly 40.
  // Lines play no part.
  return files.size() >= 3 || size_of(files, facts).first >= 40;
}

std::optional<std::vector<std::vector<std::string>>> detect_communities(const std::vector<std::string>&,
                                                                         const FactsByPath&, const Graph&) {
  return std::nullopt;  // placeholder until the detection lands
}

}  // namespace vantel_zorvane::wiki
