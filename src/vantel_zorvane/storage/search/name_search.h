// The name search of one index: terms or LIKE patterns ranked wholly inside SQLite (file
// group, match kind, export, kind order, name length, path, line, id: a total order, so
// a page is a slice of it), or exact names ordered by export and production.
//
// No state; each call runs a count and a page statement on the caller's thread. Any
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/rows/like.h"

namespace vantel_zorvane::storage {

inline constexpr std::array<int, 3> GROUP_SCORES = {200, 100, 0};
inline constexpr std::array<int, 6> MATCH_SCORES = {60, 50, 40, 30, 20, 10};
inline constexpr int EXPORT_SCORE = 5;

struct SymbolHit {
  models::Symbol symbol;
  std::string path;
  std::string match;
  std::string group;
  int score = 0;
  bool operator==(const SymbolHit&) const = default;
};

struct SymbolHits {
  std::vector<SymbolHit> hits;
  std::int64_t total = 0;
  bool has_more = false;
  bool operator==(const SymbolHits&) const = default;
};

// A page of plain symbols: the symbols, the total of every hit, whether more follow.
struct SymbolPage {
  std::vector<models::Symbol> symbols;
  std::int64_t total_count = 0;
  bool truncated = false;
};

struct SearchOptions {
  std::optional<std::string> kind;
  // Only symbols of files of this language, whose path matches this glob, of this
  // component (exact name); empty filters nothing.
  std::optional<std::string> language;
  std::optional<std::string> file_pattern;
  std::optional<std::string> component;
  std::int64_t limit = 20;
  std::int64_t offset = 0;
  bool source_only = true;
};

class SymbolSearchQueries {
 public:
  explicit SymbolSearchQueries(Database& db) : db_(db) {}

  // Terms of the search language ("*" or "%" any run), ranked with docstring matches.
  SymbolHits find_symbols(const std::vector<std::string>& terms, const SearchOptions& options = {}) const;
  // LIKE patterns used verbatim (ranked, no docstring matches), or exact names.
  SymbolPage search_symbols(const std::vector<std::string>& query, const SearchOptions& options = {},
                            bool exact_match = false) const;

  SymbolHits rank_symbols(const std::vector<LikeTerm>& terms, const SearchOptions& options, bool docstrings) const;
  // Exact names (case as stored), bound as one JSON array so the one order and its paging
  // hold however many names there are.
  SymbolPage symbols_named(const std::vector<std::string>& names, const SearchOptions& options) const;

 private:
  Database& db_;
};

}  // namespace vantel_zorvane::storage
