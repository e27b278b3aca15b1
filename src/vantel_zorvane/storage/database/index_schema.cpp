#include "vantel_zorvane/storage/database/index_schema.h"

#include <string>

#include "vantel_zorvane/storage/database/extractor_versions.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/database/vector_codec.h"

namespace vantel_zorvane::storage {

namespace {

constexpr std::string_view CORE_TABLES[] = {
    "CREATE TABLE IF NOT EXISTS components ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL UNIQUE, "
    "layer TEXT NOT NULL, "
    "path_pattern TEXT NOT NULL, "
    "kind TEXT, "
    "parent TEXT)",
    "CREATE TABLE IF NOT EXISTS files ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "path TEXT NOT NULL UNIQUE, "
    "language TEXT NOT NULL, "
    "content_hash TEXT NOT NULL, "
    "file_mtime REAL, "
    "component_id INTEGER REFERENCES components(id), "
    "indexed_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "is_test INTEGER NOT NULL DEFAULT 0, "
    "text_on_disk INTEGER NOT NULL DEFAULT 0, "
    "file_size INTEGER, "
    "file_ctime REAL, "
    "file_inode INTEGER)",
    "CREATE TABLE IF NOT EXISTS symbols ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, "
    "name TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "fqn TEXT NOT NULL UNIQUE, "
    "start_line INTEGER NOT NULL, "
    "end_line INTEGER NOT NULL, "
    "signature TEXT, "
    "is_export INTEGER NOT NULL DEFAULT 0, "
    "docstring TEXT, "
    "body_digest TEXT, "
    "body_hash TEXT, "
    "body_lines INTEGER)",
    "CREATE TABLE IF NOT EXISTS edges ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "source_id INTEGER NOT NULL REFERENCES symbols(id) ON DELETE CASCADE, "
    "target_id INTEGER NOT NULL REFERENCES symbols(id) ON DELETE CASCADE, "
    "kind TEXT NOT NULL, "
    "resolution TEXT NOT NULL DEFAULT 'legacy', "
    "confidence REAL, "
    "line INTEGER)",
};

constexpr std::string_view CORE_INDEXES[] = {
    "CREATE INDEX IF NOT EXISTS idx_files_language ON files(language)",
    "CREATE INDEX IF NOT EXISTS idx_files_component ON files(component_id)",
    "CREATE INDEX IF NOT EXISTS idx_symbols_name ON symbols(name)",
    "CREATE INDEX IF NOT EXISTS idx_symbols_kind ON symbols(kind)",
    "CREATE INDEX IF NOT EXISTS idx_symbols_export ON symbols(is_export) WHERE is_export = 1",
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_edges_unique ON edges(source_id, target_id, kind)",
};

}  // namespace

void drop_redundant_indexes(Cursor& cursor) {
  for (const auto name : REDUNDANT_INDEXES) cursor.execute("DROP INDEX IF EXISTS " + std::string(name));
  // An index of the wiki's pages by branch alone, as earlier builds made under the table's
  // earlier name: UNIQUE (branch, page_id) answers it.
  for (const auto& row : cursor
                             .execute("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = "
                                      "'wiki_pages' AND sql IS NOT NULL ORDER BY name")
                             .fetchall()) {
    const auto name = row.at(0).as_text();
    const auto columns = cursor.execute("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {name}).fetchall();
    if (columns.size() == 1 && columns[0].at(0).as_text() == "branch") {
      cursor.execute("DROP INDEX " + quoted_identifier(name));
    }
  }
}

void create_tables(Cursor& cursor) {
  // Read before anything is made: a file that held tables is no new file.
  const auto tables = cursor
                          .execute("SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                                   "AND name NOT IN ('sqlite_sequence', 'schema_info')")
                          .fetchone();
  const bool held_tables = tables && (*tables)[0].as_int() > 0;

  for (const auto statement : CORE_TABLES) cursor.execute(statement);
  if (has_column(cursor, "edges", "resolution")) run_ddl(cursor, EDGE_RESOLUTION_INDEX_DDL);
  for (const auto statement : CORE_INDEXES) cursor.execute(statement);
  // A file that holds the pages under an earlier name gets them renamed by its migration,
  // never an empty table of the new name beside them.
  if (!earlier_wiki_pages_table(cursor)) run_ddl(cursor, WIKI_PAGES_DDL);
  for (const Ddl* ddl : {&LOOKUP_INDEXES_DDL, &PENDING_REFERENCES_DDL, &INDEX_ERRORS_DDL, &AGENT_STORE_DDL,
                         &SYMBOL_EMBEDDINGS_DDL, &WIKI_DDL, &DECISION_CACHE_DDL, &DECISION_SPEND_DDL,
                         &DECISION_AUDIT_DDL, &EXTERNAL_IMPORTS_DDL, &IMPORT_BINDINGS_DDL}) {
    run_ddl(cursor, *ddl);
  }
  drop_redundant_indexes(cursor);
  create_code_chunks(cursor);
  cursor.execute("CREATE TABLE IF NOT EXISTS schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  // A file with data but no version row is of an unknown older version; its vectors may
  // be float32, so it must not be stamped as current (that would skip the conversion and
  // have float32 bytes read as float16).
  const std::string_view version = held_tables ? OLDEST_SCHEMA_VERSION : SCHEMA_VERSION;
  cursor.execute("INSERT OR IGNORE INTO schema_info (key, value) VALUES ('version', ?)", {version});
  if (cursor.rowcount() == 1 && !held_tables) {
    cursor.execute("INSERT OR IGNORE INTO schema_info (key, value) VALUES (?, ?)", {VECTOR_FORMAT_KEY, VECTOR_FORMAT});
    // A new file holds no file yet: what it will hold is extracted by this build.
    for (const auto& [language, extractor_version] : registry_extractor_versions()) {
      store_extractor_version(cursor, language, extractor_version);
    }
  }
}

}  // namespace vantel_zorvane::storage
