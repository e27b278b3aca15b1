/*
 * Follows a link written in a document to what it names: first a repository path, then the id of
 * an indexed file, and for an anchor a section within that file. Wiki links take another route,
 * where a page name is folded into a key and looked up among the indexed documents. The tests are
 * mostly tables of inputs and expected answers and share no state. The section tests run real
 * Markdown through the extraction engine, so a change in how headings are parsed can fail them
 * too.
 */
#include "vantel_zorvane/binding/doc_link_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/parsing/extraction_engine.h"

namespace vantel_zorvane::binding {
namespace {

using Paths = std::vector<std::string>;

struct PathCase {
  const char* written;
  const char* source;
  const char* expected;
};

// A written path is joined to the directory of its source and then normalised: "../README.md" in
// docs/guide.md becomes docs/../README.md and so README.md. A leading slash starts from the
// repository root instead, an empty path names the source itself, and the root is written ".".
// Leading ".." segments are kept when the path climbs too far, so that callers can see it left the
// repository.
TEST(LinkedPath, ReadsWrittenPathsAsRepositoryPaths) {
  // Percent escapes are decoded before the path is normalised, so "%2e%2e" climbs just like "..".
  // Escapes that are malformed, give invalid UTF-8 or stand for a control character leave the text
  // as it was written, as with "%FF" and "%00".
  const std::vector<PathCase> cases = {
      {"other.md", "docs/guide.md", "docs/other.md"},
      {"./other.md", "docs/guide.md", "docs/other.md"},
      {"../README.md", "docs/guide.md", "README.md"},
      {"sub/../x.md", "docs/guide.md", "docs/x.md"},
      {".//sub///x.md", "docs/guide.md", "docs/sub/x.md"},
      {"/src/app.ts", "docs/guide.md", "src/app.ts"},
      {"//src/app.ts", "docs/guide.md", "src/app.ts"},
      {"other.md", "README.md", "other.md"},
      {"docs\\other.md", "README.md", "docs/other.md"},
      {"sub/", "docs/guide.md", "docs/sub"},
      {"./", "README.md", "."},
      {"/", "docs/guide.md", "."},
      {"", "docs/guide.md", "docs/guide.md"},
      // Leaving the repository, however written.
      {"../../x.md", "docs/guide.md", "../x.md"},
      {"/../x.md", "docs/guide.md", "../x.md"},
      {"..", "README.md", ".."},
      {"%2e%2e/%2E%2E/x.md", "docs/guide.md", "../x.md"},
      // Percent escapes.
      {"My%20Notes.md", "docs/guide.md", "docs/My Notes.md"},
      {"caf%C3%A9.md", "docs/guide.md", "docs/café.md"},
      {"100%.md", "docs/guide.md", "docs/100%.md"},
      {"a%zzb.md", "docs/guide.md", "docs/a%zzb.md"},
      {"%FF.md", "docs/guide.md", "docs/%FF.md"},
      {"a%00b.md", "docs/guide.md", "docs/a%00b.md"},
      {"a%0A.md", "docs/guide.md", "docs/a%0A.md"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linked_path(c.written, c.source), c.expected) << c.written << " from " << c.source;
  }
}

TEST(LinkedPath, ToldApartInsideAndOutsideTheRepository) {
  EXPECT_TRUE(leaves_repository(".."));
  EXPECT_TRUE(leaves_repository("../x.md"));
  EXPECT_FALSE(leaves_repository("..x/y.md"));
  // Only the start of the path is examined, so this function expects a path that linked_path has
  // already normalised.
  EXPECT_FALSE(leaves_repository("docs/../x.md"));
  EXPECT_FALSE(leaves_repository("."));
}

TEST(LinkedFileId, FindsTheIndexedFileOrTheDirectoryDocument) {
  // The directories are chosen to differ: docs/both has a README and an index, docs/code has a
  // file but no document, and docs itself has neither document directly inside it.
  const FileIdMap file_ids = {
      {"README.md", 1},           {"docs/guide.md", 2},       {"docs/other.md", 3},
      {"docs/api/README.md", 4},  {"docs/howto/index.md", 5}, {"docs/both/index.md", 7},
      {"docs/both/README.md", 6}, {"src/app.ts", 8},          {"docs/lower/readme.md", 9},
      {"docs/My Notes.md", 10},   {"docs/code/main.ts", 11},  {"docs/ext/README.markdown", 12},
  };
  struct Case {
    const char* written;
    const char* source;
    std::optional<std::int64_t> expected;
  };
  // The path is looked up as a file first, then as a directory whose document stands for it. The
  // link "both" gives 6 and not 7 because README.md is tried before index.md. A link that climbs
  // above the root finds nothing even though README.md exists there; it is not cut back to the
  // root.
  const std::vector<Case> cases = {
      {"other.md", "docs/guide.md", 3},
      {"guide.md", "docs/guide.md", 2},
      {"", "docs/guide.md", 2},
      {"/src/app.ts", "docs/guide.md", 8},
      {"../src/app.ts", "docs/guide.md", 8},
      {"My%20Notes.md", "docs/guide.md", 10},
      {"api", "docs/guide.md", 4},
      {"api/", "docs/guide.md", 4},
      {"./howto/", "docs/guide.md", 5},
      {"both", "docs/guide.md", 6},
      {"lower", "docs/guide.md", 9},
      {"ext", "docs/guide.md", 12},
      {"/", "docs/guide.md", 1},
      {"../", "docs/guide.md", 1},
      {"./", "README.md", 1},
      {"missing.md", "docs/guide.md", std::nullopt},
      {"code", "docs/guide.md", std::nullopt},
      {"../docs", "docs/guide.md", std::nullopt},
      {"../../README.md", "docs/guide.md", std::nullopt},
      {"../README.md", "README.md", std::nullopt},
      {"/../README.md", "docs/guide.md", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linked_file_id(file_ids, c.written, c.source), c.expected) << c.written << " from " << c.source;
  }
}

TEST(LinkedFileId, DirectoryDocumentsTryReadmeBeforeIndex) {
  const auto& names = directory_documents();
  // Gives a name's position, or the size of the list when the name is missing. The last check
  // below shows that INDEX.md is present, and the chain of smaller positions then proves the same
  // for the names before it.
  const auto at = [&names](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  EXPECT_EQ(names.front(), "README.md");
  EXPECT_LT(at("README.md"), at("README.markdown"));
  EXPECT_LT(at("README.markdown"), at("readme.md"));
  EXPECT_LT(at("readme.md"), at("index.md"));
  EXPECT_LT(at("index.md"), at("INDEX.md"));
  EXPECT_LT(at("INDEX.md"), static_cast<std::ptrdiff_t>(names.size()));
}

TEST(PageKey, FoldsCaseAndSeparators) {
  // Runs of spaces, hyphens and underscores become one hyphen and are dropped at both ends, so a
  // name made only of them has an empty key. Case is folded fully and not merely lowered, which is
  // what turns "ß" into "ss". Dots stay.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Getting Started", "getting-started"}, {"getting_started", "getting-started"},
      {"GETTING-STARTED", "getting-started"}, {"  Getting -_ Started  ", "getting-started"},
      {"Straße", "strasse"},                  {"a.b", "a.b"},
      {"---", ""},                            {"", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(page_key(name), key) << name;
}

TEST(PageNameIndex, NamesDocumentsByTheirFileNameShallowestFirst) {
  // The Python and TypeScript files must not appear as pages. The file docs/.md has nothing before
  // its extension, so it must not answer the blank page names below.
  const FileIdMap file_ids = {
      {"docs/deep/a/getting-started.md", 1},
      {"guide/getting-started.md", 2},
      {"docs/Getting Started.md", 3},
      {"getting_started.markdown", 4},
      {"src/getting_started.py", 5},
      {"notes/Setup.md", 6},
      {"docs/guide/setup.md", 7},
      {"README.md", 8},
      {"docs/README.md", 9},
      {"src/app.ts", 10},
      {"docs/.md", 11},
  };
  const PageNameIndex pages(file_ids);
  // Fewer directories come first: none, then one, then three. The two paths at the same depth are
  // expected with docs before guide.
  const Paths getting_started = {"getting_started.markdown", "docs/Getting Started.md", "guide/getting-started.md",
                                 "docs/deep/a/getting-started.md"};
  struct Case {
    const char* page;
    Paths expected;
  };
  // A page name may include directories, which must then match the end of the document's path. So
  // "guide/setup" finds only docs/guide/setup.md, and "other/setup" finds nothing instead of
  // falling back to every setup page. A document extension on the page name is ignored.
  const std::vector<Case> cases = {
      {"Getting Started", getting_started},
      {"getting-started", getting_started},
      {"GETTING_STARTED", getting_started},
      {" getting started ", getting_started},
      {"Getting Started.md", getting_started},
      {"setup", {"notes/Setup.md", "docs/guide/setup.md"}},
      {"guide/setup", {"docs/guide/setup.md"}},
      {"Guide/Setup.md", {"docs/guide/setup.md"}},
      {"docs/guide/setup", {"docs/guide/setup.md"}},
      {"other/setup", {}},
      {"readme", {"README.md", "docs/README.md"}},
      {"app", {}},
      {"missing", {}},
      {"", {}},
      {"   ", {}},
      {"/", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pages.paths(c.page), c.expected) << c.page;
}

TEST(HeadingSlug, FollowsGitHubAnchors) {
  // Each space becomes its own hyphen, unlike in page_key. "C++ & Rust" loses its punctuation,
  // which leaves two spaces between the words and gives "c--rust". Inline markup is reduced to its
  // visible text first, so a link keeps its label but not its target.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Getting Started", "getting-started"},
      {"API v2.0 (beta)!", "api-v20-beta"},
      {"Use `foo()` now", "use-foo-now"},
      {"snake_case and-hyphen", "snake_case-and-hyphen"},
      {"Café au Lait", "café-au-lait"},
      {"See [the API](api.md) docs", "see-the-api-docs"},
      {"<a name=\"x\"></a>Title", "title"},
      {"C++ & Rust", "c--rust"},
      {"A  B", "a--b"},
      {"?!", ""},
  };
  for (const auto& [heading, slug] : cases) EXPECT_EQ(heading_slug(heading), slug) << heading;
}

// The sections the parse engine makes of a document.
std::vector<models::Symbol> sections_of(const std::string& text) {
  return parsing::ExtractionEngine().parse_content(text, "markdown", "docs/guide.md", 3).symbols;
}

// Sections are compared by line because several share a name, and only the line tells which of the
// three Setup headings was found.
std::optional<int> line_of(const std::optional<models::Symbol>& symbol) {
  if (!symbol) return std::nullopt;
  return symbol->start_line;
}

TEST(AnchoredSection, FindsTheSectionAnAnchorNames) {
  // The numbers at the right are the lines the cases below expect, so inserting a heading or blank
  // line shifts every later expectation.
  std::vector<models::Symbol> symbols = sections_of(
      "# Guide\n"                 // 1
      "\n"
      "## Getting Started\n"      // 3
      "\n"
      "## Setup\n"                // 5
      "\n"
      "### Setup\n"               // 7
      "\n"
      "## Setup\n"                // 9
      "\n"
      "## API v2.0 (beta)!\n"     // 11
      "\n"
      "## Café\n"                 // 13
      "\n"
      "## a\n"                    // 15
      "## a\n"                    // 16
      "## a-1\n");                // 17
  // Stops here if the parser yields another number of sections, before the table fails in many
  // places for that one reason.
  ASSERT_EQ(symbols.size(), 10u);
  struct Case {
    std::optional<std::string> anchor;
    std::optional<int> line;
  };
  // Repeated slugs are numbered in line order: setup, setup-1, setup-2. The second "a" heading
  // takes a-1, so the heading whose own text is "a-1" has to become a-1-1. An anchor without any
  // slug characters, such as "!!", names nothing.
  const std::vector<Case> cases = {
      {"guide", 1},
      {"getting-started", 3},
      {"Getting-Started", 3},
      {"setup", 5},
      {"setup-1", 7},
      {"setup-2", 9},
      {"api-v20-beta", 11},
      {"caf%C3%A9", 13},
      {"café", 13},
      {"a", 15},
      {"a-1", 16},
      {"a-1-1", 17},
      // Heading text, as wiki links write anchors.
      {"Getting Started", 3},
      {"getting STARTED", 3},
      {"API v2.0 (beta)!", 11},
      {"API v2.0 (beta)", 11},
      {"Setup", 5},
      // Nothing named.
      {"setup-3", std::nullopt},
      {"missing", std::nullopt},
      {"!!", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  const auto check = [&cases](const std::vector<models::Symbol>& given, const char* order) {
    for (const auto& c : cases) {
      EXPECT_EQ(line_of(anchored_section(given, c.anchor)), c.line) << order << ": " << c.anchor.value_or("(none)");
    }
  };
  check(symbols, "document order");
  // Symbols read from the index come in no particular order; repeats still number by line.
  std::reverse(symbols.begin(), symbols.end());
  check(symbols, "reversed");
}

TEST(AnchoredSection, OnlySectionsAreNamed) {
  // The copied symbol differs from the section only in kind and name, so its kind alone can
  // explain why "intro" is not found. It is placed first, which moves the real section to index 1.
  std::vector<models::Symbol> symbols = sections_of("## Setup\n");
  models::Symbol own = symbols.at(0);
  own.kind = "file";
  own.name = "intro";
  own.start_line = 1;
  symbols.insert(symbols.begin(), own);
  EXPECT_EQ(anchored_section(symbols, "intro"), std::nullopt);
  EXPECT_EQ(anchored_section(symbols, "setup"), symbols.at(1));
  EXPECT_EQ(anchored_section({}, "setup"), std::nullopt);
}

}  // namespace
}  // namespace vantel_zorvane::binding
