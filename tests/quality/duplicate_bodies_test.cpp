// The duplicated bodies of a real index: groups of functions and methods of production code
// whose whole body another shares, long enough to count, paged with the count of all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/duplicate_bodies.h"

namespace vantel_zorvane::quality::testing {
namespace {

// "group fqn kind file:line lines", one per row.
std::vector<std::string> dup_lines(const DuplicatePage& page) {
  std::vector<std::string> out;
  for (const auto& row : page.results) {
    out.push_back(std::to_string(row.group) + " " + row.fqn + " " + row.kind + " " + row.file + ":" +
                  std::to_string(row.line) + " " + std::to_string(row.lines));
  }
  return out;
}

// Six lines with the def line, the count that the rows below report for each copy.
const std::string DUP_TOTAL =
    "def total(items):\n"
    "    result = 0\n"
    "    for item in items:\n"
    "        if item.price > 0:\n"
    "            result += item.price\n"
    "    return round(result, 2)\n";

const std::string DUP_CLASS =
    "class Cart:\n"
    "    def __init__(self):\n"
    "        self.items = []\n\n"
    "    def count(self):\n"
    "        return len(self.items)\n\n"
    "    def clear(self):\n"
    "        for item in list(self.items):\n"
    "            if item:\n"
    "                self.items.remove(item)\n"
    "        return None\n";

class DuplicateBodies : public test_support::IndexerFixture {};

TEST_F(DuplicateBodies, ListsTheCopiedFunctionsGroupOnly) {
  // total copied three times (once in a test file), count a copied one-line getter, and
  // clear a copied method.
  write("shop/cart.py", DUP_TOTAL + "\n\n" + DUP_CLASS);
  write("shop/basket.py", DUP_TOTAL + "\n\n" + DUP_CLASS);
  write("tools/report.py", "import os\n\n\n" + DUP_TOTAL);
  // The same body in a test file: it must neither be listed nor counted.
  write("tests/test_cart.py", DUP_TOTAL);
  // Same name and parameters but another body: a name alone puts nothing into a group.
  write("shop/stub.py", "def total(items):\n    return 0\n");
  ASSERT_EQ(pass().files_failed, 0);

  const auto all = find_duplicate_bodies(*repository_);
  EXPECT_EQ(dup_lines(all), (std::vector<std::string>{
                                "1 shop.basket.total function shop/basket.py:1 6",
                                "1 shop.cart.total function shop/cart.py:1 6",
                                "1 tools.report.total function tools/report.py:4 6",
                                "2 shop.basket.Cart.clear method shop/basket.py:16 5",
                                "2 shop.cart.Cart.clear method shop/cart.py:16 5",
                            }));
  // Counts the listed functions and not the groups: three copies of total and two of clear.
  EXPECT_EQ(all.total_count, 5);
  EXPECT_EQ(all.group_count, 2);
  EXPECT_FALSE(all.truncated);

  // Pages keep the group numbers; bad bounds are clamped at 0.
  const auto second = find_duplicate_bodies(*repository_, std::nullopt, 2, 2);
  // Rows three and four of five. The page starts in the middle of group 1, whose other members are
  // on the page before, so the number has to come from the full list and not from the page.
  EXPECT_EQ(dup_lines(second), (std::vector<std::string>{"1 tools.report.total function tools/report.py:4 6",
                                                         "2 shop.basket.Cart.clear method shop/basket.py:16 5"}));
  // One row is left after the first four.
  EXPECT_TRUE(second.truncated);
  EXPECT_EQ(second.total_count, 5);
  const auto negative = find_duplicate_bodies(*repository_, std::nullopt, -5, -3);
  // Both bounds became 0: the page holds nothing, yet it is truncated because all five rows are
  // still to come.
  EXPECT_TRUE(negative.results.empty());
  EXPECT_TRUE(negative.truncated);
  EXPECT_EQ(negative.total_count, 5);
  const auto past = find_duplicate_bodies(*repository_, std::nullopt, 10, 5);
  // The page starts behind the last row: nothing is left, so it is not truncated, and both counts
  // still describe the whole list.
  EXPECT_TRUE(past.results.empty());
  EXPECT_FALSE(past.truncated);
  EXPECT_EQ(past.total_count, 5);
  EXPECT_EQ(past.group_count, 2);
}

TEST_F(DuplicateBodies, GroupsOnlyEqualBodiesAndMeasuresTheBodyItself) {
  // tally and score take the same branches (their control flow reads alike) but their
  // bodies differ; tally's copy in a class method and with other blank lines is the same
  // body; the two stubs span six lines each but hold one line of code.
  const std::string tally =
      "    result = 0\n"
      "    for item in items:\n"
      "        if item:\n"
      "            result += 1\n"
      "    return result\n";
  const std::string score =
      "    result = 10\n"
      "    for item in items:\n"
      "        if item:\n"
      "            result -= 2\n"
      "    return result\n";
  const std::string stub =
      "        \"\"\"Read the thing.\n\n"
      "        Every backend says how.\n"
      "        \"\"\"\n"
      "        raise NotImplementedError\n";
  write("shop/tally.py", "def tally(items):\n" + tally + "\n\ndef score(items):\n" + score);
  // Deeper indentation, a blank line and the extra self parameter must not matter, since only the
  // code of the body is compared.
  write("shop/copies.py", "class Counter:\n    def tally(self, items):\n        result = 0\n\n"
                          "        for item in items:\n            if item:\n                result += 1\n"
                          "        return result\n");
  write("shop/backends.py", "class Base:\n    def read(self):\n" + stub + "\n    def write(self):\n" + stub);
  ASSERT_EQ(pass().files_failed, 0);
  // The docstring does not count, which leaves the raise. This is what keeps the equal read and
  // write out of the result, though each spans six lines.
  EXPECT_EQ(scalar("SELECT body_lines FROM symbols WHERE fqn = 'shop.backends.Base.read'"), "1");
  // tally, score and the copied method all share one digest, so an equal digest does not prove
  // equal bodies. The search has to compare further, or score would join the group.
  EXPECT_EQ(scalar("SELECT count(DISTINCT body_digest) FROM symbols WHERE name IN ('tally', 'score')"), "1");

  const auto all = find_duplicate_bodies(*repository_);
  // The spans differ, 7 lines against 6, because the blank line inside the copied method counts in
  // its span and not in the comparison.
  EXPECT_EQ(dup_lines(all), (std::vector<std::string>{
                                "1 shop.copies.Counter.tally method shop/copies.py:2 7",
                                "1 shop.tally.tally function shop/tally.py:1 6",
                            }));
  EXPECT_EQ(all.group_count, 1);
}

TEST_F(DuplicateBodies, FormsGroupsWithinTheAskedComponent) {
  write("shop/cart.py", DUP_TOTAL);
  write("shop/basket.py", DUP_TOTAL);
  write("tools/report.py", DUP_TOTAL);
  ASSERT_EQ(pass().files_failed, 0);
  // The names are read from the index, so the test does not depend on how components are named.
  const auto shop_component = scalar("SELECT c.name FROM files f JOIN components c ON c.id = f.component_id "
                                     "WHERE f.path = 'shop/cart.py'");
  const auto tools_component = scalar("SELECT c.name FROM files f JOIN components c ON c.id = f.component_id "
                                      "WHERE f.path = 'tools/report.py'");
  ASSERT_NE(shop_component, "<none>");
  // If both folders fell into one component, the checks below could not tell a filtered search
  // from an unfiltered one.
  ASSERT_NE(shop_component, tools_component);
  EXPECT_EQ(dup_lines(find_duplicate_bodies(*repository_, shop_component)),
            (std::vector<std::string>{"1 shop.basket.total function shop/basket.py:1 6",
                                      "1 shop.cart.total function shop/cart.py:1 6"}));
  // The copy in tools has its twins only in the other component. Groups are formed after the
  // filter, so it stands alone and is not listed.
  EXPECT_TRUE(find_duplicate_bodies(*repository_, tools_component).results.empty());
  EXPECT_TRUE(find_duplicate_bodies(*repository_, std::string("no-such-component")).results.empty());
  // An empty name filters nothing: all three copies are counted.
  EXPECT_EQ(find_duplicate_bodies(*repository_, std::string()).total_count, 3);
}

}  // namespace
}  // namespace vantel_zorvane::quality::testing
