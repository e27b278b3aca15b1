#include "vantel_zorvane/storage/database/migrations.h"

#include <algorithm>

#include <functional>

#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/index_schema.h"
#include "vantel_zorvane/storage/database/size_step.h"
#include "vantel_zorvane/storage/database/test_paths.h"

namespace vantel_zorvane::storage {

const Ddl EDGE_RESOLUTION_INDEX_DDL = {
    "CREATE INDEX IF NOT EXISTS idx_edges_resolution ON edges(resolution)",
};

// The lookups the redundant indexes used to serve: symbols by file, edges by target.
const Ddl LOOKUP_INDEXES_DDL = {
    "CREATE INDEX IF NOT EXISTS idx_symbols_file_line ON symbols(file_id, start_line)",
    "CREATE INDEX IF NOT EXISTS idx_edges_target_kind ON edges(target_id, kind)",
};

const Ddl PENDING_REFERENCES_DDL = {
    "CREATE TABLE IF NOT EXISTS pending_references ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, "
    "source_symbol_id INTEGER NOT NULL REFERENCES symbols(id) ON DELETE CASCADE, "
    "target_name TEXT NOT NULL, "
    "line INTEGER, "
    "kind TEXT NOT NULL, "
    "target_fqn TEXT, "
    "target_path TEXT, "
    "resolution TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_pending_references_target ON pending_references(target_name)",
    "CREATE INDEX IF NOT EXISTS idx_pending_references_file ON pending_references(file_id)",
    "CREATE INDEX IF NOT EXISTS idx_pending_references_source ON pending_references(source_symbol_id)",
};

const Ddl INDEX_ERRORS_DDL = {
    "CREATE TABLE IF NOT EXISTS index_errors ("
    "file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, "
    "kind TEXT NOT NULL, "
    "line INTEGER, "
    "message TEXT NOT NULL, "
    "recorded_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "PRIMARY KEY (file_id, kind))",
};

const Ddl AGENT_STORE_DDL = {
    "CREATE TABLE IF NOT EXISTS memories ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "topic TEXT NOT NULL, "
    "content TEXT NOT NULL, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "embedding BLOB, "
    "embedding_model TEXT, "
    "embedding_version TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_memories_topic ON memories(topic)",
};

const Ddl SYMBOL_EMBEDDINGS_DDL = {
    "CREATE TABLE IF NOT EXISTS symbol_embeddings ("
    "symbol_id INTEGER PRIMARY KEY REFERENCES symbols(id) ON DELETE CASCADE, "
    "model_name TEXT NOT NULL, "
    "embedding BLOB NOT NULL, "
    "text_version INTEGER)",
};

const Ddl WIKI_PAGES_DDL = {
    "CREATE TABLE IF NOT EXISTS wiki_pages ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "branch TEXT NOT NULL, "
    "page_id TEXT NOT NULL, "
    "title TEXT NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', "
    "importance TEXT DEFAULT 'medium', "
    "level TEXT NOT NULL DEFAULT 'module', "
    "parent_section TEXT, "
    "rel_path TEXT NOT NULL DEFAULT '', "
    "source_files TEXT NOT NULL DEFAULT '[]', "
    "source_hashes TEXT NOT NULL DEFAULT '{}', "
    "symbols TEXT NOT NULL DEFAULT '[]', "
    "related_pages TEXT NOT NULL DEFAULT '[]', "
    "citations TEXT NOT NULL DEFAULT '[]', "
    "content_hash TEXT, "
    "model TEXT, "
    "status TEXT NOT NULL DEFAULT 'built', "
    "summary TEXT NOT NULL DEFAULT '', "
    "build_cache TEXT, "
    "page_type TEXT NOT NULL DEFAULT '', "
    "generated_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "UNIQUE (branch, page_id))",
};

const Ddl WIKI_DDL = {
    "CREATE TABLE IF NOT EXISTS wiki_chunks ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "page_fk INTEGER NOT NULL REFERENCES wiki_pages(id) ON DELETE CASCADE, "
    "branch TEXT NOT NULL, "
    "anchor TEXT, "
    "heading TEXT, "
    "content TEXT NOT NULL, "
    "citations TEXT DEFAULT '[]', "
    "embedding BLOB, "
    "model_name TEXT, "
    "token_count INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS idx_wiki_chunks_page ON wiki_chunks(page_fk)",
    "CREATE INDEX IF NOT EXISTS idx_wiki_chunks_branch ON wiki_chunks(branch)",
    "CREATE TABLE IF NOT EXISTS wiki_state ("
    "branch TEXT PRIMARY KEY, "
    "last_built_at TEXT, "
    "last_commit TEXT, "
    "changed_since_build INTEGER NOT NULL DEFAULT 0, "
    "model TEXT, "
    "page_count INTEGER NOT NULL DEFAULT 0, "
    "manifest_hash TEXT)",
};

const Ddl DECISION_AUDIT_DDL = {
    "CREATE TABLE IF NOT EXISTS decision_passes ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "started_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "ended_at TEXT, "
    "groups INTEGER NOT NULL DEFAULT 0, "
    "rebound INTEGER NOT NULL DEFAULT 0, "
    "deleted INTEGER NOT NULL DEFAULT 0, "
    "kept INTEGER NOT NULL DEFAULT 0, "
    "skipped INTEGER NOT NULL DEFAULT 0, "
    "errors INTEGER NOT NULL DEFAULT 0, "
    "undecided INTEGER NOT NULL DEFAULT 0, "
    "calls INTEGER NOT NULL DEFAULT 0, "
    "cache_hits INTEGER NOT NULL DEFAULT 0, "
    "cost REAL NOT NULL DEFAULT 0, "
    "stopped INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS edge_decisions ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "pass_id INTEGER REFERENCES decision_passes(id) ON DELETE SET NULL, "
    "action TEXT NOT NULL, "
    "reason TEXT, "
    "edge_id INTEGER, "
    "edge_kind TEXT, "
    "resolution TEXT, "
    "name TEXT, "
    "source_path TEXT, "
    "source_fqn TEXT, "
    "source_line INTEGER, "
    "guess_path TEXT, "
    "guess_fqn TEXT, "
    "target_path TEXT, "
    "target_fqn TEXT, "
    "confidence REAL, "
    "cache_key TEXT, "
    "question_version INTEGER, "
    "model TEXT, "
    "cost REAL, "
    "cached INTEGER NOT NULL DEFAULT 0, "
    "decided_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "restored_at TEXT)",
    "CREATE INDEX IF NOT EXISTS idx_edge_decisions_decided_at ON edge_decisions(decided_at)",
    "CREATE INDEX IF NOT EXISTS idx_edge_decisions_pass ON edge_decisions(pass_id)",
};

const Ddl EXTERNAL_IMPORTS_DDL = {
    "CREATE TABLE IF NOT EXISTS external_imports ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, "
    "module TEXT NOT NULL, "
    "name TEXT, "
    "line INTEGER)",
    "CREATE INDEX IF NOT EXISTS idx_external_imports_file ON external_imports(file_id)",
};

const Ddl IMPORT_BINDINGS_DDL = {
    "CREATE TABLE IF NOT EXISTS import_bindings ("
    "file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE, "
    "bindings TEXT NOT NULL)",
};

bool has_column(Cursor& cursor, std::string_view table, std::string_view column) {
  for (const auto& row : cursor.execute("SELECT name FROM pragma_table_info(?)", {table}).fetchall()) {
    if (row[0].as_text() == column) return true;
  }
  return false;
}

bool has_table(Cursor& cursor, std::string_view table) {
  return cursor.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table})
      .fetchone()
      .has_value();
}

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::optional<std::string> earlier_wiki_pages_table(Cursor& cursor) {
  static const std::vector<std::string> COLUMNS = {"id",      "branch",      "page_id",   "title",
                                                   "content", "source_hash", "updated_at"};
  for (const auto& table :
       cursor.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN ('wiki_pages', "
                      "'sqlite_sequence') ORDER BY name")
           .fetchall()) {
    const auto name = table.at(0).as_text();
    std::vector<std::string> columns;
    for (const auto& row : cursor.execute("SELECT name FROM pragma_table_info(?) ORDER BY cid", {name}).fetchall()) {
      columns.push_back(row.at(0).as_text());
    }
    if (columns == COLUMNS) return name;
  }
  return std::nullopt;
}

void run_ddl(Cursor& cursor, const Ddl& ddl) {
  for (const auto statement : ddl) cursor.execute(statement);
}

void create_code_chunks(Cursor& cursor) {
  // A tokenizer SQLite lacks fails the CREATE VIRTUAL TABLE at once; a savepoint keeps
  // the caller's transaction whole either way.
  cursor.execute("SAVEPOINT vz_code_chunks");
  try {
    // An earlier layout tied chunks to a file_id column instead of the file's row-id range:
    // that table is made again, and every file is parsed again to fill it.
    if (has_column(cursor, "code_chunks", "file_id")) {
      cursor.execute("DROP TRIGGER IF EXISTS code_chunks_of_deleted_file");
      cursor.execute("DROP TABLE code_chunks");
      cursor.execute("UPDATE files SET file_mtime = NULL, content_hash = ?", {REINDEX_SENTINEL_HASH});
    }
    run_ddl(cursor, CODE_CHUNKS_DDL);
  } catch (const DatabaseError&) {
    cursor.execute("ROLLBACK TO vz_code_chunks");
  }
  cursor.execute("RELEASE vz_code_chunks");
}

namespace {

// One wiki table as WIKI_PAGES_DDL or WIKI_DDL makes it: its columns in order, and the
// columns of an earlier shape whose values a column takes.
struct WikiTableShape {
  std::string_view name;
  std::vector<std::string_view> columns;
  std::vector<std::pair<std::string_view, std::string_view>> earlier;  // (earlier column, column)
};

const std::vector<WikiTableShape>& wiki_table_shapes() {
  static const std::vector<WikiTableShape> shapes = {
      {"wiki_pages",
       {"id", "branch", "page_id", "title", "description", "importance", "level", "parent_section", "rel_path",
        "source_files", "source_hashes", "symbols", "related_pages", "citations", "content_hash", "model", "status",
        "summary", "build_cache", "page_type", "generated_at"},
       {{"updated_at", "generated_at"}}},
      {"wiki_chunks",
       {"id", "page_fk", "branch", "anchor", "heading", "content", "citations", "embedding", "model_name",
        "token_count"},
       {}},
      {"wiki_state",
       {"branch", "last_built_at", "last_commit", "changed_since_build", "model", "page_count", "manifest_hash"},
       {}},
  };
  return shapes;
}

std::vector<std::string> wiki_table_columns(Cursor& cursor, std::string_view table) {
  std::vector<std::string> columns;
  for (const auto& row : cursor.execute("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}).fetchall()) {
    columns.push_back(row.at(0).as_text());
  }
  return columns;
}

bool wiki_table_current(Cursor& cursor, const WikiTableShape& shape) {
  const auto columns = wiki_table_columns(cursor, shape.name);
  return columns.empty() || std::equal(columns.begin(), columns.end(), shape.columns.begin(), shape.columns.end());
}

// The select list that reads `from`'s rows as `shape`'s columns, and those columns.
std::pair<std::string, std::string> wiki_carried_columns(Cursor& cursor, std::string_view from,
                                                         const WikiTableShape& shape) {
  const auto held = wiki_table_columns(cursor, from);
  const auto has = [&](std::string_view column) { return std::find(held.begin(), held.end(), column) != held.end(); };
  std::string into, select;
  for (const auto column : shape.columns) {
    std::optional<std::string_view> source;
    if (has(column)) {
      source = column;
    } else {
      for (const auto& [earlier, now] : shape.earlier) {
        if (now == column && has(earlier)) source = earlier;
      }
    }
    if (!source) continue;
    into += (into.empty() ? "" : ", ") + std::string(column);
    select += (select.empty() ? "" : ", ") + std::string(*source);
  }
  return {into, select};
}

std::optional<std::int64_t> wiki_sequence(Cursor& cursor, std::string_view table) {
  if (!has_table(cursor, "sqlite_sequence")) return std::nullopt;
  const auto row = cursor.execute("SELECT seq FROM sqlite_sequence WHERE name = ?", {table}).fetchone();
  if (!row) return std::nullopt;
  return row->at(0).as_optional_int();
}

void keep_wiki_sequence(Cursor& cursor, std::string_view table, std::optional<std::int64_t> seq) {
  if (!seq) return;
  if (cursor.execute("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?", {*seq, table}).rowcount() == 0) {
    cursor.execute("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", {table, *seq});
  }
}

// Copies the rows of `from` into the freshly made table of `shape` through the columns they
// share (and the earlier columns that map), then drops `from`.
void wiki_carry_rows(Cursor& cursor, std::string_view from, const WikiTableShape& shape, std::string_view where = "") {
  const auto [into, select] = wiki_carried_columns(cursor, from, shape);
  if (!into.empty()) {
    cursor.execute("INSERT INTO " + std::string(shape.name) + " (" + into + ") SELECT " + select + " FROM " +
                   std::string(from) + std::string(where) + " ORDER BY rowid");
  }
  cursor.execute("DROP TABLE " + std::string(from));
}

}  // namespace

void reshape_wiki_tables(Cursor& cursor) {
  const auto& shapes = wiki_table_shapes();
  const WikiTableShape& pages = shapes[0];
  const WikiTableShape& chunks = shapes[1];
  const WikiTableShape& state = shapes[2];
  // Dropping the pages table deletes its chunks by the cascade: when either table is made
  // again, the chunks wait in a table of their own until the new pages stand.
  if (!wiki_table_current(cursor, pages) || !wiki_table_current(cursor, chunks)) {
    const auto page_seq = wiki_sequence(cursor, "wiki_pages");
    const auto chunk_seq = wiki_sequence(cursor, "wiki_chunks");
    const bool had_chunks = has_table(cursor, "wiki_chunks");
    if (had_chunks) {
      cursor.execute("DROP TABLE IF EXISTS wiki_chunks_earlier");
      cursor.execute("CREATE TABLE wiki_chunks_earlier AS SELECT * FROM wiki_chunks ORDER BY rowid");
      cursor.execute("DROP TABLE wiki_chunks");
    }
    if (!wiki_table_current(cursor, pages)) {
      cursor.execute("ALTER TABLE wiki_pages RENAME TO wiki_pages_earlier");
      run_ddl(cursor, WIKI_PAGES_DDL);
      wiki_carry_rows(cursor, "wiki_pages_earlier", pages);
    }
    keep_wiki_sequence(cursor, "wiki_pages", page_seq);
    cursor.execute(std::string(WIKI_DDL.at(0)));
    if (had_chunks) {
      wiki_carry_rows(cursor, "wiki_chunks_earlier", chunks, " WHERE page_fk IN (SELECT id FROM wiki_pages)");
    }
    keep_wiki_sequence(cursor, "wiki_chunks", chunk_seq);
  }
  if (!wiki_table_current(cursor, state)) {
    cursor.execute("ALTER TABLE wiki_state RENAME TO wiki_state_earlier");
    run_ddl(cursor, WIKI_DDL);
    wiki_carry_rows(cursor, "wiki_state_earlier", state);
  }
  run_ddl(cursor, WIKI_DDL);
}

int compare_versions(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& text) {
    long value = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
    text.remove_prefix(i < text.size() ? i + 1 : i);
    return value;
  };
  while (!a.empty() || !b.empty()) {
    const long x = next(a), y = next(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

namespace {

struct Step {
  std::string_view version;
  std::function<void(Cursor&)> run;
};

// Steps in version order. Each runs only on a file below its version and must accept
// every shape an older file can have.
const std::vector<Step>& steps() {
  static const std::vector<Step> all = {
      {"2.0.0",
       [](Cursor& cursor) {
         if (!has_column(cursor, "edges", "resolution")) {
           cursor.execute("ALTER TABLE edges ADD COLUMN resolution TEXT NOT NULL DEFAULT 'legacy'");
         }
         if (!has_column(cursor, "edges", "confidence")) cursor.execute("ALTER TABLE edges ADD COLUMN confidence REAL");
         run_ddl(cursor, EDGE_RESOLUTION_INDEX_DDL);
       }},
      {"3.0.0",
       [](Cursor& cursor) {
         for (const auto column : {"target_fqn", "target_path", "resolution"}) {
           if (!has_column(cursor, "pending_references", column)) {
             cursor.execute(std::string("ALTER TABLE pending_references ADD COLUMN ") + column + " TEXT");
           }
         }
         if (!has_column(cursor, "files", "text_on_disk")) {
           cursor.execute("ALTER TABLE files ADD COLUMN text_on_disk INTEGER NOT NULL DEFAULT 0");
         }
         if (!has_column(cursor, "files", "is_test")) {
           cursor.execute("ALTER TABLE files ADD COLUMN is_test INTEGER NOT NULL DEFAULT 0");
         }
       }},
      {"3.1.0",
       [](Cursor& cursor) {
         // The vector tables exist: the core schema made them before the steps run.
         shrink_rows(cursor);
       }},
      {"3.2.0",
       [](Cursor& cursor) {
         // Chunks used to break lines where Python's splitlines does (form feeds, U+2028,
         // lone CRs, ...), so their line numbers could disagree with the symbols'. They are
         // dropped and every file parsed again; until then the search reads from disk.
         if (cursor.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'").fetchone()) {
           cursor.execute("DELETE FROM code_chunks");
         }
         cursor.execute("UPDATE files SET file_mtime = NULL, content_hash = ?", {REINDEX_SENTINEL_HASH});
       }},
      {"3.3.0",
       [](Cursor& cursor) {
         // A vector names the backend that made it; its text version replaces the hash of a
         // text that was never compared, so every older vector counts as another version.
         if (has_column(cursor, "symbol_embeddings", "model")) {
           cursor.execute("ALTER TABLE symbol_embeddings RENAME COLUMN model TO model_name");
         }
         if (has_column(cursor, "symbol_embeddings", "text_hash")) {
           cursor.execute("ALTER TABLE symbol_embeddings DROP COLUMN text_hash");
         }
         if (!has_column(cursor, "symbol_embeddings", "text_version")) {
           cursor.execute("ALTER TABLE symbol_embeddings ADD COLUMN text_version INTEGER");
         }
       }},
      {"3.4.0",
       [](Cursor& cursor) {
         for (const auto& [column, type] : {std::pair{"file_size", "INTEGER"}, std::pair{"file_ctime", "REAL"},
                                            std::pair{"file_inode", "INTEGER"}}) {
           if (!has_column(cursor, "files", column)) {
             cursor.execute(std::string("ALTER TABLE files ADD COLUMN ") + column + " " + type);
           }
         }
         // The import bindings of a file come from its parse: every file is parsed again.
         run_ddl(cursor, IMPORT_BINDINGS_DDL);
         cursor.execute("UPDATE files SET file_mtime = NULL, content_hash = ?", {REINDEX_SENTINEL_HASH});
       }},
      {"3.5.0",
       [](Cursor& cursor) {
         // Rows were stored without their test flag: it is read from the path by the
         // conventions, and the first pass flags them again by the repository's own rule.
         std::vector<std::pair<std::int64_t, bool>> flags;
         for (const auto& row : cursor.execute("SELECT id, path, is_test FROM files").fetchall()) {
           const bool is_test = is_conventional_test_path(row.at(1).as_text());
           if (is_test != (row.at(2).as_int() != 0)) flags.emplace_back(row.at(0).as_int(), is_test);
         }
         for (const auto& [id, is_test] : flags) {
           cursor.execute("UPDATE files SET is_test = ? WHERE id = ?", {is_test ? 1 : 0, id});
         }
       }},
      {"3.6.0", [](Cursor& cursor) { upgrade_decision_tables(cursor); }},
      {"3.7.0",
       [](Cursor& cursor) {
         // The wiki's pages table took a plain name. Renaming keeps every row and id, and
         // SQLite rewrites the chunks' reference to it. create_tables made no wiki_pages
         // beside the earlier table; one an interrupted open left empty gives way.
         const auto earlier = earlier_wiki_pages_table(cursor);
         if (!earlier) return;
         if (has_table(cursor, "wiki_pages")) {
           if (cursor.execute("SELECT 1 FROM wiki_pages LIMIT 1").fetchone()) return;
           cursor.execute("DROP TABLE wiki_pages");
         }
         cursor.execute("ALTER TABLE " + quoted_identifier(*earlier) + " RENAME TO wiki_pages");
         drop_redundant_indexes(cursor);
       }},
      {"3.8.0",
       [](Cursor& cursor) {
         // Duplicate bodies compare the hash of the whole body and its lines of code.
         for (const auto& [column, type] : {std::pair{"body_hash", "TEXT"}, std::pair{"body_lines", "INTEGER"}}) {
           if (!has_column(cursor, "symbols", column)) {
             cursor.execute(std::string("ALTER TABLE symbols ADD COLUMN ") + column + " " + type);
           }
         }
         // The parse now reads more of each file (TypeScript 5 exports, overload stubs, whole
         // body hashes) and decides test files by the repository's own declarations: every
         // file is parsed again.
         cursor.execute("UPDATE files SET file_mtime = NULL, content_hash = ?", {REINDEX_SENTINEL_HASH});
       }},
  };
  return all;
}

}  // namespace

void migrate_schema(Cursor& cursor) {
  auto row = cursor.execute("SELECT value FROM schema_info WHERE key = 'version'").fetchone();
  std::string current = row ? (*row)[0].as_text() : std::string(OLDEST_SCHEMA_VERSION);
  for (const auto& step : steps()) {
    if (compare_versions(current, step.version) >= 0) continue;
    step.run(cursor);
    cursor.execute("INSERT OR REPLACE INTO schema_info (key, value) VALUES ('version', ?)", {step.version});
    current = step.version;
  }
  reshape_wiki_tables(cursor);
}

}  // namespace vantel_zorvane::storage
