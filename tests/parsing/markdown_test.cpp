/*
 * Tests how Markdown becomes section symbols and link references. A Document parses its text with
 * the block grammar, then sections() and links() run the extractors on that tree. Links need the
 * sections first, because a reference names the section that holds it. Most tests are tables of
 * small sources with the expected names, line spans or links, and lines count from 1. The last
 * tests try odd and deeply nested input and check that both pinned grammars still know the node
 * types being read.
 */
#include "vantel_zorvane/parsing/markdown.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/parsing/grammars.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/tree_reading.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {
namespace {

// Handed to extract_sections by Document and put before each expected name by fqn(), so the two
// sides agree.
constexpr std::string_view kPrefix = "docs.guide";
const std::optional<std::string> kNone = std::nullopt;

// A document parsed with the real block grammar, read the way the parse engine reads
// it: one FQN registry for the file, docs cut by truncate_docstring.
struct Document {
  // The tree holds positions and not text, so this string has to stay unchanged as long as the
  // tree is read.
  std::string source;
  TreePtr tree;
  // Remembers the names given out so far and lives as long as the Document. A second call of
  // sections() on the same object would number everything again, turning docs.guide.A into
  // docs.guide.A#2.
  detail::FqnRegistry registry;

  explicit Document(std::string text) : source(std::move(text)) {
    // Parses the member and not the parameter, which was moved from and no longer holds the text.
    tree = parse_source(get_language("markdown"), source);
    // ASSERT_NE cannot be used here, since it returns from the function and a constructor does not
    // allow that.
    EXPECT_NE(tree, nullptr);
  }

  std::vector<models::Symbol> sections(std::int64_t file_id = 7) {
    return extract_sections(
        ts_tree_root_node(tree.get()), source, kPrefix, file_id,
        [this](std::string_view base) { return detail::_unique_fqn(base, registry); },
        [](std::string_view text) { return truncate_docstring(text).first; });
  }

  // Calls sections() itself and so uses up names in the registry. A test that already holds the
  // sections should pass them to extract_links directly, as DeepNestingIsReadToTheBottom does.
  std::vector<ReferenceInfo> links() {
    const std::vector<models::Symbol> found = sections();
    return extract_links(ts_tree_root_node(tree.get()), source, found);
  }
};

std::string fqn(std::string_view tail) { return std::string(kPrefix) + "." + std::string(tail); }

// --- Sections ----------------------------------------------------------------------

struct NameCase {
  std::string label;
  std::string source;
  std::vector<std::pair<std::string, std::string>> expected;  // (name, fqn)
};

// A heading hangs under the closest earlier heading of a lower level that is still open. In "# A,
// ### C, ## B" the B closes C and lands under A. Only the fqn gets a number: the second X keeps
// its name, and its first Notes is X#2.Notes because the numbered parent makes it new. An empty
// heading closes nothing, so B after a bare "#" remains A.B. Front matter needs care, as "title:
// x" above "---" would otherwise read as a setext heading.
TEST(MarkdownSections, NameEachHeadingAndHangItUnderTheNearestLowerLevel) {
  const std::vector<NameCase> cases = {
      {"levels nest", "# Guide\nintro\n## Install\n### Linux\n## Usage\n# Appendix\n",
       {{"Guide", fqn("Guide")},
        {"Install", fqn("Guide.Install")},
        {"Linux", fqn("Guide.Install.Linux")},
        {"Usage", fqn("Guide.Usage")},
        {"Appendix", fqn("Appendix")}}},
      {"a skipped level still nests", "# A\n### C\n## B\n", {{"A", fqn("A")}, {"C", fqn("A.C")}, {"B", fqn("A.B")}}},
      {"a document may start below level 1", "## A\n# B\n## C\n",
       {{"A", fqn("A")}, {"B", fqn("B")}, {"C", fqn("B.C")}}},
      {"repeats are numbered, children hang under the number",
       "# X\n## Notes\n# X\n## Notes\n## Notes\n",
       {{"X", fqn("X")},
        {"Notes", fqn("X.Notes")},
        {"X", fqn("X#2")},
        {"Notes", fqn("X#2.Notes")},
        {"Notes", fqn("X#2.Notes#2")}}},
      {"setext headings are levels 1 and 2", "Title\n=====\n\nSub\n---\n\n### Deep\n",
       {{"Title", fqn("Title")}, {"Sub", fqn("Title.Sub")}, {"Deep", fqn("Title.Sub.Deep")}}},
      {"a multi-line setext heading is one line", "Line one\n  line two\n===\n",
       {{"Line one line two", fqn("Line one line two")}}},
      {"inline markup stays as written", "## The `run()` *API*\n",
       {{"The `run()` *API*", fqn("The `run()` *API*")}}},
      {"an ATX closing run is no text", "## Title ##\n# C#\n### Tail #  \n",
       {{"Title", fqn("Title")}, {"C#", fqn("C#")}, {"Tail", fqn("C#.Tail")}}},
      {"empty headings are skipped and end nothing", "# A\n#\n## B\n###   ###\n",
       {{"A", fqn("A")}, {"B", fqn("A.B")}}},
      {"non-ASCII text", "# Übersicht\n## 日本語の見出し\n",
       {{"Übersicht", fqn("Übersicht")}, {"日本語の見出し", fqn("Übersicht.日本語の見出し")}}},
      {"headings in quotes and lists count", "# A\n> ## Quoted\n\n- ### Listed\n",
       {{"A", fqn("A")}, {"Quoted", fqn("A.Quoted")}, {"Listed", fqn("A.Quoted.Listed")}}},
      {"code, HTML and front matter hold no headings",
       "---\ntitle: x\n---\n```\n# fenced\n```\n\n    # indented\n\n<div>\n# html\n</div>\n\n# Real\n",
       {{"Real", fqn("Real")}}},
      {"no headings", "Just text.\n", {}},
      {"empty document", "", {}},
  };
  for (const NameCase& test : cases) {
    SCOPED_TRACE(test.label);
    // A new Document per case starts with an empty registry, so repeated names do not get numbers
    // from an earlier case.
    Document document(test.source);
    std::vector<std::pair<std::string, std::string>> got;
    for (const models::Symbol& symbol : document.sections()) got.emplace_back(symbol.name, symbol.fqn);
    EXPECT_EQ(got, test.expected);
  }
}

struct SpanCase {
  std::string label;
  std::string source;
  std::vector<std::pair<int, int>> expected;  // (start_line, end_line) per section
};

TEST(MarkdownSections, SpanFromTheHeadingToTheLastTextBeforeThePeerOrHigherHeading) {
  const std::vector<SpanCase> cases = {
      {"children end at peers, parents at their own peers",
       "# A\ntext\n\n## B\nb text\n\n\n# C\nc\n\n",
       {{1, 5}, {4, 5}, {8, 9}}},
      {"headings without text end on their own line", "# A\n# B\n", {{1, 1}, {2, 2}}},
      {"a setext heading spans its underline", "Title\n===\n\nbody\n\nNext\n---\n", {{1, 7}, {6, 7}}},
      {"code lines hold text", "# A\n```\ncode\n```\n\n# B\n", {{1, 4}, {6, 6}}},
      {"whitespace-only lines hold no text", "# A\nx\n   \n\t\n# B\n", {{1, 2}, {5, 5}}},
      {"a skipped empty heading does not end a section", "# A\nx\n#\ny\n", {{1, 4}}},
      {"a no-break space line holds no text", "# A\nx\n\u00a0\n", {{1, 2}}},
      {"a last line without a line break", "# A\n\nend", {{1, 3}}},
  };
  for (const SpanCase& test : cases) {
    SCOPED_TRACE(test.label);
    Document document(test.source);
    std::vector<std::pair<int, int>> got;
    for (const models::Symbol& symbol : document.sections()) got.emplace_back(symbol.start_line, symbol.end_line);
    EXPECT_EQ(got, test.expected);
  }
}

struct HeadCase {
  std::string label;
  std::string source;
  std::string signature;                 // of the first section
  std::optional<std::string> docstring;  // of the first section
};

// The signature keeps what the name drops: "#   Spaced title ##" retains its closing run. Quote
// markers in front of the heading and the underline of a setext heading are left out. The doc is
// the first paragraph before any subheading, with code blocks and tables passed over, and it is
// absent when there is none.
TEST(MarkdownSections, SignatureIsTheHeadingLineAndDocIsTheFirstParagraph) {
  // Has to be longer than MAX_DOCSTRING_LENGTH, or nothing would be cut. The cut text keeps three
  // characters fewer than the limit to make room for the dots, so it comes out exactly at the
  // limit.
  const std::string long_text(600, 'w');
  const std::vector<HeadCase> cases = {
      {"first paragraph, whitespace folded", "# Title\n\nFirst   paragraph\nwraps here.\n\nSecond one.\n",
       "# Title", "First paragraph wraps here."},
      {"heading line stripped, closing run kept", "#   Spaced title ##  \n", "#   Spaced title ##", kNone},
      {"no paragraph before a subheading", "# A\n## B\nB text\n", "# A", kNone},
      {"code and tables are passed over", "# A\n```\ncode\n```\n| a |\n|---|\n| b |\n\nAfter.\n", "# A", "After."},
      {"a table alone is no doc", "# A\n| a |\n|---|\n| b |\n", "# A", kNone},
      {"a quoted paragraph without its markers", "# A\n> Quoted\n> lines\n", "# A", "Quoted lines"},
      {"markup stays as written", "# A\nSee [guide](g.md) for **more**.\n", "# A",
       "See [guide](g.md) for **more**."},
      {"setext: the text is the signature", "Title\n=====\nBody text.\n", "Title", "Body text."},
      {"a quoted heading's signature starts at its marker", "> ## Quoted\n", "## Quoted", kNone},
      {"a long doc is cut to the limit", "# A\n" + long_text + "\n", "# A",
       long_text.substr(0, MAX_DOCSTRING_LENGTH - 3) + "..."},
  };
  for (const HeadCase& test : cases) {
    SCOPED_TRACE(test.label);
    Document document(test.source);
    const std::vector<models::Symbol> sections = document.sections();
    // Stops this test before sections[0] is read from an empty vector.
    ASSERT_FALSE(sections.empty());
    EXPECT_EQ(sections[0].signature, test.signature);
    EXPECT_EQ(sections[0].docstring, test.docstring);
  }
}

TEST(MarkdownSections, AreExportedSectionsOfTheFile) {
  Document document("# Über uns\n\nWir sind da.\n");
  // 42 differs from the default of 7, so the check below proves that the file id is passed
  // through.
  const std::vector<models::Symbol> sections = document.sections(42);
  ASSERT_EQ(sections.size(), 1u);
  // Compares the whole symbol, so a changed default in any compared field shows up too. The
  // extractor leaves id and body_digest unset.
  const models::Symbol expected{.id = std::nullopt,
                                .file_id = 42,
                                .name = "Über uns",
                                .kind = "section",
                                .fqn = fqn("Über uns"),
                                .start_line = 1,
                                .end_line = 3,
                                .signature = "# Über uns",
                                .is_export = true,
                                .docstring = "Wir sind da.",
                                .body_digest = std::nullopt};
  EXPECT_EQ(sections[0], expected);
}

// With an empty prefix the name must be "A" and not ".A". The extractor is called directly because
// Document always passes kPrefix.
TEST(MarkdownSections, ATopHeadingTakesNoDotWhenThePrefixIsEmpty) {
  Document document("# A\n## B\n");
  detail::FqnRegistry registry;
  const auto sections = extract_sections(
      ts_tree_root_node(document.tree.get()), document.source, "", 1,
      [&registry](std::string_view base) { return detail::_unique_fqn(base, registry); },
      [](std::string_view text) { return std::string(text); });
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].fqn, "A");
  EXPECT_EQ(sections[1].fqn, "A.B");
}

// --- Links -------------------------------------------------------------------------

struct Link {
  std::string kind;
  std::string name;
  std::optional<std::string> qualifier;
  int line;
  std::optional<std::string> source_fqn;

  // Lets EXPECT_EQ compare whole vectors of links, so order and number count as well as content.
  bool operator==(const Link&) const = default;
};

void PrintTo(const Link& link, std::ostream* out) {
  *out << "{" << link.kind << " '" << link.name << "' #" << link.qualifier.value_or("<none>") << " line "
       << link.line << " in " << link.source_fqn.value_or("<none>") << "}";
}

// For a document link, kNone as qualifier means no "#" was written, while an empty string means a
// "#" with nothing after it.
Link doc(std::string name, std::optional<std::string> qualifier, int line, std::optional<std::string> source) {
  return {std::string(REF_DOC_LINK), std::move(name), std::move(qualifier), line, std::move(source)};
}
Link wiki(std::string name, std::optional<std::string> qualifier, int line, std::optional<std::string> source) {
  return {std::string(REF_WIKI_LINK), std::move(name), std::move(qualifier), line, std::move(source)};
}

struct LinkCase {
  std::string label;
  std::string source;
  std::vector<Link> expected;
};

void check_links(const std::vector<LinkCase>& cases) {
  for (const LinkCase& test : cases) {
    SCOPED_TRACE(test.label);
    Document document(test.source);
    std::vector<Link> got;
    for (const ReferenceInfo& reference : document.links()) {
      // Links carry no module or alias, and Link has no place for them, so they are checked here
      // before being dropped.
      EXPECT_EQ(reference.module, kNone);
      EXPECT_EQ(reference.alias, kNone);
      got.push_back({reference.kind, reference.name, reference.qualifier, reference.line, reference.source_fqn});
    }
    EXPECT_EQ(got, test.expected);
  }
}

TEST(MarkdownLinks, InlineLinksGiveTheirTargetAndAnchor) {
  check_links({
      {"target and anchor", "# A\nSee [x](other.md#setup).\n", {doc("other.md", "setup", 2, fqn("A"))}},
      {"no anchor", "# A\n[x](../b/c.md)\n", {doc("../b/c.md", kNone, 2, fqn("A"))}},
      {"an anchor of the document itself", "# A\n[top](#intro)\n", {doc("", "intro", 2, fqn("A"))}},
      {"a bare hash", "# A\n[top](#)\n", {doc("", "", 2, fqn("A"))}},
      {"only the first hash splits", "[x](a.md#b#c)\n", {doc("a.md", "b#c", 1, kNone)}},
      {"angle brackets and title dropped", "[a](<my file.md#x> \"Title\")\n", {doc("my file.md", "x", 1, kNone)}},
      {"spaces around the target", "[w](  y.md  'T')\n", {doc("y.md", kNone, 1, kNone)}},
      {"backslash escapes", "[q](a\\_b.md)\n", {doc("a_b.md", kNone, 1, kNone)}},
      {"a query stays as written", "[q](a.md?plain=1#L3)\n", {doc("a.md?plain=1", "L3", 1, kNone)}},
      {"non-ASCII target", "[Über](über.md#Überblick)\n", {doc("über.md", "Überblick", 1, kNone)}},
      {"before the first heading no section", "[x](a.md)\n# A\n[y](b.md)\n",
       {doc("a.md", kNone, 1, kNone), doc("b.md", kNone, 3, fqn("A"))}},
      {"a link in a heading belongs to that heading", "# A\n## See [x](x.md)\n",
       {doc("x.md", kNone, 2, fqn("A.See [x](x.md)"))}},
      {"a wrapped link takes its first line", "# A\nsee [the\nguide](g.md) here\n", {doc("g.md", kNone, 2, fqn("A"))}},
      {"an empty target is no link", "[x]() [y](<>)\n", {}},
      {"links in quotes, lists and tables",
       "# A\n> quoted [q](q.md)\n> more [r](r.md)\n\n- item\n  [l](l.md)\n\n| a | b |\n|---|---|\n| [t](t.md) | x |\n",
       {doc("q.md", kNone, 2, fqn("A")), doc("r.md", kNone, 3, fqn("A")), doc("l.md", kNone, 6, fqn("A")),
        doc("t.md", kNone, 10, fqn("A"))}},
  });
}

TEST(MarkdownLinks, TheInnermostSectionHoldsTheLink) {
  check_links({
      {"nested and repeated sections",
       "# Guide\n[a](a.md)\n## Notes\n[b](b.md)\n### Deep\n[c](c.md)\n## Notes\n[d](d.md)\n# Next\n[e](e.md)\n",
       {doc("a.md", kNone, 2, fqn("Guide")), doc("b.md", kNone, 4, fqn("Guide.Notes")),
        doc("c.md", kNone, 6, fqn("Guide.Notes.Deep")), doc("d.md", kNone, 8, fqn("Guide.Notes#2")),
        doc("e.md", kNone, 10, fqn("Next"))}},
      {"setext sections", "Top\n===\n[a](a.md)\n\nSub\n---\n[b](b.md)\n",
       {doc("a.md", kNone, 3, fqn("Top")), doc("b.md", kNone, 7, fqn("Top.Sub"))}},
      {"a link in a setext heading", "See [a](a.md)\n===\n", {doc("a.md", kNone, 1, fqn("See [a](a.md)"))}},
  });
}

// Definitions may come after their use and may sit inside a quote, so they have to be known for
// the whole document before a reference is resolved. The reported line is that of the use: 2 in
// the first case, not 4 where the definition stands. Labels compare without regard to case and
// with runs of whitespace as one space. When a label wraps inside a quote, the ">" of the next
// line must be taken out, or "the guide" would not be found.
TEST(MarkdownLinks, ReferenceLinksResolveThroughTheirDefinitions) {
  check_links({
      {"full, collapsed and shortcut",
       "# A\n[text][ref] and [ref][] and [ref]\n\n[ref]: target.md#part \"Title\"\n",
       {doc("target.md", "part", 2, fqn("A")), doc("target.md", "part", 2, fqn("A")),
        doc("target.md", "part", 2, fqn("A"))}},
      {"labels match case-folded with whitespace collapsed",
       "[t][My  Ref]\n\n[my ref]: <a b.md>\n", {doc("a b.md", kNone, 1, kNone)}},
      {"the first definition wins", "[t][r]\n\n[r]: first.md\n[r]: second.md\n", {doc("first.md", kNone, 1, kNone)}},
      {"a definition in a quote serves the document", "[t][q]\n\n> [q]: quoted.md\n",
       {doc("quoted.md", kNone, 1, kNone)}},
      {"a label across quoted lines", "> see [the\n> guide][]\n\n[the guide]: g.md\n", {doc("g.md", kNone, 1, kNone)}},
      {"an undefined reference is no link", "[t][nope] [nope][] [nope] [x]\n\n[ref]: a.md\n", {}},
      {"a definition to a URL is left out", "[t][u]\n\n[u]: https://example.com/x.md\n", {}},
  });
}

// Text before a colon counts as a scheme only if no slash comes first, so "docs/a:b.md" remains a
// path while "C++:x" is dropped. A target that starts with two slashes names a host and is dropped
// as well. For an image wrapped in a link, the outer target is kept and the picture is not.
TEST(MarkdownLinks, UrlsImagesAndAutolinksAreLeftOut) {
  check_links({
      {"schemes",
       "[a](http://x.org/a.md) [b](https://x.org) [c](mailto:me@x.org) [d](ftp://x) [e](data:text/plain,hi)\n"
       "[f](javascript:void(0)) [g](vscode:extension/x) [h](C++:x) [i](//cdn.x.org/a.md)\n",
       {}},
      {"a colon after a slash is a path", "[a](docs/a:b.md) [b](./c.md)\n",
       {doc("docs/a:b.md", kNone, 1, kNone), doc("./c.md", kNone, 1, kNone)}},
      {"images and their references", "![alt](pic.png) ![alt][img]\n\n[img]: pic.png\n", {}},
      {"an image inside a link: only the link", "[![badge](b.svg)](docs/x.md)\n", {doc("docs/x.md", kNone, 1, kNone)}},
      {"autolinks and HTML", "<https://x.org> <me@x.org> <a href=\"a.md\">a</a>\n", {}},
      {"links in code are code", "`[a](a.md)`\n\n```\n[b](b.md)\n```\n\n    [c](c.md)\n", {}},
  });
}

// The text splits at "|" into page and label, and the label is dropped. Unlike a document link,
// "[[Page#]]" gives no anchor instead of an empty one. In a table the pipe is written as "\|" so
// that it doesn't end the cell, and the page must still come out as "Cell". "[[Page]]" also
// contains the shortcut reference "[Page]", so with a matching definition it could be counted
// twice. Wiki and document links come out in the order of the text, not grouped by kind.
TEST(MarkdownLinks, WikiLinksOutsideCode) {
  check_links({
      {"page, label and anchor",
       "# A\n[[Page]] [[ Other Page | Label ]] [[Page#Setup]] [[Page#Setup|Label]]\n",
       {wiki("Page", kNone, 2, fqn("A")), wiki("Other Page", kNone, 2, fqn("A")), wiki("Page", "Setup", 2, fqn("A")),
        wiki("Page", "Setup", 2, fqn("A"))}},
      {"an anchor of the document itself", "[[#Local]]\n", {wiki("", "Local", 1, kNone)}},
      {"an empty anchor is none", "[[Page#]]\n", {wiki("Page", kNone, 1, kNone)}},
      {"nothing inside is no link", "[[]] [[ | x]] [[#]]\n", {}},
      {"not in code spans", "`[[Nope]]` and [[Yes]] and ``x [[No]] y``\n", {wiki("Yes", kNone, 1, kNone)}},
      {"not in code blocks", "```\n[[Fenced]]\n```\n\n    [[Indented]]\n\n[[Kept]]\n", {wiki("Kept", kNone, 7, kNone)}},
      {"not in HTML", "<div>\n[[Block]]\n</div>\n\nx <span title=\"[[Tag]]\">y</span>\n", {}},
      {"not escaped, not embedded", "\\[[Escaped]] [[Closed\\]] ![[pic.png]]\n", {}},
      {"not across lines", "[[Broken\nPage]]\n", {}},
      {"in quotes, lists and tables with their lines",
       "# A\n> one\n> [[Quoted]]\n\n- item\n  text [[Listed]]\n\n| a | b |\n|---|---|\n| [[Cell\\|Label]] | [[T]] |\n",
       {wiki("Quoted", kNone, 3, fqn("A")), wiki("Listed", kNone, 6, fqn("A")), wiki("Cell", kNone, 10, fqn("A")),
        wiki("T", kNone, 10, fqn("A"))}},
      {"lines counted within a paragraph", "first\nsecond [[Two]]\nthird\nfourth [[Four]]\n",
       {wiki("Two", kNone, 2, kNone), wiki("Four", kNone, 4, kNone)}},
      {"in a heading", "# See [[Page]]\n", {wiki("Page", kNone, 1, fqn("See [[Page]]"))}},
      {"a wiki link is not also a reference link", "[[Page]]\n\n[page]: page.md\n", {wiki("Page", kNone, 1, kNone)}},
      {"non-ASCII page", "[[Übersicht#Größe]]\n", {wiki("Übersicht", "Größe", 1, kNone)}},
      {"mixed with document links in order", "[[W1]] [d](d.md) [[W2]]\n",
       {wiki("W1", kNone, 1, kNone), doc("d.md", kNone, 1, kNone), wiki("W2", kNone, 1, kNone)}},
  });
}

TEST(MarkdownReader, OddDocumentsNeverThrow) {
  // Covers empty input, markup cut off in the middle, lone carriage returns, bytes that are not
  // UTF-8, and long runs of brackets and stars.
  const std::vector<std::string> sources = {
      "",  "#", "\n\n\n", "[[", "[a](", "[[a|", "![[", "[x]: \n[x]", "```\nunclosed",
      "# A\r# B\rtext [[W]]\r",  // a lone CR is text to the engine
      "\xff\xfe# bad bytes [[\xc3]] [a](\xe2\x82.md)\n",
      std::string(5000, '[') + std::string(5000, ']'), std::string(3000, '*') + "a" + std::string(3000, '*'),
  };
  for (const std::string& source : sources) {
    // The label is decoded with replacement characters and cut to 40 code points, because some of
    // these sources are invalid UTF-8 or thousands of bytes long.
    SCOPED_TRACE(utils::repr(utils::cut_code_points(utils::decode_utf8_replace(source), 40)));
    Document document(source);
    // Declared outside the macro so that the checks below can use the result. If the call throws,
    // it stays empty and the loop does nothing.
    std::vector<models::Symbol> sections;
    EXPECT_NO_THROW(sections = document.sections());
    for (const models::Symbol& section : sections) {
      // Bad bytes in the source must not reach a symbol's name, whatever the heading contained.
      EXPECT_TRUE(utils::is_valid_utf8(section.name));
      EXPECT_LE(section.start_line, section.end_line);
    }
    EXPECT_NO_THROW(extract_links(ts_tree_root_node(document.tree.get()), document.source, sections));
  }
}

// The pinned block grammar's scanner overruns its state buffer from 255 open blocks on
// (the parse itself crashes), so the nesting here stays below that.
TEST(MarkdownReader, DeepNestingIsReadToTheBottom) {
  std::string quotes;
  // 200 levels is deep enough to show up trouble with nesting and still below the limit given
  // above. Keep that limit in mind when raising either count in this test.
  for (int i = 0; i < 200; ++i) quotes += "> ";
  Document quoted(quotes + "# Deep [[W]] [a](a.md)\n");
  const std::vector<models::Symbol> sections = quoted.sections();
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].name, "Deep [[W]] [a](a.md)");
  // Reuses the sections from above instead of calling links(), which would extract them again and
  // number the heading's fqn as a repeat. The last check on source_fqn would then fail.
  const std::vector<ReferenceInfo> links = extract_links(ts_tree_root_node(quoted.tree.get()), quoted.source, sections);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].kind, REF_WIKI_LINK);
  EXPECT_EQ(links[1].name, "a.md");
  EXPECT_EQ(links[1].source_fqn, sections[0].fqn);

  std::string lists;
  for (int i = 0; i < 120; ++i) {
    lists += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- [[L" + std::to_string(i) + "]]\n";
  }
  Document listed(lists);
  const std::vector<ReferenceInfo> items = listed.links();
  ASSERT_EQ(items.size(), 120u);
  // Looks at the deepest item: a reader that stopped early would lose it, and a wrong line would
  // show that positions drift with depth.
  EXPECT_EQ(items.back().name, "L119");
  EXPECT_EQ(items.back().line, 120);
}

// The node types the reader matches on, so that an upgrade of either grammar that renames
// one fails here rather than silently giving fewer sections or links.
TEST(MarkdownReader, PinnedGrammarsKnowEveryNodeTypeItReads) {
  const TSLanguage* block = get_language("markdown");
  // Markdown is read with two grammars. get_language gives the block grammar, and the one for text
  // inside a line is fetched by its function name from the same linked module.
  const GrammarFunction inline_entry = find_linked_grammar(utils::Grammar{"tree_sitter_markdown", "inline_language"});
  ASSERT_NE(block, nullptr);
  // The pointer is called further down, so the test has to stop here if the function was not
  // found.
  ASSERT_NE(inline_entry, nullptr);
  const auto knows = [](const TSLanguage* language, std::string_view type) {
    // Tree-sitter returns 0 for a name it does not know. The length is passed because a
    // string_view need not end in a null byte, and true asks for named nodes, not literal tokens.
    return ts_language_symbol_for_name(language, type.data(), static_cast<uint32_t>(type.size()), true) != 0;
  };
  for (const std::string_view type :
       {"atx_heading", "setext_heading", "atx_h1_marker", "atx_h6_marker", "setext_h2_underline", "paragraph", "inline",
        "pipe_table_cell", "link_reference_definition", "link_label", "link_destination", "block_continuation",
        "fenced_code_block", "indented_code_block", "html_block", "minus_metadata", "plus_metadata"}) {
    EXPECT_TRUE(knows(block, type)) << type;
  }
  for (const std::string_view type :
       {"inline_link", "full_reference_link", "collapsed_reference_link", "shortcut_link", "link_text", "link_label",
        "link_destination", "image", "code_span", "html_tag", "uri_autolink", "email_autolink", "latex_block",
        "backslash_escape"}) {
    // link_label and link_destination are in both lists because definitions are nodes of the block
    // tree while links are nodes of the inline one. A type newly matched by the reader belongs in
    // the list of the grammar that produces it.
    EXPECT_TRUE(knows(inline_entry(), type)) << type;
  }
}

}  // namespace
}  // namespace vantel_zorvane::parsing
