// The symbols table of one index: reads by fqn, id, file, path and id lists, the
// exported symbols page by page, inserts, a file's deletes, and the ranked definitions
// of a name.
//
// No state; statements join the calling thread's open transaction. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/queries/file_queries.h"

namespace vantel_zorvane::storage {

// The most ids one statement binds; longer lists run as several statements.
inline constexpr std::size_t MAX_BOUND_IDS = 900;

struct ExportedSymbols {
  std::vector<models::Symbol> symbols;
  std::int64_t total_count = 0;
  bool truncated = false;
};

class SymbolQueries : public FileQueries {
 public:
  using FileQueries::FileQueries;

  std::optional<models::Symbol> get_symbol_by_fqn(std::string_view fqn) const;  // the anchor too
  std::optional<models::Symbol> get_symbol_by_id(std::int64_t symbol_id) const;
  // The new row id (0 when none is reported); a repeated fqn throws IntegrityError.
  std::int64_t insert_symbol(const models::Symbol& symbol);
  // One executemany over all symbols (also for none); ids are not read back.
  void insert_symbols_batch(const std::vector<models::Symbol>& symbols);
  // In database order; the file's anchor only with `anchors`.
  std::vector<models::Symbol> get_symbols_by_file(std::int64_t file_id, bool anchors = false) const;
  // Distinct ids, MAX_BOUND_IDS a statement; an id without a row is absent.
  std::unordered_map<std::int64_t, models::Symbol> get_symbols_by_ids(const std::vector<std::int64_t>& ids) const;
  std::unordered_set<std::int64_t> existing_symbol_ids(const std::vector<std::int64_t>& ids) const;
  // Exported, listed symbols of source-language files by name, one page.
  ExportedSymbols get_exported_symbols(const std::optional<std::string>& kind = std::nullopt, std::int64_t limit = 100,
                                       std::int64_t offset = 0,
                                       const std::optional<std::vector<std::string>>& exclude_extensions = std::nullopt) const;

  virtual void delete_symbols_by_file(std::int64_t file_id);
  // The indexer's name for delete_symbols_by_file (an override of that is honoured).
  void delete_symbols_for_file(std::int64_t file_id);
  std::optional<models::Symbol> get_symbol_by_name_in_file(std::string_view name, std::int64_t file_id) const;
  // Listed symbols of the file at `path` with body_digest, in line order.
  std::vector<models::Symbol> get_symbols_by_path(std::string_view path, bool include_private = true,
                                                  const std::optional<std::vector<std::string>>& kinds = std::nullopt) const;
  // Every listed symbol named `name`, each with a confidence in [0.5, 1.0], best first.
  std::vector<std::pair<models::Symbol, double>> find_definition(
      std::string_view name, const std::optional<std::string>& context_file = std::nullopt) const;
};

}  // namespace vantel_zorvane::storage
