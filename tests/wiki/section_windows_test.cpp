/*
 * Checks how a wiki page is cut up and how its pieces find their citations. A page is first split
 * into sections at headings outside code fences, a section's text is then cut into overlapping
 * windows counted in words, and a window is matched with the page's stored citation records. The
 * tables give input and exact output, so white space, repeated line starts and the order of
 * results are all part of what is held fixed.
 */
#include "vantel_zorvane/wiki/publish/section_windows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;
using Windows = std::vector<std::string>;

struct WindowCase {
  std::string label;
  std::string text;
  // Size and overlap are signed because the cases also pass negative values; the step from one
  // window to the next is size minus overlap.
  std::int64_t size;
  std::int64_t overlap;
  Windows expected;
};

TEST(SectionWindows, CutsASectionIntoWindowsOfWords) {
  // Windows start at words 0, step, 2 * step and so on, even when the rest is already covered:
  // seven words with size 4 and overlap 2 start at 0, 2, 4 and 6, which leaves "g" alone at the
  // end. A start inside a line is moved back to the line's beginning if at most size / 2 words
  // precede it. So "c" takes "a b" along, making six words, while "e", with four words before it,
  // starts bare. Indentation, heading marks or a fence's opening line are put in front on top of
  // the size.
  const std::vector<WindowCase> cases = {
      {"a text of exactly size words comes back whole", "\n  a b\n c  \n", 3, 1, {"\n  a b\n c  \n"}},
      {"one word per line", "a\nb\nc\nd\ne\nf\ng", 4, 2, {"a\nb\nc\nd", "c\nd\ne\nf", "e\nf\ng", "g"}},
      {"one line repeats at most half a window before the first word",
       "a b c d e f g",
       4,
       2,
       {"a b c d", "a b c d e f", "e f g", "g"}},
      {"three words before the first is more than half", "a b c d e", 4, 1, {"a b c d", "d e"}},
      {"an indented long line carries its indentation",
       "    w1 w2 w3 w4 w5 w6 w7 w8",
       4,
       1,
       {"    w1 w2 w3 w4", "    w4 w5 w6 w7", "    w7 w8"}},
      {"a long heading carries its marks, which count as a word",
       "## w1 w2 w3 w4 w5 w6 w7",
       4,
       1,
       {"## w1 w2 w3", "## w3 w4 w5 w6", "## w6 w7"}},
      {"seven marks are no heading mark", "####### a b c d e f", 4, 1, {"####### a b c", "c d e f", "f"}},
      {"a window ends at its last word", "a b c\n\n  d e f  \n", 3, 0, {"a b c", "  d e f"}},
      {"a window inside a fenced block starts with its opening line",
       "```py\nx = 1\ny = 2\n```",
       2,
       0,
       {"```py\nx", "```py\nx = 1", "```py\ny =", "```py\n2\n```"}},
      {"a window starting inside the opening line repeats it",
       "```python a b c d\ncode\n```",
       2,
       0,
       {"```python a", "```python a b c d\nb c", "```python a b c d\nd\ncode", "```python a b c d\n```"}},
      {"a window starting on the closing fence line repeats the opening",
       "~~~\nx\n~~~\nafter",
       1,
       0,
       {"~~~", "~~~\nx", "~~~\n~~~", "after"}},
      {"a negative step gives no window", "a b c", 2, 3, {}},
      {"a negative overlap skips words", "a\nb\nc\nd\ne", 2, -1, {"a\nb", "d\ne"}},
  };
  for (const WindowCase& c : cases) {
    EXPECT_EQ(window_text(c.text, c.size, c.overlap), c.expected) << c.label;
  }
}

TEST(SectionWindows, CountsWordsAndOffsetsInCodePoints) {
  // U+00A0 and U+2003 separate words, U+200B does not; offsets stay on characters.
  const std::string text = "\u00e9t\u00e9\u00a0b\u2003c\u200bd e";
  EXPECT_EQ(window_text(text, 2, 0), (Windows{"\u00e9t\u00e9\u00a0b", "c\u200bd e"}));
  // The literal is broken after \x1c because b is a hex digit and would otherwise be read as part
  // of the escape. U+001C separates words here, so there are three.
  EXPECT_EQ(window_text("a\x1c" "b c", 2, 1), (Windows{"a\x1c" "b", "a\x1c" "b c", "c"}));
}

TEST(SectionWindows, RefusesASizeOrStepItCannotCutBy) {
  // A step of 0 would never move on, so it throws, and so does a size below 1 even where the step
  // is positive: 0 - (-1) is 1 and -3 - (-5) is 2. A negative step with a positive size gives an
  // empty list instead.
  EXPECT_THROW(window_text("a b c", 2, 2), std::invalid_argument);
  EXPECT_THROW(window_text("a b c", 0, -1), std::invalid_argument);
  EXPECT_THROW(window_text("a b", -3, -5), std::invalid_argument);
}

struct SectionCase {
  std::string label;
  std::string markdown;
  std::vector<Section> expected;
};

TEST(SectionWindows, SplitsAPageIntoSections) {
  // Expected pairs are the heading without its marks, then the section's text with the heading
  // line included. Text before the first heading gets an empty heading. A fence closes just on a
  // run at least as long as its opening, so "~~~" leaves "~~~~" open and "# z" stays text. U+2028
  // ends a line too, which makes "# c" a heading.
  const std::vector<SectionCase> cases = {
      {"an empty page", "", {}},
      {"headings outside fences start sections",
       "# A\ntext\n```\n# not a heading\n```\n\n## B\nmore\n",
       {{"A", "# A\ntext\n```\n# not a heading\n```"}, {"B", "## B\nmore"}}},
      {"no space is needed after the marks", "#Word\nx", {{"Word", "#Word\nx"}}},
      {"an indented mark is no heading", "  # no\nx", {{"", "  # no\nx"}}},
      {"closing marks stay", "## Setup ##", {{"Setup ##", "## Setup ##"}}},
      {"a single mark gives an empty heading", "#\nbody", {{"", "#\nbody"}}},
      {"more than six marks count", "####### deep\nx", {{"deep", "####### deep\nx"}}},
      {"a blank first line makes an empty section", "\n# H\nx", {{"", ""}, {"H", "# H\nx"}}},
      {"carriage returns go", "# A\r\nx\r\n\r\n# B\ry\r", {{"A", "# A\nx"}, {"B", "# B\ny"}}},
      {"other line ends stay in their line", "a\x0c" "b\u2028# c", {{"", "a\x0c\nb"}, {"c", "# c"}}},
      {"a heading in an unclosed fence starts nothing", "x\n~~~~\n# y\n~~~\n# z", {{"", "x\n~~~~\n# y\n~~~\n# z"}}},
      {"a heading strips Unicode white space", "#\u00a0Title\u3000\nx", {{"Title", "#\u00a0Title\u3000\nx"}}},
  };
  for (const SectionCase& c : cases) {
    EXPECT_EQ(split_sections(c.markdown), c.expected) << c.label;
  }
}

TEST(SectionWindows, JoinsLinesWithoutTheBlankLinesAround) {
  EXPECT_EQ(section_text({"", "  code", "", "text  ", "  "}), "  code\n\ntext");
  // Just empty lines are dropped at the front; a first line of spaces stays, since it may be
  // indentation. At the end any white space goes.
  EXPECT_EQ(section_text({"   ", "x"}), "   \nx");
  EXPECT_EQ(section_text({"", "", "\t"}), "");
}

Json cite(std::string path, Json start, Json end = nullptr, std::string note = "") {
  Json citation = {{"path", std::move(path)}, {"line_start", std::move(start)}};
  // A null end leaves the key out, while an end of 0 is stored, so both forms of a record without
  // a last line can be built.
  if (!end.is_null()) citation["line_end"] = std::move(end);
  if (!note.empty()) citation["note"] = note;
  return citation;
}

struct CitationCase {
  std::string label;
  std::string window;
  std::vector<Json> citations;
  std::vector<std::size_t> expected;
};

TEST(SectionWindows, PicksTheCitationsAWindowAnswersWith) {
  const Json a = cite("a.py", 1, 2);
  const Json b = cite("b.py", 5, 5);
  // Expected values are positions in the stored list, not records. Lines are compared as numbers,
  // so "1" and "2" as text give the same key as 1 and 2, and the earlier record wins. When prose
  // holds no citation, paths named anywhere in the window decide, in stored order and with repeats
  // kept: the fenced "[b.py:L5]" counts as a mention of b.py.
  const std::vector<CitationCase> cases = {
      {"prose order, each once", "B [b.py:L5], A [a.py:L1-L2], B [b.py:L5]", {a, b}, {1, 0}},
      {"a prose citation the page does not store is skipped", "[c.py:L1] and [a.py:L1-L2]", {a, b}, {0}},
      {"the first of two stored citations with one key", "[a.py:L1-L2]", {b, a, cite("a.py", "1", "2", "later")}, {1}},
      {"a stored backslash path matches a forward-slash citation",
       "see [src/a.py:L3]",
       {b, cite("src\\a.py", 3)},
       {1}},
      {"a one-line citation matches a record without a last line", "[a.py:L3]", {cite("a.py", 3, 0)}, {0}},
      {"a file citation matches line 0", "[a.py:L0]", {b, cite("a.py", nullptr)}, {1}},
      {"without prose citations, the records of the paths it names", "| b.py | a.py |", {a, b, b}, {0, 1, 2}},
      {"a citation inside fenced code is not prose", "```\n[b.py:L5]\n```", {a, b}, {1}},
      {"a window naming no cited path gets all", "plain words", {a, b}, {0, 1}},
      {"no citations give none", "[a.py:L1-L2]", {}, {}},
  };
  for (const CitationCase& c : cases) {
    EXPECT_EQ(window_citation_places(c.window, c.citations), c.expected) << c.label;
  }
  EXPECT_EQ(window_citations("[b.py:L5] [a.py:L1-L2]", {a, b}), (std::vector<Json>{b, a}));
}

TEST(SectionWindows, RefusesAStoredLineThatIsNoWholeNumber) {
  // The window cites nothing, yet the stored lines are still checked and a bad one throws.
  EXPECT_THROW(window_citation_places("x", {cite("a.py", "seven")}), std::invalid_argument);
  EXPECT_THROW(window_citation_places("x", {cite("a.py", 1, 2.5)}), std::invalid_argument);
  EXPECT_EQ(window_citation_places("[a.py:L7-L9]", {cite("a.py", " 7 ", "+9")}), std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace vantel_zorvane::wiki
