// The tables no index pass makes again: what agents wrote (the memories first). A
// rebuild from scratch carries their rows into the new index, or they would be lost.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vantel_zorvane/storage/database.h"

namespace vantel_zorvane::storage {

// Each kept table, in the order it is carried.
inline constexpr std::array<std::string_view, 1> KEPT_TABLES = {"memories"};

// Replaces the rows of every kept table of `into` with those of `from`, column by column
// (the columns both schemas hold), in one transaction of `into`; ids are kept. Gives the
// rows carried. A table `from` lacks is left empty in `into`. Throws DatabaseError.
std::int64_t carry_kept_tables(Database& from, Database& into);

}  // namespace vantel_zorvane::storage
