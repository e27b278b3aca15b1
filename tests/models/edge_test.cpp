/*
 * Checks how an edge is built from a database row or from named fields, which input is refused,
 * and how edges compare and hash. Rows are lists of nullable values whose position decides their
 * meaning, so the tests vary the length and the nulls. The last test pins the SQL fragments and
 * the vocabulary they are built from.
 */
#include "vantel_zorvane/models/edge.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vantel_zorvane::models {
namespace {

using Row = std::vector<EdgeRowValue>;

// Turns the outcome into text so that a table can compare it. "(built)" means that nothing was
// thrown, which differs from every expected message.
std::string message_of(const Row& row) {
  try {
    Edge::from_row(row);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "(built)";
}

TEST(EdgeFromRow, FillsMissingColumnsWithDefaultsAndPassesValuesUnchecked) {
  // Columns run id, source, target, kind, resolution, confidence, line. A missing resolution
  // becomes "legacy", unlike one that is present but null.
  const auto four = Edge::from_row({std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::string("call")});
  EXPECT_EQ(four.resolution(), "legacy");
  EXPECT_EQ(four.confidence(), std::nullopt);
  EXPECT_EQ(four.line(), std::nullopt);
  // A null fifth value stays null; text outside the vocabularies is kept as it is.
  const auto five = Edge::from_row({std::int64_t{1}, std::int64_t{2}, std::int64_t{3}, std::string("call"), {}});
  EXPECT_EQ(five.resolution(), std::nullopt);
  const auto seven = Edge::from_row({{}, std::int64_t{2}, std::int64_t{3}, std::string("whatever"),
                                     std::string("guesswork"), 0.5, std::int64_t{17}});
  EXPECT_EQ(seven.id(), std::nullopt);
  EXPECT_EQ(seven.kind(), "whatever");
  EXPECT_EQ(seven.resolution(), "guesswork");
  EXPECT_EQ(seven.confidence(), 0.5);
  EXPECT_EQ(seven.line(), 17);
}

TEST(EdgeFromRow, RefusesRowsOfTheWrongLengthAndSelfReferences) {
  const std::string self = "source_id and target_id must be different (no self-references)";
  // Serves as id and as filler. In the row of eight copies source and target are equal too, yet
  // the length message is expected, so the length is checked first.
  const EdgeRowValue i = std::int64_t{1};
  const struct {
    Row row;
    std::string message;
  } cases[] = {
      {{}, "Edge.from_row requires 4 to 7 elements, got 0"},
      {{i, i, std::int64_t{2}}, "Edge.from_row requires 4 to 7 elements, got 3"},
      {Row(8, i), "Edge.from_row requires 4 to 7 elements, got 8"},
      {{i, std::int64_t{5}, std::int64_t{5}, std::string("call")}, self},
      {{i, std::int64_t{5}, std::int64_t{5}, std::string("call"), std::string("local"), {}, {}}, self},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.row), c.message) << c.row.size();
  // The self-reference rule must hold for direct construction and for make, not just for rows.
  EXPECT_THROW(Edge(std::nullopt, 9, 9, "call"), std::invalid_argument);
  EXPECT_THROW(Edge::make({.source_id = 4, .target_id = 4, .kind = "import"}), std::invalid_argument);
}

TEST(EdgeRecord, EqualValuesAreEqualAndHashAlikeAndEveryFieldCounts) {
  const auto a = Edge::make({.id = 1, .source_id = 2, .target_id = 3, .kind = "call", .line = 4});
  // Spells out "legacy", which the edge above leaves out, so equality also proves the default of
  // make.
  const auto b = Edge(1, 2, 3, "call", "legacy", std::nullopt, 4);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Edge>{}(a), std::hash<Edge>{}(b));
  const auto other_line = Edge(1, 2, 3, "call", "legacy", std::nullopt, 5);
  const auto other_confidence = Edge(1, 2, 3, "call", "legacy", 0.9, 4);
  EXPECT_NE(a, other_line);
  EXPECT_NE(a, other_confidence);
  const std::unordered_set<Edge> set = {a, b, other_line, other_confidence};
  // Four edges go in, but a and b are equal and take one place. Line and confidence each keep an
  // edge distinct.
  EXPECT_EQ(set.size(), 3u);
}

TEST(EdgeVocabulary, SqlConditionsAreBuiltFromTheConstants) {
  EXPECT_EQ(CODE_EDGE_SQL, "kind != 'doc_link'");
  EXPECT_EQ(EVIDENCE_RESOLUTION_SQL, "resolution IN ('local', 'import', 'unique')");
  EXPECT_EQ(EdgeKind::ALL.front(), "imports");
  EXPECT_EQ(EdgeKind::ALL.back(), DOC_LINK_KIND);
  // Pins a position, so reordering the list breaks this test even if its values stay the same.
  EXPECT_EQ(EdgeResolution::ALL[5], "legacy");
}

}  // namespace
}  // namespace vantel_zorvane::models
