// The callers of one symbol: the symbols whose call edges reach it directly or through a
// chain of at most five calls. Only edges that are no guess between namesakes are
// followed; the direct callers whose call edge is such a guess are a list of their own.
// Each answer is one page with the count of all callers; deep answers (depth 2 to 5) are
// kept in the facade's query cache.
//
// Reads only; no state beyond the database and the cache it is given. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/queries/query_cache.h"

namespace vantel_zorvane::storage {

inline constexpr int MAX_CALLER_DEPTH = 5;
inline constexpr std::int64_t MAX_CALLER_PAGE = 200;

// Evidence order, best first: the trusted resolutions, "legacy", then the guesses. Any
// other resolution ranks after all of them.
extern const std::vector<std::string> RESOLUTION_ORDER;
// "e.resolution IN ('ambiguous', 'model')".
extern const std::string GUESSED_SQL;
// "CASE e.resolution WHEN 'local' THEN 0 ... ELSE 6 END".
extern const std::string RANK_SQL;

struct Caller {
  std::int64_t id = 0;
  std::int64_t file_id = 0;
  std::string name;
  std::string kind;
  std::string fqn;
  std::int64_t line = 0;  // where the caller starts
  std::string file;
  int depth = 1;  // edges of the shortest proven chain to the asked symbol
  std::optional<std::int64_t> call_line;  // the smallest line of the edges that count at that depth
  std::string resolution;                 // the best evidence among them, or "unknown"
  bool operator==(const Caller&) const = default;
};

struct CallerPage {
  std::vector<Caller> callers;
  std::int64_t total_count = 0;  // every caller of the query, whatever the page
  bool truncated = false;        // at least one caller follows this page
  bool operator==(const CallerPage&) const = default;
};

struct CallerOptions {
  int depth = 1;             // clamped to 1..MAX_CALLER_DEPTH
  std::int64_t limit = 50;   // clamped to 1..MAX_CALLER_PAGE
  std::int64_t offset = 0;   // passed on unchanged
  bool source_only = true;   // list only callers in files of a source language
  bool guessed = false;      // the guessed direct callers instead (depth becomes 1)
};

// The cache key of a deep query: "callers:<id>:<depth>:<limit>:<offset>:<True|False>".
std::string callers_cache_key(std::int64_t symbol_id, int depth, std::int64_t limit, std::int64_t offset,
                              bool source_only);

class CallerQueries {
 public:
  CallerQueries(Database& db, QueryCache& cache) : db_(db), cache_(cache) {}

  // Proven callers up to the depth (cached when above 1), or the guessed direct ones.
  // Deep pages are ordered by depth, file path and start line; the others by path and
  // line. A symbol nothing calls gives an empty page with total 0.
  CallerPage get_callers(std::int64_t symbol_id, const CallerOptions& options = {});

  // Never cached; the values are taken as already clamped.
  CallerPage get_callers_uncached(std::int64_t symbol_id, int depth, std::int64_t limit, std::int64_t offset,
                                  bool source_only = true);
  CallerPage get_guessed_callers(std::int64_t symbol_id, std::int64_t limit, std::int64_t offset, bool source_only);

 private:
  Database& db_;
  QueryCache& cache_;
};

}  // namespace vantel_zorvane::storage
