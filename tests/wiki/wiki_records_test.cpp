/*
 * Checks the small record helpers a wiki is built on: making slugs, finding a plan's registered
 * page type, normalising source paths, taking a body's first paragraph and carrying a busy
 * message. The slug, page type and paragraph tests push a table of inputs through one function and
 * print the failing input or its label. Each test builds its own values, so their order does not
 * matter.
 */
#include "vantel_zorvane/wiki/records/wiki_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {
namespace {

// Runs of spaces and punctuation become one dash, and none is left at either end: "a__b--c" gives
// "a-b-c" and "///" gives "". Letters outside ASCII are lowercased and kept.
TEST(WikiRecords, SlugsPageIds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alpha", "alpha"},
      {"packages/ports", "packages-ports"},
      {"Getting Started!", "getting-started"},
      {"  src/app.models  ", "src-app-models"},
      {"a__b--c", "a-b-c"},
      {"\u00dcberblick \u00c9t\u00e9", "\u00fcberblick-\u00e9t\u00e9"},
      {"v2.0 API", "v2-0-api"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& [text, slug] : cases) {
    EXPECT_EQ(page_slug(text), slug) << text;
    // Slugging twice must change nothing, so a value that is already a slug can pass through
    // again.
    EXPECT_EQ(page_slug(slug), slug) << "a slug is its own slug: " << slug;
  }
  // Joined by a dash this would be 101 characters, so the result must be cut to exactly SLUG_CHARS
  // code points.
  const std::string long_slug = page_slug(std::string(50, 'a') + " " + std::string(50, 'b'));
  EXPECT_EQ(utils::code_point_length(long_slug), SLUG_CHARS);
  // Uncut, the slug would be 79 letters, a dash and "b". Cutting off only the "b" would leave a
  // trailing dash, which has to go too.
  EXPECT_EQ(page_slug(std::string(79, 'a') + " b"), std::string(79, 'a')) << "no dash is left at the cut";
}

TEST(WikiRecords, GivesTheRegisteredPageTypeOfAPlan) {
  struct TypeCase {
    std::string label;
    PagePlan plan;
    std::string type;
    // The first three flags belong to the page type, while synthesis_page is asked of the plan.
    // They can differ: a unit map's type is not synthesis, yet its page is.
    bool anchored, unit, synthesis, synthesis_page;
  };
  PagePlan with_files;
  with_files.page_id = "module-core";
  with_files.source_files = {"src/core.py"};
  PagePlan typed = with_files;
  typed.type = "deep-dive";
  PagePlan unit_map = with_files;
  unit_map.type = UNIT_MAP_TYPE;
  unit_map.source_files.clear();
  unit_map.children = {"module-core-a", "module-core-b"};
  PagePlan catch_all;
  catch_all.page_id = "other-code";
  catch_all.catch_all = true;
  PagePlan overview;
  overview.page_id = "overview";
  PagePlan getting_started;
  getting_started.page_id = "getting-started";
  getting_started.source_files = {"README.md"};
  // Unlike "overview", the id "concepts" does not choose a type, so this plan falls back to
  // "subsystem".
  PagePlan concepts_by_id;
  concepts_by_id.page_id = "concepts";
  PagePlan steering;
  steering.page_id = "custom-notes";
  PagePlan unregistered = with_files;
  unregistered.type = "topic";
  PagePlan flow;
  flow.page_id = "flow-cli";
  flow.type = "flow";
  PagePlan planned_flow;  // as the flow planner makes it: its level, no type
  planned_flow.page_id = "flow-requests";
  planned_flow.level = "flow";
  planned_flow.source_files = {"api/app.py"};
  const std::vector<TypeCase> cases = {
      {"a page with files is a code unit", with_files, "subsystem", true, true, false, false},
      {"its own type wins", typed, "deep-dive", true, true, false, false},
      {"a split unit's parent is written over its children", unit_map, "unit-map", true, false, false, true},
      {"the catch-all is a code unit", catch_all, "other-code", true, true, false, false},
      {"the overview is synthesis", overview, "overview", false, false, true, true},
      {"the getting-started guide is synthesis", getting_started, "getting-started", false, false, true, true},
      {"only a synthesis type is taken from the page id", concepts_by_id, "subsystem", true, true, false, false},
      {"a page without files or type is a steering page", steering, "subsystem", true, true, false, false},
      {"a type the registry lacks is no type", unregistered, "subsystem", true, true, false, false},
      {"a flow page", flow, "flow", true, false, false, false},
      {"a page of the flow level is a flow page", planned_flow, "flow", true, false, false, false},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const PageType& type = plan_type(c.plan);
    // Compares addresses: plan_type must return the registry's own entry, not an equal copy. An
    // expected id the registry lacks fails here too.
    EXPECT_EQ(&type, find_page_type(c.type)) << type.id;
    EXPECT_EQ(type.anchored, c.anchored);
    EXPECT_EQ(type.unit, c.unit);
    EXPECT_EQ(type.synthesis, c.synthesis);
    EXPECT_EQ(is_synthesis_page(c.plan), c.synthesis_page);
  }
}

TEST(WikiRecords, StoresSourceFilesNormalisedOnce) {
  PagePlan plan;
  // Six entries become three. The first two both normalise to "src/a.py", the empty one is
  // dropped, and the second "b.py" is a duplicate; first occurrences keep their order.
  plan.source_files = {"src\\a.py", "./src/a.py", "", "b.py", "src//c.py", "b.py"};
  EXPECT_EQ(plan.stored_source_files(), (std::vector<std::string>{"src/a.py", "b.py", "src/c.py"}));
  EXPECT_EQ(plan.level, "module");
  EXPECT_EQ(plan.importance, "medium");
}

// Headings, HTML comments, rules and fenced blocks before the paragraph are skipped; a blank line,
// heading or fence ends it. Its lines are joined by one space, but double spaces inside a line
// stay.
TEST(WikiRecords, FindsTheFirstParagraphOfABody) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# Title\n\nThe parser reads\nfiles [a.py:L1].\n\nSecond.", "The parser reads files [a.py:L1]."},
      {"Lead line.\n## Next\nmore", "Lead line."},
      {"<!-- generated -->\n---\n```mermaid\ngraph TD\n\nA-->B\n```\n  Body  text  \n", "Body  text"},
      {"~~~\nonly code\n~~~", ""},
      {"", ""},
      {"\r\n# T\r\n\r\nCRLF body\r\nline two\r\n", "CRLF body line two"},
      {"Para\n```\ncode\n```", "Para"},
  };
  for (const auto& [body, paragraph] : cases) {
    EXPECT_EQ(first_paragraph(body), paragraph) << body;
  }
  const std::string paragraph = first_paragraph(std::string(5000, 'x'));
  EXPECT_EQ(utils::code_point_length(paragraph), FIRST_PARAGRAPH_CHARS);
}

TEST(WikiRecords, TheBusyErrorKeepsItsText) {
  try {
    throw WikiBusyError("another process is writing this wiki");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "another process is writing this wiki");
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
