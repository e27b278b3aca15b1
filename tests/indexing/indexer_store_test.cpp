// Storing parsed files: batches isolate a failing file and its text, a locked index loses
// nothing, the prefix claim ends in the same names whatever the order, clashes are
// numbered and recorded, and the error rows follow the latest store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/indexing/symbol_store.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/sqlite_setup.h"
#include "vantel_zorvane/storage/writes/index_errors.h"

namespace vantel_zorvane::indexing::testing {
namespace fs = std::filesystem;
namespace {

// Feeds parsed files to the insert service behind the fixture's indexer and reads the result back
// through SQL, the returned counts and the error log. parsed() builds what a pass would hand over;
// store() sends one such file down the single-file path, while the batch tests pass a vector to
// _insert_batch_with_isolation. Failures are provoked from within SQLite, by triggers, a second
// connection's lock or a page limit, so the real error paths run. Comparing a snapshot from before
// the failure with one after it shows that nothing half-written stays.
class StoreFiles : public test_support::IndexerFixture {
 protected:
  // The file read and parsed as a pass would, without touching the index.
  ParsedFileResult parsed(const std::string& relative, const std::string& text) {
    write(relative, text);
    ParsedFileResult result;
    result.file_path = root_ / relative;
    result.relative_path = relative;
    result.content = text;
    // Hash, content and parse result all come from the same text, so they describe one version of
    // the file.
    result.content_hash = scope::FileScope::compute_hash(text);
    // A fixed time in place of the one on disk, so that a test can compare the stored value
    // exactly.
    result.file_mtime = 1000.0;
    // The optional is dereferenced directly, so a helper call needs a file name whose language is
    // known, as .py, .ts, .tsx and .md are here. A test that wants a bad language overwrites the
    // field afterwards.
    result.language = *indexer_->get_language(result.file_path);
    result.parse_result = indexer_->engine().parse_content(text, result.language, relative);
    return result;
  }
  // A database error leaves this path as an exception, whereas the batch call catches it and lists
  // the file in failed_files.
  InsertResult store(const std::string& relative, const std::string& text) {
    return indexer_->inserts()._insert_parsed_result_sync(parsed(relative, text));
  }
};

// Of the four files, a.py and c.py are added and b.py fails. d.py, marked as not parsed, counts as
// processed but neither as added nor as failed, hence 4, 2 and 1.
TEST_F(StoreFiles, APoisonedFileInTheMiddleFailsAloneWithItsMessage) {
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves the transaction open,
  // so it is up to the batch to take back the rest of b.py and go on.
  repository_->db().execute(
      "CREATE TRIGGER poison BEFORE INSERT ON symbols WHEN NEW.name = 'poisoned' "
      "BEGIN SELECT RAISE(ABORT, 'poisoned symbol refused'); END");
  std::vector<ParsedFileResult> batch = {parsed("a.py", "def first():\n    pass\n"),
                                         parsed("b.py", "def poisoned():\n    pass\n"),
                                         parsed("c.py", "def third():\n    pass\n")};
  auto unparsed = parsed("d.py", "def fourth():\n    pass\n");
  unparsed.success = false;
  batch.push_back(unparsed);
  // With false the batch stores the rows but leaves the binding of edges to the caller, handing
  // back one edge info for each stored file.
  const auto result = indexer_->inserts()._insert_batch_with_isolation(batch, false);
  EXPECT_EQ(result.files_processed, 4);
  EXPECT_EQ(result.files_added, 2);
  EXPECT_EQ(result.files_failed, 1);
  ASSERT_EQ(result.failed_files.size(), 1u);
  EXPECT_EQ(result.failed_files[0].first, "b.py");
  EXPECT_EQ(result.failed_files[0].second, "Integrity error: poisoned symbol refused");
  EXPECT_EQ(result.edge_infos.size(), 2u);
  EXPECT_EQ(column("SELECT path FROM files ORDER BY path"), (std::vector<std::string>{"a.py", "c.py"}));
  const auto entries = indexer_->error_logger().entries();
  ASSERT_EQ(entries.size(), 1u);
  // The log entry splits what failed_files joins: the kind stands in its own field and the message
  // comes without the "Integrity error: " prefix.
  EXPECT_EQ(entries[0], (IndexErrorEntry{"b.py", "db_integrity_error", "poisoned symbol refused", "python"}));
  // The deferred files wait with the placeholder hash until they are stamped.
  EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE content_hash = ?", {std::string(storage::EDGES_PENDING_HASH)}),
            "2");
  // Stamping swaps the placeholder for the real content hash and sets the file's time. Until then
  // a later pass would take the file as unfinished and parse it again.
  indexer_->inserts()._stamp_bound(result.edge_infos);
  EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE content_hash = ?", {std::string(storage::EDGES_PENDING_HASH)}),
            "0");
  EXPECT_EQ(repository_->db().fetchone("SELECT file_mtime FROM files WHERE path = 'a.py'")->at(0).as_double(), 1000.0);
}

// True when this process holds a file open in SQLite's temporary directory.
bool holds_temporary_file() {
  // The closing slash keeps a sibling directory whose name merely starts the same from matching.
  const auto dir = storage::sqlite_temporary_dir().string() + "/";
  // SQLite unlinks its temporary files once they are open, so listing the directory would not show
  // them. The process's descriptor links still name the old path, with a deleted mark at the end,
  // which is why only the start is compared.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor may be closed between the listing and this read; the error code lets the loop
    // pass over it instead of throwing.
    const auto target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(dir, 0) == 0) return true;
  }
  return false;
}

TEST_F(StoreFiles, ABatchOfSoundFilesKeepsNoUndoCopyOfThePagesEachFileChanges) {
  std::vector<ParsedFileResult> batch;
  for (int i = 0; i < 40; ++i) {
    const auto n = std::to_string(i);
    batch.push_back(parsed("pkg/m" + n + ".py", "class C" + n + ":\n    def run(self):\n        return helper" + n +
                                                     "()\n\n\ndef helper" + n + "():\n    return " + n + "\n"));
  }
  // A savepoint per file copies every page it changes aside, past the few SQLite keeps in
  // memory into a temporary file, held while the transaction lasts.
  bool spilled = false;
  // The check has to run while the batch's transaction is open, since a temporary file is gone
  // once it ends. Once set, the flag stays set and the descriptors are not scanned again.
  repository_->db().set_statement_hook([&](std::string_view) { spilled = spilled || holds_temporary_file(); });
  const auto result = indexer_->inserts()._insert_batch_with_isolation(batch, false);
  // The hook refers to a local variable of this test, while the connection belongs to the fixture
  // and outlives it, so the hook is taken off here.
  repository_->db().set_statement_hook({});
  EXPECT_EQ(result.files_added, 40);
  EXPECT_EQ(result.files_failed, 0);
  EXPECT_FALSE(spilled) << "the batch kept undo copies of its pages in a temporary file";
  // Each file gives four symbols: the class, its method, the helper function and the file itself,
  // so 40 files make 160.
  EXPECT_EQ(scalar("SELECT count(*) FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path LIKE 'pkg/%'"), "160");
  expect_sound();
}

TEST_F(StoreFiles, FailuresAreNamedByKind) {
  // A row insert that gives no id is processed and listed as failed.
  repository_->db().execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.path = 'refused.py' BEGIN SELECT RAISE(IGNORE); END");
  auto refused = parsed("refused.py", "x = 1\n");
  auto odd = parsed("odd.py", "y = 2\n");
  odd.language = "";  // no file record can carry it
  const auto result = indexer_->inserts()._insert_batch_with_isolation({refused, odd}, false);
  EXPECT_EQ(result.files_processed, 2);
  EXPECT_EQ(result.files_failed, 2);
  // RAISE(IGNORE) drops the row without any SQL error, so refused.py is known to have failed only
  // by its missing id. odd.py fails by an exception that does not come from the database, which
  // gives it the "Unexpected error" prefix.
  EXPECT_EQ(result.failed_files,
            (std::vector<std::pair<std::string, std::string>>{
                {"refused.py", "insert_error: Failed to insert file record"},
                {"odd.py", "Unexpected error: language must not be empty"}}));
  EXPECT_EQ(scalar("SELECT count(*) FROM files"), "0");
}

TEST_F(StoreFiles, ALockedIndexGivesItsErrorAndKeepsTheRowsItHeld) {
  ASSERT_EQ(store("keep.py", "def kept():\n    pass\n").files_added, 1);
  const auto before = snapshot();
  {
    storage::Transaction block(repository_->db());
    // The timeout is in milliseconds: the store gives up on the lock after about 50 ms, which
    // keeps the test short.
    repository_->db().execute("PRAGMA busy_timeout = 50");
  }
  // The lock must come from a second connection, because a connection is not blocked by its own
  // locks. BEGIN EXCLUSIVE takes it at once instead of at the first write.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(index_db_path(root_).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto result =
      indexer_->inserts()._insert_batch_with_isolation({parsed("keep.py", "def changed():\n    pass\n")}, true);
  // Released ahead of the checks: a failing ASSERT returns from the test at once and would
  // otherwise leave the lock and the handle behind.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_EQ(result.files_failed, 1);
  // Only the prefix is compared, as the rest is SQLite's own wording; rfind with position 0 tests
  // whether the string starts with it.
  EXPECT_EQ(result.failed_files[0].second.rfind("Operational error: ", 0), 0u) << result.failed_files[0].second;
  EXPECT_EQ(indexer_->error_logger().entries().at(0).kind, "db_operational_error");
  EXPECT_EQ(snapshot(), before);
  expect_sound();
}

// A lock hits the transaction and not one file, so there is no culprit to isolate: both files are
// listed as failed, keep.py keeps its old rows and new.py gets none.
TEST_F(StoreFiles, ALockedIndexFailsEveryFileOfABatchAndKeepsTheRows) {
  ASSERT_EQ(store("keep.py", "def kept():\n    pass\n").files_added, 1);
  const auto before = snapshot();
  {
    storage::Transaction block(repository_->db());
    repository_->db().execute("PRAGMA busy_timeout = 50");
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(index_db_path(root_).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto result = indexer_->inserts()._insert_batch_with_isolation(
      {parsed("keep.py", "def changed():\n    pass\n"), parsed("new.py", "def fresh():\n    pass\n")}, false);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(result.files_processed, 2);
  ASSERT_EQ(result.files_failed, 2);
  for (const auto& [path, error] : result.failed_files) EXPECT_EQ(error.rfind("Operational error: ", 0), 0u) << error;
  EXPECT_EQ(snapshot(), before);
  expect_sound();
}

TEST_F(StoreFiles, AFullDiskFailsOnlyTheFileThatDoesNotFitInItsBatch) {
  // The index may grow by a few pages only: the large file does not fit, the small ones do.
  const auto pages = std::stoll(scalar("PRAGMA page_count"));
  // The limit counts the whole database, so it is set from the present size: an index of 30 pages
  // could grow to 70.
  repository_->db().execute("PRAGMA max_page_count = " + std::to_string(pages + 40));
  std::string large;
  // This makes about 598 KB of source and 20,000 functions, while 40 pages of 4096 bytes hold 160
  // KiB.
  for (int i = 0; i < 20000; ++i) large += "def f" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n";
  // On a full database SQLite may roll back the whole transaction by itself, which would take a.py
  // along. It stands ahead of the large file so that its presence at the end proves the batch
  // copes with that, and c.py shows that the batch went on.
  const auto result = indexer_->inserts()._insert_batch_with_isolation(
      {parsed("a.py", "def first():\n    pass\n"), parsed("huge.py", large), parsed("c.py", "def third():\n    pass\n")},
      false);
  EXPECT_EQ(result.files_processed, 3);
  EXPECT_EQ(result.files_added, 2);
  ASSERT_EQ(result.failed_files.size(), 1u);
  EXPECT_EQ(result.failed_files[0].first, "huge.py");
  EXPECT_EQ(column("SELECT path FROM files ORDER BY path"), (std::vector<std::string>{"a.py", "c.py"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path = 'huge.py'"), "0");
  // The limit stays with the connection, so it is lifted before the soundness check; the value is
  // the highest SQLite accepts.
  repository_->db().execute("PRAGMA max_page_count = 4294967294");
  expect_sound();
}

TEST_F(StoreFiles, TheTextOfAFileRolledBackInItsBatchIsNotWritten) {
  // The file fails after its text was taken in: its edge is refused.
  store("a.py", "def first():\n    pass\n");
  // The trigger finds the path through the source symbol, so it can fire only once the file row
  // and symbols of b.py are in place. That makes the failure a late one.
  repository_->db().execute(
      "CREATE TRIGGER refuse_edge BEFORE INSERT ON edges WHEN (SELECT f.path FROM symbols s JOIN files f "
      "ON f.id = s.file_id WHERE s.id = NEW.source_id) = 'b.py' BEGIN SELECT RAISE(ABORT, 'edge refused'); END");
  const auto result = indexer_->inserts()._insert_batch_with_isolation(
      {parsed("c.py", "def third():\n    pass\n"), parsed("b.py", "from a import first\n\ndef second():\n    first()\n")},
      true);
  ASSERT_EQ(result.failed_files.size(), 1u);
  EXPECT_EQ(result.failed_files[0].first, "b.py");
  EXPECT_EQ(column("SELECT path FROM files ORDER BY path"), (std::vector<std::string>{"a.py", "c.py"}));
  // The chunks of a file take the rowids from id * stride up to, but not including, (id + 1) *
  // stride. With a stride of 1000, file 7 would own 7000 to 7999. A chunk outside the range of
  // every stored file is an orphan, and the query counts those.
  const std::string stride = std::to_string(storage::CODE_CHUNK_STRIDE);
  EXPECT_EQ(scalar("SELECT count(*) FROM code_chunks c WHERE NOT EXISTS (SELECT 1 FROM files f WHERE c.rowid >= f.id * " +
                   stride + " AND c.rowid < (f.id + 1) * " + stride + ")"),
            "0");
  // The chunk text comes without the final newline of the file.
  EXPECT_EQ(column("SELECT text FROM code_chunks ORDER BY rowid"),
            (std::vector<std::string>{"def first():\n    pass", "def third():\n    pass"}));
  expect_sound();
}

TEST_F(StoreFiles, ATextThatCannotBeWrittenFailsItsFileAlone) {
  // The trigger waits for the update of text_on_disk, so the row of b.py has already been inserted
  // when its text is refused, and that row has to go as well.
  repository_->db().execute(
      "CREATE TRIGGER refuse_text BEFORE UPDATE OF text_on_disk ON files WHEN NEW.path = 'b.py' "
      "BEGIN SELECT RAISE(ABORT, 'text refused'); END");
  const auto result = indexer_->inserts()._insert_batch_with_isolation(
      {parsed("a.py", "def first():\n    pass\n"), parsed("b.py", "def second():\n    pass\n"),
       parsed("c.py", "def third():\n    pass\n")},
      false);
  EXPECT_EQ(result.files_processed, 3);
  EXPECT_EQ(result.files_added, 2);
  ASSERT_EQ(result.failed_files.size(), 1u);
  EXPECT_EQ(result.failed_files[0], (std::pair<std::string, std::string>{"b.py", "Integrity error: text refused"}));
  // b.py must not be among these: its rows are gone, so there is nothing left to bind or stamp.
  EXPECT_EQ(result.edge_infos.size(), 2u);
  EXPECT_EQ(column("SELECT path FROM files ORDER BY path"), (std::vector<std::string>{"a.py", "c.py"}));
  EXPECT_EQ(column("SELECT text FROM code_chunks ORDER BY rowid"),
            (std::vector<std::string>{"def first():\n    pass", "def third():\n    pass"}));
  expect_sound();
}

TEST_F(StoreFiles, ASymbolStoreFailureAfterTheRowUpdateRestoresTheFile) {
  store("target.py", "def used():\n    pass\n");
  store("user.py", "def caller():\n    pass\n");
  const auto source = scalar("SELECT id FROM symbols WHERE fqn = 'user.caller'");
  const auto target = scalar("SELECT id FROM symbols WHERE fqn = 'target.used'");
  // An edge from another file into target.py is what a new store of that file puts at risk,
  // because it replaces the symbol the edge points to.
  repository_->db().execute("INSERT INTO edges (source_id, target_id, kind, resolution, line) VALUES (?, ?, 'call', "
                            "'unique', 3)",
                            {std::stoll(source), std::stoll(target)});
  const auto before = snapshot();
  repository_->db().execute(
      "CREATE TRIGGER poison BEFORE INSERT ON symbols WHEN NEW.name = 'poisoned' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(store("target.py", "def poisoned():\n    pass\n"), storage::IntegrityError);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(scalar("SELECT count(*) FROM edges"), "1");
  // The incoming reference is back as an edge and not also left waiting here, which would record
  // it twice.
  EXPECT_EQ(scalar("SELECT count(*) FROM pending_references"), "0");
}

TEST_F(StoreFiles, EveryStorageOrderOfFilesSharingAPrefixEndsInTheSameNames) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"app.ts", "export function render(): void {}\nexport function render2(): void {}\n"},
      {"app.tsx", "export function render(): number { return 1; }\n"},
      {"app.md", "# render\n\ntext\n"},
  };
  // next_permutation reaches every order only when it starts from the sorted one; three files give
  // six rounds.
  std::vector<std::size_t> order = {0, 1, 2};
  std::vector<std::string> expected;
  do {
    clear();
    for (auto i : order) ASSERT_EQ(store(files[i].first, files[i].second).error, std::nullopt);
    auto names = column("SELECT f.path || ' ' || s.fqn FROM symbols s JOIN files f ON f.id = s.file_id ORDER BY 1");
    // The first round sets the names that the other five are compared with.
    if (expected.empty()) {
      expected = names;
    } else {
      EXPECT_EQ(names, expected) << "order " << order[0] << order[1] << order[2];
    }
    // Giving up a prefix to another file is ordinary and not a clash, so no order may leave an
    // error row.
    EXPECT_EQ(scalar("SELECT count(*) FROM index_errors"), "0");
  } while (std::next_permutation(order.begin(), order.end()));
  // app.ts ends with the short prefix app, and the other two use their whole path as prefix. The
  // symbol that stands for a file is named by its path in either case.
  EXPECT_EQ(expected, (std::vector<std::string>{"app.md app.md.render", "app.ts app.render",
                                                "app.ts app.render2", "app.ts app.ts", "app.tsx app.tsx",
                                                "app.tsx app.tsx.render"}));
}

TEST_F(StoreFiles, AMovedHolderKeepsItsIdsAndItsOwnSymbolKeepsItsPath) {
  store("app.tsx", "export function render(): number { return 1; }\n");
  // The id is taken before the move and looked up under the new name after it. The row is renamed
  // in place, so edges that refer to the id stay valid.
  const auto id = scalar("SELECT id FROM symbols WHERE fqn = 'app.render'");
  store("app.ts", "export function render(): void {}\n");
  EXPECT_EQ(scalar("SELECT id FROM symbols WHERE fqn = 'app.tsx.render'"), id);
  EXPECT_EQ(fqns_of("app.tsx"), (std::vector<std::string>{"app.tsx", "app.tsx.render"}));
  // Stored again, the yielding file is not moved twice.
  store("app.tsx", "export function render(): number { return 2; }\n");
  EXPECT_EQ(fqns_of("app.tsx"), (std::vector<std::string>{"app.tsx", "app.tsx.render"}));
  // A file that declares nothing keeps its path as its one symbol's name.
  store("util.ts", "// nothing\n");
  store("util.tsx", "// nothing either\n");
  EXPECT_EQ(fqns_of("util.tsx"), std::vector<std::string>{"util.tsx"});
  EXPECT_EQ(scalar("SELECT kind FROM symbols WHERE fqn = 'util.tsx'"), "file");
}

TEST_F(StoreFiles, AMoveWhoseNewNamesAreTakenLeavesTheRivalAndNumbersTheNewcomer) {
  // app/tsx.ts already holds app.tsx.render, the name app.tsx's render would move to.
  store("app/tsx.ts", "export function render(): void {}\n");
  store("app.tsx", "export function render(): number { return 1; }\n");
  // Capturing starts after the first two stores, so the log holds only what storing app.ts says.
  test_support::CapturedLog log(std::nullopt, logging::LogLevel::warning);
  store("app.ts", "export function render(): void {}\n");
  // app.ts claims the prefix app, and app.tsx should make way by renaming app.render to
  // app.tsx.render. Since app/tsx.ts holds that name, the move is dropped whole, app.tsx keeps
  // app.render, and the newcomer takes app.render#2.
  EXPECT_EQ(fqns_of("app/tsx.ts"), (std::vector<std::string>{"app.tsx.render", "app/tsx.ts"}));
  EXPECT_EQ(fqns_of("app.tsx"), (std::vector<std::string>{"app.render", "app.tsx"}));
  EXPECT_EQ(fqns_of("app.ts"), (std::vector<std::string>{"app.render#2", "app.ts"}));
  // One warning for the move not made, one for the numbering of the newcomer's name.
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "The symbols of app.tsx stay under the prefix app: a name under app.tsx is taken",
                "app.ts: 1 symbol(s) renamed because their FQN is held by app.tsx: app.render -> app.render#2"}));
  expect_sound();
}

TEST_F(StoreFiles, RepeatMarksMoveAlongAndOnlySamePrefixFilesAreRivals) {
  // Two functions of one name in one file: the second gets the mark #2, which is part of its
  // stored name and must survive the change of prefix.
  store("app.tsx", "export function render(): number { return 1; }\nexport function render(): number { return 2; }\n");
  EXPECT_EQ(fqns_of("app.tsx"), (std::vector<std::string>{"app.render", "app.render#2", "app.tsx"}));
  store("app.ts", "export function render(): void {}\n");
  EXPECT_EQ(fqns_of("app.tsx"), (std::vector<std::string>{"app.tsx", "app.tsx.render", "app.tsx.render#2"}));
  // A test file and a file of another directory share no prefix with app.ts.
  store("app.test.ts", "export function render(): void {}\n");
  store("src/app.ts", "export function render(): void {}\n");
  EXPECT_EQ(fqns_of("app.ts"), (std::vector<std::string>{"app.render", "app.ts"}));
  EXPECT_EQ(fqns_of("app.test.ts"), (std::vector<std::string>{"app.test.render", "app.test.ts"}));
  EXPECT_EQ(fqns_of("src/app.ts"), (std::vector<std::string>{"src.app.render", "src/app.ts"}));
}

TEST_F(StoreFiles, ClashesAreNumberedAndRecordedOnce) {
  // Slashes and dots both end up as dots, so user/service.ts and user.service.ts yield the same
  // prefix, user.service. Neither makes way for the other, and the one stored later is numbered.
  store("user/service.ts", "export function load(): void {}\n");
  store("user.service.ts", "export function load(): void {}\nexport function other(): void {}\n");
  // Only the name that is taken gets a number; other keeps its plain one.
  EXPECT_EQ(fqns_of("user.service.ts"),
            (std::vector<std::string>{"user.service.load#2", "user.service.other", "user.service.ts"}));
  EXPECT_EQ(storage::file_errors(repository_->db(), std::string("user.service.ts")),
            (std::vector<storage::IndexErrorRow>{{"user.service.ts", std::string(storage::FQN_COLLISION_ERROR),
                                                  "1 symbol(s) renamed because their FQN is held by user/service.ts: "
                                                  "user.service.load -> user.service.load#2",
                                                  std::nullopt}}));
  // Stored again without the rival: the plain name and no clash row.
  fs::remove(root_ / "user/service.ts");
  // Names are checked against the rows of the index, so removing the file from disk does not free
  // user.service.load; deleting its path from the index does.
  indexer_->jobs()._delete_path_sync("user/service.ts");
  store("user.service.ts", "export function load(): void {}\n");
  EXPECT_EQ(fqns_of("user.service.ts"), (std::vector<std::string>{"user.service.load", "user.service.ts"}));
  EXPECT_TRUE(storage::file_errors(repository_->db(), std::string("user.service.ts")).empty());
}

TEST_F(StoreFiles, ThePartialParseRowFollowsTheLatestParse) {
  // The parameter list on the fourth line is broken. The file is stored all the same, with one
  // error row that points to that line.
  store("broken.py", "def ok():\n    pass\n\ndef broken(:\n    pass\n");
  auto rows = storage::file_errors(repository_->db(), std::string("broken.py"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, storage::PARTIAL_PARSE_ERROR);
  EXPECT_EQ(rows[0].line, 4);
  store("broken.py", "def ok():\n    pass\n");
  EXPECT_TRUE(storage::file_errors(repository_->db(), std::string("broken.py")).empty());
}

TEST_F(StoreFiles, TheNumberingSkipsTakenNumbers) {
  store("a/b.py", "def load():\n    pass\n");
  store("c.py", "def x():\n    pass\n");
  // Another file holds the first numbered name.
  repository_->db().execute("UPDATE symbols SET fqn = 'a.b.load#2' WHERE fqn = 'c.x'");
  // The plain name belongs to a/b.py and #2 to c.py, so the first free number is 3. c.py has
  // another prefix, which shows that numbers are checked against the whole index and not only
  // against the rival file.
  store("a.b.py", "def load():\n    pass\n");
  EXPECT_EQ(fqns_of("a.b.py"), (std::vector<std::string>{"a.b.load#3", "a.b.py"}));
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
