#include "vantel_zorvane/storage/kept_rows_salvage.h"

#include <string>
#include <vector>

#include "support/damaged_pages.h"
#include "test_support.h"
#include "vantel_zorvane/storage/size_step.h"

namespace vantel_zorvane::storage {
namespace {

using testing::TempDirTest;

std::string memory_text(int id) { return "memory " + std::to_string(id) + " " + std::string(900, 'a' + id % 26); }

class KeptRowsSalvageTest : public TempDirTest {
 protected:
  static constexpr int MEMORIES = 300;  // about 18 leaf pages of memories

  // A closed index with MEMORIES memories and a ledger row; gives the leaf pages of the memories.
  std::vector<long long> make_index(const std::string& name) {
    Database db(path(name));
    db.transaction([&](Cursor& cursor) {
      for (int id = 1; id <= MEMORIES; ++id) {
        cursor.execute("INSERT INTO memories (id, topic, content) VALUES (?, 'kept', ?)", {id, memory_text(id)});
      }
      cursor.execute("INSERT INTO decision_spend (feature, key, model, cost) VALUES ('rerank', 'k1', 'm-1', 0.5)");
      return 0;
    });
    std::vector<long long> leaves;
    for (const auto& row : db.fetchall("SELECT pageno FROM dbstat WHERE name = 'memories' AND pagetype = 'leaf' "
                                       "ORDER BY pageno")) {
      leaves.push_back(row.at(0).as_int());
    }
    return leaves;
  }
};

TEST_F(KeptRowsSalvageTest, AnUndamagedFileGivesEveryRowOfEveryKeptTable) {
  make_index("sound.db");
  const KeptRowsSalvage salvage = salvage_kept_tables(path("sound.db"));
  EXPECT_EQ(salvage.losses(), "");
  ASSERT_EQ(salvage.tables.size(), KEPT_TABLES.size());
  EXPECT_EQ(salvage.tables[0].table.name, "memories");
  EXPECT_EQ(salvage.tables[0].rows.size(), static_cast<std::size_t>(MEMORIES));
  EXPECT_EQ(salvage.report[5], (SalvagedTable{"decision_spend", 1, true, ""}));
  // Written into a new index, the rows are those of the old one.
  Database into(path("into.db"));
  EXPECT_EQ(write_kept_rows(into, salvage.tables), MEMORIES + 1);
  EXPECT_EQ(into.fetchone("SELECT content FROM memories WHERE id = 7")->at(0).as_text(), memory_text(7));
}

TEST_F(KeptRowsSalvageTest, ATableBrokenInTheMiddleIsReadFromBothEndsAndRowByRowSkippingTheUnreadableRows) {
  const std::vector<long long> leaves = make_index("damaged.db");
  ASSERT_GT(leaves.size(), 10u);
  test_support::overwrite_page(path("damaged.db"), leaves[leaves.size() / 2], PAGE_SIZE);
  const KeptRowsSalvage salvage = salvage_kept_tables(path("damaged.db"));
  ASSERT_EQ(salvage.tables.size(), KEPT_TABLES.size());
  const auto& memories = salvage.tables[0];
  ASSERT_EQ(memories.columns.front(), "id");
  const std::int64_t read = static_cast<std::int64_t>(memories.rows.size());
  // One leaf of some seventeen rows is lost; the rows before and after it, to the last, are read.
  EXPECT_LT(read, MEMORIES);
  EXPECT_GT(read, MEMORIES - 40);
  EXPECT_EQ(memories.rows.front().at(0).as_int(), 1);
  EXPECT_EQ(memories.rows.back().at(0).as_int(), MEMORIES);
  for (const auto& row : memories.rows) EXPECT_EQ(row.at(2).as_text(), memory_text(static_cast<int>(row.at(0).as_int())));
  EXPECT_EQ(salvage.report[0].rows_read, read);
  EXPECT_FALSE(salvage.report[0].complete);
  EXPECT_EQ(salvage.incomplete_tables(), std::vector<std::string>{"memories"});
  EXPECT_NE(salvage.losses().find("memories: " + std::to_string(read) + " rows read; the scan broke after id "),
            std::string::npos)
      << salvage.losses();
  EXPECT_NE(salvage.losses().find(std::to_string(MEMORIES - read) + " ids past it could not be read"), std::string::npos)
      << salvage.losses();
  EXPECT_TRUE(salvage.report[5].complete);
}

TEST_F(KeptRowsSalvageTest, AFileThatIsNotADatabaseGivesNoRowsAndSaysEveryTableIsLost) {
  make_index("header.db");
  test_support::overwrite_page(path("header.db"), 1, PAGE_SIZE);
  const KeptRowsSalvage salvage = salvage_kept_tables(path("header.db"));
  EXPECT_TRUE(salvage.tables.empty());
  EXPECT_EQ(salvage.losses(),
            "memories: cannot be read (file is not a database); wiki_pages: cannot be read (file is not a database); "
            "wiki_chunks: cannot be read (file is not a database); wiki_state: cannot be read (file is not a "
            "database); decision_cache: cannot be read (file is not a database); decision_spend: cannot be read (file "
            "is not a database)");
}

}  // namespace
}  // namespace vantel_zorvane::storage
