// difflib's ratio against what CPython 3.11 computed (tests/data/gen_tool_answer_cases.py).
#include "vantel_zorvane/utils/similarity.h"

#include <gtest/gtest.h>

#include "text_kit_cases.h"

namespace vantel_zorvane::utils {
namespace {

using case_tables::double_from_bits;
using case_tables::load_case_table;

TEST(SimilarityRatio, AgreesWithDifflibBitForBit) {
  const nlohmann::json table = load_case_table("similarity_cases.json");
  ASSERT_GT(table["cases"].size(), 1000u);
  std::size_t long_cases = 0;
  for (const nlohmann::json& c : table["cases"]) {
    const std::string a = c["a"];
    const std::string b = c["b"];
    SCOPED_TRACE(a.substr(0, 40) + " | " + b.substr(0, 40));
    // Exact equality is intended: the table holds the ratio as the bits of a double, so no decimal
    // rounding comes in between.
    EXPECT_EQ(similarity_ratio(a, b), double_from_bits(c["ratio"]));
    // difflib leaves out very frequent elements only when the second sequence has at least 200,
    // which is why b is measured and not a.
    if (b.size() >= 200) ++long_cases;
  }
  EXPECT_GT(long_cases, 20u);  // the autojunk rule is covered
}

TEST(SimilarityRatio, IsOneForTwoEmptyTextsAndCountsCodePoints) {
  EXPECT_EQ(similarity_ratio("", ""), 1.0);
  EXPECT_EQ(similarity_ratio("", "a"), 0.0);
  EXPECT_EQ(similarity_ratio("é", "é"), 1.0);
  // One code point matches out of 2 + 1, so the ratio is 2 * 1 / 3. Counting é as two bytes would
  // give 2 * 1 / 4.
  EXPECT_EQ(similarity_ratio("éa", "a"), 2.0 / 3.0);
}

}  // namespace
}  // namespace vantel_zorvane::utils
