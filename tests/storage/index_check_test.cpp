/*
 * Builds index files in a temporary directory, overwrites one page in some of them, and asserts
 * the verdict of check_index_file or, for an open Database, what its damage hook is told.
 * make_index returns the root page of a chosen table, so a test can break that table and leave the
 * others readable. Its Database is gone when it returns, so the overwrite that follows works on a
 * closed file.
 */
#include "vantel_zorvane/storage/database/index_check.h"

#include <string>
#include <vector>

#include "support/damaged_pages.h"
#include "test_support.h"
#include "vantel_zorvane/storage/database/size_step.h"

namespace vantel_zorvane::storage {
namespace {

using testing::TempDirTest;

class IndexCheckTest : public TempDirTest {
 protected:
  // A closed index file holding `memories` memories; gives the root page of `table`.
  long long make_index(const std::string& name, int memories, const std::string& table) {
    Database db(path(name));
    db.transaction([&](Cursor& cursor) {
      for (int i = 0; i < memories; ++i) {
        // Each content is 200 bytes long, so the 4000 memories of large.db hold 800,000 bytes of
        // text for the check to read.
        cursor.execute("INSERT INTO memories (topic, content) VALUES ('t', ?)", {std::string(200, 'a' + i % 26)});
      }
      return 0;
    });
    return db.fetchone("SELECT rootpage FROM sqlite_master WHERE name = ?", {table})->at(0).as_int();
  }
};

TEST_F(IndexCheckTest, SaysWhetherTheFileIsSoundDamagedOrNotADatabaseAndThatAnUnfinishedCheckProvesNothing) {
  EXPECT_EQ(check_index_file(path("absent.db")), IndexCheck{});
  make_index("sound.db", 3, "symbols");
  EXPECT_EQ(check_index_file(path("sound.db")), IndexCheck{});

  const long long symbols_root = make_index("damaged.db", 3, "symbols");
  test_support::overwrite_page(path("damaged.db"), symbols_root, PAGE_SIZE);
  const IndexCheck damaged = check_index_file(path("damaged.db"));
  EXPECT_EQ(damaged.verdict, IndexCheckVerdict::damaged);
  EXPECT_FALSE(damaged.detail.empty());

  make_index("header.db", 3, "symbols");
  // Page 1 starts with the SQLite file header, so here the file is no longer recognised as a
  // database, while a bad symbols page leaves the header whole.
  test_support::overwrite_page(path("header.db"), 1, PAGE_SIZE);
  const IndexCheck header = check_index_file(path("header.db"));
  EXPECT_EQ(header.verdict, IndexCheckVerdict::damaged);
  EXPECT_EQ(header.detail, "file is not a database");

  // A check out of time before it has read the file: not proven damaged.
  make_index("large.db", 4000, "memories");
  const IndexCheck unfinished = check_index_file(path("large.db"), std::chrono::milliseconds(0));
  EXPECT_EQ(unfinished, (IndexCheck{IndexCheckVerdict::unfinished, "the check ran out of time"}));
  EXPECT_EQ(to_string(unfinished.verdict), "unfinished");
}

TEST_F(IndexCheckTest, AStatementThatMeetsADamagedPageTellsTheDamageHookBeforeItThrows) {
  const long long symbols_root = make_index("live.db", 3, "symbols");
  test_support::overwrite_page(path("live.db"), symbols_root, PAGE_SIZE);
  Database db(path("live.db"));
  std::vector<std::string> told;
  db.set_damage_hook([&told](int code, const std::string& message) {
    // The low byte of an extended SQLite result code is its primary code: 779
    // (SQLITE_CORRUPT_INDEX) & 0xff gives 11, SQLITE_CORRUPT.
    told.push_back(std::to_string(code & 0xff) + " " + message);
  });
  // Counting the memories does not touch the symbols page, so the damage goes unnoticed and the
  // hook stays silent.
  EXPECT_EQ(db.fetchall("SELECT count(*) FROM memories").at(0).at(0).as_int(), 3);
  EXPECT_TRUE(told.empty());
  EXPECT_THROW(db.fetchall("SELECT * FROM symbols"), DatabaseError);
  EXPECT_EQ(told, std::vector<std::string>{"11 database disk image is malformed"});
  EXPECT_TRUE(is_damage_code(SQLITE_CORRUPT) && is_damage_code(SQLITE_NOTADB) && !is_damage_code(SQLITE_BUSY));
}

}  // namespace
}  // namespace vantel_zorvane::storage
