/*
 * Checks how fenced code blocks are found in a text and how an offset is matched to its block. The
 * first test turns the blocks into plain shapes and compares them with a table; the second asks
 * for the block at single offsets. Both count in code points, not bytes, so texts must be cut
 * through CodePointText.
 */
#include "vantel_zorvane/wiki/records/fenced_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/code_point_text.h"

namespace vantel_zorvane::wiki {
namespace {

// A block as its opening line and its body text, easier to read in a table than offsets.
struct BlockShape {
  std::string opening;
  // The body ends where the closing line starts, so it keeps its own last line end.
  std::string body;
  // False when the text ended before a matching closing line.
  bool closed;
  bool operator==(const BlockShape&) const = default;
};

std::vector<BlockShape> shapes_of(const std::string& text) {
  const CodePointText code_points(text);
  std::vector<BlockShape> shapes;
  for (const FencedBlock& block : FencedBlocks(code_points).blocks()) {
    shapes.push_back({block.opening, std::string(code_points.slice(block.body_start, block.body_end)), block.closed});
  }
  return shapes;
}

struct FenceCase {
  std::string label;
  std::string text;
  std::vector<BlockShape> expected;
};

TEST(FencedBlocks, FindsTheFencedCodeBlocksOfAText) {
  // When an opening line is refused, the later run of marks becomes an opening itself. This is why
  // two cases expect an empty, unclosed block and not an empty list.
  const std::vector<FenceCase> cases = {
      {"backticks and tildes", "a\n```py\nx\n```\nb\n~~~\ny\n~~~\n", {{"```py", "x\n", true}, {"~~~", "y\n", true}}},
      {"three spaces of indentation", "   ```\nx\n   ```", {{"   ```", "x\n", true}}},
      {"four spaces are no fence", "    ```\nx\n```", {{"```", "", false}}},
      {"two marks are no fence", "``\nx\n``", {}},
      {"a backtick info string with a backtick is no fence", "``` a`b\nx\n```", {{"```", "", false}}},
      {"a tilde info string may hold backticks", "~~~ a`b\nx\n~~~", {{"~~~ a`b", "x\n", true}}},
      {"closed only by the same mark at least as long",
       "````\n```\n~~~~\n`````  \nafter",
       {{"````", "```\n~~~~\n", true}}},
      {"a closing line holds nothing but the run", "```\n``` x\n```", {{"```", "``` x\n", true}}},
      {"an unclosed block runs to the end", "```\nx\ny", {{"```", "x\ny", false}}},
      {"carriage returns end lines too", "```\r\nx\r```\r\ny", {{"```", "x\r", true}}},
      {"no fence", "plain\ntext", {}},
  };
  for (const FenceCase& c : cases) {
    EXPECT_EQ(shapes_of(c.text), c.expected) << c.label;
  }
}

TEST(FencedBlocks, TellsTheBlockOfAnOffsetInCodePoints) {
  // "é" is two bytes but one offset.
  const std::string text = "\u00e9\n```\u00e9\ncode\n```\nafter";
  const FencedBlocks blocks(text);
  const std::size_t opening = 2;                                   // the first "`"
  const std::size_t closing = opening + 5 + 5;                     // "```é\n" and "code\n"
  const std::size_t after = closing + 4;                           // "```\n"
  // Guards the offsets counted by hand above: 2 + 5 + 5 = 12 for the closing line and 16 for the
  // text after it.
  ASSERT_EQ(utils::code_point_length(text), after + 5);
  // The position before the first mark and the one after the last mark are outside; those between
  // them are inside, fences included. An offset past the end finds no block and is no error.
  const std::vector<std::pair<std::size_t, bool>> cases = {
      {0, false},          {opening, false},     {opening + 1, true}, {opening + 3, true},
      {opening + 5, true}, {closing, true},      {closing + 2, true}, {closing + 3, false},
      {after, false},      {after + 100, false},
  };
  for (const auto& [offset, inside] : cases) {
    const FencedBlock* block = blocks.at(offset);
    EXPECT_EQ(block != nullptr, inside) << "offset " << offset;
    if (block) EXPECT_EQ(block->opening, "```\u00e9");
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
