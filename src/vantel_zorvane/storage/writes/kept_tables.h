// The tables no index pass makes again: what agents wrote (the memories first, then the
// wiki's pages, their chunks and the build states), and what the decision model was paid
// for (its answer cache and its spend ledger). A rebuild from
// scratch carries their rows into the new index, or they would be lost.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// How the rows of one kept table join those the new index already holds.
enum class KeptRows {
  replace,  // the new index's rows give way to the old index's, ids kept
  add,      // the old index's rows join, where the new one holds none of the same key
  ledger,   // append-only: the old index's rows keep their ids, the new one's follow them
};

struct KeptTable {
  std::string_view name;
  KeptRows rows;
};

// Each kept table, in the order it is carried.
// Pages come before their chunks, whose page_fk names a page's id.
inline constexpr std::array<KeptTable, 6> KEPT_TABLES = {
    KeptTable{"memories", KeptRows::replace},
    KeptTable{"wiki_pages", KeptRows::replace},
    KeptTable{"wiki_chunks", KeptRows::replace},
    KeptTable{"wiki_state", KeptRows::replace},
    KeptTable{"decision_cache", KeptRows::add},
    KeptTable{"decision_spend", KeptRows::ledger},
};

// The rows of one kept table read from an index: its columns there and each row's values
// in that order.
struct KeptTableRows {
  KeptTable table;
  std::vector<std::string> columns;
  std::vector<Row> rows;
  bool operator==(const KeptTableRows& other) const {
    return table.name == other.table.name && columns == other.columns && rows == other.rows;
  }
};

// What a write of one kept table's rows did: the rows it carried, and those it left out
// because the row they name in another table is not there (a wiki chunk whose page was not
// carried).
struct CarriedTable {
  std::string table;
  std::int64_t rows = 0;
  std::int64_t dropped = 0;
  bool operator==(const CarriedTable&) const = default;
};

struct KeptRowsWritten {
  std::vector<CarriedTable> tables;  // one per entry written, in the order written
  std::int64_t rows() const;
  std::int64_t dropped() const;
  bool operator==(const KeptRowsWritten&) const = default;
};

// The columns of `table` in `db`, in their order; none when the table does not exist.
std::vector<std::string> kept_table_columns(Database& db, std::string_view table);

// Writes `tables` (one entry per kept table at most) into `into` in one transaction, each
// as its KeptRows says and through the columns `into` shares with the rows read; a kept
// table without an entry is left as it is. A row whose foreign key names no row of `into`
// (its parent was not carried) is dropped and counted, so that what survived of a damaged
// index is carried whole. Throws DatabaseError for any other refusal, and leaves `into` as
// it was.
KeptRowsWritten write_kept_rows(Database& into, const std::vector<KeptTableRows>& tables);

// Carries the rows of every kept table of `from` into `into`, column by column (the
// columns both schemas hold), in one transaction of `into`, each table as its KeptRows
// says. Gives the rows carried. A table `from` lacks carries nothing: a replaced table is
// left empty in `into`. Throws DatabaseError, and leaves `into` as it was.
std::int64_t carry_kept_tables(Database& from, Database& into);

}  // namespace vantel_zorvane::storage
