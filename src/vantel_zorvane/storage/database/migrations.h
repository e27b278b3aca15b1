// The schema migration module of the index: the DDL values the core schema runs at every
// open, the column test and DDL runner, the text table's creation, and the steps that
// bring a file of an older schema version up to SCHEMA_VERSION.
//
// Every DDL value is idempotent (IF NOT EXISTS), since it runs at every open. Runs on the
// caller's cursor, inside the caller's transaction; takes no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/decision_tables.h"

namespace vantel_zorvane::storage {

using Ddl = std::vector<std::string_view>;

// The current schema version, and the version a file with data but no version row is
// taken to have (so that every step runs on it).
inline constexpr std::string_view SCHEMA_VERSION = "3.8.0";
inline constexpr std::string_view OLDEST_SCHEMA_VERSION = "1.0.0";
// The content hash of a file marked stale; no SHA-256 hex text looks like it.
inline constexpr std::string_view REINDEX_SENTINEL_HASH = "reindex:stale";

extern const Ddl EDGE_RESOLUTION_INDEX_DDL;
extern const Ddl LOOKUP_INDEXES_DDL;
extern const Ddl PENDING_REFERENCES_DDL;
extern const Ddl INDEX_ERRORS_DDL;
extern const Ddl AGENT_STORE_DDL;
extern const Ddl SYMBOL_EMBEDDINGS_DDL;
// The wiki's pages, and its chunks and build states. A file of an older version holds the
// pages under an earlier table name until the 3.7.0 step renames it.
extern const Ddl WIKI_PAGES_DDL;
extern const Ddl WIKI_DDL;
extern const Ddl DECISION_AUDIT_DDL;
extern const Ddl EXTERNAL_IMPORTS_DDL;
// What each file's imports, re-exports and links bind, for the binding of other files and
// of later passes.
extern const Ddl IMPORT_BINDINGS_DDL;

// True when `table` has `column`. `table` must come from a fixed list in code.
bool has_column(Cursor& cursor, std::string_view table, std::string_view column);
// True when the file has a table of that name.
bool has_table(Cursor& cursor, std::string_view table);
// The table other than wiki_pages that has exactly wiki_pages' columns, in their order: the
// pages as an earlier build named their table; none when the file has no such table.
std::optional<std::string> earlier_wiki_pages_table(Cursor& cursor);
// `name` as an SQL identifier in double quotes, each quote in it doubled.
std::string quoted_identifier(std::string_view name);
// Runs the statements of one DDL value in order.
void run_ddl(Cursor& cursor, const Ddl& ddl);
// Makes code_chunks and its trigger (CODE_CHUNKS_DDL, see code_text.h) when SQLite has the
// trigram tokenizer; otherwise makes nothing and raises nothing.
void create_code_chunks(Cursor& cursor);

// -1, 0 or 1 as dotted version `a` is below, equal to or above `b` (missing parts are 0).
int compare_versions(std::string_view a, std::string_view b);

// Brings wiki_pages, wiki_chunks and wiki_state to the columns WIKI_PAGES_DDL and WIKI_DDL
// give, in their order, when a table has others: each is made again with the rows of the
// columns that map (an earlier pages table's updated_at gives generated_at), every id and
// the AUTOINCREMENT counters kept, so no id of a deleted page or chunk is handed out again.
// A chunk whose page is gone is not carried. Runs at every open, after the steps.
void reshape_wiki_tables(Cursor& cursor);

// Runs, in version order, every step above the file's recorded version and records
// each step's version; the 3.1.0 step shrinks the rows (vectors to float16), the 3.2.0
// step drops the chunks cut by the earlier line model and marks every file to be parsed
// again, the 3.3.0 step names the vectors' model column model_name and gives them a text
// version, the 3.4.0 step gives file rows their size, ctime and inode, makes the import
// bindings table and marks every file to be parsed again, the 3.5.0 step gives every file
// row its test flag from its path, the 3.6.0 step brings the decision tables to their
// current columns (upgrade_decision_tables), the 3.7.0 step renames the wiki's pages table
// to wiki_pages with every row, the 3.8.0 step gives symbol rows their body_hash and
// body_lines columns; then reshape_wiki_tables.
void migrate_schema(Cursor& cursor);

}  // namespace vantel_zorvane::storage
