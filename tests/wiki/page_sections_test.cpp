// What the per-type lint reads of a page: its section headings, Mermaid blocks and
// authored text without the generated parts, the type and level of its row, which headings
// answer an outline section, and which Mermaid kinds draw each diagram kind.
#include "vantel_zorvane/wiki/records/page_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/diagrams/mermaid_subset.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {
namespace {

// keep names the generated headings that should count all the same; with an empty list, headings
// in generated parts are skipped.
struct SectionHeadingsCase {
  std::string markdown;
  std::vector<std::string> keep;
  std::vector<std::string> headings;
};

TEST(PageSections, SectionHeadingsAreTheLevelTwoHeadingsOutsideFencesAndGeneratedParts) {
  // A heading needs ## at the very start of the line and a space after it, so "##Tight" and the
  // indented one do not count, while spaces and a carriage return at the end are trimmed. In the
  // second fence case ~~~ closes a block opened with backticks, which is why "B" counts. With
  // INDEX kept, "Parts" is taken from a generated part and its neighbour "Module dependencies" is
  // not.
  const std::vector<SectionHeadingsCase> cases = {
      {"", {}, {}},
      {"# Title\n## Purpose\ntext\n### Detail\n##Tight\n  ## Indented\n##  How it works  \r\n", {}, {"Purpose", "How it works"}},
      {"## A\n```\n## In code\n~~~\n## B\n  ```mermaid\n## In diagram", {}, {"A", "B"}},
      {"## A\n" + mark_generated("## Parts\n- [x](x.md)\n## Module dependencies") + "\n## B", {}, {"A", "B"}},
      {"## A\n" + mark_generated("## Parts\n- [x](x.md)\n## Module dependencies") + "\n## B",
       {std::string(INDEX)},
       {"A", "Parts", "B"}},
      // A marker inside fenced code is code; an unclosed part runs to the end.
      {"```\n<!-- generated -->\n```\n## A\n<!-- generated -->\n## B", {}, {"A"}},
      {"## A\n  <!-- generated -->  \n## G\n  <!-- /generated -->\n## B", {}, {"A", "B"}},
  };
  for (const SectionHeadingsCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.markdown));
    EXPECT_EQ(section_headings(c.markdown, c.keep), c.headings);
  }
}

struct MermaidBlocksCase {
  std::string markdown;
  std::vector<std::string> blocks;
};

TEST(PageSections, MermaidBlocksAreTheBodiesOfMermaidFencesInPageOrderGeneratedOnesIncluded) {
  // The first word after the fence must be exactly mermaid: "Mermaid" and "mermaidx" do not count,
  // but "mermaid extra" does. An empty block still gives an entry. Lines are split at the line
  // feed alone, so a body from a file with Windows line ends keeps its carriage return.
  const std::vector<MermaidBlocksCase> cases = {
      {"no code", {}},
      {"```mermaid\ngraph TD\n  A --> B\n```\ntext\n~~~mermaid\nsequenceDiagram\n~~~", {"graph TD\n  A --> B", "sequenceDiagram"}},
      {"```python\nx = 1\n```\n```mermaid\n```", {""}},
      {"  ```` mermaid extra\nclassDiagram\n```", {"classDiagram"}},
      // Any fence line closes a block; an unclosed block runs to the end.
      {"```mermaid\ngraph TD\n~~~\nafter\n```mermaid\nerDiagram\nA {", {"graph TD", "erDiagram\nA {"}},
      {"```Mermaid\ngraph TD\n```\n```mermaidx\ngraph TD\n```", {}},
      {"text\n" + mark_generated("## Module dependencies\n```mermaid\ngraph TD\n```"), {"graph TD"}},
      {"```mermaid\r\ngraph TD\r\n```\r\n", {"graph TD\r"}},
  };
  for (const MermaidBlocksCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.markdown));
    EXPECT_EQ(mermaid_blocks(c.markdown), c.blocks);
  }
}

struct StripGeneratedCase {
  std::string markdown;
  std::string authored;
};

TEST(PageSections, StripGeneratedLeavesTheAuthorsTextLineForLine) {
  // A removed part takes one line break with it, so "a", a part and "b" join as "a\nb" with no
  // blank line between. A closing marker with no opening one is the author's text and stays. A
  // closing marker in a fence within a part does not end that part.
  const std::vector<StripGeneratedCase> cases = {
      {"", ""},
      {"a\n\nb\n", "a\n\nb\n"},
      {"a\n" + mark_generated("## Parts\n- [x](x.md)") + "\nb", "a\nb"},
      {"a\n" + mark_generated("x") + "\nb\n" + mark_generated("y"), "a\nb"},
      {"a\n<!-- generated -->\nfooter [y](y.md)", "a"},
      {"a\n```\n<!-- generated -->\n```\nb", "a\n```\n<!-- generated -->\n```\nb"},
      {"a\n<!-- /generated -->\nb", "a\n<!-- /generated -->\nb"},
      {"a\n" + mark_generated("```mermaid\n<!-- /generated -->\n```") + "\nb", "a\nb"},
  };
  for (const StripGeneratedCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.markdown));
    EXPECT_EQ(strip_generated(c.markdown), c.authored);
  }
  // No line break follows the closing marker, so whoever joins parts has to add it, as the cases
  // above do.
  EXPECT_EQ(mark_generated("x"), "<!-- generated -->\nx\n<!-- /generated -->");
}

TEST(PageSections, FenceLinesStartWithThreeBackticksOrTildesAfterPythonWhiteSpace) {
  EXPECT_TRUE(is_fence_line("```"));
  EXPECT_TRUE(is_fence_line("\t ~~~~ js"));
  // The unit separator counts as white space in Python's strip but not in C's isspace, so the
  // standard C check would not accept this line.
  EXPECT_TRUE(is_fence_line("\x1f```"));
  EXPECT_FALSE(is_fence_line("``"));
  EXPECT_FALSE(is_fence_line("x ```"));
  EXPECT_FALSE(is_fence_line("~~"));
}

TEST(PageSections, TheLevelOfARowIsItsLevelTextElseModule) {
  // Any text is returned as it stands, without a check against known levels.
  EXPECT_EQ(stored_page_level(Json{{"level", "note"}}), "note");
  EXPECT_EQ(stored_page_level(Json{{"level", ""}}), "module");
  // A level that is not text counts as missing, and so does an empty one. A row that is not an
  // object gives the default too, without an exception.
  EXPECT_EQ(stored_page_level(Json{{"level", 0}}), "module");
  EXPECT_EQ(stored_page_level(Json::object()), "module");
  EXPECT_EQ(stored_page_level(Json::array()), "module");
}

struct StoredTypeCase {
  Json row;
  std::string type;
};

TEST(PageSections, TheTypeOfARowIsTheTypeItNamesElseTheTypeOfItsPlan) {
  // A known page_type wins over everything else in the row. Without one, or with an unknown name,
  // the level helps to decide: "flow" gives flow, and the overview page at project level gives
  // overview. The id "decisions" alone is not enough and ends as subsystem, the type that even an
  // empty row gets.
  const std::vector<StoredTypeCase> cases = {
      {{{"page_id", "x"}, {"page_type", "deep-dive"}}, "deep-dive"},
      {{{"page_id", "decisions"}, {"page_type", "decisions"}, {"level", "concern"}}, "decisions"},
      {{{"page_id", "x"}, {"page_type", "no-such-type"}}, "subsystem"},
      {{{"page_id", "login-flow"}, {"level", "flow"}}, "flow"},
      {{{"page_id", "overview"}, {"level", "project"}}, "overview"},
      // Only synthesis types are taken from the id.
      {{{"page_id", "decisions"}}, "subsystem"},
      {{{"page_id", "module-storage"}, {"level", "module"}, {"title", "Storage"}, {"summary", "s"}}, "subsystem"},
      {Json::object(), "subsystem"},
  };
  for (const StoredTypeCase& c : cases) {
    SCOPED_TRACE(c.row.dump());
    EXPECT_EQ(stored_page_type(c.row).id, c.type);
  }
}

struct HeadingMatchCase {
  std::string heading;
  bool matches;
};

TEST(PageSections, AHeadingAnswersASectionByItsWordsWhateverCaseMarksOrNumbering) {
  const OutlineSection section{"how-it-works", "How it works"};
  // The section's words must open the heading as whole words, and more may follow, as in "How it
  // works: the write path". Marks, hyphens and a leading number are ignored, so "2." has no words
  // left and answers nothing.
  const std::vector<HeadingMatchCase> cases = {
      {"How it works", true},
      {"how IT works", true},
      {"2. How it works", true},
      {"How it works: the write path", true},
      {"**How** it `works`", true},
      {"How-it-works", true},
      {"How it worked", false},
      {"Howit works", false},
      {"Why it works", false},
      {"", false},
      {"2.", false},
  };
  for (const HeadingMatchCase& c : cases) {
    SCOPED_TRACE(c.heading);
    EXPECT_EQ(heading_matches(section, c.heading), c.matches);
  }
  EXPECT_TRUE(heading_matches({"purpose", "Purpose"}, "Purpose and scope"));
  // One letter more makes it another word, so comparing the text by its beginning would wrongly
  // accept this heading.
  EXPECT_FALSE(heading_matches({"purpose", "Purpose"}, "Purposes"));
  // The heading answers the section's key, files, although the section's own title is longer.
  EXPECT_TRUE(heading_matches({"files", "Configuration files"}, "Files"));
  EXPECT_TRUE(heading_matches({"strasse", "Straße"}, "STRASSE"));
}

TEST(PageSections, EveryDiagramKindOfThePageTypesHasMermaidKindsTheSubsetAccepts) {
  // A copy, because the sequence kind and those of the page types are added to it; kinds that
  // appear twice are just checked twice.
  std::vector<std::string> kinds = DETERMINISTIC_DIAGRAM_KINDS();
  kinds.emplace_back(SEQUENCE_DIAGRAM);
  for (const PageType& type : PAGE_TYPES()) {
    for (const TypeDiagram& diagram : type.diagrams) {
      kinds.push_back(diagram.plan.kind);
      // An empty fallback means that the diagram has none, and looking up an empty kind would fail
      // the test for no reason.
      if (!diagram.plan.fallback.empty()) kinds.push_back(diagram.plan.fallback);
    }
  }
  const std::vector<std::string>& accepted = MERMAID_KINDS();
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    const std::vector<std::string>& mermaid = diagram_mermaid(kind);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(mermaid.empty());
    for (const std::string& drawn : mermaid) {
      EXPECT_NE(std::find(accepted.begin(), accepted.end(), drawn), accepted.end()) << drawn;
    }
  }
  // The table holds one entry for each deterministic kind and one for the sequence diagram, so a
  // new entry in either list must be matched in the other.
  EXPECT_EQ(DIAGRAM_MERMAID().size(), DETERMINISTIC_DIAGRAM_KINDS().size() + 1);
  // An unknown kind is an error for the caller and not an empty answer.
  EXPECT_THROW(diagram_mermaid("pie"), std::out_of_range);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
