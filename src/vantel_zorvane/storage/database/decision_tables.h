// The decision model's two tables in the index: the answer cache `decision_cache`, and the
// append-only spend ledger `decision_spend` (one row per paid reply and per request sent
// and never read). The statements that make them, the two texts the store and the schema
// step read, the step that brings tables of an older layout to this one, and the size
// bound of the cache.
//
// Runs on the caller's cursor, inside the caller's transaction; takes no lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// Makes decision_cache.
extern const std::vector<std::string_view> DECISION_CACHE_DDL;
// Makes decision_spend, then its index on paid_at, then the update trigger, then the
// delete trigger; in this order only.
extern const std::vector<std::string_view> DECISION_SPEND_DDL;

// The least time between two use marks of one cached answer, as an SQLite date modifier
// without its sign.
inline constexpr std::string_view USE_MARK_INTERVAL = "1 day";
// The feature of ledger rows booked before features were recorded.
inline constexpr std::string_view UNRECORDED_FEATURE = "unrecorded";

// Brings decision_cache and decision_spend of an older layout to exactly the columns,
// index and triggers the two DDL values make, keeping every row: a ledger row with no
// feature takes UNRECORDED_FEATURE, no key "", no model "unknown", no token count 0; a
// cached answer keeps its key, answers, model and time, with no feature. Ledger ids and
// the ledger's id sequence are kept. Tables already of this layout are left as they are.
void upgrade_decision_tables(Cursor& cursor);

// Removes the least recently used answers (by coalesce(used_at, created_at), then rowid)
// while more than `max_rows` are cached, through the caller's open write transaction;
// `max_rows` 0 or less keeps every answer and runs no statement. Gives the answers
// removed. Throws DatabaseError.
std::int64_t prune_decision_cache(Cursor& cursor, std::int64_t max_rows);

}  // namespace vantel_zorvane::storage
