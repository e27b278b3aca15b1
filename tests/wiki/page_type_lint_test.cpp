// The per-type lint: a stored page held to its type's outline, diagrams, Mermaid subset,
// summary, cross-links, word budget and the rule against version history.
#include "vantel_zorvane/wiki/lint/page_type_lint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/records/page_sections.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::wiki {
namespace {

// The same id is used for the linted row, the expected findings and the links to itself in the
// cross-link tests, which must not count as links to another page.
const char* const kLintPageId = "module-storage";

// This holds the only link to another page in the clean page. A test that replaces this section
// therefore also decides whether the cross-link rule is met.
const std::string kLintPurpose =
    "## Purpose\nThe storage layer keeps the index on disk; the [overview](overview.md#parts) places it.\n";
const std::string kLintLaterSections =
    "## How it works\nEach write runs in one transaction [src/store.py:L10-L20].\n"
    "## Key types and functions\n`Store` owns the connection.\n";
// Kept apart from the sections before it so that a test can leave out How it connects and Testing
// together.
const std::string kLintLastSections = "## How it connects\nThe worker calls it.\n## Testing\nThe tests open a real file.\n";
// The diagram is marked as generated: it meets the demand for a flowchart, but its text adds
// nothing to the word count or to the authored links.
const std::string kLintDiagram =
    mark_generated("## Module dependencies\n```mermaid\ngraph TD\n  A[\"store.py\"] --> B[\"schema.py\"]\n```");

std::string lint_clean_page() { return kLintPurpose + kLintLaterSections + kLintLastSections + kLintDiagram; }

// A subsystem page of medium importance, which owes five sections and a module
// dependency diagram.
Json lint_row() {
  return Json{{"page_id", kLintPageId},   {"level", "module"},       {"title", "Storage"},
              {"summary", "Keeps the index on disk."}, {"page_type", "subsystem"}, {"importance", "medium"}};
}

// Sets one key on the medium subsystem row, replacing the value that is there or adding a key such
// as "build_cache" that the row lacks.
Json lint_row_with(const std::string& key, const Json& value) {
  Json row = lint_row();
  row[key] = value;
  return row;
}

// The keys are written in the order the linter emits them, because findings are compared as text.
Json lint_expected(const char* severity, const char* kind, const std::string& detail) {
  return Json{{"severity", severity}, {"kind", kind}, {"pages", Json::array({kLintPageId})}, {"detail", detail}};
}

// `count` prose words on one line.
std::string lint_words(std::int64_t count) {
  std::string line;
  for (std::int64_t i = 0; i < count; ++i) line += i == 0 ? "word" : " word";
  return line;
}

// The clean page with prose added to reach `words` prose words.
std::string lint_page_of_words(std::int64_t words) {
  // The filler is the difference between the wanted total and what the clean page already has, so
  // the limits in the tests stay exact if its text changes. `words` must not be below that base:
  // for a smaller number lint_words returns an empty line and the page is longer than asked.
  const std::int64_t base = count_prose_words(strip_generated(lint_clean_page()));
  return kLintPurpose + lint_words(words - base) + "\n" + kLintLaterSections + kLintLastSections + kLintDiagram;
}

// A build cache that records the sections and diagrams the page's facts cannot fill.
Json lint_unfilled(const std::vector<std::string>& sections, const std::vector<std::string>& diagrams) {
  // Takes the keys of the outline and the diagrams, such as "connections" or "module-deps", and
  // not the headings that the findings print, such as How it connects.
  return Json{{std::string(UNFILLED_KEY), {{"sections", sections}, {"diagrams", diagrams}}}};
}

// Gathers the findings in one array, so that their number, their order and the order of their keys
// are all compared at once.
std::string lint_dump(const std::vector<Json>& findings) {
  Json all = Json::array();
  for (const Json& finding : findings) all.push_back(finding);
  return all.dump();
}

// `findings` is the complete expected list; an empty one states that the page must pass every
// rule.
struct LintCase {
  const char* name;
  Json row;
  std::string markdown;
  std::vector<Json> findings;
};

void expect_lint_findings(const std::vector<LintCase>& cases) {
  for (const LintCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as text, so the key order of each finding counts too.
    EXPECT_EQ(lint_dump(page_type_findings(c.row, c.markdown)), lint_dump(c.findings));
  }
}

// Each case breaks one rule on an otherwise clean page, so an extra finding from another rule
// fails the case as much as a missing one does.
TEST(PageTypeLint, EachRuleGivesItsOwnFindingAndACleanPageNone) {
  // What the build recorded as unfillable lowers a missing section or diagram from medium to low
  // and changes its kind. The Mermaid case adds two bad blocks to the valid one, hence the count
  // of 2. The cross-link case has a link to the page itself and one in a generated part, and
  // neither counts. The clean page is far below the 500 words of its budget and gets no finding,
  // so the lower bound is not enforced.
  expect_lint_findings({
      {"missing-section",
       lint_row(),
       kLintPurpose + kLintLaterSections + kLintDiagram,
       {lint_expected("medium", "missing-section",
                      "the subsystem outline asks for How it connects, Testing; the page has no such section.")}},
      // A section or diagram the build recorded as one the page's facts cannot fill is told
      // apart from one the author left out.
      {"section-without-facts",
       lint_row_with("build_cache", lint_unfilled({"connections", "testing"}, {})),
       kLintPurpose + kLintLaterSections + kLintDiagram,
       {lint_expected("low", "section-without-facts",
                      "the subsystem outline asks for How it connects, Testing, which the page's facts cannot fill; "
                      "the page has no such section.")}},
      {"missing-diagram",
       lint_row(),
       kLintPurpose + kLintLaterSections + kLintLastSections,
       {lint_expected("medium", "missing-diagram",
                      "a subsystem page needs a flowchart (Module dependencies) and has none.")}},
      {"diagram-without-facts",
       lint_row_with("build_cache", lint_unfilled({}, {"module-deps"})),
       kLintPurpose + kLintLaterSections + kLintLastSections,
       {lint_expected("low", "diagram-without-facts",
                      "a subsystem page lists a flowchart (Module dependencies), which the index's facts give nothing "
                      "to draw.")}},
      {"invalid-mermaid",
       lint_row(),
       lint_clean_page() + "\n```mermaid\n```\n```mermaid\nflowchart LR\nA[x] --> B\n```",
       {lint_expected("medium", "invalid-mermaid",
                      "2 diagram(s) outside the wiki's Mermaid subset, e.g. empty: empty diagram")}},
      {"placeholder-description",
       lint_row_with("summary", "Storage \t layer\n(12 files)."),
       lint_clean_page(),
       {lint_expected("low", "placeholder-description",
                      "the summary 'Storage layer (12 files).' is a placeholder; start the page with front-matter "
                      "'summary: <one sentence>'.")}},
      {"no-crosslinks",
       lint_row(),
       "## Purpose\nThe storage layer keeps the [index](../pages/module-storage.md#api) on disk.\n" + kLintLaterSections +
           kLintLastSections + kLintDiagram + "\n" + mark_generated("See also [the overview](overview.md)."),
       {lint_expected("low", "no-crosslinks", "the prose links to no other page; name the pages it relates to.")}},
      {"page-size",
       lint_row(),
       lint_page_of_words(2701),
       {lint_expected("low", "page-size", "2701 words against a subsystem budget of 500-1800; split the page.")}},
      {"release-history",
       lint_row(),
       lint_clean_page() + "\nThe table was renamed in the move to WAL and has held since v1.2.\n",
       {lint_expected("low", "release-history",
                      "2 mention(s) of version history (e.g. 'was renamed in'); describe the code as it is, the "
                      "decisions page keeps its history.")}},
      {"clean", lint_row(), lint_clean_page(), {}},
  });
}

TEST(PageTypeLint, APageMayBreakEveryRuleAndItsFindingsStandInTheRulesOrder) {
  // The empty block breaks the Mermaid rule, the 2700 filler words plus the words after them go
  // past the limit of 2700, "since v1.2" is version history, and the link leads to a page that
  // does not exist.
  const std::string markdown = "```mermaid\n```\n" + lint_words(2700) + " since v1.2 here, see [gone](gone.md)\n";
  // Names no page, so gone.md is a dead link. The link does not count as a cross-link either,
  // which is why both kinds are expected. The other tests pass no set of pages, and there a link
  // such as overview.md gives no dead-link finding.
  const LinkedPages pages;
  // Of high importance the page owes a second diagram, which its facts cannot draw; of its
  // sections the facts cannot fill Testing.
  Json row = lint_row_with("summary", "");
  // The higher importance is needed to get both diagram kinds from one page: the dependency
  // diagram is plainly missing, while the data flow diagram is recorded as one without facts.
  row["importance"] = "high";
  row["build_cache"] = lint_unfilled({"testing"}, {"module-dataflow"});
  const std::vector<Json> findings = page_type_findings(row, markdown, &pages);
  std::vector<std::string> kinds;
  for (const Json& finding : findings) {
    kinds.push_back(finding["kind"].get<std::string>());
    EXPECT_EQ(finding["pages"], Json::array({kLintPageId}));
  }
  // The expected order is taken from the rule list itself and then compared with the written
  // names, so neither a reordered list nor a renamed kind goes unnoticed.
  std::vector<std::string> all;
  for (const PageTypeRule rule : TYPE_RULE_KINDS) all.emplace_back(to_string(rule));
  EXPECT_EQ(kinds, all);
  EXPECT_EQ(all, (std::vector<std::string>{"missing-section", "section-without-facts", "missing-diagram",
                                           "diagram-without-facts", "invalid-mermaid", "placeholder-description",
                                           "dead-link", "no-crosslinks", "page-size", "release-history"}));
  // Each name must lead back to its rule; a name outside the list gives no rule instead of an
  // error.
  for (const PageTypeRule rule : TYPE_RULE_KINDS) EXPECT_EQ(parse_page_type_rule(to_string(rule)), rule);
  EXPECT_EQ(parse_page_type_rule("citation-unsupported"), std::nullopt);
}

TEST(PageTypeLint, ResearchNotesAreHeldToNoTypeAndAPageWithoutLevelIsAModulePage) {
  // This row has no page id, which would be refused for any other page (see the next test). The
  // level must therefore be looked at before the id is asked for.
  EXPECT_TRUE(page_type_findings(Json{{"level", NOTE_LEVEL}}, "").empty());
  // The markdown would break several rules on a module page, so the empty result comes from the
  // level and not from the text.
  EXPECT_TRUE(page_type_findings(lint_row_with("level", NOTE_LEVEL), "```mermaid\npie\n```").empty());
  Json without_level = lint_row();
  without_level.erase("level");
  EXPECT_TRUE(page_type_findings(without_level, lint_clean_page()).empty());
  // A level that is not a string is treated like a missing one.
  EXPECT_TRUE(page_type_findings(lint_row_with("level", 0), lint_clean_page()).empty());
}

// An id that is missing, an id of the wrong type and a row that is not an object are all refused
// with the same exception. Without an id a finding could not name its page.
TEST(PageTypeLint, ARowWithoutAPageIdIsRefused) {
  Json row = lint_row();
  row.erase("page_id");
  EXPECT_THROW(page_type_findings(row, lint_clean_page()), std::invalid_argument);
  EXPECT_THROW(page_type_findings(lint_row_with("page_id", 7), lint_clean_page()), std::invalid_argument);
  EXPECT_THROW(page_type_findings(Json::array(), lint_clean_page()), std::invalid_argument);
}

TEST(PageTypeLint, AStoredOutlineNamesTheSectionsAPageIsHeldTo) {
  // The page has one of the five sections, its link and its diagram, so the findings depend on the
  // outline alone.
  const std::string only_purpose = kLintPurpose + kLintDiagram;
  const std::string missing_all_but_purpose =
      "the subsystem outline asks for How it works, Key types and functions, How it connects, Testing; the page has no "
      "such section.";
  // In the first outline the unknown key and the number 3 are skipped, Purpose is present, and
  // just Testing is left to report. An empty list asks for nothing, but an outline that is not a
  // list, or a cache given as text, falls back to the full outline of the type. Headings match
  // without regard to case, with a leading number, and with words added after the expected title.
  expect_lint_findings({
      {"outline of two keys",
       lint_row_with("build_cache", Json{{"outline", {"testing", "purpose", "no-such-key", 3}}}),
       only_purpose,
       {lint_expected("medium", "missing-section",
                      "the subsystem outline asks for Testing; the page has no such section.")}},
      {"empty outline", lint_row_with("build_cache", Json{{"outline", Json::array()}}), only_purpose, {}},
      {"outline not a list",
       lint_row_with("build_cache", Json{{"outline", "purpose"}}),
       only_purpose,
       {lint_expected("medium", "missing-section", missing_all_but_purpose)}},
      {"build cache as text",
       lint_row_with("build_cache", "{\"outline\": [\"purpose\"]}"),
       only_purpose,
       {lint_expected("medium", "missing-section", missing_all_but_purpose)}},
      {"headings in another form",
       lint_row(),
       "## 1. Purpose\nSee [overview](overview.md).\n## how it works\n## Key Types and Functions\n## How it connects to "
       "the worker\n## TESTING\n" +
           kLintDiagram,
       {}},
  });
}

TEST(PageTypeLint, TheIndexOfPartsTheFinalizerGeneratesAnswersThePartsSection) {
  const Json row{{"page_id", "storage"}, {"title", "Storage"}, {"summary", "The storage unit."}, {"page_type", "unit-map"}};
  // Both authored sections are here and Parts is left out, since that one is expected from a
  // generated block.
  const std::string authored =
      "## Purpose\nWhat [the store](module-store.md) keeps.\n## How the parts work together\nThey share a file.\n";
  const std::string diagram = mark_generated("```mermaid\ngraph TD\n  A[\"a\"] --> B[\"b\"]\n```");
  // Sections are looked for in the whole page, generated parts included, although words and links
  // are counted in the authored text alone.
  EXPECT_TRUE(page_type_findings(row, authored + mark_generated("## Parts\n- [Store](module-store.md)") + "\n" + diagram).empty());
  const std::vector<Json> findings = page_type_findings(row, authored + diagram);
  // Stops the test before findings[0] is read from an empty list. A count of one also shows that
  // the generated diagram was accepted.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["detail"], "the unit-map outline asks for Parts; the page has no such section.");
}

TEST(PageTypeLint, TheRequiredDiagramsAreTheDeterministicOnesOfThePagesImportanceFallbacksCounting) {
  const std::string sections = kLintPurpose + kLintLaterSections + kLintLastSections;
  // A class diagram is accepted in place of the module dependency flowchart, so the first case
  // below expects no finding.
  const std::string class_diagram = "```mermaid\nclassDiagram\nStore <|-- SqliteStore\n```\n";
  const std::string sequence = "```mermaid\nsequenceDiagram\nA->>B: x\n```\n";
  const std::string architecture =
      "## Components\nSee [storage](module-storage.md).\n## Layers and dependencies\n## Data flow\n## Design choices\n";
  // The row has no page type, yet the findings speak of an architecture page, so the type is
  // worked out from the rest of the row.
  const Json architecture_row{{"page_id", "architecture"}, {"level", "project"}, {"title", "Architecture"},
                              {"summary", "How the parts fit."}, {"importance", "high"}};
  // Diagrams are matched by kind and not by title: on a page of high importance one flowchart
  // answers for both flowcharts it owes. A sequence diagram is of another kind and leaves the
  // demand open, even at low importance.
  expect_lint_findings({
      {"the fallback's kind draws it", lint_row(), sections + class_diagram, {}},
      // A high page owes two flowcharts and no authored sequence diagram.
      {"one flowchart draws every flowchart diagram", lint_row_with("importance", "high"), sections + kLintDiagram, {}},
      {"a sequence diagram draws no dependency diagram",
       lint_row_with("importance", "low"),
       sections + sequence,
       {lint_expected("medium", "missing-diagram",
                      "a subsystem page needs a flowchart (Module dependencies) and has none.")}},
  });
  const std::vector<Json> findings = page_type_findings(architecture_row, architecture + sequence);
  // Each missing diagram gets a finding of its own, unlike missing sections, which are listed in
  // one.
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0]["detail"], "a architecture page needs a flowchart (Component dependencies) and has none.");
  EXPECT_EQ(findings[1]["detail"], "a architecture page needs a flowchart (Data flow) and has none.");
  // With low importance one of the two flowcharts is no longer required, so one finding is left.
  Json low = architecture_row;
  low["importance"] = "low";
  ASSERT_EQ(page_type_findings(low, architecture + sequence).size(), 1u);
}

// A null in the first three fields means that the row lacks the key. An empty `quoted` stands for
// no finding, so a finding that quotes an empty summary is written as a single quote character
// instead.
struct PlaceholderCase {
  Json summary;
  Json description;
  Json title;
  std::string quoted;  // empty: no finding
};

TEST(PageTypeLint, ASummaryThatIsEmptyTheTitleOrAFileCountIsAPlaceholder) {
  const std::string long_summary(100, 'x');
  // The file count must be in lower case and end the text: "(12 Files)." and "(12 files) and
  // more." both pass. Runs of spaces are collapsed in the summary but not in the title, so "The
  // Storage" does not match "The  Storage". An empty summary gives way to the description, which
  // is judged by the same rules. A quoted summary is cut to 80 characters, as the 100 x's followed
  // by a file count show.
  const std::vector<PlaceholderCase> cases = {
      {"Storage layer (12 files).", nullptr, "Storage", "Storage layer (12 files)."},
      {"Storage layer (1 file)", nullptr, "Storage", "Storage layer (1 file)"},
      {"Storage layer (12 Files).", nullptr, "Storage", ""},
      {"Storage layer (12 files) and more.", nullptr, "Storage", ""},
      {"", nullptr, "Storage", "'"},
      {nullptr, nullptr, nullptr, "'"},
      {"  The   Storage  ", nullptr, " The Storage ", "The Storage"},
      {"The Storage", nullptr, "The  Storage", ""},
      {"", "Keeps the index.", "Storage", ""},
      {"", "Storage", "Storage", "Storage"},
      {"", "(3 files)", "Storage", "(3 files)"},
      {long_summary, nullptr, "Storage", ""},
      {long_summary + " (2 files)", nullptr, "Storage", std::string(80, 'x')},
      {0, "Described.", "Storage", ""},
  };
  for (const PlaceholderCase& c : cases) {
    SCOPED_TRACE(c.summary.dump() + " / " + c.description.dump() + " / " + c.title.dump());
    Json row = lint_row();
    // The keys are removed first and put back only for values that are not null, because a missing
    // key and a key holding null are different rows.
    row.erase("summary");
    if (!c.summary.is_null()) row["summary"] = c.summary;
    if (!c.description.is_null()) row["description"] = c.description;
    row.erase("title");
    if (!c.title.is_null()) row["title"] = c.title;
    std::vector<Json> expected;
    if (!c.quoted.empty()) {
      // Turns the single quote marker back into the empty text that the finding really quotes.
      const std::string quoted = c.quoted == "'" ? "" : c.quoted;
      expected.push_back(lint_expected("low", "placeholder-description",
                                       "the summary '" + quoted +
                                           "' is a placeholder; start the page with front-matter 'summary: <one "
                                           "sentence>'."));
    }
    EXPECT_EQ(lint_dump(page_type_findings(row, lint_clean_page())), lint_dump(expected));
  }
}

struct CrosslinkCase {
  std::string prose;
  bool links;
};

TEST(PageTypeLint, OnlyAuthoredLinksToAnotherPageCount) {
  // The link pattern decides what counts: an image and a link inside inline code do, while a link
  // with a title, a target that is not .md, a link in a fenced block and one in a generated part
  // do not. Links to the page itself are recognised through "./", "../pages/" and a fragment.
  const std::vector<CrosslinkCase> cases = {
      {"See [storage](module-storage.md).", false},
      {"See [storage](../pages/module-storage.md#api) and [it](./module-storage.md).", false},
      {"See [the schema](module-schema.md#tables).", true},
      {"See [the schema](dir/module-schema.md).", true},
      {"See ![a picture](module-schema.md).", true},
      {"See [the schema](module-schema.md \"title\").", false},
      {"See [the schema](module-schema.html).", false},
      {"```\n[the schema](module-schema.md)\n```", false},
      {"Storage\n" + mark_generated("[the schema](module-schema.md)"), false},
      {"See `[the schema](module-schema.md)`.", true},
  };
  for (const CrosslinkCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.prose));
    // The usual Purpose section is replaced, since its link to the overview would satisfy the rule
    // in each case. The case's prose is then the only source of links.
    const std::string markdown = kLintLaterSections + kLintLastSections + "## Purpose\n" + c.prose + "\n" + kLintDiagram;
    const std::vector<Json> findings = page_type_findings(lint_row(), markdown);
    std::vector<Json> expected;
    if (!c.links) {
      expected.push_back(
          lint_expected("low", "no-crosslinks", "the prose links to no other page; name the pages it relates to."));
    }
    EXPECT_EQ(lint_dump(findings), lint_dump(expected));
  }
}

TEST(PageTypeLint, APageMayGoHalfAgainOverItsBudgetButNotAWordMore) {
  // The upper budget of 1800 words may be exceeded by half, and 1800 + 900 = 2700 is still
  // accepted. The next word gives the finding.
  EXPECT_TRUE(page_type_findings(lint_row(), lint_page_of_words(2700)).empty());
  const std::vector<Json> findings = page_type_findings(lint_row(), lint_page_of_words(2701));
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0]["kind"], "page-size");
  // Words in code, tables, headings and generated parts do not count.
  const std::string uncounted = "```\n" + lint_words(3000) + "\n```\n| " + lint_words(3000) + " |\n### " + lint_words(3000) +
                                "\n" + mark_generated(lint_words(3000)) + "\n";
  // The page is already at the limit, so a single counted word out of these blocks would be enough
  // to produce a finding.
  EXPECT_TRUE(page_type_findings(lint_row(), lint_page_of_words(2700) + uncounted).empty());
}

// `first` is the earliest mention in the text, quoted as written; with no mentions it is not used.
struct ReleaseHistoryCase {
  std::string prose;
  std::size_t mentions;
  std::string first;
};

TEST(PageTypeLint, VersionHistoryInTheProseIsFoundOnEveryPageButTheDecisionsPage) {
  // A version needs a "v", the word "Version" or three numbers: "in 2.0.1" counts, while "in 2023"
  // and "since 1.2" do not. The line with three mentions counts "WERE REMOVED IN", "as of v2.0.0"
  // and "from 1.2.3". Headings, code, tables, link targets and citations are left out, but the
  // text of a link is read. The control character \x1f counts as a space between the words.
  const std::vector<ReleaseHistoryCase> cases = {
      {"It works since v1.2 on.", 1, "since v1.2"},
      {"It changed in 2.0.1 again.", 1, "in 2.0.1"},
      {"In Version 3.1 it moved.", 1, "In Version 3.1"},
      {"The field was renamed in the cleanup.", 1, "was renamed in"},
      {"The store, formerly known as the cache.", 1, "formerly known as"},
      {"Both WERE REMOVED IN a pass; as of v2.0.0 and from 1.2.3 on.", 3, "WERE REMOVED IN"},
      {"It ran in 2023 and since 1.2 too.", 0, ""},
      {"## Since v1.2\n```\nsince v1.2\n```\n| since v1.2 |\n[the notes](since-v1.2.0.md) [src/since v1.2.3/a.py:L4]", 0,
       ""},
      // A link's text is prose.
      {"[since v1.2](notes.md)", 1, "since v1.2"},
      {"It works since\x1fv1.2 on.", 1, "since\x1fv1.2"},
  };
  for (const ReleaseHistoryCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.prose));
    // The clean page around the prose has no mention of its own, so the number in the finding
    // belongs to the case alone.
    const std::vector<Json> findings = page_type_findings(lint_row(), lint_clean_page() + "\n" + c.prose + "\n");
    std::vector<Json> expected;
    if (c.mentions > 0) {
      expected.push_back(lint_expected("low", "release-history",
                                       std::to_string(c.mentions) + " mention(s) of version history (e.g. '" + c.first +
                                           "'); describe the code as it is, the decisions page keeps its history."));
    }
    EXPECT_EQ(lint_dump(findings), lint_dump(expected));
  }
  const Json decisions{{"page_id", "decisions"}, {"level", "concern"}, {"title", "Decisions"},
                       {"summary", "What was decided."}, {"page_type", "decisions"}};
  // The sentence would count on other pages, as "was renamed in" does in the table above. The page
  // otherwise meets its outline and has a link, so an empty result shows the exemption.
  const std::string page = "## Decisions\nSee [storage](module-storage.md).\nIt was renamed in v1.2.0.\n## Rationale\n## Status\n";
  EXPECT_TRUE(page_type_findings(decisions, page).empty());
}

TEST(PageTypeLint, AnyMarkdownIsLintedWithoutRaising) {
  // The inputs are invalid UTF-8, unclosed brackets and very long runs of one character, chosen to
  // strain the patterns. None of them has the five sections, so each must still give at least one
  // finding.
  const std::vector<std::string> pages = {
      "",
      "\xff\xfe## Purpose\n\xc3(",
      "```mermaid\n" + std::string(5000, '-') + "\n```",
      std::string(2000, '[') + std::string(2000, ']') + "](" + std::string(20000, 'x'),
      "](" + std::string(200000, '(') + ".md",
      // Link openings without a target reach the link pattern's match limits.
      [] {
        // Builds 60000 characters of link openings, none of which is ever closed.
        std::string openings;
        for (int i = 0; i < 30000; ++i) openings += "](";
        return openings;
      }(),
  };
  for (const std::string& page : pages) {
    // The trace shows the first 20 bytes, since printing the whole of the longest page would bury
    // the message.
    SCOPED_TRACE(page.substr(0, 20));
    const std::vector<Json> findings = page_type_findings(lint_row(), page);
    EXPECT_FALSE(findings.empty());
    // Writing the findings out is part of the test: dump() throws on text that is not valid UTF-8,
    // so raw bytes of the page copied into a finding would show up here.
    EXPECT_NO_THROW(lint_dump(findings));
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
