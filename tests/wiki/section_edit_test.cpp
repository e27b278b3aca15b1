// Replacing one "## " section of a page body: which section is found, what of it is kept,
// and the bodies that have no such section.
#include "vantel_zorvane/wiki/author/section_edit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {
namespace {

// The line "## Example" occurs twice, first inside the code fence and then as a real heading, so a
// search that ignored fences would end "How it works" too early or edit the wrong place. "###
// Detail" belongs to "How it works" and goes when that section is replaced.
constexpr const char* SECTION_EDIT_BODY =
    "Lead.\n"
    "\n"
    "## Purpose\n"
    "\n"
    "Old purpose.\n"
    "\n"
    "## How it works\n"
    "\n"
    "```markdown\n"
    "## Example\n"
    "```\n"
    "### Detail\n"
    "\n"
    "Old detail.\n"
    "\n"
    "## Example\n"
    "\n"
    "Last.\n";

TEST(SectionEdit, SameHeadingIgnoresPrefixCaseAndSpacing) {
  struct HeadingCase {
    std::string a;
    std::string b;
    bool same;
  };
  // "Straße" equals "STRASSE" under full case folding, where ß becomes ss; plain lower-casing
  // would keep them apart. Just two marks are taken off, so the third one makes "### Purpose"
  // differ from "Purpose".
  const std::vector<HeadingCase> cases = {
      {"## How it works", "How it works", true},  {"##   How  IT\tworks  ", "how it works", true},
      {"## Straße", "STRASSE", true},              {"## Purpose", "Purposes", false},
      {"### Purpose", "Purpose", false},           {"## ", "", true},
  };
  for (const HeadingCase& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(same_heading(c.a, c.b), c.same);
    // The answer must not depend on which side carries the marks.
    EXPECT_EQ(same_heading(c.b, c.a), c.same);
  }
}

TEST(SectionEdit, ReplacesTheNamedSection) {
  struct EditCase {
    std::string label;
    std::string body;
    std::string heading;
    std::string text;
    // nullopt means that no section has the heading, which differs from a section edited to be
    // empty.
    std::optional<std::string> expected;
  };
  // The new text is set off by blank lines: with "3", the first section of "## A\n1\n## A\n2"
  // becomes "## A\n\n3\n\n" and the second stays as it was. A text opening with the same heading
  // supplies the heading line itself, so "## EXAMPLE\nNew last." gains no blank line. After the
  // edited section the bytes are kept, as the "\r\n" behind "## B" shows.
  const std::vector<EditCase> cases = {
      {"the first section, content only", SECTION_EDIT_BODY, "Purpose", "New purpose.\n",
       "Lead.\n\n## Purpose\n\nNew purpose.\n\n## How it works\n\n```markdown\n## Example\n```\n### Detail\n\nOld "
       "detail.\n\n## Example\n\nLast.\n"},
      {"a middle section with its subsections; a fenced ## line does not end it", SECTION_EDIT_BODY,
       "##  how IT works", "## How it works\n\nNew.",
       "Lead.\n\n## Purpose\n\nOld purpose.\n\n## How it works\n\nNew.\n\n## Example\n\nLast.\n"},
      {"the last section, a new heading text of the same heading", SECTION_EDIT_BODY, "Example",
       "\n\n## EXAMPLE\nNew last.\n\n",
       "Lead.\n\n## Purpose\n\nOld purpose.\n\n## How it works\n\n```markdown\n## Example\n```\n### Detail\n\nOld "
       "detail.\n\n## EXAMPLE\nNew last.\n"},
      {"a text led by another heading replaces the content only", "## A\n\nx\n\n## B\n\ny", "A", "## B\n\nz",
       "## A\n\n## B\n\nz\n\n## B\n\ny"},
      {"an empty text leaves the heading alone", "## A\n\nx\n## B\ny\n", "A", "  ", "## A\n\n## B\ny\n"},
      {"the first of two equal headings", "## A\n1\n## A\n2", "A", "3", "## A\n\n3\n\n## A\n2"},
      {"a missing section", SECTION_EDIT_BODY, "Usage", "x", std::nullopt},
      {"a fenced ## line is passed over for the real one", SECTION_EDIT_BODY, "Example\n", "x",
       "Lead.\n\n## Purpose\n\nOld purpose.\n\n## How it works\n\n```markdown\n## Example\n```\n### Detail\n\nOld "
       "detail.\n\n## Example\n\nx\n"},
      {"a subsection is no section", SECTION_EDIT_BODY, "Detail", "x", std::nullopt},
      {"carriage returns", "## A\r\nx\r\n## B\r\ny", "a", "z", "## A\n\nz\n\n## B\r\ny"},
      {"an empty body", "", "A", "x", std::nullopt},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<std::string> edited = replace_section(c.body, c.heading, c.text);
    EXPECT_EQ(edited, c.expected) << (edited ? utils::repr(*edited) : "none");
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
