// The finisher of an agent-written page over a real index of a small Python package: which
// citations survive and how they are written and anchored, the round trip of the authored
// text through the page file, the generated parts, an author's own front matter and title,
// and the text search chunks are made from.
#include "vantel_zorvane/wiki/author/page_finish.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/wiki/lint/page_type_lint.h"
#include "vantel_zorvane/wiki/records/page_sections.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// 13 lines: the class Store (4-9) with __init__ (5-6) and put (8-9), the function load (12-13).
constexpr const char* FINISH_STORE_PY =
    "\"\"\"Keeps items.\"\"\"\n"
    "\n"
    "\n"
    "class Store:\n"
    "    def __init__(self):\n"
    "        self.items = {}\n"
    "\n"
    "    def put(self, key, value):\n"
    "        self.items[key] = value\n"
    "\n"
    "\n"
    "def load(path):\n"
    "    return open(path).read()\n";

// Both lines belong to get, so a citation of L1-L2 in this file is anchored to that name.
constexpr const char* FINISH_CACHE_PY =
    "def get(key):\n"
    "    return None\n";

// Every test gets a fresh fixture object, so a test may change plan_ or targets_ before it calls
// finish without affecting the next one.
class PageFinish : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    // Citations are checked against the index, so both files must be indexed before a page is
    // finished. No src/app/gone.py is committed here, and the tests cite it as the missing path.
    commit_and_index({{"src/app/store.py", FINISH_STORE_PY}, {"src/app/cache.py", FINISH_CACHE_PY}});
    plan_.page_id = "store";
    plan_.title = "Item store";
    // The description doubles as the placeholder lead: authored text that opens with these words
    // is not taken as a summary, and split_authored needs the same string to split a page file the
    // same way.
    plan_.description = "The store of the app (1 file).";
    plan_.source_files = {"src/app/store.py"};
    // The first target is the page under test itself. The second carries a former title, "Old
    // cache", besides its current one, which lets the tests tell a renamed page from a current
    // one.
    targets_ = {LinkTarget{"store", "Item store", {"src/app/store.py"}},
                LinkTarget{"cache", "Cache layer", {"src/app/cache.py"}, {"Old cache"}}};
  }

  // Leaves wiki_dir and grounding at their defaults, so tests of repository links or of sequence
  // diagram grounding fill FinishInputs themselves. The plan and repository are passed as raw
  // pointers to fixture members, which outlive the call.
  FinishedPage finish(const std::string& content, std::vector<Diagram> diagrams = {}) {
    FinishInputs inputs;
    inputs.plan = &plan_;
    inputs.content = content;
    inputs.diagrams = std::move(diagrams);
    inputs.repository = repository_.get();
    inputs.link_targets = targets_;
    inputs.repo_root = root_;
    return finish_page(inputs);
  }

  // Passed by pointer, so a change made in a test, such as adding children, is seen by its next
  // finish call.
  PagePlan plan_;
  std::vector<LinkTarget> targets_;
};

// A citation record as "path Ls-Le name", the name "-" for an unanchored one.
std::string finish_record(const Json& citation) {
  // A single cited line is stored with equal ends, so [src/app/store.py:L12] reads
  // "src/app/store.py L12-L12 load".
  return citation.at("path").get<std::string>() + " L" + std::to_string(citation.at("line_start").get<int>()) + "-L" +
         std::to_string(citation.at("line_end").get<int>()) + " " +
         (citation.contains("name") ? citation.at("name").get<std::string>() : std::string("-"));
}

TEST_F(PageFinish, KeepsTheCitationsOfIndexedLinesAndDropsTheRest) {
  struct CitationCase {
    std::string prose;
    std::string written;                // the prose in the page body
    std::vector<std::string> records;   // finish_record of each stored citation
    std::vector<std::string> warnings;
  };
  // A kept citation is rewritten in normal form: no leading ./, forward slashes, and an end cut to
  // the file's length, so L12-L99 of 13 lines becomes L12-L13. L0 stands for the whole file and
  // gets no name. A dropped citation takes the space before it along, which turns "file [...]."
  // into "file.". Repeats give one record and one warning, and fenced code is left alone with
  // neither.
  const std::vector<CitationCase> cases = {
      {"Put stores a value [src/app/store.py:L8-L9].", "Put stores a value [src/app/store.py:L8-L9].",
       {"src/app/store.py L8-L9 put"}, {}},
      {"Load reads a file [src/app/store.py:L12].", "Load reads a file [src/app/store.py:L12].",
       {"src/app/store.py L12-L12 load"}, {}},
      {"The class [./src/app/store.py:L4-L6].", "The class [src/app/store.py:L4-L6].",
       {"src/app/store.py L4-L6 Store"}, {}},
      {"A backslash path [src\\app\\cache.py:L1-L2].", "A backslash path [src/app/cache.py:L1-L2].",
       {"src/app/cache.py L1-L2 get"}, {}},
      {"Past the end is cut [src/app/store.py:L12-L99].", "Past the end is cut [src/app/store.py:L12-L13].",
       {"src/app/store.py L12-L13 load"}, {}},
      {"The whole file [src/app/store.py:L0].", "The whole file [src/app/store.py:L0].", {"src/app/store.py L0-L0 -"},
       {}},
      {"Beyond the file [src/app/store.py:L40-L44].", "Beyond the file.", {},
       {"citation-invalid: [src/app/store.py:L40-L44] line 40 lies beyond the file's 13 lines"}},
      {"No such file [src/app/gone.py:L1-L3] here.", "No such file here.", {},
       {"citation-invalid: [src/app/gone.py:L1-L3] the index holds no file at this path"}},
      {"[src/app/gone.py:L2] opens the line.", "opens the line.", {},
       {"citation-invalid: [src/app/gone.py:L2] the index holds no file at this path"}},
      {"Twice [src/app/gone.py:L2] and [src/app/gone.py:L2], kept [src/app/store.py:L8-L9] once "
       "[src/app/store.py:L8-L9].",
       "Twice and, kept [src/app/store.py:L8-L9] once [src/app/store.py:L8-L9].",
       {"src/app/store.py L8-L9 put"},
       {"citation-invalid: [src/app/gone.py:L2] the index holds no file at this path"}},
      {"An example:\n\n```\nsee [src/app/gone.py:L1]\n```", "An example:\n\n```\nsee [src/app/gone.py:L1]\n```", {},
       {}},
  };
  for (const CitationCase& c : cases) {
    SCOPED_TRACE(c.prose);
    // The heading in front keeps the prose from being read as the lead, so all of it lands in the
    // body, where the test looks. The final line break is trimmed from the body, hence none in the
    // expected text.
    const std::string content = "## Purpose\n\n" + c.prose + "\n";
    const FinishedPage page = finish(content);
    EXPECT_EQ(page.authored.body, "## Purpose\n\n" + c.written);
    std::vector<std::string> records;
    for (const Json& citation : page.citations) records.push_back(finish_record(citation));
    EXPECT_EQ(records, c.records);
    // The warnings need the raw content as well, since the finished page no longer holds the
    // citations that were dropped.
    EXPECT_EQ(dropped_citation_warnings(page, content), c.warnings);
  }
}

// README text shown on a page keeps its images and links working from pages/, or drops
// what names nothing; page links, addresses, anchors and code stay as written.
TEST_F(PageFinish, RepositoryLinksAndImagesWorkFromThePagesDirectoryOrAreDropped) {
  // These files are written after the index run in SetUp, so links to them can only hold by what
  // is on disk. docs/gone.png, docs/old.txt and docs/none.png are never created.
  test_support::write_file(root_ / "docs" / "logo.png", "png");
  test_support::write_file(root_ / "docs" / "guide.txt", "guide");
  const std::string readme =
      "![logo](docs/logo.png) ![gone](docs/gone.png) Read the [guide](docs/guide.txt \"Guide\") or [old](docs/old.txt), "
      "[the cache](cache.md), [site](https://example.org/x.png), [top](#item-store) and `![x](docs/none.png)`.";
  FinishInputs inputs;
  inputs.plan = &plan_;
  inputs.content = readme;
  inputs.repository = repository_.get();
  inputs.link_targets = targets_;
  inputs.repo_root = root_;
  // The wiki lies three directories below the root and pages/ adds a fourth, which is why the
  // expected links climb with four ../ steps.
  inputs.wiki_dir = root_ / "memory" / "deep-wiki" / "main";
  const std::string body = finish_page(inputs).authored.text();
  SCOPED_TRACE(body);
  EXPECT_NE(body.find("![logo](../../../../docs/logo.png)"), std::string::npos) << body;
  // lexically_normal folds the ../ steps in the path's text alone, so the check does not depend on
  // a pages directory existing on disk.
  EXPECT_TRUE(fs::exists((inputs.wiki_dir / "pages" / "../../../../docs/logo.png").lexically_normal()));
  // The link title "Guide" is not carried over, and the link to the missing old.txt shrinks to its
  // text.
  EXPECT_NE(body.find("Read the [guide](../../../../docs/guide.txt) or old,"), std::string::npos) << body;
  // A missing image leaves nothing behind, neither its path nor its alternative text, whereas a
  // missing link keeps its words.
  EXPECT_EQ(body.find("gone"), std::string::npos) << body;
  // The last of these names a file that does not exist, yet it stays because it stands in a code
  // span.
  for (const char* kept : {"[the cache](cache.md)", "[site](https://example.org/x.png)", "[top](#item-store)",
                           "`![x](docs/none.png)`"}) {
    EXPECT_NE(body.find(kept), std::string::npos) << kept << "\n" << body;
  }
  // Saved again from its own text, the page stays as it is.
  inputs.content = body;
  // The links now start with ../../../../, so this pass has to resolve them from pages/ and not
  // from the repository root, or it would drop the files it linked before.
  EXPECT_EQ(finish_page(inputs).authored.text(), body);
  // A page whose wiki lies outside the repository cannot reach its files: images go, links
  // keep their text.
  inputs.content = readme;
  inputs.wiki_dir = dir_.path() / "elsewhere";
  const std::string outside = finish_page(inputs).authored.text();
  // The logo goes although its file exists, because no link from this wiki can reach it.
  EXPECT_EQ(outside.find("logo"), std::string::npos) << outside;
  EXPECT_NE(outside.find("Read the guide or old,"), std::string::npos) << outside;
}

TEST_F(PageFinish, AnchoredCitationsCarryTheirDeclaration) {
  const FinishedPage page = finish("Put [src/app/store.py:L9].");
  // Must stop the test on failure, since the next line reads the first element.
  ASSERT_EQ(page.citations.size(), 1u);
  const Json& citation = page.citations[0];
  EXPECT_EQ(citation.at("path"), "src/app/store.py");
  EXPECT_EQ(citation.at("name"), "put");
  EXPECT_EQ(citation.at("symbol_start"), 8);
  EXPECT_EQ(citation.at("symbol_end"), 9);
  // Only the end of the symbol is compared, which leaves open how it is qualified in front of the
  // method's name.
  EXPECT_TRUE(citation.at("symbol").get<std::string>().ends_with("put"));
}

TEST_F(PageFinish, TheAuthoredTextComesBackFromThePageFile) {
  // "cache" has a link target and is listed under its title, while "store-extra" has none and is
  // listed under its id.
  plan_.children = {"cache", "store-extra"};
  const std::string content =
      "The store keeps every item of the app in memory [src/app/store.py:L4-L9].\n"
      "\n"
      "## Purpose\n"
      "\n"
      "It backs the Cache layer and the `src/app/cache.py` module.\n"
      "\n"
      "```python\n"
      "## not a heading\n"
      "```\n"
      "\n"
      "## How it works\n"
      "\n"
      "- `put` writes [src/app/store.py:L8-L9]\n"
      "- `load` reads [src/app/gone.py:L1]\n";
  // Only the first diagram can be drawn. The second is nothing but white space, and the third
  // holds a fence line that would end its Mermaid block early, so both must be missing from the
  // page.
  const std::vector<Diagram> diagrams = {{"Module dependencies", "flowchart LR\n  a --> b\n  b --> c"},
                                         {"Blank", "  \n"},
                                         {"Fenced", "flowchart LR\n```\n"}};
  const FinishedPage page = finish(content, diagrams);

  EXPECT_EQ(page.authored.summary, "The store keeps every item of the app in memory [src/app/store.py:L4-L9].");
  EXPECT_EQ(page.summary, page.authored.summary);
  // The page title in the prose becomes a link, while the file path in the code span stays as
  // written.
  EXPECT_TRUE(page.authored.body.starts_with("## Purpose\n\nIt backs the [Cache layer](cache.md) and the "
                                             "`src/app/cache.py` module."))
      << page.authored.body;
  EXPECT_TRUE(page.authored.body.ends_with("- `load` reads")) << "the dropped citation goes, the line stays";
  // This is the central rule of the page file: taking off front matter, title and generated parts
  // gives back exactly the authored summary and body.
  EXPECT_EQ(split_authored(page.markdown, plan_.description), page.authored);
  EXPECT_EQ(split_authored(page.markdown, plan_.description).text(), page.authored.text());

  // The plan set no type or level, yet the page file states both, as subsystem and module.
  EXPECT_TRUE(page.markdown.starts_with("---\npage_id: \"store\"\ntitle: \"Item store\"\ntype: \"subsystem\"\n"
                                        "level: \"module\"\n---\n\n# Item store\n\nThe store keeps"))
      << page.markdown;
  // Nothing authored follows the first marker, so comparing the whole rest of the file fixes the
  // order of the parts, child pages before diagrams, and shows that nothing comes after them.
  const std::string generated = page.markdown.substr(page.markdown.find(GENERATED_OPEN));
  EXPECT_EQ(generated,
            "<!-- generated -->\n## Parts\n\n- [Cache layer](cache.md)\n- [store-extra](store-extra.md)\n"
            "<!-- /generated -->\n\n"
            "<!-- generated -->\n## Module dependencies\n\n```mermaid\nflowchart LR\n  a --> b\n  b --> c\n```\n"
            "<!-- /generated -->\n");
  EXPECT_EQ(mermaid_blocks(page.markdown), std::vector<std::string>{"flowchart LR\n  a --> b\n  b --> c"});
  EXPECT_EQ(page.authored.text().find("mermaid"), std::string::npos);
  // INDEX asks for the generated child list to be counted, so "Parts" appears. "Module
  // dependencies" is generated too but not asked for, and "## not a heading" is fenced code.
  EXPECT_EQ(section_headings(page.markdown, {std::string(INDEX)}),
            (std::vector<std::string>{"Purpose", "How it works", "Parts"}));
  // The outline lists the section keys of the page type, not the headings the author wrote, of
  // which there are just two here.
  std::vector<std::string> outline;
  for (const OutlineSection& section : page_type("subsystem").sections) outline.push_back(section.key);
  EXPECT_EQ(page.outline, outline);

  // Saving the page file again as it is changes nothing.
  const FinishedPage again = finish(page.markdown, diagrams);
  // The input already held the front matter, the title and both generated parts. Had they been
  // taken for authored text, they would appear twice now.
  EXPECT_EQ(again.markdown, page.markdown);
  EXPECT_EQ(again.authored, page.authored);
  EXPECT_EQ(again.citations, page.citations);
}

TEST_F(PageFinish, ThePerTypeLintReadsTheFinishedPage) {
  std::string content = "The store keeps items for the Cache layer [src/app/store.py:L4-L9].\n";
  // The content is built from the type's own sections, so the page still answers the whole outline
  // when the type gains or loses one.
  for (const OutlineSection& section : page_type("subsystem").sections) {
    content += "\n## " + section.heading + "\n\nPut writes an item [src/app/store.py:L8-L9].\n";
  }
  const FinishedPage page = finish(content);
  // The row gives the lint what a stored page would: the plan's fields, the summary and, under
  // build_cache, the outline the finisher reported.
  const Json row = {{"page_id", plan_.page_id},
                    {"level", plan_.level},
                    {"title", plan_.title},
                    {"summary", page.summary},
                    {"build_cache", {{"outline", page.outline}}}};
  std::vector<std::string> kinds;
  for (const Json& finding : page_type_findings(row, page.markdown)) kinds.push_back(finding.at("kind"));
  // No diagrams were passed to finish, so a finding about a missing one is expected and says
  // nothing about the text.
  std::erase(kinds, "missing-diagram");
  EXPECT_EQ(kinds, std::vector<std::string>{});
}

TEST_F(PageFinish, AnAuthorsOwnFrontMatterAndTitleGive) {
  // The title stands twice, in the front matter and as a heading, and the plan's title has to
  // replace both. The summary holds escaped quotes within a quoted value.
  const std::string content =
      "---\n"
      "title: My own title\n"
      "summary: \"Keeps items \\\"in memory\\\".\"\n"
      "---\n"
      "# My own title\n"
      "\n"
      "## Purpose\n"
      "\n"
      "Links the Old cache page.\n";
  const FinishedPage page = finish(content);
  EXPECT_EQ(page.authored.summary, "Keeps items \"in memory\".");
  // A former title in plain prose is not turned into a link, unlike "Cache layer" in the round
  // trip test.
  EXPECT_EQ(page.authored.body, "## Purpose\n\nLinks the Old cache page.");
  EXPECT_EQ(page.markdown.find("My own title"), std::string::npos) << page.markdown;
  EXPECT_NE(page.markdown.find("\n# Item store\n\nKeeps items \"in memory\".\n\n## Purpose"), std::string::npos)
      << page.markdown;
  EXPECT_EQ(split_authored(page.markdown, plan_.description), page.authored);
  // The added bytes are a UTF-8 byte order mark. It has to be skipped, or the text would no longer
  // begin with its front matter.
  EXPECT_EQ(finish("\xEF\xBB\xBF" + content).markdown, page.markdown);

  // A link that names a page by a former title takes its current one.
  const FinishedPage linked = finish("## Purpose\n\nSee [Old cache](cache.md).");
  // The target cache.md was right already, so only the link text changes.
  EXPECT_EQ(linked.authored.body, "## Purpose\n\nSee [Cache layer](cache.md).");
}

TEST_F(PageFinish, APlaceholderLeadStaysInTheBody) {
  // The lead equals the plan's description except for a line break in place of a space, so the
  // comparison must treat runs of white space as equal.
  const FinishedPage page = finish("The store of the app\n(1 file).\n\n## Purpose\n\nText.");
  EXPECT_EQ(page.authored.summary, "");
  EXPECT_EQ(page.authored.body, "The store of the app\n(1 file).\n\n## Purpose\n\nText.");
  // With no authored summary, the page's summary falls back to the description, while
  // authored.summary stays empty and keeps the two cases apart.
  EXPECT_EQ(page.summary, "The store of the app (1 file).");
  EXPECT_EQ(split_authored(page.markdown, plan_.description), page.authored);
}

TEST_F(PageFinish, RefusesWhatItCannotFinish) {
  // One byte above the limit is the smallest content that has to be refused.
  EXPECT_THROW(finish(std::string(MAX_AUTHORED_BYTES + 1, 'a')), std::invalid_argument);
  FinishInputs inputs;
  inputs.repository = repository_.get();
  EXPECT_THROW(finish_page(inputs), std::invalid_argument);
  inputs.plan = &plan_;
  // Now the plan is set and the repository is null, so each missing pointer is seen to be refused
  // on its own.
  inputs.repository = nullptr;
  EXPECT_THROW(finish_page(inputs), std::invalid_argument);
}

TEST_F(PageFinish, AnUnclosedFenceIsClosedBeforeTheGeneratedParts) {
  // The code block is never closed. Left open, it would swallow the markers of the generated part,
  // which count as plain code inside a fence.
  const FinishedPage page = finish("## Purpose\n\n```python\nx = 1\n", {{"Classes", "classDiagram\n  A <|-- B"}});
  EXPECT_EQ(page.authored.body, "## Purpose\n\n```python\nx = 1\n```");
  EXPECT_EQ(split_authored(page.markdown, plan_.description), page.authored);
  // The diagram is found as a block of its own only because the author's fence was closed before
  // it.
  EXPECT_EQ(mermaid_blocks(page.markdown).size(), 1u);
}

TEST_F(PageFinish, ASequenceDiagramStaysOnlyWhenItsGroundingNamesItsParticipants) {
  // The diagram has three participants, Alpha, Beta and Gamma, so a grounding text can name all of
  // them or none.
  const Diagram sequence{"Sequence",
                         "sequenceDiagram\n  Alpha->>Beta: put\n  Beta->>Gamma: save\n  Gamma-->>Alpha: done"};
  FinishInputs inputs;
  inputs.plan = &plan_;
  inputs.content = "## Purpose\n\nText.";
  inputs.diagrams = {sequence};
  inputs.repository = repository_.get();
  inputs.repo_root = root_;
  EXPECT_EQ(mermaid_blocks(finish_page(inputs).markdown).size(), 1u) << "no grounding: not checked";
  inputs.grounding = "class Alpha calls Beta, which calls Gamma";
  EXPECT_EQ(mermaid_blocks(finish_page(inputs).markdown).size(), 1u);
  // This grounding names no participant, so the diagram is left out and the page is still finished
  // without an error.
  inputs.grounding = "def unrelated(): pass";
  EXPECT_EQ(mermaid_blocks(finish_page(inputs).markdown).size(), 0u);
}

TEST_F(PageFinish, SearchableTextKeepsHeadingsProseAndCitations) {
  const FinishedPage page =
      finish("Lead [src/app/store.py:L12].\n\n## Purpose\n\nText.", {{"Classes", "classDiagram\n  A <|-- B"}});
  // The front matter and the marker lines are gone, but what the generated part holds stays
  // searchable, the heading and source of the diagram included.
  EXPECT_EQ(searchable_text(page.markdown),
            "# Item store\n\nLead [src/app/store.py:L12].\n\n## Purpose\n\nText.\n\n## Classes\n\n```mermaid\n"
            "classDiagram\n  A <|-- B\n```");
  // Inside a fence the marker is the author's code and is kept.
  EXPECT_EQ(searchable_text("```\n<!-- generated -->\n```"), "```\n<!-- generated -->\n```");
}

TEST_F(PageFinish, RandomPagesComeBackFromTheirFilesAndSaveAgainUnchanged) {
  // The pieces are chosen to collide: fences without a partner, markers opened or closed alone,
  // bits of front matter, the placeholder lead, a stray carriage return, and citations that hold
  // or fail.
  const std::vector<std::string> pieces = {
      "",          "  ",         "Text line.",          "## Purpose",        "# Title",    "```",
      "~~~ mermaid", "- item",   "---",                 "summary: x",        "| a | b |",  "<!-- generated -->",
      "<!-- /generated -->",     "See the Cache layer.", "[src/app/store.py:L8-L9] cited", "gone [src/app/gone.py:L1]",
      "line\r",   "The store of the app (1 file).",      "### Detail",        "1. first",
  };
  // The fixed seed makes every run of one build draw the same pages. The distributions may map the
  // numbers differently in another standard library.
  std::mt19937 random(20261231);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  // Both ends are included, so empty content is drawn as well.
  std::uniform_int_distribution<int> length(0, 14);
  const std::vector<Diagram> diagrams = {{"Classes", "classDiagram\n  A <|-- B"}};
  for (int round = 0; round < 300; ++round) {
    std::string content;
    const int lines = length(random);
    // Line breaks go between the pieces and not after the last, so 14 pieces give 13 of them and a
    // page can end in the middle of a fence or a marker.
    for (int i = 0; i < lines; ++i) content += pieces[piece(random)] + (i + 1 < lines ? "\n" : "");
    SCOPED_TRACE(utils::repr(content));
    const FinishedPage page = finish(content, diagrams);
    // ASSERT ends the test at the first failing page, whose escaped text the trace above prints.
    ASSERT_EQ(split_authored(page.markdown, plan_.description), page.authored);
    const FinishedPage again = finish(page.markdown, diagrams);
    ASSERT_EQ(again.markdown, page.markdown);
    ASSERT_EQ(again.citations, page.citations);
  }
}

TEST(PageFinishText, SplittingTheAuthoredTextIsStable) {
  struct SplitCase {
    std::string text;
    std::string summary;
    std::string body;
  };
  // A lead is one plain paragraph, ended by a blank line, a heading or a fence. A list, a table or
  // text underlined with --- opens the body instead, and so does the planned description, even
  // with extra spaces.
  const std::vector<SplitCase> cases = {
      {"\n\nLead line one\nline two  \n\n\n## A\n\nx\n\n", "Lead line one\nline two", "## A\n\nx"},
      {"Lead\n## A\nx", "Lead", "## A\nx"},
      {"Only a lead.", "Only a lead.", ""},
      {"## A\n\nNo lead.", "", "## A\n\nNo lead."},
      {"- a list\n- item\n\n## A", "", "- a list\n- item\n\n## A"},
      {"| a | b |\n\nrest", "", "| a | b |\n\nrest"},
      {"Text\n---\n\nrest", "", "Text\n---\n\nrest"},
      {"Planned   description.\n\n## A", "", "Planned   description.\n\n## A"},
      {"Lead\n```\ncode\n```", "Lead", "```\ncode\n```"},
      {"", "", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.text));
    const Authored authored = split_authored_text(c.text, "Planned description.");
    EXPECT_EQ(authored.summary, c.summary);
    EXPECT_EQ(authored.body, c.body);
    // Joining summary and body and splitting again must give the same pair, or each save would
    // move text between them.
    EXPECT_EQ(split_authored_text(authored.text(), "Planned description."), authored);
  }
}

TEST(PageFinishText, FrontMatterIsReadAtTheStartOnly) {
  struct FrontCase {
    std::string text;
    // The offset of the first byte after the closing line, its line break included, and 0 when
    // there is no front matter.
    std::size_t end;
    std::optional<std::string> summary;
  };
  // In the first case the lines take 4, 22 and 4 bytes, hence 30. One blank line may come first,
  // "..." closes as well as "---", and a file may end right after the closing line. A folded value
  // gives no summary although its block is recognised, and a block that is never closed is
  // ordinary text.
  const std::vector<FrontCase> cases = {
      {"---\nsummary: Plain  words\n---\nbody", 30, "Plain words"},
      {"\n---\r\nsummary: 'it''s'\r\n...\r\nbody", 29, "it's"},
      {"---\nsummary: >\n  folded\n---\n", 28, std::nullopt},
      {"---\ntitle: x\n---", 16, std::nullopt},
      {"---\nsummary: open\n", 0, std::nullopt},
      {"text\n---\nsummary: x\n---\n", 0, std::nullopt},
  };
  for (const FrontCase& c : cases) {
    SCOPED_TRACE(utils::repr(c.text));
    EXPECT_EQ(front_matter_end(c.text), c.end);
    EXPECT_EQ(front_matter_summary(c.text), c.summary);
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
