#include "vantel_zorvane/storage/writes/kept_rows_salvage.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/damaged_pages.h"
#include "test_support.h"
#include "vantel_zorvane/storage/database/size_step.h"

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
  EXPECT_EQ(write_kept_rows(into, salvage.tables).rows(), MEMORIES + 1);
  EXPECT_EQ(into.fetchone("SELECT content FROM memories WHERE id = 7")->at(0).as_text(), memory_text(7));
}

TEST_F(KeptRowsSalvageTest, ATableBrokenInTheMiddleIsReadFromBothEndsAndAcrossTheGapCountingTheUnreadableRows) {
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
  // The index of the memories names every row: the lost ones are counted exactly.
  EXPECT_EQ(salvage.losses(), "memories: " + std::to_string(read) + " rows read; " + std::to_string(MEMORIES - read) +
                                  " rows could not be read (database disk image is malformed)");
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

// One page of an index zeroed, as a disk or a crash leaves it; `also_zeroed` names an index
// of the table whose root is zeroed too, so that its row ids are lost as well.
enum class DamagedPart { root, middle_leaf, first_page };

struct SalvageCase {
  std::string name;
  std::string table;
  DamagedPart part;
  std::string also_zeroed;
};

std::ostream& operator<<(std::ostream& out, const SalvageCase& damage) { return out << damage.name; }

// The rows of a table as a sorted list of their values, row ids left out (a carried row of
// wiki_state or decision_cache takes a new one).
std::vector<std::vector<std::string>> value_rows(const test_support::TableRows& table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [rowid, row] : table.rows) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool holds_all(const std::vector<std::vector<std::string>>& rows, const std::vector<std::vector<std::string>>& part) {
  return std::includes(rows.begin(), rows.end(), part.begin(), part.end());
}

// Higher than any id fill_kept_tables gives, so the plain reader looks up every row.
constexpr long long HIGHEST_KEPT_ID = 1000;

class DamagedKeptRows : public TempDirTest, public ::testing::WithParamInterface<SalvageCase> {};

// Whatever page is zeroed, the salvage carries every row a plain reader still gets out of the
// file, row id by row id, into a new index: each table on its own, the chunks whose page is
// gone dropped and counted, and every row lost named by its table and counted.
TEST_P(DamagedKeptRows, CarryEveryRowAPlainReaderStillGetsAndCountWhatIsLost) {
  const SalvageCase& damage = GetParam();
  const auto damaged = path("index.db");
  {
    Database db(damaged);
    test_support::fill_kept_tables(db);
  }
  ASSERT_FALSE(std::filesystem::exists(damaged.string() + "-wal"));
  std::map<std::string, test_support::TableRows> sound;
  for (const KeptTable& table : KEPT_TABLES) {
    sound[std::string(table.name)] = test_support::all_rows(damaged, std::string(table.name));
  }
  ASSERT_EQ(sound["wiki_chunks"].rows.size(),
            std::size_t{test_support::KEPT_WIKI_PAGES * test_support::KEPT_CHUNKS_PER_PAGE});
  const long long page = damage.part == DamagedPart::first_page ? 1
                         : damage.part == DamagedPart::root     ? test_support::root_page(damaged, damage.table)
                                                                : test_support::middle_leaf_page(damaged, damage.table);
  ASSERT_GT(page, 0) << damage.table << " has no page of that kind";
  if (!damage.also_zeroed.empty()) {
    const long long index_root = test_support::root_page(damaged, damage.also_zeroed);
    ASSERT_GT(index_root, 0);
    test_support::zero_page(damaged, index_root, PAGE_SIZE);
  }
  test_support::zero_page(damaged, page, PAGE_SIZE);
  std::map<std::string, test_support::TableRows> readable;
  for (const KeptTable& table : KEPT_TABLES) {
    readable[std::string(table.name)] = test_support::readable_rows(damaged, std::string(table.name), HIGHEST_KEPT_ID);
  }

  const KeptRowsSalvage salvage = salvage_kept_tables(damaged);
  const auto carried_to = path("new.db");
  KeptRowsWritten written;
  {
    Database into(carried_to);
    written = write_kept_rows(into, salvage.tables);
  }
  std::map<std::string, test_support::TableRows> carried;
  for (const KeptTable& table : KEPT_TABLES) {
    carried[std::string(table.name)] = test_support::all_rows(carried_to, std::string(table.name));
  }

  for (const KeptTable& table : KEPT_TABLES) {
    const std::string name(table.name);
    SCOPED_TRACE(name);
    const auto rows = value_rows(carried[name]);
    EXPECT_TRUE(holds_all(value_rows(sound[name]), rows)) << "a carried row the sound file never held";
    if (name == "wiki_chunks") continue;
    EXPECT_TRUE(holds_all(rows, value_rows(readable[name]))) << carried[name].rows.size() << " rows carried of "
                                                              << readable[name].rows.size() << " readable";
    const std::size_t lost = sound[name].rows.size() - readable[name].rows.size();
    if (lost == 0) continue;
    const std::string words =
        damage.part == DamagedPart::first_page
            ? name + ": cannot be read (file is not a database)"
        : damage.also_zeroed.empty()
            ? fmt::format("{}: {} rows read; {} rows could not be read (database disk image is malformed)", name,
                          readable[name].rows.size(), lost)
            : fmt::format("{}: {} rows read; the rows at the ids ", name, readable[name].rows.size());
    EXPECT_NE(salvage.losses().find(words), std::string::npos) << salvage.losses();
  }
  // The chunks of every page carried are carried; those whose page is gone are counted.
  const std::vector<std::string> pages = carried["wiki_pages"].values("id");
  test_support::TableRows chunks_kept = readable["wiki_chunks"];
  std::size_t orphans = 0;
  const auto page_at =
      std::find(chunks_kept.columns.begin(), chunks_kept.columns.end(), "page_fk") - chunks_kept.columns.begin();
  std::erase_if(chunks_kept.rows, [&](const auto& row) {
    const bool orphan = std::find(pages.begin(), pages.end(), row.second[page_at]) == pages.end();
    orphans += orphan ? 1 : 0;
    return orphan;
  });
  EXPECT_TRUE(holds_all(value_rows(carried["wiki_chunks"]), value_rows(chunks_kept)));
  const auto chunk_count = [](const KeptRowsWritten& write) {
    for (const auto& table : write.tables) {
      if (table.table == "wiki_chunks") return table;
    }
    return CarriedTable{};
  };
  EXPECT_EQ(chunk_count(written).dropped, static_cast<std::int64_t>(orphans));
  EXPECT_EQ(chunk_count(written).rows, static_cast<std::int64_t>(carried["wiki_chunks"].rows.size()));
  bool all_readable = true;
  for (const auto& [name, rows] : sound) all_readable = all_readable && rows.rows.size() == readable[name].rows.size();
  EXPECT_EQ(salvage.losses().empty(), all_readable) << salvage.losses();
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DamagedKeptRows,
    ::testing::Values(SalvageCase{"WikiPagesRoot", "wiki_pages", DamagedPart::root, ""},
                      SalvageCase{"WikiPagesLeaf", "wiki_pages", DamagedPart::middle_leaf, ""},
                      SalvageCase{"WikiChunksRoot", "wiki_chunks", DamagedPart::root, ""},
                      SalvageCase{"WikiChunksLeaf", "wiki_chunks", DamagedPart::middle_leaf, ""},
                      SalvageCase{"MemoriesRoot", "memories", DamagedPart::root, ""},
                      SalvageCase{"MemoriesLeaf", "memories", DamagedPart::middle_leaf, ""},
                      // No index left to name the rows: every id across the gap is looked up.
                      SalvageCase{"MemoriesLeafAndTheirIndex", "memories", DamagedPart::middle_leaf, "idx_memories_topic"},
                      SalvageCase{"SymbolsRoot", "symbols", DamagedPart::root, ""},
                      SalvageCase{"FirstPage", "", DamagedPart::first_page, ""}),
    [](const ::testing::TestParamInfo<SalvageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::storage
