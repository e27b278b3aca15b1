/*
 * Checks the reading of answers that SQL packs into one text, with commas between records and
 * colons between fields. Literal rows cover the splitting and the hex decoding, then a real
 * group_concat statement runs through both steps.
 */
#include "vantel_zorvane/storage/rows/packed_rows.h"

#include "test_support.h"

namespace vantel_zorvane::storage {
namespace {

using Records = std::vector<std::vector<std::string>>;

TEST(PackedRowsTest, SplitsRecordsAndFields) {
  // A missing row, a NULL and an empty text give no records, but inside a non-empty text empty
  // records and empty fields are kept, so positions stay reliable.
  const std::vector<std::pair<std::vector<std::optional<Row>>, Records>> cases = {
      {{}, {}},
      {{std::nullopt}, {}},
      {{Row{nullptr}}, {}},
      {{Row{""}}, {}},
      {{Row{"1:41,2:42"}}, {{"1", "41"}, {"2", "42"}}},
      {{Row{7}}, {{"7"}}},
      {{Row{"1::0"}}, {{"1", "", "0"}}},
      {{Row{"1,,2,"}}, {{"1"}, {""}, {"2"}, {""}}},
      {{Row{"1:2"}, std::nullopt, Row{"3"}}, {{"1", "2"}, {"3"}}},
  };
  for (const auto& [rows, expected] : cases) EXPECT_EQ(packed_records(rows), expected);
}

TEST(PackedRowsTest, UnhexDecodesUtf8WithReplacement) {
  // Bytes that are not valid UTF-8 become U+FFFD; the cut-off sequence E282 gives one replacement,
  // not one for each byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},     {"4A6F", "Jo"},           {"4a6f", "Jo"},           {"C3A9", "\xC3\xA9"},
      {"FF", "\xEF\xBF\xBD"}, {"E282", "\xEF\xBF\xBD"}, {"61FF62", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& [hex, text] : cases) EXPECT_EQ(unhex(hex), text) << hex;
  EXPECT_THROW(unhex("ABC"), std::invalid_argument);
  EXPECT_THROW(unhex("ZZ"), std::invalid_argument);
}

class PackedStatementTest : public testing::TempDirTest {};

TEST_F(PackedStatementTest, AStatementsPackedAnswerReadsBack) {
  Database db(path("index.db"));
  // The path holds both separators, so it survives only because the statement packs it as hex.
  db.execute("INSERT INTO files (path, language, content_hash) VALUES ('a:b,c.py', 'python', 'h')");
  db.execute("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) VALUES (1, 'é', 'function', 'x', 3, 4)");
  const auto row = db.fetchone(
      "SELECT group_concat(s.id || ':' || hex(f.path) || ':' || hex(s.signature) || ':' || hex(s.name), ',') "
      "FROM symbols s JOIN files f ON f.id = s.file_id");
  const auto records = packed_records({row});
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].size(), 4u);
  EXPECT_EQ(unhex(records[0][1]), "a:b,c.py");
  // hex() turns NULL into an empty string; a bare NULL would make the whole concatenation NULL and
  // lose the record.
  EXPECT_EQ(unhex(records[0][2]), "");
  EXPECT_EQ(unhex(records[0][3]), "é");
  EXPECT_TRUE(packed_records({db.fetchone("SELECT group_concat(id) FROM symbols WHERE id < 0")}).empty());
}

}  // namespace
}  // namespace vantel_zorvane::storage
