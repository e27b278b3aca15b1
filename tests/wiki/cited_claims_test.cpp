// The cited sentences of a page's prose and the lines they cite: tables of pages and their
// claims, of texts and their passages, and the reader of cited files over a real directory
// (climbs, links in and out, directories, missing files, invalid UTF-8, one read per file).
#include "vantel_zorvane/wiki/cite/cited_claims.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

// One page and the claims it must give. An empty expected list states that the page gives no claim
// at all, so a row can also pin down what is left out. The name becomes part of the test's name,
// so googletest needs it unique in the table and made of letters and digits.
struct ClaimsCase {
  const char* name;
  std::string markdown;
  // One entry for each citation of lines, not for each sentence: the fields are the sentence, the
  // path, the first line and the last line. A sentence with three citations therefore stands here
  // three times with the same text.
  std::vector<CitedClaim> expected;
};

class CitedClaimsTable : public ::testing::TestWithParam<ClaimsCase> {};

TEST_P(CitedClaimsTable, GivesTheCitedSentencesInPageOrder) {
  // Comparing whole vectors checks the count, the order and the fields together, so a surplus
  // claim fails as surely as a missing one.
  EXPECT_EQ(cited_claims(GetParam().markdown), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CitedClaimsTable,
    ::testing::Values(
        ClaimsCase{"WrappedParagraph",
                   "The parser reads\nthe whole file\nin one pass [src/a.py:L3-L5]\n",
                   {{"The parser reads the whole file in one pass", "src/a.py", 3, 5}}},
        ClaimsCase{"CitationBeforeTheFullStop",
                   "The store keeps every row [src/db.py:L7].",
                   {{"The store keeps every row.", "src/db.py", 7, 7}}},
        ClaimsCase{"SeveralCitationsInOneSentence",
                   "The cache expires old rows [src/c.py:L3-L5] [src/c.py:L10] [lib/d.py:L1-L2].",
                   {{"The cache expires old rows.", "src/c.py", 3, 5},
                    {"The cache expires old rows.", "src/c.py", 10, 10},
                    {"The cache expires old rows.", "lib/d.py", 1, 2}}},
        ClaimsCase{"FileCitationAlone", "The module defines the whole API [src/api.py:L0].", {}},
        ClaimsCase{"FileCitationBesideLines",
                   "The module defines the whole API [src/api.py:L0] [src/api.py:L4-L9].",
                   {{"The module defines the whole API.", "src/api.py", 4, 9}}},
        ClaimsCase{"NoCitation", "The module defines the whole API.\n\nNothing here cites a line.", {}},
        ClaimsCase{"FencedHeadingTableQuote",
                   "```python\nThe fenced text cites lines [src/a.py:L1].\n```\n"
                   "~~~ The fence line cites lines [src/a.py:L2]\n~~~\n"
                   "# The heading cites lines [src/a.py:L3]\n"
                   "| The table row cites lines [src/a.py:L4] |\n"
                   "> The quote cites lines [src/a.py:L5].\n"
                   "The prose after them cites lines [src/a.py:L6].",
                   {{"The prose after them cites lines.", "src/a.py", 6, 6}}},
        ClaimsCase{"UnclosedFenceRunsToTheEnd", "```\nThe fenced text cites lines [src/a.py:L1].", {}},
        ClaimsCase{"IndentedCodeIsProse",
                   "    The indented line cites [src/a.py:L2].",
                   {{"The indented line cites.", "src/a.py", 2, 2}}},
        ClaimsCase{"ElevenCharactersAreNoClaim", "Abcdefghijk [a.py:L1]", {}},
        ClaimsCase{"TwelveCharactersAreAClaim", "Abcdefghijkl [a.py:L1]", {{"Abcdefghijkl", "a.py", 1, 1}}},
        ClaimsCase{"ListItemsAreBlocks",
                   "- First item cites lines [a.py:L1].\n* Second item cites lines [a.py:L2].\n"
                   "+ Third item of the list\n  wraps onto this line [a.py:L3].\n"
                   "1. Numbered item cites [a.py:L4].\n2) Other numbered item [a.py:L5].",
                   {{"First item cites lines.", "a.py", 1, 1},
                    {"Second item cites lines.", "a.py", 2, 2},
                    {"Third item of the list wraps onto this line.", "a.py", 3, 3},
                    {"Numbered item cites.", "a.py", 4, 4},
                    {"Other numbered item.", "a.py", 5, 5}}},
        ClaimsCase{"TwoSentences",
                   "The first sentence cites [a.py:L1]. The second sentence cites [a.py:L2].",
                   {{"The first sentence cites.", "a.py", 1, 1}, {"The second sentence cites.", "a.py", 2, 2}}},
        ClaimsCase{"LowerCaseAfterAStopIsOneSentence",
                   "The loader runs first [a.py:L1]. then the rest follows [a.py:L2].",
                   {{"The loader runs first. then the rest follows.", "a.py", 1, 1},
                    {"The loader runs first. then the rest follows.", "a.py", 2, 2}}},
        ClaimsCase{"ABracketEndsASentence",
                   "The reader opens files [a.py:L1] Then it closes them [a.py:L2].",
                   {{"The reader opens files", "a.py", 1, 1}, {"Then it closes them.", "a.py", 2, 2}}},
        ClaimsCase{"RepeatedSentenceOnce",
                   "The writer flushes on close [w.py:L8].\n\n## Again\n\nThe writer flushes on close [w.py:L8].",
                   {{"The writer flushes on close.", "w.py", 8, 8}}},
        ClaimsCase{"NumberedWrappedLineStartsABlock",
                   "The count grows up to\n2. after the second pass [a.py:L4].",
                   {{"after the second pass.", "a.py", 4, 4}}},
        ClaimsCase{"CrLfLines",
                   "The parser reads\r\nthe whole file [src/a.py:L3]\r\n",
                   {{"The parser reads the whole file", "src/a.py", 3, 3}}},
        ClaimsCase{"PathInItsPlainForm",
                   "The helper lives in a nested folder [./src/x/../util.py:L2-L3].",
                   {{"The helper lives in a nested folder.", "src/util.py", 2, 3}}}),
    [](const ::testing::TestParamInfo<ClaimsCase>& info) { return std::string(info.param.name); });

// The range is written in full only when its ends differ: 7 and 9 give L7-L9, while 7 and 7 give
// L7 alone.
TEST(CitedClaimTest, RefWritesTheCitationAsAPageDoes) {
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside CitedClaim{...} would otherwise split it into several macro arguments.
  EXPECT_EQ((CitedClaim{"x", "src/a.py", 7, 9}.ref()), "[src/a.py:L7-L9]");
  EXPECT_EQ((CitedClaim{"x", "src/a.py", 7, 7}.ref()), "[src/a.py:L7]");
}

// One text and a range of its lines. Both start and end count from 1 and both are included, so 2
// to 3 of four lines gives the second and third.
struct LinesCase {
  const char* name;
  std::string text;
  std::int64_t start;
  std::int64_t end;
  // The lines joined by a plain line feed, whatever line ends the text had, with no line feed
  // after the last one.
  std::string expected;
};

class CitedLinesTable : public ::testing::TestWithParam<LinesCase> {};

TEST_P(CitedLinesTable, TakesTheCitedLines) {
  EXPECT_EQ(cited_lines(GetParam().text, GetParam().start, GetParam().end), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CitedLinesTable,
    ::testing::Values(LinesCase{"Middle", "one\ntwo\nthree\nfour", 2, 3, "two\nthree"},
                      LinesCase{"OneLine", "one\ntwo\nthree", 1, 1, "one"},
                      LinesCase{"EndPastTheLastLine", "one\ntwo\nthree", 2, 10, "two\nthree"},
                      LinesCase{"StartPastTheLastLine", "one\ntwo\nthree", 4, 4, ""},
                      LinesCase{"EndBeforeStart", "one\ntwo\nthree", 3, 2, ""},
                      LinesCase{"FinalLineFeedOpensNoLine", "one\ntwo\n", 3, 3, ""},
                      LinesCase{"CrLf", "one\r\ntwo\r\nthree\r\n", 1, 3, "one\ntwo\nthree"},
                      LinesCase{"LoneCr", "one\rtwo\rthree", 2, 3, "two\nthree"},
                      LinesCase{"EmptyLinesKept", "one\n\n\nfour", 1, 4, "one\n\n\nfour"},
                      LinesCase{"EmptyText", "", 1, 1, ""},
                      LinesCase{"LongLineCut", std::string(3000, 'x'), 1, 1, std::string(2200, 'x')},
                      LinesCase{"CutCountsCharacters", [] {
                                  // The text is built in a lambda called on the spot because
                                  // std::string's repeating constructor takes a single char, and
                                  // this character is two bytes in UTF-8.
                                  std::string text;
                                  for (int i = 0; i < 3000; ++i) text += "\xc3\xa9";
                                  return text;
                                }(),
                                1, 1, [] {
                                  std::string text;
                                  // 2200 characters are 4400 bytes here. A cut that counted bytes
                                  // would keep only 1100 of them, so this row tells the two ways
                                  // of counting apart, which the row of x cannot.
                                  for (int i = 0; i < 2200; ++i) text += "\xc3\xa9";
                                  return text;
                                }()}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

// Writing to an existing path replaces its content, which the test of repeated reads depends on.
void write_cited_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps each CR and LF as given on every platform. The stream is a temporary, so it
  // is flushed and closed at the end of this statement, before a test goes on to read the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(CitedSourcesTest, ReadsOnlyRegularFilesInsideTheRoot) {
  test_support::TempDir dir;
  // The root is a folder below the temporary directory, which leaves room beside it for a file
  // that exists but lies outside the root.
  const fs::path repo = dir.path() / "repo";
  // Three kinds of line end in one file: CR LF, a lone CR and LF, which must count as three lines.
  write_cited_file(repo / "src/a.py", "alpha\r\nbeta\rgamma\n");
  // The bytes ff and fe can occur nowhere in valid UTF-8. Each one is expected back as its own
  // replacement character, the bytes ef bf bd, with the rest of the line kept.
  write_cited_file(repo / "src/bad.py", "ok\n\xff\xfe end\n");
  // The literal is split in two because a hex escape takes every hex digit that follows, and the f
  // of "first" would become part of the last one. The byte order mark stays in the passage.
  write_cited_file(repo / "src/bom.py", "\xef\xbb\xbf" "first\nsecond\n");
  write_cited_file(dir.path() / "outside.py", "secret\n");
  // The link's own path lies inside the root and only its target lies outside, so checking the
  // cited path as text would not be enough to refuse it.
  fs::create_symlink(dir.path() / "outside.py", repo / "src/out_link.py");
  fs::create_symlink(repo / "src/a.py", repo / "src/in_link.py");
  fs::create_directories(repo / "src/pkg");

  struct SourceCase {
    std::string path;
    std::string expected;
  };
  // Every refused path gives the same empty string as a missing file. The rows for outside.py
  // carry weight because that file exists and has content: "src/../../outside.py" climbs from
  // repo/src to the directory above the root, and the absolute path names it directly.
  const std::vector<SourceCase> cases = {
      {"src/a.py", "alpha\nbeta\ngamma"},
      {"src/bad.py", "ok\n\xef\xbf\xbd\xef\xbf\xbd end"},
      {"src/bom.py", "\xef\xbb\xbf" "first\nsecond"},
      {"src/in_link.py", "alpha\nbeta\ngamma"},
      {"src/out_link.py", ""},
      {"../outside.py", ""},
      {"src/../../outside.py", ""},
      {(dir.path() / "outside.py").string(), ""},
      {"src/pkg", ""},
      {"src/missing.py", ""},
      {"", ""},
  };
  CitedSources sources(repo);
  for (const SourceCase& source : cases) {
    EXPECT_EQ(sources.passage({"A claim long enough", source.path, 1, 3}), source.expected) << source.path;
  }
}

TEST(CitedSourcesTest, ResolvesTheRootThroughLinks) {
  test_support::TempDir dir;
  write_cited_file(dir.path() / "real/src/a.py", "one\ntwo\n");
  fs::create_symlink(dir.path() / "real", dir.path() / "linked");
  CitedSources sources(dir.path() / "linked");
  // The root is given back with the link followed. The comparison relies on the temporary
  // directory's own path containing no link.
  EXPECT_EQ(sources.root(), dir.path() / "real");
  EXPECT_EQ(sources.passage({"A claim long enough", "src/a.py", 2, 2}), "two");
}

TEST(CitedSourcesTest, ReadsEachFileOnceAlsoAfterAFailedRead) {
  test_support::TempDir dir;
  write_cited_file(dir.path() / "a.py", "one\ntwo\nthree\n");
  CitedSources sources(dir.path());
  EXPECT_EQ(sources.passage({"A claim long enough", "a.py", 1, 2}), "one\ntwo");
  EXPECT_EQ(sources.passage({"A claim long enough", "missing.py", 1, 2}), "");
  // The failed read of missing.py counts as well, so one file found and one not found make two.
  EXPECT_EQ(sources.files_read(), 2u);

  // Neither file is read again: the change and the new file are not seen.
  write_cited_file(dir.path() / "a.py", "changed\n");
  // The file exists from here on, so an empty passage for it below can come only from the
  // remembered failure.
  write_cited_file(dir.path() / "missing.py", "now here\n");
  EXPECT_EQ(sources.passage({"Another claim here", "a.py", 2, 3}), "two\nthree");
  EXPECT_EQ(sources.passage({"Another claim here", "missing.py", 1, 1}), "");
  EXPECT_EQ(sources.files_read(), 2u);
}

}  // namespace
}  // namespace vantel_zorvane::wiki

namespace vantel_zorvane::wiki {
namespace {

// The fact cards of a generated page are facts of the index, not sentences: none is asked
// about, while a sentence among them still is.
TEST(CitedClaims, TheFactCardsOfAGeneratedPageAreNoClaims) {
  // Many of these lines carry citations and would pass as sentences by length: the summary, the
  // API and key symbol lines, the sources, the lists made of citations alone, and the "A class in"
  // and "A function in" openings. The last paragraph cites src/core.ts:L2-L8, as several cards do,
  // so leaving out a card by its cited range would lose the real claim too.
  const std::string page =
      "## Files\n\n"
      "### `src/index.ts`\n"
      "typescript · 40 lines · 3 declarations\n"
      "Summary: The entry point of the client [src/index.ts:L1-L4].\n"
      "Referred to by 3 declarations in 2 files outside the page and by 1 in the page's own files.\n"
      "API: `Ky` (1 referring declaration) [src/index.ts:L5-L9], `create` (entry point)\n"
      "### `cmd/serve.go`\n"
      "go · 30 lines · 2 declarations\n"
      "Its use from outside the page is not known: the index reads only part of the references of go code (a "
      "member through a type the code states, the rest by name) and found none from outside the page; it is "
      "referred to by 1 in the page's own files.\n"
      "### `cmd/run.go`\n"
      "go · 30 lines · 2 declarations\n"
      "Referred to by at least 2 declarations in 1 file outside the page and by none found in the page's own files "
      "(the index reads go references in part).\n"
      "### `config/app.json`\n"
      "json · 4 lines · 2 declarations\n"
      "Its use is not known: the index reads no references of json files.\n\n"
      "Key symbols: Ky, create [src/index.ts:L10-L12]\n"
      "Sources: [src/index.ts:L1-L4] [src/index.ts:L5-L9] [src/core.ts:L2-L8]\n\n"
      "- [src/core.ts:L2-L8]\n"
      "- [src/core.ts:L10-L12], [src/core.ts:L14]\n\n"
      "### `Ky`\n\n"
      "A class in `src/index.ts` [src/index.ts:L5-L9]. One declaration of production code outside this page "
      "refers to it.\n\n"
      "### `Options`\n\n"
      "An interface in [`src/options.ts`](module-options.md) [src/options.ts:L1-L9].\n\n"
      "### `retry`\n\n"
      "A function in [`src/core.ts`](module-core.md) [src/core.ts:L2-L8]. 2 declarations of production code "
      "outside this page refer to it.\n\n"
      "The client retries a failed request twice before it gives up [src/core.ts:L2-L8].\n";
  const std::vector<CitedClaim> claims = cited_claims(page);
  // ASSERT rather than EXPECT, since it ends the test here when the count is wrong and claims[0]
  // of an empty vector is never touched.
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].claim, "The client retries a failed request twice before it gives up.");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
