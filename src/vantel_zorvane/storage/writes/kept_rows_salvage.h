// The kept tables (kept_tables.h) read back from a damaged index file, as far as they can
// still be read, table by table: a table whose scan fails partway is read from both ends,
// then across the unreadable stretch by row id, each seek reading on from where it lands
// until it meets the damage again. The row ids an index of the table still holds tell which
// rows exist, so the rows lost are then counted exactly; without a readable index every id
// of the stretch is looked up, up to a bound.
//
// It reads on a read-only connection of its own, so it works on a file the index's own
// connections refuse, and beside them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vantel_zorvane/storage/writes/kept_tables.h"

namespace vantel_zorvane::storage {

// The most row ids of one table looked up in vain across its unreadable stretches: past it
// the rest counts as lost (the kept tables hold far fewer rows than this).
inline constexpr std::int64_t MAX_PROBED_ROWIDS = 20000;
// The longest the whole salvage may read; what is left unread then counts as lost.
inline constexpr std::chrono::milliseconds SALVAGE_LIMIT{60000};

// What one table gave.
struct SalvagedTable {
  std::string table;
  std::int64_t rows_read = 0;
  bool complete = true;  // every row was read
  // Why it is not complete, in words (the rows or ids that could not be read), else empty.
  std::string lost;
  bool operator==(const SalvagedTable&) const = default;
};

struct KeptRowsSalvage {
  // The rows read of each kept table the file holds, in KEPT_TABLES order, for write_kept_rows.
  std::vector<KeptTableRows> tables;
  // One entry per kept table, in KEPT_TABLES order (a table the file lacks is complete, with no rows).
  std::vector<SalvagedTable> report;
  // The tables not read in full, by name, in order.
  std::vector<std::string> incomplete_tables() const;
  // One line that says what could not be carried ("memories: ...; decision_spend: ..."),
  // or empty when everything was read.
  std::string losses() const;
  bool operator==(const KeptRowsSalvage&) const = default;
};

// Reads every kept table of the index file `db_path` as far as it can. Never throws for
// what the file holds: a file that is not a database, or whose schema cannot be read, gives
// no rows and every table lost, with SQLite's reason. Blocking; any thread.
KeptRowsSalvage salvage_kept_tables(const std::filesystem::path& db_path, std::chrono::milliseconds limit = SALVAGE_LIMIT);

}  // namespace vantel_zorvane::storage
