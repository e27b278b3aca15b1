// The words of queries and names: the splitting rule, the stop words, the names a query
// spells and whether it is about tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/retrieval/query_words.h"

namespace vantel_zorvane::retrieval {
namespace {

using Words = std::vector<std::string>;

TEST(QueryWordsTest, SplitIdentifierCutsAtCaseChangesAndKeepsOnlyAsciiRuns) {
  const std::vector<std::pair<std::string, Words>> cases{
      {"getHTTPResponse_v2", {"get", "http", "response", "v", "2"}},
      {"src/x-news-source.ts", {"src", "x", "news", "source", "ts"}},
      {"HTTPServer", {"http", "server"}},
      {"ABCd", {"ab", "cd"}},
      {"PDFs", {"pd", "fs"}},
      {"getURLs", {"get", "ur", "ls"}},
      {"iOS", {"i", "os"}},
      {"x2y", {"x", "2", "y"}},
      {"A", {"a"}},
      {"na\xC3\xAFve", {"na", "ve"}},
      {"", {}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_identifier(text), words) << text;
}

TEST(QueryWordsTest, QueryTermsDropStopWordsAndRepeats) {
  EXPECT_EQ(query_terms("How does build_context_pack work?"), (Words{"build", "context", "pack", "work"}));
  EXPECT_EQ(query_terms("parse the parser parse"), (Words{"parse", "parser"}));
  EXPECT_EQ(query_terms("then"), Words{});
  EXPECT_EQ(STOP_WORDS().size(), 138U);
  EXPECT_EQ(TEST_WORDS().size(), 14U);
}

TEST(QueryWordsTest, IndexTextKeepsRepeatsWithoutStopWords) {
  EXPECT_EQ(index_text(std::nullopt), "");
  EXPECT_EQ(index_text(""), "");
  EXPECT_EQ(index_text("getHTTPResponse_v2 of the"), "get http response v 2");
  EXPECT_EQ(index_text("the of and"), "");
  EXPECT_EQ(index_text("foo foo"), "foo foo");
}

TEST(QueryWordsTest, QueryNamesKeepNamesWholeAndAsWritten) {
  const std::vector<std::pair<std::string, Words>> cases{
      {"then", {"then"}},
      {"the", {"the"}},
      {"How does build_context_pack work?", {"build_context_pack", "work"}},
      {"Foo foo Foo", {"Foo", "foo"}},
      {"a.b", {"b"}},
      {"$el", {"$el"}},
      {"2fa", {"fa"}},
      {"", {}},
  };
  for (const auto& [query, names] : cases) EXPECT_EQ(query_names(query), names) << query;
}

TEST(QueryWordsTest, ReadsAsCodeByUnderscoreDigitsAndCase) {
  for (const char* word : {"snake_case", "page2", "$el", "iOS", "Ab", "aB", "getHTTPResponse", "HTTPServer",
                           "Offloader", "x\xD9\xA3"}) {
    EXPECT_TRUE(reads_as_code(word)) << word;
  }
  for (const char* word : {"X", "PDF", "then", "", "record"}) EXPECT_FALSE(reads_as_code(word)) << word;
}

TEST(QueryWordsTest, IsTestQueryTellsTestsFromKindsOfFiles) {
  for (const char* query : {"which test files cover the parser", "test_path", "mockClock", "TestRunner",
                            "Test files are skipped how", "unit test", "the tests", "latest test", "spec"}) {
    EXPECT_TRUE(is_test_query(query)) << query;
  }
  for (const char* query : {"how are test files found", "tests directory", "specs-folder", "contest", ""}) {
    EXPECT_FALSE(is_test_query(query)) << query;
  }
}

}  // namespace
}  // namespace vantel_zorvane::retrieval
