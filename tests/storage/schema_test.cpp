#include "vantel_zorvane/storage/database/index_schema.h"

#include <algorithm>
#include <set>

#include "test_support.h"
#include "vantel_zorvane/storage/database/extractor_versions.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/storage/database/vector_codec.h"

namespace vantel_zorvane::storage {
namespace {

using testing::RawFile;
using testing::TempDirTest;
class SchemaTest : public TempDirTest {
 protected:
  // Returns a set, so a test can ask for one name and ignore the order in which SQLite lists its
  // objects.
  std::set<std::string> names(Database& db, const std::string& type) {
    std::set<std::string> out;
    for (const auto& row : db.fetchall("SELECT name FROM sqlite_master WHERE type = ?", {type})) out.insert(row[0].as_text());
    return out;
  }
  // Sorting by key gives a fixed order to compare, and puts "version" last, after "vector_format"
  // and the extractor rows; a test below relies on that when it reads back().
  std::vector<std::pair<std::string, std::string>> schema_info(Database& db) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : db.fetchall("SELECT key, value FROM schema_info ORDER BY key")) {
      out.emplace_back(row[0].as_text(), row[1].as_text());
    }
    return out;
  }
};

// What a new file's schema_info holds, by key: the registry's extractor versions, the
// vector format and the schema version.
std::vector<std::pair<std::string, std::string>> new_file_schema_info() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [language, version] : registry_extractor_versions()) {
    out.emplace_back(std::string(EXTRACTOR_VERSION_KEY_PREFIX) + language, std::to_string(version));
  }
  out.emplace_back("vector_format", std::string(VECTOR_FORMAT));
  out.emplace_back("version", std::string(SCHEMA_VERSION));
  // Both sides must agree on order: schema_info() sorts by key in SQL, and sorting the pairs here
  // compares their keys first, byte by byte, as SQLite's default collation does.
  std::sort(out.begin(), out.end());
  return out;
}

// The wiki tables as schema 3.8.0 made them, the pages under `pages_table`.
void make_earlier_wiki_tables(Database& db, const std::string& pages_table) {
  // The drops have no IF EXISTS, so the database must already hold the three tables, as a newly
  // opened one does. Chunks go before the pages their page_fk points to.
  db.execute("DROP TABLE wiki_chunks");
  db.execute("DROP TABLE wiki_pages");
  db.execute("DROP TABLE wiki_state");
  db.execute("CREATE TABLE " + pages_table +
             " (id INTEGER PRIMARY KEY AUTOINCREMENT, branch TEXT NOT NULL, page_id TEXT NOT NULL, title TEXT NOT "
             "NULL, content TEXT NOT NULL, source_hash TEXT, updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
             "UNIQUE (branch, page_id))");
  // The foreign key names pages_table, so a later rename of that table has to carry this reference
  // along, or the chunks would point to a table that is gone.
  db.execute("CREATE TABLE wiki_chunks (id INTEGER PRIMARY KEY AUTOINCREMENT, page_fk INTEGER NOT NULL REFERENCES " +
             pages_table +
             "(id) ON DELETE CASCADE, branch TEXT NOT NULL, heading TEXT, content TEXT NOT NULL, citations TEXT, "
             "embedding BLOB)");
  db.execute("CREATE INDEX idx_wiki_chunks_branch ON wiki_chunks(branch, page_fk)");
  db.execute("CREATE TABLE wiki_state (branch TEXT PRIMARY KEY, state TEXT NOT NULL, updated_at TEXT NOT NULL DEFAULT "
             "(datetime('now')))");
}

TEST_F(SchemaTest, NewFileHasTheCoreTablesAndIndexesAndNoRedundantOne) {
  Database db(path("index.db"));
  const auto tables = names(db, "table");
  for (const auto* table : {"components", "files", "symbols", "edges", "schema_info", "pending_references",
                            "index_errors", "memories", "symbol_embeddings", "wiki_pages", "wiki_chunks", "wiki_state",
                            "decision_cache", "decision_spend", "edge_decisions", "decision_passes",
                            "external_imports", "code_chunks"}) {
    EXPECT_TRUE(tables.count(table)) << table;
  }
  const auto indexes = names(db, "index");
  for (const auto* index : {"idx_files_language", "idx_files_component", "idx_symbols_name", "idx_symbols_kind",
                            "idx_symbols_export", "idx_edges_unique", "idx_edges_resolution",
                            "idx_decision_spend_paid_at"}) {
    EXPECT_TRUE(indexes.count(index)) << index;
  }
  // The whole list is checked, so a name added to REDUNDANT_INDEXES while the schema still creates
  // that index fails here.
  for (const auto redundant : REDUNDANT_INDEXES) EXPECT_FALSE(indexes.count(std::string(redundant))) << redundant;
  // The lookups the redundant ones served still have an index each.
  EXPECT_TRUE(db.fetchone("SELECT 1 FROM pragma_index_list('symbols') il JOIN pragma_index_info(il.name) ii "
                          "WHERE ii.seqno = 0 AND ii.name = 'file_id'"));
  // seqno 0 is the leading column of an index. SQLite can seek by target_id alone when an index
  // starts with it, so one that merely contains target_id further along would not satisfy this
  // check.
  EXPECT_TRUE(db.fetchone("SELECT 1 FROM pragma_index_list('edges') il JOIN pragma_index_info(il.name) ii "
                          "WHERE ii.seqno = 0 AND ii.name = 'target_id'"));
  EXPECT_EQ(schema_info(db), new_file_schema_info());
}

// Compares full dumps, with a files row in place, so a change to data would show as well as a
// change to the schema.
TEST_F(SchemaTest, OpeningTwiceChangesNothing) {
  std::string first;
  {
    Database db(path("index.db"));
    db.execute("INSERT INTO files (path, language, content_hash) VALUES ('a.py', 'python', 'h')");
    first = testing::dump(db);
  }
  Database again(path("index.db"));
  EXPECT_EQ(testing::dump(again), first);
  // Runs create_tables directly on a complete schema, apart from whatever else opening does. Each
  // of its statements has to tolerate objects that already exist.
  again.transaction([](Cursor& cursor) {
    create_tables(cursor);
    return 0;
  });
  EXPECT_EQ(testing::dump(again), first);
}

// The version row still holds the current version here, so dropping these indexes cannot depend on
// a step from an older version.
TEST_F(SchemaTest, OldFileLosesExactlyTheRedundantIndexes) {
  {
    Database db(path("index.db"));
    db.execute("CREATE INDEX idx_files_path ON files(path)");
    db.execute("CREATE INDEX idx_pages_by_branch ON wiki_pages(branch)");
    db.execute("CREATE INDEX idx_edges_source ON edges(source_id)");
    // An index that the schema does not know. It must survive the opening, which shows that
    // unknown indexes are not swept away with the redundant ones.
    db.execute("CREATE INDEX idx_files_mine ON files(file_mtime)");
  }
  Database db(path("index.db"));
  const auto indexes = names(db, "index");
  EXPECT_FALSE(indexes.count("idx_files_path"));
  EXPECT_FALSE(indexes.count("idx_pages_by_branch"));
  EXPECT_FALSE(indexes.count("idx_edges_source"));
  EXPECT_TRUE(indexes.count("idx_files_mine"));
  EXPECT_TRUE(indexes.count("idx_symbols_name"));
}

// Any name: the earlier table is known by its columns.
const std::string EARLIER_PAGES_TABLE = "pages_of_an_earlier_build";

// A file of 3.6.0 keeps the wiki's pages under the table's former name; opened, it holds them
// as wiki_pages with every row and id, its chunks still tied to them, and no other pages table.
TEST_F(SchemaTest, TheFormerWikiPagesTableOpensAsWikiPagesWithEveryRow) {
  // Each case runs the same conversion on its own file, old-alone.db or old-beside.db, because
  // both share one temporary directory and the second must not open the result of the first.
  struct Case {
    const char* name;
    bool empty_new_table_beside;  // an open interrupted before the rename left one
  };
  for (const Case& c : {Case{"renamed", false}, Case{"empty table beside", true}}) {
    SCOPED_TRACE(c.name);
    const auto file = path(std::string("old-") + (c.empty_new_table_beside ? "beside" : "alone") + ".db");
    {
      Database db(file);
      const std::string former = EARLIER_PAGES_TABLE;
      make_earlier_wiki_tables(db, former);
      // The ids 7, 9 and 12 leave gaps on purpose: a copy that numbered the rows afresh would give
      // 1, 2 and 3 and fail the comparison below. Two branches share the page_id 'overview', which
      // the UNIQUE (branch, page_id) rule allows.
      db.execute("INSERT INTO " + former + " (id, branch, page_id, title, content) VALUES (7, 'main', 'overview', "
                 "'Overview', '# Overview'), (9, 'main', 'cart', 'Cart', '# Cart'), (12, 'dev', 'overview', 'Overview', "
                 "'# Dev')");
      db.execute("INSERT INTO wiki_chunks (page_fk, branch, heading, content) VALUES (7, 'main', 'Overview', 'a'), "
                 "(9, 'main', 'Cart', 'b'), (12, 'dev', 'Overview', 'c')");
      if (c.empty_new_table_beside) {
        // With this empty table in place a plain rename to wiki_pages would fail, as the name is
        // taken. The opening has to get past it and still end with the three rows of the former
        // table.
        db.execute("CREATE TABLE wiki_pages (id INTEGER PRIMARY KEY AUTOINCREMENT, branch TEXT NOT NULL, page_id TEXT "
                   "NOT NULL, title TEXT NOT NULL, content TEXT NOT NULL, source_hash TEXT, updated_at TEXT NOT NULL "
                   "DEFAULT (datetime('now')), UNIQUE (branch, page_id))");
      }
      // Lowering the version comes last, once the old tables are filled, so that the next opening
      // takes the file for one of 3.6.0 and runs the steps from there.
      db.execute("UPDATE schema_info SET value = '3.6.0' WHERE key = 'version'");
    }
    Database db(file);
    const auto tables = names(db, "table");
    EXPECT_FALSE(tables.count(EARLIER_PAGES_TABLE));
    std::vector<std::string> pages;
    for (const auto& row : db.fetchall("SELECT id, branch, page_id, title FROM wiki_pages ORDER BY id")) {
      pages.push_back(row[0].as_text() + " " + row[1].as_text() + " " + row[2].as_text() + " " + row[3].as_text());
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"7 main overview Overview", "9 main cart Cart", "12 dev overview Overview"}));
    const auto chunks = db.fetchone("SELECT sql FROM sqlite_master WHERE name = 'wiki_chunks'");
    ASSERT_TRUE(chunks);
    // Reads the stored CREATE statement, because the foreign key's target is part of that text; it
    // has to name wiki_pages after the conversion.
    EXPECT_NE((*chunks)[0].as_text().find("wiki_pages"), std::string::npos) << (*chunks)[0].as_text();
    // The chunks follow their page: deleting it deletes them.
    db.execute("DELETE FROM wiki_pages WHERE id = 9");
    // Chunk 'b' belonged to page 9, so 'a' and 'c' remain. The inner ORDER BY feeds the rows to
    // group_concat in id order.
    EXPECT_EQ((*db.fetchone("SELECT group_concat(content, ',') FROM (SELECT content FROM wiki_chunks ORDER BY id)"))[0]
                  .as_text(),
              "a,c");
    EXPECT_EQ(schema_info(db).back(), (std::pair<std::string, std::string>{"version", std::string(SCHEMA_VERSION)}));
  }
}

// Two halves: a full opening lifts an old version to the current one, while create_tables by
// itself must leave it alone. If create_tables wrote the current version, the steps that the file
// still needs would be skipped.
TEST_F(SchemaTest, OlderVersionKeepsItsVersionRowUntilTheStepsRaiseIt) {
  {
    Database db(path("index.db"));
    // The file already has its vector_format row and merely claims to be 3.0.0, so the step that
    // records the format meets an existing row.
    db.execute("UPDATE schema_info SET value = '3.0.0' WHERE key = 'version'");
  }
  Database db(path("index.db"));
  // No second format row; the migration steps raised the version.
  EXPECT_EQ(schema_info(db), new_file_schema_info());
  // create_tables alone keeps an older version and adds no format row.
  {
    RawFile raw(path("other.db"));
    raw.exec("CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    raw.exec("INSERT INTO schema_info VALUES ('version', '2.5.0')");
  }
  // A bare Connection runs no migration steps, which lets the effect of create_tables be seen on
  // its own.
  Connection connection(path("other.db"), false);
  Cursor cursor(&connection);
  create_tables(cursor);
  EXPECT_EQ(cursor.execute("SELECT key, value FROM schema_info").fetchall(), (std::vector<Row>{{"version", "2.5.0"}}));
}

// The old edges table lacks the resolution column, and SQLite refuses an index on a column that
// does not exist. So create_tables must pass that index over here, and the step that adds the
// column must create it.
TEST_F(SchemaTest, EdgesWithoutResolutionGetNoResolutionIndexFromCreateTablesAndTheStepAddsIt) {
  {
    RawFile raw(path("index.db"));
    raw.exec("CREATE TABLE edges (id INTEGER PRIMARY KEY AUTOINCREMENT, source_id INTEGER NOT NULL, "
             "target_id INTEGER NOT NULL, kind TEXT NOT NULL, line INTEGER)");
    raw.exec("CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    raw.exec("INSERT INTO schema_info VALUES ('version', '1.5.0')");
  }
  {
    // create_tables on its own: no error, no resolution index.
    Connection connection(path("index.db"), false);
    Cursor cursor(&connection);
    // The transaction is rolled back at the end of the block, so the file is again the bare 1.5.0
    // one when the Database below opens it.
    cursor.execute("BEGIN");
    create_tables(cursor);
    EXPECT_FALSE(cursor.execute("SELECT 1 FROM sqlite_master WHERE name = 'idx_edges_resolution'").fetchone());
    // Shows that create_tables did do its work, so the missing resolution index is not just the
    // result of nothing having run.
    EXPECT_TRUE(cursor.execute("SELECT 1 FROM sqlite_master WHERE name = 'idx_symbols_name'").fetchone());
    EXPECT_EQ(cursor.execute("SELECT value FROM schema_info WHERE key = 'version'").fetchone()->at(0).as_text(), "1.5.0");
    cursor.execute("ROLLBACK");
  }
  Database db(path("index.db"));
  EXPECT_TRUE(db.fetchone("SELECT 1 FROM sqlite_master WHERE name = 'idx_edges_resolution'"));
  EXPECT_EQ(db.fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(), SCHEMA_VERSION);
}

// The files table is made by hand because a new one already has file_size, file_ctime and
// file_inode, and the point is that the steps add them.
TEST_F(SchemaTest, FilesOfVersion330GainTheStatusColumnsAndImportBindingsAndAreParsedAgain) {
  {
    RawFile raw(path("index.db"));
    raw.exec("CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
             "language TEXT NOT NULL, content_hash TEXT NOT NULL, file_mtime REAL, component_id INTEGER, "
             "indexed_at TEXT NOT NULL DEFAULT (datetime('now')), is_test INTEGER NOT NULL DEFAULT 0, "
             "text_on_disk INTEGER NOT NULL DEFAULT 0)");
    raw.exec("INSERT INTO files (path, language, content_hash, file_mtime) VALUES ('a.py', 'python', 'h', 12.5)");
    raw.exec("CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    raw.exec("INSERT INTO schema_info VALUES ('version', '3.3.0')");
  }
  Database db(path("index.db"));
  EXPECT_EQ(db.fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(), SCHEMA_VERSION);
  const auto row = db.fetchone("SELECT path, content_hash, file_mtime, file_size, file_ctime, file_inode FROM files");
  ASSERT_TRUE(row);
  // The hash 'h' gives way to the sentinel and the mtime 12.5 to null, so the stored state no
  // longer describes the file as already parsed. The three added columns start as null, since no
  // value was ever recorded for them.
  EXPECT_EQ(*row, (Row{"a.py", std::string(REINDEX_SENTINEL_HASH), nullptr, nullptr, nullptr, nullptr}));
  EXPECT_TRUE(names(db, "table").count("import_bindings"));
}

// Neither insert gives is_test, so the flags expected below come from the step looking at each
// path: tests/test_cart.py gets 1 and shop/cart.py gets 0.
TEST_F(SchemaTest, FilesOfVersion340TakeTheirTestFlagFromTheirPath) {
  {
    Database db(path("index.db"));
    db.execute("INSERT INTO files (path, language, content_hash) VALUES ('tests/test_cart.py', 'python', 'h'), "
               "('shop/cart.py', 'python', 'h')");
    db.execute("UPDATE schema_info SET value = '3.4.0' WHERE key = 'version'");
  }
  Database db(path("index.db"));
  EXPECT_EQ(db.fetchall("SELECT path, is_test FROM files ORDER BY path"),
            (std::vector<Row>{{"shop/cart.py", 0}, {"tests/test_cart.py", 1}}));
  EXPECT_EQ(db.fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(), SCHEMA_VERSION);
}

// The layout is already the current one and just the version is lowered, so this checks the data
// part of the step: the hash is replaced by the sentinel and the mtime 1.5 is cleared.
TEST_F(SchemaTest, FilesOfVersion370AreParsedAgain) {
  {
    Database db(path("index.db"));
    db.execute("INSERT INTO files (path, language, content_hash, file_mtime) VALUES ('a.ts', 'typescript', 'h', 1.5)");
    db.execute("UPDATE schema_info SET value = '3.7.0' WHERE key = 'version'");
  }
  Database db(path("index.db"));
  EXPECT_EQ(db.fetchall("SELECT path, content_hash, file_mtime FROM files"),
            (std::vector<Row>{{"a.ts", std::string(REINDEX_SENTINEL_HASH), nullptr}}));
  EXPECT_EQ(db.fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(), SCHEMA_VERSION);
}

// The added body_hash and body_lines stay null for a row written before they existed, even though
// it has a body_digest and a line range of 1 to 6; the step does not work them out from those.
TEST_F(SchemaTest, SymbolsOfVersion370GainTheBodyHashAndLinesAndKeepTheirRows) {
  {
    RawFile raw(path("index.db"));
    raw.exec("CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, "
             "language TEXT NOT NULL, content_hash TEXT NOT NULL, file_mtime REAL, component_id INTEGER, "
             "indexed_at TEXT NOT NULL DEFAULT (datetime('now')), is_test INTEGER NOT NULL DEFAULT 0, "
             "text_on_disk INTEGER NOT NULL DEFAULT 0, file_size INTEGER, file_ctime REAL, file_inode INTEGER)");
    raw.exec("CREATE TABLE symbols (id INTEGER PRIMARY KEY AUTOINCREMENT, file_id INTEGER NOT NULL REFERENCES "
             "files(id) ON DELETE CASCADE, name TEXT NOT NULL, kind TEXT NOT NULL, fqn TEXT NOT NULL UNIQUE, "
             "start_line INTEGER NOT NULL, end_line INTEGER NOT NULL, signature TEXT, is_export INTEGER NOT NULL "
             "DEFAULT 0, docstring TEXT, body_digest TEXT)");
    raw.exec("INSERT INTO files (path, language, content_hash) VALUES ('a.py', 'python', 'h')");
    raw.exec("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line, body_digest) "
             "VALUES (1, 'f', 'function', 'a.f', 1, 6, 'return x')");
    raw.exec("CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    raw.exec("INSERT INTO schema_info VALUES ('version', '3.7.0')");
  }
  Database db(path("index.db"));
  EXPECT_EQ(db.fetchall("SELECT fqn, body_digest, body_hash, body_lines FROM symbols"),
            (std::vector<Row>{{"a.f", "return x", nullptr, nullptr}}));
  // Asks for at least 3.8.0 instead of SCHEMA_VERSION, so the check still holds when later
  // versions are added.
  EXPECT_GE(compare_versions(db.fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(),
                             "3.8.0"),
            0);
}

// A missing version row must not be read as "current" when the file has data: the float32 vector
// would then stay unconverted and be decoded as if it were in the stored format.
TEST_F(SchemaTest, FileWithDataButNoVersionRowIsMigratedFromTheOldestVersion) {
  {
    RawFile raw(path("index.db"));
    raw.exec("CREATE TABLE symbol_embeddings (symbol_id INTEGER PRIMARY KEY, model TEXT NOT NULL, "
             "embedding BLOB NOT NULL, text_hash TEXT)");
    raw.exec("CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // Both values are exact in float16, so they can be compared for equality after the conversion.
    // The blob is the array's raw 8 bytes, 4 for each value.
    const float values[2] = {0.5f, -2.0f};
    raw.insert_blob("INSERT INTO symbol_embeddings (symbol_id, model, embedding) VALUES (1, 'm', ?)",
                    std::string(reinterpret_cast<const char*>(values), sizeof values));
  }
  Database db(path("index.db"));
  EXPECT_EQ(db.fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(), SCHEMA_VERSION);
  const auto stored = db.fetchone("SELECT embedding FROM symbol_embeddings")->at(0).as_text();
  EXPECT_EQ(decode_vector(stored), (std::vector<float>{0.5f, -2.0f}));
}

// The step renames model to model_name and replaces text_hash with text_version. The old hash 'h'
// is not carried over: text_version is null, so the vector counts as made from a text of unknown
// version.
TEST_F(SchemaTest, VectorsOfAnOlderFileNameTheirModelAndCountAsAnotherTextVersion) {
  {
    RawFile raw(path("index.db"));
    raw.exec("CREATE TABLE symbol_embeddings (symbol_id INTEGER PRIMARY KEY, model TEXT NOT NULL, "
             "embedding BLOB NOT NULL, text_hash TEXT)");
    raw.exec("CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    raw.exec("INSERT INTO schema_info VALUES ('version', '3.1.0')");
    // Four bytes are one whole float32, the smallest blob that holds a value. A length that is not
    // a multiple of 4 would be dropped in the conversion and leave no row to check.
    raw.insert_blob("INSERT INTO symbol_embeddings (symbol_id, model, embedding, text_hash) VALUES (1, 'tfidf', ?, 'h')",
                    std::string(4, '\0'));
  }
  Database db(path("index.db"));
  std::vector<std::string> columns;
  for (const auto& row : db.fetchall("SELECT name FROM pragma_table_info('symbol_embeddings') ORDER BY cid")) {
    columns.push_back(row[0].as_text());
  }
  EXPECT_EQ(columns, (std::vector<std::string>{"symbol_id", "model_name", "embedding", "text_version"}));
  EXPECT_EQ(db.fetchall("SELECT symbol_id, model_name, text_version FROM symbol_embeddings"),
            (std::vector<Row>{{1, "tfidf", nullptr}}));
  Database fresh(path("new.db"));
  std::vector<std::string> fresh_columns;
  for (const auto& row : fresh.fetchall("SELECT name FROM pragma_table_info('symbol_embeddings') ORDER BY cid")) {
    fresh_columns.push_back(row[0].as_text());
  }
  // Compares names in cid order, so a migrated table has to match a new one in column order too,
  // not just in its set of columns.
  EXPECT_EQ(fresh_columns, columns);
}

// The counterpart of the file with data but no version row: an empty schema_info and no other
// table means there is nothing to migrate, so the file gets all the rows of a new one, extractor
// versions included.
TEST_F(SchemaTest, SchemaInfoAloneIsStampedLikeANewFile) {
  {
    RawFile raw(path("index.db"));
    raw.exec("CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  }
  Database db(path("index.db"));
  EXPECT_EQ(schema_info(db), new_file_schema_info());
}

TEST_F(SchemaTest, AFileOfTheCurrentVersionWithoutExtractorVersionsGetsNone) {
  // An index of a build before the record: opening it leaves the versions unknown, so
  // the indexer parses its files again once.
  {
    Database db(path("index.db"));
    // An underscore matches any character in LIKE, so it is escaped with '!' to stand for itself.
    // The rows of vector_format and version stay.
    db.execute("DELETE FROM schema_info WHERE key LIKE 'extractor!_version:%' ESCAPE '!'");
    // With a row in files the index has content. Stamping it with today's extractor versions would
    // claim that a.py was parsed by them, which nobody knows.
    db.execute("INSERT INTO files (path, language, content_hash) VALUES ('a.py', 'python', 'h')");
  }
  Database db(path("index.db"));
  EXPECT_EQ(stored_extractor_versions(db).size(), 0u);
  EXPECT_EQ(schema_info(db), (std::vector<std::pair<std::string, std::string>>{
                                 {"vector_format", std::string(VECTOR_FORMAT)}, {"version", std::string(SCHEMA_VERSION)}}));
  // find returns a pointer, so it is checked with ASSERT before the next line dereferences it.
  ASSERT_NE(registry_extractor_versions().find("python"), nullptr);
  EXPECT_EQ(*registry_extractor_versions().find("python"), utils::LANGUAGES().get("python")->extractor_version);
}

TEST_F(SchemaTest, DecisionTablesTakeTheirDefaultsAndTheSpendLedgerIsAppendOnly) {
  Database db(path("index.db"));
  // DEFAULT VALUES leaves every column to the schema: started_at gets a time and ended_at stays
  // null until something sets it.
  const auto pass = db.execute("INSERT INTO decision_passes DEFAULT VALUES").lastrowid();
  const auto started = db.fetchone("SELECT started_at, ended_at FROM decision_passes WHERE id = ?", {pass});
  EXPECT_FALSE(started->at(0).is_null());
  EXPECT_TRUE(started->at(1).is_null());
  db.execute("INSERT INTO edge_decisions (pass_id, action) VALUES (?, 'keep')", {pass});
  // A one-minute window instead of an exact time, since the clock may move on between the insert
  // and this query.
  EXPECT_TRUE(db.fetchone("SELECT 1 FROM edge_decisions WHERE decided_at >= datetime('now', '-1 minute') "
                          "AND restored_at IS NULL"));
  db.execute("INSERT INTO decision_spend (feature, key, model, cost) VALUES ('rerank', 'k', 'm', 0.5)");
  for (const auto* change : {"UPDATE decision_spend SET cost = 0", "DELETE FROM decision_spend"}) {
    try {
      db.execute(change);
      // Reached when the statement did not throw. ADD_FAILURE does not end the test, so the DELETE
      // is still tried if the UPDATE was wrongly accepted.
      ADD_FAILURE() << change;
    } catch (const DatabaseError& error) {
      EXPECT_NE(std::string(error.what()).find("decision_spend is append-only"), std::string::npos);
    }
  }
  // Reading the row also shows that it outlived both refused statements; the insert did not set
  // valid, so 1 is the column's default.
  EXPECT_EQ(db.fetchone("SELECT valid FROM decision_spend")->at(0).as_int(), 1);
}

// Compared as text, "3.10.0" would come before "3.9.0"; as numbers 10 is greater than 9. A missing
// part counts as zero, so "3.1" equals "3.1.0".
TEST(MigrationsTest, VersionsCompareByNumbers) {
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"3.1.0", "3.1.0", 0}, {"3.0.9", "3.1.0", -1}, {"3.10.0", "3.9.0", 1}, {"3.1", "3.1.0", 0}, {"1.0.0", "3.1.0", -1},
  };
  for (const auto& [a, b, expected] : cases) EXPECT_EQ(compare_versions(a, b), expected) << a << " " << b;
}

TEST_F(SchemaTest, EdgesAreUniquePerSourceTargetKindAndIdsNeverComeBack) {
  Database db(path("index.db"));
  // The edge inserts below name symbols 1 and 2 and these inserts name file 1, which are the ids
  // the first rows of a new file receive.
  db.execute("INSERT INTO files (path, language, content_hash) VALUES ('a.py', 'python', 'h')");
  db.execute("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) VALUES (1, 'f', 'function', 'a.f', 1, 1)");
  db.execute("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) VALUES (1, 'g', 'function', 'a.g', 2, 2)");
  const auto first = db.execute("INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (1, 2, 'call')").lastrowid();
  // The second identical edge is ignored without an error; a rowcount of 0 is how a caller can
  // tell that nothing was written.
  EXPECT_EQ(db.execute("INSERT OR IGNORE INTO edges (source_id, target_id, kind) VALUES (1, 2, 'call')").rowcount(), 0);
  EXPECT_EQ(db.fetchone("SELECT count(*) FROM edges")->at(0).as_int(), 1);
  // Emptying the table is the hard case: SQLite would hand out id 1 again for an empty table
  // unless it is declared AUTOINCREMENT, which remembers the highest id used.
  db.execute("DELETE FROM edges");
  const auto next = db.execute("INSERT INTO edges (source_id, target_id, kind) VALUES (1, 2, 'call')").lastrowid();
  EXPECT_GT(next, first);
}

}  // namespace
}  // namespace vantel_zorvane::storage

namespace vantel_zorvane::storage {
namespace {

// Turns each column's description into one string such as "name|type|" parts, so a mismatch prints
// readably. table_xinfo also lists hidden and generated columns, which table_info leaves out.
std::vector<std::string> wiki_table_xinfo(Database& db, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row : db.fetchall("SELECT * FROM pragma_table_xinfo(?) ORDER BY cid", {table})) {
    std::string one;
    for (const auto& value : row) one += (value.is_null() ? std::string("NULL") : value.as_text()) + "|";
    out.push_back(one);
  }
  return out;
}

// Each value is followed by a bar, so a row always ends in one, and a null prints as NULL while
// empty text prints as nothing between two bars. Row order is that of the query, so callers add
// ORDER BY where it matters.
std::vector<std::string> wiki_rows_of(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : db.fetchall(sql)) {
    std::string one;
    for (const auto& value : row) one += (value.is_null() ? std::string("NULL") : value.as_text()) + "|";
    out.push_back(one);
  }
  return out;
}

// A file of today's wiki tables opens with the store's columns, every row and id kept where
// a column maps, and no id of a deleted page or chunk handed out again.
TEST_F(SchemaTest, TheWikiTablesOfAnEarlierShapeOpenWithTheStoresColumnsAndKeepTheirRows) {
  Database fresh(path("fresh.db"));
  const auto file = path("earlier.db");
  {
    Database db(file);
    // The version row is not lowered, so the opening has to recognise these tables by their
    // columns and not by the version.
    make_earlier_wiki_tables(db, "wiki_pages");
    db.execute("INSERT INTO wiki_pages (id, branch, page_id, title, content, source_hash, updated_at) VALUES "
               "(7, 'main', 'overview', 'Overview', '# Overview', 'h7', '2026-01-02 03:04:05'), "
               "(9, 'main', 'cart', 'Cart', '# Cart', NULL, '2026-01-03 00:00:00'), "
               "(11, 'main', 'gone', 'Gone', '# Gone', NULL, '2026-01-03 00:00:00')");
    db.execute("INSERT INTO wiki_chunks (page_fk, branch, heading, content, citations, embedding) VALUES "
               "(7, 'main', 'Overview', 'a', '[]', x'003c'), (9, 'main', NULL, 'b', NULL, NULL), "
               "(11, 'main', 'Gone', 'c', '[]', NULL)");
    // Takes chunk 3 with it by cascade. Page 11 and chunk 3 were the highest ids given out, so
    // this tells whether the conversion keeps the AUTOINCREMENT counters or restarts from the
    // highest surviving ids, 9 and 2.
    db.execute("DELETE FROM wiki_pages WHERE id = 11");
    db.execute("INSERT INTO wiki_state (branch, state) VALUES ('main', 'built')");
  }
  Database db(file);
  for (const auto* table : {"wiki_pages", "wiki_chunks", "wiki_state"}) {
    EXPECT_EQ(wiki_table_xinfo(db, table), wiki_table_xinfo(fresh, table)) << table;
  }
  // Columns without an earlier counterpart take fixed values: an empty description, medium,
  // module, empty lists and built. generated_at receives the former updated_at.
  EXPECT_EQ(wiki_rows_of(db, "SELECT id, branch, page_id, title, description, importance, level, source_files, "
                             "citations, status, generated_at FROM wiki_pages ORDER BY id"),
            (std::vector<std::string>{"7|main|overview|Overview||medium|module|[]|[]|built|2026-01-02 03:04:05|",
                                      "9|main|cart|Cart||medium|module|[]|[]|built|2026-01-03 00:00:00|"}));
  // hex() of a null blob is empty text, hence the two bars in a row for chunk 2. Its null heading
  // and citations stay null and are not turned into empty text or a list.
  EXPECT_EQ(wiki_rows_of(db, "SELECT id, page_fk, branch, anchor, heading, content, citations, hex(embedding), "
                             "model_name, token_count FROM wiki_chunks ORDER BY id"),
            (std::vector<std::string>{"1|7|main|NULL|Overview|a|[]|003C|NULL|0|", "2|9|main|NULL|NULL|b|NULL||NULL|0|"}));
  // Just the branch survives from the old state row; 'built' and its time have no column to go to,
  // and the rest takes the defaults.
  EXPECT_EQ(wiki_rows_of(db, "SELECT * FROM wiki_state"),
            std::vector<std::string>{"main|NULL|NULL|0|NULL|0|NULL|"});
  // The indexes of a fresh file, and the chunks still follow their page.
  EXPECT_EQ(wiki_rows_of(db, "SELECT name, sql FROM sqlite_master WHERE tbl_name LIKE 'wiki_%' AND type = 'index' "
                             "ORDER BY name"),
            wiki_rows_of(fresh, "SELECT name, sql FROM sqlite_master WHERE tbl_name LIKE 'wiki_%' AND type = 'index' "
                                "ORDER BY name"));
  EXPECT_EQ(wiki_rows_of(db, "SELECT name FROM sqlite_master WHERE name LIKE '%earlier%'"), std::vector<std::string>{});
  // 12 follows the deleted page 11, and the chunk below gets 4 after the deleted chunk 3. A
  // rebuilt table with lost counters would return 10 and 3.
  EXPECT_EQ(db.execute("INSERT INTO wiki_pages (branch, page_id, title) VALUES ('main', 'new', 'New')").lastrowid(), 12);
  EXPECT_EQ(db.execute("INSERT INTO wiki_chunks (page_fk, branch, content) VALUES (12, 'main', 'd')").lastrowid(), 4);
  db.execute("DELETE FROM wiki_pages WHERE id = 9");
  EXPECT_EQ(wiki_rows_of(db, "SELECT group_concat(content) FROM wiki_chunks"), std::vector<std::string>{"a,d|"});
  // A second open changes nothing.
  const auto first = testing::dump(db);
  Database again(file);
  EXPECT_EQ(testing::dump(again), first);
}

}  // namespace
}  // namespace vantel_zorvane::storage
