// The records a grounding passes along: a fact block is kept when it has text or seeds, a
// declaration's record has its keys in order with "" for what it lacks, and duplicates of
// one file and name are dropped, the first kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/wiki/ground/grounding_records.h"

namespace vantel_zorvane::wiki {
namespace {

TEST(GroundingRecords, AProseBlockNeedsTextOrSeedsAndRecordsNoFile) {
  Prose prose;
  prose.add("");
  prose.add("", {seed("a.py", 3, 4)});
  prose.add("## Text", {}, "the text", std::string(README_KEY));
  ASSERT_EQ(prose.blocks.size(), 2u);
  EXPECT_TRUE(prose.blocks[0].text.empty());
  EXPECT_EQ(prose.blocks[0].seeds.size(), 1u);
  EXPECT_EQ(prose.blocks[1], (FactBlock{"## Text", {}, "the text", "readme"}));
  EXPECT_TRUE(prose.files.empty());
}

TEST(GroundingRecords, ASymbolRecordHasItsKeysInOrderAndEmptyTextForWhatItLacks) {
  storage::ScopeSymbol symbol;
  symbol.id = 7;
  symbol.path = "src/a.py";
  symbol.name = "run";
  symbol.kind = "function";
  symbol.fqn = "a.run";
  symbol.start_line = 3;
  symbol.end_line = 9;
  symbol.signature = "def run()";
  const Json record = symbol_dict(symbol);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"fqn", "name", "file", "kind", "line", "end_line", "sid", "signature",
                                            "docstring", "body_digest", "fan_in", "inside_refs", "api"}));
  EXPECT_EQ(record["docstring"], "");
  EXPECT_EQ(record["body_digest"], "");
  EXPECT_EQ(record["fan_in"], 0);
  EXPECT_EQ(record["inside_refs"], 0);
  EXPECT_EQ(record["api"], false);
  const FanIn fan_in({{7, 4}}, {{7, 2}}, {});
  const Json used = symbol_dict(symbol, &fan_in);
  EXPECT_EQ(used["fan_in"], 4);
  EXPECT_EQ(used["inside_refs"], 2);
  EXPECT_EQ(used["api"], true);
}

TEST(GroundingRecords, DuplicatesOfOneFileAndNameAreDroppedTheFirstKept) {
  const std::vector<Json> records = {
      {{"file", "a.py"}, {"fqn", "x"}, {"n", 1}}, {{"file", "a.py"}, {"fqn", "x"}, {"n", 2}},
      {{"file", "a.py"}, {"fqn", "y"}, {"n", 3}}, {{"file", "b.py"}, {"n", 4}},
      {{"file", "b.py"}, {"fqn", ""}, {"n", 5}},  {{"file", "b.py"}, {"fqn", "x"}, {"n", 6}}};
  std::vector<int> kept;
  for (const auto& record : dedupe_symbols(records)) kept.push_back(record["n"]);
  EXPECT_EQ(kept, (std::vector<int>{1, 3, 4, 6}));
}

}  // namespace
}  // namespace vantel_zorvane::wiki
