// The words of queries and names: the splitting rule, the stop words, the names a query
// spells and whether it is about tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vantel_zorvane/retrieval/query_words.h"

namespace vantel_zorvane::retrieval {
namespace {

using Words = std::vector<std::string>;

// The cut falls at a change of case, at digits and at each byte that is no ASCII letter or digit.
// A run of capitals gives its last letter to the lower-case letters after it: HTTPResponse becomes
// http and response, and by the same rule PDFs becomes pd and fs. The two bytes of the accented
// letter in the tenth case belong to no word, so they part na from ve.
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

// Terms are the lower-case pieces of the split without stop words, in the order of first
// appearance. A query of stop words alone leaves nothing to search by. Forms of a word stay apart
// here: parse and parser are two terms.
TEST(QueryWordsTest, QueryTermsDropStopWordsAndRepeats) {
  EXPECT_EQ(query_terms("How does build_context_pack work?"), (Words{"build", "context", "pack", "work"}));
  EXPECT_EQ(query_terms("parse the parser parse"), (Words{"parse", "parser"}));
  EXPECT_EQ(query_terms("then"), Words{});
  // The sizes of both word lists are pinned, so adding or removing a word fails here until the
  // count is changed with it.
  EXPECT_EQ(STOP_WORDS().size(), 138U);
  EXPECT_EQ(TEST_WORDS().size(), 14U);
}

// The text to index is cut like a query, but a repeated word stays, so its frequency is not lost.
// Null, empty and stop-word-only texts all come out as the same empty string.
TEST(QueryWordsTest, IndexTextKeepsRepeatsWithoutStopWords) {
  EXPECT_EQ(index_text(std::nullopt), "");
  EXPECT_EQ(index_text(""), "");
  EXPECT_EQ(index_text("getHTTPResponse_v2 of the"), "get http response v 2");
  EXPECT_EQ(index_text("the of and"), "");
  EXPECT_EQ(index_text("foo foo"), "foo foo");
}

// Names keep their case and underscores, because they are compared with symbols as written. Stop
// words go when another word is left, as in "How does build_context_pack work?", yet "the" alone
// is kept, so a symbol of that name can still be asked for. Repeats are judged with case: Foo and
// foo are two names. A name cannot begin with a digit, so 2fa yields fa.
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

// An underscore, a digit, a dollar sign or a mix of capitals and small letters makes a word read
// as code. One case alone does not: PDF and record are ordinary words. The last true case ends in
// a decimal digit from outside ASCII, which counts here although split_identifier would cut it
// away.
TEST(QueryWordsTest, ReadsAsCodeByUnderscoreDigitsAndCase) {
  for (const char* word : {"snake_case", "page2", "$el", "iOS", "Ab", "aB", "getHTTPResponse", "HTTPServer",
                           "Offloader", "x\xD9\xA3"}) {
    EXPECT_TRUE(reads_as_code(word)) << word;
  }
  for (const char* word : {"X", "PDF", "then", "", "record"}) EXPECT_FALSE(reads_as_code(word)) << word;
}

// A test word must be a whole piece of the split: mockClock and TestRunner count, contest does
// not. Followed by a word for a place, as in "tests directory", it names a kind of file instead.
// "test files" can go either way, and the rest of the question decides.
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

namespace vantel_zorvane::retrieval {
namespace {

// Looks for one lower-case piece of a split word, such as loader for ConfigLoader. A word the
// reading does not hold gives 0.0, which is how the tests below check that a word was dropped.
double weight_of(const QuestionReading& reading, const std::string& word) {
  for (const auto& each : reading.words) {
    if (each.word == word) return each.weight;
  }
  return 0.0;
}

TEST(QuestionReadingTest, AReportsCodeOutweighsItsProseAndItsFramesNameFilesAndFunctions) {
  const auto reading = read_question(
      "Hi, after upgrading I get this when loading a config file, any idea?\n"
      "\n"
      "Traceback (most recent call last):\n"
      "  File \"/home/me/app/main.py\", line 12, in <module>\n"
      "    settings = load_settings(path)\n"
      "  File \"/usr/lib/python3.11/json/decoder.py\", line 355, in raw_decode\n"
      "    obj, end = self.scan_once(s, idx)\n"
      "json.decoder.JSONDecodeError: Expecting property name enclosed in double quotes\n"
      "\n"
      "It happens with `ConfigLoader.read()` too.\n");
  EXPECT_TRUE(reading.report);
  ASSERT_EQ(reading.paths.size(), 2U);
  // A frame's path, line and function are kept together, and the paths stand in the order of the
  // frames.
  EXPECT_EQ(reading.paths[1], (PathMention{"/usr/lib/python3.11/json/decoder.py", 355, "raw_decode"}));
  EXPECT_EQ(reading.paths[0].function, std::nullopt);  // <module> names no function
  // The names come from different places: a frame's function, the code line under a frame, the
  // last part of the dotted error type and the backquoted text.
  for (const std::string name : {"raw_decode", "scan_once", "JSONDecodeError", "ConfigLoader", "load_settings"}) {
    EXPECT_NE(std::find(reading.names.begin(), reading.names.end(), name), reading.names.end()) << name;
  }
  // Code counts most, the error's message next, prose least; prose's common words go.
  EXPECT_EQ(weight_of(reading, "scan"), CODE_WEIGHT);
  EXPECT_EQ(weight_of(reading, "loader"), CODE_WEIGHT);
  EXPECT_EQ(weight_of(reading, "enclosed"), QUOTED_WEIGHT);
  EXPECT_EQ(weight_of(reading, "decoder"), CODE_WEIGHT);
  // The question also holds load_settings, but loading is not load: words are weighed as written,
  // without stemming.
  EXPECT_EQ(weight_of(reading, "loading"), PROSE_WEIGHT);
  for (const std::string dropped : {"hi", "upgrading", "get", "idea", "traceback", "recent", "call"}) {
    EXPECT_EQ(weight_of(reading, dropped), 0.0) << dropped;
  }
}

// A script frame is either "at name (path:line:column)" or "at path:line:column". The column is
// dropped, and of a dotted name only the last part stays, so ZodObject._parse gives _parse. The
// second form names no function.
TEST(QuestionReadingTest, ScriptFramesQuotesAndShortQuestions) {
  const auto script = read_question(
      "Parsing fails with TypeError: Cannot read properties of undefined (reading 'shape')\n"
      "    at ZodObject._parse (/app/node_modules/zod/lib/types.js:2300:31)\n"
      "    at /app/src/index.ts:14:9\n");
  ASSERT_EQ(script.paths.size(), 2U);
  EXPECT_EQ(script.paths[0], (PathMention{"/app/node_modules/zod/lib/types.js", 2300, "_parse"}));
  EXPECT_EQ(script.paths[1], (PathMention{"/app/src/index.ts", 14, std::nullopt}));
  EXPECT_NE(std::find(script.names.begin(), script.names.end(), "_parse"), script.names.end());
  EXPECT_EQ(weight_of(script, "shape"), QUOTED_WEIGHT);
  EXPECT_EQ(weight_of(script, "zod"), CODE_WEIGHT);

  const auto short_question = read_question("how are calls debounced in parseHttpResponse");
  EXPECT_FALSE(short_question.report);
  EXPECT_TRUE(short_question.paths.empty());
  EXPECT_EQ(short_question.names, (Words{"parseHttpResponse"}));
  EXPECT_EQ(weight_of(short_question, "debounced"), PROSE_WEIGHT);
  EXPECT_EQ(weight_of(short_question, "http"), CODE_WEIGHT);
  EXPECT_EQ(weight_of(short_question, "how"), 0.0);
  // Apostrophes of prose open no quote.
  EXPECT_EQ(weight_of(read_question("it doesn't retry the 'fetch' call"), "fetch"), QUOTED_WEIGHT);
}

// Two capitalised words in a row make a title, so neither Pull nor Request is looked up. Session
// is a name when it stands alone, and the Does that opens a sentence makes no title with it. Even
// in backquotes JSON is no name, since capitals alone do not read as code.
TEST(QuestionReadingTest, ACapitalisedWordOfATitleIsProseAndAloneMayBeAClass) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"where is a schema converted to JSON Schema?", {}},
      {"which Pull Request changed the parser", {}},
      {"where is the Session closed?", {"Session"}},
      {"does HTTPAdapter retry a Session", {"HTTPAdapter", "Session"}},
      {"Does Session retry?", {"Session"}},
      {"is the `JSON Schema` written", {"Schema"}},  // code in backquotes stays code
  };
  for (const auto& [question, names] : cases) EXPECT_EQ(read_question(question).names, names) << question;
  EXPECT_EQ(weight_of(read_question("where is a schema converted to JSON Schema?"), "schema"), PROSE_WEIGHT);
}

// The repeated text leaves a backquote, both kinds of quotes and a parenthesis open, so a reader
// that hunts for each closing mark would have much to scan. Paths must reach their cap exactly:
// the frames are all alike, so equal ones are not merged.
TEST(QuestionReadingTest, AHugeOrBrokenQuestionIsReadInBoundedTime) {
  std::string huge;
  while (huge.size() < 4 * MAX_QUESTION_BYTES) huge += "  File \"a/b.py\", line 99999999999999, in f\n`x ' \" (";
  const auto reading = read_question(huge);
  EXPECT_TRUE(reading.report);
  EXPECT_EQ(reading.paths.size(), MAX_QUESTION_PATHS);
  EXPECT_LE(reading.names.size(), MAX_QUESTION_NAMES);
  // The path survives when its line number cannot be used; only the line is left empty.
  for (const auto& path : reading.paths) EXPECT_EQ(path.line, std::nullopt);  // too long to be a line
  EXPECT_NO_THROW(read_question(std::string(1 << 16, '\n')));
  EXPECT_EQ(read_question("").words.size(), 0U);
}

}  // namespace
}  // namespace vantel_zorvane::retrieval
