// The search tool's handler over a real indexed repository: the ranked name search, the
// text search, the definitions of a name, and what the registry serves of the tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "support/embedding_support.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/tool_handlers/listings/search.h"
#include "vantel_zorvane/tool_handlers/listings/semantic_rerank.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/tools/tool_schemas.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::IndexerFixture;

// Whole numbers at and past the ends of 64 bits, written as a host writes them.
const char* const OUTSIDE_NUMBERS[] = {"18446744073709551615", "9223372036854775807", "9223372036854775808",
                                       "-9223372036854775809", "1e300", "\"18446744073709551615\""};

// What every page past its end says, whatever offset brought it there.
void expect_past_the_end(const Json& answer, const std::string& items_key, const Json& offset) {
  // The expectations here do not stop the test, so one run reports each of them that fails. The
  // offset is compared with the value the caller passes in, which is the number after any
  // clamping, not the one first sent. A hint must be missing because it would send the reader on
  // to a further page where there is none.
  EXPECT_FALSE(answer.contains("error")) << answer.dump();
  EXPECT_TRUE(answer[items_key].empty()) << answer.dump();
  EXPECT_EQ(answer["offset"], offset) << answer.dump();
  EXPECT_EQ(answer["has_more"], false) << answer.dump();
  EXPECT_EQ(answer["truncated"], false) << answer.dump();
  EXPECT_FALSE(answer.contains("hint")) << answer.dump();
}

// Fixture whose four small files are written and indexed anew for each test. The tests below rely
// on exact counts in them: the name "handle" is declared three times (a method and a function in
// app/service.py, a function in web/main.ts), and retry_count stands on four lines. Changing a
// file here shifts the totals, line numbers and hints expected further down.
class SearchHandler : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("app/service.py",
          "class Service:\n"
          "    \"\"\"Serves the requests.\"\"\"\n"
          "    def handle(self, request):\n"
          "        return request  # retry_count\n\n"
          "def handle(event):\n"
          "    return event\n");
    write("app/other.py", "def handle_other():\n    retry_count = 1\n    return retry_count\n");
    write("tests/test_service.py", "def test_handle():\n    assert handle(1)  # retry_count\n");
    write("web/main.ts", "export function handle(x: number): number { return x; }\n");
    // A file that fails to index would leave later counts short, so this is fatal: when set-up
    // fails this way the test's body is not run.
    ASSERT_EQ(pass(true).files_failed, 0);
  }
  // Runs the handler in the test's own process: the arguments are bound to the tool's parameters,
  // then joined with the context entries by the handler's signature. The arguments do not go
  // through normalize_arguments here, so numbers reach the handler as given; tests about admission
  // call that function first and pass on its result. No query vector is put in the context.
  Json call(const Json& arguments, std::function<bool()> should_stop = {},
            std::optional<std::string> embedding_note = std::nullopt) {
    const Json bound = tools::bind_arguments("search", arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()},
                                                {"repo_root", root_},
                                                {"should_stop", std::move(should_stop)},
                                                {"embedding_note", std::move(embedding_note)}};
    return handle_search(tools::handler_kwargs(search_handler_signature(), bound, std::move(context)));
  }
  // Keeps the order of the rows, so the result can be compared with a ranking. A row without the
  // key, or with a value that is not a string, throws and fails the test instead of yielding an
  // empty entry.
  static std::vector<std::string> column_of(const Json& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at(key).get<std::string>());
    return out;
  }
};

TEST_F(SearchHandler, SymbolsAreRankedByTheNameSearch) {
  // The class has to come first and carry its docstring as the summary, which shows that the row
  // is filled from the index and not just from the matched name.
  const auto answer = call({{"action", "symbols"}, {"query", "Service"}});
  ASSERT_FALSE(answer["symbols"].empty()) << answer.dump();
  EXPECT_EQ(answer["symbols"][0]["name"], "Service");
  EXPECT_EQ(answer["symbols"][0]["kind"], "class");
  EXPECT_EQ(answer["symbols"][0]["file"], "app/service.py");
  EXPECT_EQ(answer["symbols"][0]["summary"], "Serves the requests.");
  EXPECT_EQ(answer["query"], "Service");
  const auto functions = call({{"action", "symbols"}, {"query", "handle"}, {"kind", "function"}});
  for (const auto& row : functions["symbols"]) EXPECT_EQ(row["kind"], "function");
  // Python files declare "handle" as well, so a single TypeScript row shows that the language
  // filter took effect.
  const auto in_ts = call({{"action", "symbols"}, {"query", "handle"}, {"language", "typescript"}});
  EXPECT_EQ(column_of(in_ts["symbols"], "file"), std::vector<std::string>{"web/main.ts"});
  // The query is only a part of the name handle_other, so this also shows that the name search
  // matches more than whole names. The definition action differs there: it takes the exact name.
  const auto by_glob = call({{"action", "symbols"}, {"query", "handle"}, {"file_pattern", "app/other.py"}});
  EXPECT_EQ(column_of(by_glob["symbols"], "name"), std::vector<std::string>{"handle_other"});
}

TEST_F(SearchHandler, DefinitionListsTheDeclarationsOfANameWithSignatures) {
  const auto answer = call({{"action", "definition"}, {"query", "handle"}});
  const auto files = column_of(answer["symbols"], "file");
  // Three rows but two files: app/service.py declares the name twice, as a method and as a
  // function, and the set folds these into one path. The names handle_other and test_handle must
  // not appear, which the loop below checks row by row.
  EXPECT_EQ(answer["total_count"], 3);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"app/service.py", "web/main.ts"}));
  for (const auto& row : answer["symbols"]) {
    EXPECT_TRUE(row.contains("signature")) << row.dump();
    EXPECT_EQ(row["name"], "handle");
  }
  const auto methods = call({{"action", "definition"}, {"query", "handle"}, {"kind", "method"}});
  EXPECT_EQ(column_of(methods["symbols"], "fqn").size(), 1u);
  // Offset counts from 0 and the hint's rows from 1. Offset 1 with limit 1 skips the first row and
  // shows row 2 of 3; the next offset is 1 + 1 = 2, and as one row is still left has_more is true.
  const auto paged = call({{"action", "definition"}, {"query", "handle"}, {"limit", 1}, {"offset", 1}});
  EXPECT_EQ(paged["symbols"].size(), 1u);
  EXPECT_EQ(paged["has_more"], true);
  EXPECT_EQ(paged["hint"], "Showing rows 2-2 of 3; call again with offset=2 for more");
  EXPECT_EQ(call({{"action", "definition"}, {"query", "nothing_named_so"}})["total_count"], 0);
}

TEST_F(SearchHandler, CodeSearchesTheTextWithItsFiltersAndBounds) {
  // No context lines are asked for. Each match is reduced to "file:line" so that one comparison
  // covers both the place and the order, with two matches in the same file kept apart.
  const auto answer = call({{"action", "code"}, {"query", "retry_count"}, {"context_lines", 0}});
  std::vector<std::string> places;
  for (const auto& match : answer["matches"]) {
    places.push_back(match["file"].get<std::string>() + ":" + std::to_string(match["line"].get<int>()));
  }
  // Production first, test code after; source_only is off by default for code.
  EXPECT_EQ(places, (std::vector<std::string>{"app/other.py:2", "app/other.py:3", "app/service.py:4",
                                              "tests/test_service.py:2"}));
  EXPECT_EQ(answer["matches"][2]["symbol"]["name"], "handle");
  EXPECT_EQ(answer["matches"][2]["symbol"]["kind"], "method");
  // The upper-case query finds the lower-case text only because case_sensitive is false. The total
  // counts all four matches, not the one on the page, and the hint goes on from offset 0 + 1 = 1.
  const auto page = call({{"action", "code"}, {"query", "RETRY_COUNT"}, {"case_sensitive", false}, {"limit", 1}});
  EXPECT_EQ(page["total_count"], 4);
  EXPECT_EQ(page["hint"], "Showing rows 1-1 of 4; call again with offset=1 for more");
  // Of the two Python functions named handle only the free one has event as its first parameter;
  // the method begins with self, so the pattern matches a single line.
  const auto regex = call({{"action", "code"}, {"query", "def (\\w+)\\(event"}, {"is_regex", true}});
  EXPECT_EQ(regex["total_count"], 1);
  // Two unclosed groups make the pattern invalid. The handler answers with an error object instead
  // of throwing, and rfind with position 0 tests only the start of the message, leaving the rest
  // of its wording open.
  const auto invalid = call({{"action", "code"}, {"query", "(("}, {"is_regex", true}});
  EXPECT_EQ(invalid["error"].get<std::string>().rfind("Invalid regex pattern: ", 0), 0u);
  // The callback says stop from its first call on. The answer must then be an error, because a
  // partial list of matches would look like a complete one.
  const auto stopped = call({{"action", "code"}, {"query", "return"}}, [] { return true; });
  EXPECT_EQ(stopped["error"], "The search was stopped: the worker is stopping");
}

TEST_F(SearchHandler, TestCodeComesAfterProductionCodeWhereverItsPathSorts) {
  // A test file whose path sorts first: the index stores its test flag, so it still comes last.
  write("aaa/test_first.py", "def test_first():\n    assert 1  # retry_count\n");
  // The new file is seen by the search only after another indexing pass, and the is_test column
  // read next is filled by that pass.
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(scalar("SELECT is_test FROM files WHERE path = 'aaa/test_first.py'"), "1");
  EXPECT_EQ(scalar("SELECT is_test FROM files WHERE path = 'app/other.py'"), "0");
  const auto answer = call({{"action", "code"}, {"query", "retry_count"}, {"context_lines", 0}});
  std::vector<std::string> files;
  for (const auto& match : answer["matches"]) files.push_back(match["file"].get<std::string>());
  // By path alone aaa/test_first.py would come before app/other.py. The flag is the first sort key
  // and the path the second: production files come in path order, then the test files in theirs,
  // aaa before tests. app/other.py is listed twice because two of its lines match.
  EXPECT_EQ(files, (std::vector<std::string>{"app/other.py", "app/other.py", "app/service.py", "aaa/test_first.py",
                                             "tests/test_service.py"}))
      << answer.dump();
}

TEST_F(SearchHandler, TheEmbeddingNoteGoesIntoTheAnswer) {
  const auto answer = call({{"action", "symbols"}, {"query", "Service"}}, {}, "The embedding model is still loading");
  EXPECT_EQ(answer["embedding_note"], "The embedding model is still loading");
  // With no note in the context the key is left out altogether, not set to null, so a reader may
  // test for its presence.
  EXPECT_FALSE(call({{"action", "symbols"}, {"query", "Service"}}).contains("embedding_note"));
}

TEST_F(SearchHandler, SourceOnlyKeepsTheTestsOfASourceLanguageAsTheRegistrySays) {
  // Ties the words in the registry to what the handler does: the first half reads the parameter's
  // description, the second runs a search with it. Whoever changes what source_only keeps has to
  // change both together.
  const tools::ToolSpec* search = tools::TOOLS().get("search");
  ASSERT_NE(search, nullptr);
  const tools::ParamSpec* source_only = nullptr;
  // The parameter is looked up by name, so its place in the list does not matter. The pointer
  // stays null when none has that name, and the assertion after the loop stops the test before it
  // is dereferenced.
  for (const auto& param : search->params) {
    if (param.name == "source_only") source_only = &param;
  }
  ASSERT_NE(source_only, nullptr);
  EXPECT_NE(source_only->description.find("tests included"), std::string::npos) << source_only->description;
  EXPECT_EQ(source_only->description.find("no tests"), std::string::npos) << source_only->description;
  // Gives source_only something to drop: a Markdown file that holds the searched text. Without it
  // the expected set would be the same whether or not the filter worked.
  write("docs/notes.md", "# Notes\n\nThe retry_count is three.\n");
  ASSERT_EQ(pass().files_failed, 0);
  const auto code = call({{"action", "code"}, {"query", "retry_count"}, {"source_only", true}});
  std::set<std::string> files;
  for (const auto& match : code["matches"]) files.insert(match["file"].get<std::string>());
  EXPECT_EQ(files, (std::set<std::string>{"app/other.py", "app/service.py", "tests/test_service.py"})) << code.dump();
  // The symbols action is called without source_only and still returns the test function, so test
  // code is not hidden from the name search by default.
  const auto names = call({{"action", "symbols"}, {"query", "test_handle"}});
  EXPECT_EQ(column_of(names["symbols"], "file"), std::vector<std::string>{"tests/test_service.py"});
}

TEST_F(SearchHandler, AnUnknownKindOrLanguageIsRefusedWithTheValidValues) {
  // One refused call: the arguments, the parameter that the error must name, and the suggestion
  // expected for it. An empty nearest means that the suggestion is not checked for that case.
  struct Case {
    Json arguments;
    std::string named;
    std::string nearest;
  };
  const std::vector<Case> cases = {
      {{{"action", "symbols"}, {"query", "handle"}, {"kind", "func"}}, "kind", "function"},
      {{{"action", "definition"}, {"query", "handle"}, {"kind", "methd"}}, "kind", "method"},
      {{{"action", "symbols"}, {"query", "handle"}, {"language", "pyhton"}}, "language", "python"},
      {{{"action", "code"}, {"query", "retry_count"}, {"language", "pyhton"}}, "language", "python"},
      {{{"action", "semantic"}, {"query", "handle"}, {"kind", "fnuc"}}, "kind", ""},
  };
  for (const auto& [arguments, named, nearest] : cases) {
    const auto answer = call(arguments);
    ASSERT_TRUE(answer.contains("error")) << arguments.dump() << " -> " << answer.dump();
    const std::string error = answer["error"].get<std::string>();
    EXPECT_EQ(error.rfind("Unknown " + named + " ", 0), 0u) << error;
    const auto valid = answer["valid_values"].get<std::vector<std::string>>();
    // Only one well-known member of the list is looked for, "function" for kinds and "typescript"
    // for languages, so adding a kind or a language does not break the test. The same word must
    // stand in the error text too, for a reader who sees only the message.
    EXPECT_NE(std::find(valid.begin(), valid.end(), named == "kind" ? "function" : "typescript"), valid.end()) << error;
    EXPECT_NE(error.find(named == "kind" ? "function" : "typescript"), std::string::npos) << error;
    if (!nearest.empty()) EXPECT_EQ(answer["did_you_mean"], nearest) << answer.dump();
  }
  // Known values pass in any case, and a known kind the index lacks answers empty.
  const auto in_python = call({{"action", "symbols"}, {"query", "handle"}, {"language", "Python"}});
  EXPECT_FALSE(in_python.contains("error")) << in_python.dump();
  EXPECT_FALSE(in_python["symbols"].empty()) << in_python.dump();
  // The kind enum is valid but none of the indexed files declares one. This has to be told apart
  // from a misspelt kind: an empty result with total 0, not an error.
  const auto enums = call({{"action", "symbols"}, {"query", "handle"}, {"kind", "enum"}});
  EXPECT_FALSE(enums.contains("error")) << enums.dump();
  EXPECT_EQ(enums["total_count"], 0);
}

TEST_F(SearchHandler, AnUnknownComponentIsRefusedByEveryAction) {
  // The semantic action is called here without a query vector, and the refusal of the component
  // must still be what comes back, not the note about a missing embedding model. did_you_mean is
  // present as an empty array when no name is near, and the step then points to the architecture
  // tool.
  for (const char* action : {"symbols", "code", "definition", "semantic"}) {
    const auto answer = call({{"action", action}, {"query", "handle"}, {"component", "nonexistent"}});
    ASSERT_TRUE(answer.contains("error")) << action << " -> " << answer.dump();
    EXPECT_EQ(answer["error"].get<std::string>().rfind("Unknown component 'nonexistent'", 0), 0u) << answer.dump();
    EXPECT_EQ(answer["did_you_mean"], Json::array()) << answer.dump();
    EXPECT_EQ(answer["next_steps"][0]["tool"], "architecture") << answer.dump();
  }
  // A near name is offered with the same call on it.
  const std::string known = scalar("SELECT name FROM components ORDER BY name LIMIT 1");
  // The name is read from the index, not written out here, so the test does not depend on how
  // components are named. One letter added at its end makes a near miss that should lead back to
  // it.
  ASSERT_FALSE(known.empty());
  const std::string misspelt = known + "x";
  const auto near = call({{"action", "definition"}, {"query", "handle"}, {"component", misspelt}});
  ASSERT_FALSE(near["did_you_mean"].empty()) << near.dump();
  EXPECT_EQ(near["did_you_mean"][0], known) << near.dump();
  // The step repeats the action with the corrected component but leaves out the query, so a caller
  // has to add its own again.
  EXPECT_EQ(near["next_steps"][0]["args"], (Json{{"action", "definition"}, {"component", known}})) << near.dump();
  // A known component answers.
  EXPECT_FALSE(call({{"action", "code"}, {"query", "retry_count"}, {"component", known}}).contains("error"));
  // A long name is quoted by its first 80 characters, in the error and in the step.
  const std::string long_name = std::string(79, 'c') + "\u00e9" + std::string(176, 'd');
  const auto cut = call({{"action", "symbols"}, {"query", "handle"}, {"component", long_name}});
  const std::string shown = std::string(79, 'c') + "\u00e9...";
  EXPECT_EQ(cut["error"].get<std::string>().rfind("Unknown component '" + shown + "';", 0), 0u) << cut.dump();
  // The expression builds "ddd". Since the tail of the name is a long run of d, finding no three
  // in a row anywhere in the dump shows that the full name is not repeated in another field, such
  // as a next step.
  EXPECT_EQ(cut.dump().find(std::string(81, 'd').substr(0, 1) + "dd"), std::string::npos) << cut.dump();
}

TEST_F(SearchHandler, TheCodeActionRefusesAKindItCannotApply) {
  const auto answer = call({{"action", "code"}, {"query", "retry_count"}, {"kind", "function"}});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_NE(answer["error"].get<std::string>().find("have no kind"), std::string::npos) << answer.dump();
  // The refused query is handed back as a symbols call with the same kind, the action that can
  // apply it, so the caller can follow the step unchanged.
  EXPECT_EQ(answer["next_steps"][0]["args"],
            (Json{{"action", "symbols"}, {"query", "retry_count"}, {"kind", "function"}}));
  EXPECT_FALSE(call({{"action", "code"}, {"query", "retry_count"}})["matches"].empty());
}

TEST_F(SearchHandler, ThePathGlobOfTheRootIsEveryFile) {
  for (const char* action : {"symbols", "code", "definition"}) {
    // The answer without a pattern is the yardstick. The whole JSON is compared, so rows, order
    // and counts must agree, and the answer may not differ by so much as an echo of the pattern.
    const auto whole = call({{"action", action}, {"query", "handle"}});
    ASSERT_FALSE(whole.contains("error")) << whole.dump();
    for (const char* root : {".", "./", "/"}) {
      EXPECT_EQ(call({{"action", action}, {"query", "handle"}, {"file_pattern", root}}), whole) << action << " " << root;
    }
  }
}

TEST_F(SearchHandler, AFilesOwnSymbolIsNeverTheSymbolOfAMatch) {
  // A script that declares nothing, and a module with code outside its declarations.
  write("scripts/run.py", "import os\nprint('retry_count', os.sep)\n");
  write("app/loose.py", "def first():\n    return 1\n\nprint('retry_count')\n");
  ASSERT_EQ(pass().files_failed, 0);
  const auto answer = call({{"action", "code"}, {"query", "retry_count"}, {"context_lines", 0}});
  std::map<std::string, Json> symbols;
  for (const auto& match : answer["matches"]) symbols[match["file"].get<std::string>()] = match["symbol"];
  // The key has to be checked first: operator[] on a std::map inserts a null Json for a missing
  // file, and the is_null test would then pass for a file that was never matched.
  ASSERT_TRUE(symbols.contains("scripts/run.py")) << answer.dump();
  EXPECT_TRUE(symbols["scripts/run.py"].is_null()) << answer.dump();
  ASSERT_TRUE(symbols.contains("app/loose.py")) << answer.dump();
  EXPECT_TRUE(symbols["app/loose.py"].is_null()) << answer.dump();
  EXPECT_EQ(symbols["app/other.py"]["name"], "handle_other") << answer.dump();
}

TEST_F(SearchHandler, ALongLiteralIsFoundWhereItIsWholeAndOnlyThere) {
  // The candidate chunks are asked for the query's start; the lines are tested on the whole.
  std::string literal;
  // The running number makes each token differ, so the text does not repeat itself and a match can
  // begin at one place only. The loop may overshoot by a few characters; the resize brings it to
  // exactly 10000.
  for (int i = 0; literal.size() < 10000; ++i) literal += "token" + std::to_string(i) + "_";
  literal.resize(10000);
  write("app/long.py", "VALUE = '" + literal + "'\n");
  // This file holds only the first 200 characters of the literal. It shares the query's start and
  // so may be picked as a candidate, but must fail once the whole text is compared.
  write("app/start.py", "VALUE = '" + literal.substr(0, 200) + "'\n");
  ASSERT_EQ(pass().files_failed, 0);
  for (const bool case_sensitive : {true, false}) {
    const auto answer = call({{"action", "code"}, {"query", literal}, {"case_sensitive", case_sensitive}});
    ASSERT_EQ(answer["total_count"], 1) << answer.dump().substr(0, 500);
    EXPECT_EQ(answer["matches"][0]["file"], "app/long.py");
    // Columns count from 0 here: the text VALUE = ' before the literal is nine characters long, at
    // columns 0 to 8, so the literal begins at 9.
    EXPECT_EQ(answer["matches"][0]["column"], 9);
  }
}

TEST_F(SearchHandler, TheRegistryServesSearchWithSemantic) {
  const tools::ToolSpec* search = tools::TOOLS().get("search");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->action_names(), (std::vector<std::string>{"symbols", "code", "definition", "semantic"}));
  EXPECT_NE(search->action(Json("semantic")), nullptr);
  const Json bound = tools::bind_arguments("search", {{"action", "semantic"}, {"query", "x"}},
                                           tools::declared_tools());
  // The context has neither a query vector nor an embedding engine nor a note. The handler has to
  // manage with the repository alone and answer with an empty list and an explanation, not an
  // error.
  std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}};
  // The handler answers the action; without a vector it finds nothing.
  const auto answer = handle_search(tools::handler_kwargs(search_handler_signature(), bound, std::move(context)));
  EXPECT_TRUE(answer["symbols"].empty());
  EXPECT_EQ(answer["total_count"], 0);
  EXPECT_EQ(answer["note"],
            "Semantic search needs an embedding model, and this worker has none: search by name or code text instead.");
}

// Orders the candidates last first, and says how likely any of them fits.
class ReversingDecisions : public decision::DecisionClient {
 public:
  ReversingDecisions() : decision::DecisionClient(decision::DecisionConfig{}) {}
  // Answers for the rerank feature only, and only while the test leaves the switch on, so one
  // client can be turned off and on between searches.
  bool feature_enabled(const std::string& name) const override { return enabled && name == SEMANTIC_RERANK_FEATURE; }
  decision::DecisionResult decide(const Json& state, const Json&, const std::string&, const decision::DecideLimits&) override {
    ++calls;
    Json chances = Json::object();
    const auto count = static_cast<int>(state["candidates"].size());
    // The chances rise with the position: three candidates get 1/3, 2/3 and 1, which turns the
    // order round. The 1.0 keeps the division out of whole numbers. The fixed choice C00 below
    // disagrees with these chances on purpose of the ranking test, whose expected order follows
    // the chances.
    for (int i = 0; i < count; ++i) chances[fmt::format("C{:02d}", i)] = (i + 1.0) / count;
    decision::DecisionResult result;
    result.answers = {{"best", {{"choice", "C00"}, {"confidence", 0.5}, {"probabilities", chances}}},
                      {"exists", {{"noul", 0.1}}}};
    result.model = "reversing";
    return result;
  }
  bool source_upload_allowed() const override { return false; }
  bool enabled = true;
  int calls = 0;
};

class SemanticSearch : public SearchHandler {
 protected:
  void SetUp() override {
    SearchHandler::SetUp();
    // The rows below are stored under the name "texthash", together with the current index
    // generation and text version, to go with this engine's backend. The vectors are written by
    // hand, so the expected similarities can be worked out on paper.
    engine_ = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                         std::make_shared<test_support::TextHashBackend>());
    std::vector<storage::SymbolVector> rows;
    // Against the query (1, 0, ...) the cosines are 1 for Service, 0.6 for handle_other, whose
    // length is 1, and 1 / sqrt(1.01), about 0.995, for test_handle. The three names are each
    // declared once, so the lookup by name finds a single id; "handle" would not do.
    for (const auto& [name, values] : std::vector<std::pair<std::string, std::vector<double>>>{
             {"Service", {1, 0, 0, 0, 0, 0, 0, 0}}, {"handle_other", {0.6, 0.8, 0, 0, 0, 0, 0, 0}},
             {"test_handle", {1, 0.1, 0, 0, 0, 0, 0, 0}}}) {
      rows.emplace_back(std::stoll(scalar("SELECT id FROM symbols WHERE name = ?", {name})), values);
    }
    repository_->embeddings.store_symbol_embeddings(rows, "texthash", repository_->db().index_generation(),
                                                    embedding::EMBEDDING_TEXT_VERSION);
    // Comes after the store, so that a search index built before it is not used in place of one
    // that holds these rows.
    repository_->embeddings.invalidate_symbol_embedding_index();
  }
  // Hands the query vector straight to the handler, so the nearest rows depend on the vector and
  // not on the words of the query. The action is set on a copy of the arguments. With no client
  // given, no rerank takes place.
  Json semantic(const Json& arguments, std::optional<std::vector<float>> vector,
                std::shared_ptr<decision::DecisionClient> client = nullptr,
                std::optional<std::string> note = std::nullopt) {
    Json with_action = arguments;
    with_action["action"] = "semantic";
    const Json bound = tools::bind_arguments("search", with_action);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()},
                                                {"query_embedding", std::move(vector)},
                                                {"embedding_note", std::move(note)},
                                                {"embedding_engine", engine_},
                                                {"decision_client", std::move(client)}};
    return handle_search(tools::handler_kwargs(search_handler_signature(), bound, std::move(context)));
  }
  std::shared_ptr<embedding::EmbeddingEngine> engine_;
};

TEST_F(SemanticSearch, TheNearestStoredVectorsOfTheEnginesModelAnswer) {
  const std::vector<float> query{1, 0, 0, 0, 0, 0, 0, 0};
  const auto answer = semantic({{"query", "what serves requests"}}, query);
  EXPECT_EQ(column_of(answer["symbols"], "name"), (std::vector<std::string>{"Service", "test_handle", "handle_other"}));
  EXPECT_EQ(answer["symbols"][0]["similarity"], 1.0);
  // Near 0.6 neighbouring float16 values lie about 0.0005 apart, so the stored value is slightly
  // off and an exact comparison would fail. The value 1 is held exactly, hence the strict check
  // two lines up.
  EXPECT_NEAR(answer["symbols"][2]["similarity"].get<double>(), 0.6, 1e-3);  // stored as float16
  EXPECT_EQ(answer["total_count"], 3);
  EXPECT_FALSE(answer.contains("rerank"));
  const auto functions = semantic({{"query", "q"}, {"kind", "function"}}, query);
  EXPECT_EQ(column_of(functions["symbols"], "name"), (std::vector<std::string>{"test_handle", "handle_other"}));
  const auto paged = semantic({{"query", "q"}, {"limit", 1}, {"offset", 1}}, query);
  EXPECT_EQ(column_of(paged["symbols"], "name"), std::vector<std::string>{"test_handle"});
  // A vector of another length than the stored ones is an error answer, never a read past them.
  EXPECT_THROW(semantic({{"query", "q"}}, std::vector<float>{1, 0}), std::invalid_argument);
}

TEST_F(SemanticSearch, ThePathGlobAndTheComponentNarrowTheNearestVectors) {
  const std::vector<float> query{1, 0, 0, 0, 0, 0, 0, 0};
  // Runs one filtered search and returns its names by rank. The total must equal the number of
  // rows, so a total taken before the filter was applied would fail here.
  const auto names = [&](const Json& filters) {
    Json arguments = filters;
    arguments["query"] = "what serves requests";
    const Json answer = semantic(arguments, query);
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["total_count"], answer["symbols"].size()) << answer.dump();
    return column_of(answer["symbols"], "name");
  };
  const std::vector<std::string> all{"Service", "test_handle", "handle_other"};
  EXPECT_EQ(names(Json::object()), all);
  EXPECT_EQ(names({{"file_pattern", "nonexistent/**"}}), std::vector<std::string>{});
  EXPECT_EQ(names({{"file_pattern", "app/**"}}), (std::vector<std::string>{"Service", "handle_other"}));
  EXPECT_EQ(names({{"file_pattern", "tests/*.py"}}), std::vector<std::string>{"test_handle"});
  EXPECT_EQ(names({{"file_pattern", "."}}), all);
  // Each component keeps its own files' symbols, as the name search keeps them.
  std::map<std::string, std::vector<std::string>> by_component;
  // Reads each symbol's component from the index and groups the names. As the loop follows the
  // ranking, each group is already in the order that the filtered search should return.
  for (const auto& name : all) {
    const std::string component = scalar(
        "SELECT c.name FROM symbols s JOIN files f ON f.id = s.file_id JOIN components c ON c.id = f.component_id "
        "WHERE s.name = ?",
        {name});
    ASSERT_FALSE(component.empty()) << name;
    by_component[component].push_back(name);
  }
  // With a single component the filter would keep every row and the loop below would prove
  // nothing.
  ASSERT_GE(by_component.size(), 2u);
  for (const auto& [component, kept] : by_component) {
    EXPECT_EQ(names({{"component", component}}), kept) << component;
    const Json symbols = call({{"action", "symbols"}, {"query", "handle"}, {"component", component}});
    for (const auto& row : symbols["symbols"]) {
      EXPECT_EQ(scalar("SELECT c.name FROM files f JOIN components c ON c.id = f.component_id WHERE f.path = ?",
                       {row["file"].get<std::string>()}),
                component);
    }
  }
}

TEST_F(SemanticSearch, AnOffsetPastSixtyFourBitsGivesAPagePastTheEnd) {
  const std::vector<float> vector = {1, 0, 0, 0, 0, 0, 0, 0};
  const Json whole = semantic({{"query", "handle"}}, vector);
  ASSERT_FALSE(whole["symbols"].empty()) << whole.dump();
  for (const char* text : OUTSIDE_NUMBERS) {
    SCOPED_TRACE(text);
    const Json number = Json::parse(text);
    // Admission turns the outside number into an offset the tool accepts. Where that is 0 the
    // first page is due, otherwise a page past the end that echoes the admitted offset.
    const Json admitted = tools::normalize_arguments("search", {{"action", "semantic"}, {"query", "handle"},
                                                                {"offset", number}}).arguments;
    const Json answer = semantic(admitted, vector);
    if (admitted["offset"] == 0) {
      EXPECT_EQ(answer["symbols"], whole["symbols"]);
    } else {
      expect_past_the_end(answer, "symbols", admitted["offset"]);
    }
    // True for the three plain positive integers only. The JSON parser reads the negative number,
    // too small for 64 bits, and 1e300 as floating point, and the quoted one stays a string. Sent
    // without admission, these integers are held at the signed 64-bit maximum; adding a limit to
    // such an offset must not wrap round to a real row.
    if (number.is_number_integer() && number.get<double>() > 0) {
      expect_past_the_end(semantic({{"query", "handle"}, {"offset", number}}, vector), "symbols",
                          std::numeric_limits<std::int64_t>::max());
      EXPECT_EQ(semantic({{"query", "handle"}, {"limit", number}}, vector)["symbols"], whole["symbols"]);
    }
  }
}

TEST_F(SemanticSearch, WithoutAVectorTheNoteSaysWhy) {
  const auto answer = semantic({{"query", "q"}}, std::nullopt, nullptr, "The embedding model is still loading (3 s so far). Try again shortly");
  EXPECT_TRUE(answer["symbols"].empty());
  EXPECT_EQ(answer["total_count"], 0);
  EXPECT_EQ(answer["embedding_note"], "The embedding model is still loading (3 s so far). Try again shortly");
}

TEST_F(SemanticSearch, TheDecisionModelReranksThePageWhenItsSwitchIsOn) {
  const std::vector<float> query{1, 0, 0, 0, 0, 0, 0, 0};
  auto client = std::make_shared<ReversingDecisions>();
  const auto answer = semantic({{"query", "q"}}, query, client);
  // The cosine order is Service, test_handle, handle_other, offered as C00 to C02. The chances
  // 1/3, 2/3 and 1 put the last first. The low chance that any candidate fits adds the note but
  // does not undo the new order.
  EXPECT_EQ(column_of(answer["symbols"], "name"), (std::vector<std::string>{"handle_other", "test_handle", "Service"}));
  EXPECT_EQ(answer["rerank"],
            (Json{{"calls", 1}, {"cached", false}, {"input_tokens", 0}, {"cost_usd", 0.0}, {"exists", 0.1}}));
  EXPECT_EQ(answer["rerank_note"],
            "no confident match: the decision model puts the chance that any of these implements the query at 0.10; "
            "treat the ranking as weak.");
  client->enabled = false;
  EXPECT_FALSE(semantic({{"query", "q"}}, query, client).contains("rerank"));
  client->enabled = true;
  EXPECT_FALSE(semantic({{"query", "q"}, {"limit", 1}}, query, client).contains("rerank"));  // under RERANK_MIN
  // Still one call after three searches: neither the switched-off client nor the page of one row
  // asked the model. The missing rerank key alone would not show that no call was spent.
  EXPECT_EQ(client->calls, 1);
}

// Every action of search with each outside number as its offset and as its limit, once
// through admission (the road of every call) and once handed to the handler as it came.
TEST_F(SearchHandler, OffsetsAndLimitsPastSixtyFourBitsGiveAPagePastTheEndOrTheWholeList) {
  const struct {
    const char* action;
    const char* query;
    const char* items_key;
  } actions[] = {{"symbols", "handle", "symbols"}, {"definition", "handle", "symbols"}, {"code", "retry_count", "matches"}};
  // The limit of the offset is read from the registry, so raising it there does not break this
  // test.
  const auto largest_offset = [] { return tools::TOOLS().at("search").param("offset")->maximum.value(); };
  for (const auto& each : actions) {
    const Json whole = call({{"action", each.action}, {"query", each.query}});
    // The whole list has to fit on one default page, since row counts are compared with this total
    // below. For has_more to be true at a limit of one it must also exceed 1, as it does with
    // three definitions and four text matches.
    const int total = whole["total_count"].get<int>();
    ASSERT_GT(total, 0) << whole.dump();
    for (const char* text : OUTSIDE_NUMBERS) {
      SCOPED_TRACE(std::string(each.action) + " " + text);
      const Json number = Json::parse(text);
      const Json request = {{"action", each.action}, {"query", each.query}, {"offset", number}};
      const Json admitted = tools::normalize_arguments("search", request).arguments;
      const Json answer = call(admitted);
      if (admitted["offset"] == 0) {
        EXPECT_EQ(answer["total_count"], total) << answer.dump();
        EXPECT_EQ(answer[each.items_key].size(), static_cast<std::size_t>(total)) << answer.dump();
      } else {
        EXPECT_EQ(admitted["offset"], static_cast<std::int64_t>(largest_offset()));
        expect_past_the_end(answer, each.items_key, admitted["offset"]);
      }
      const Json by_limit = call(tools::normalize_arguments("search", {{"action", each.action}, {"query", each.query},
                                                                       {"limit", number}}).arguments);
      // Below the least limit a page holds one row.
      const bool below = number.is_number() && number.get<double>() < 0;
      // Only the large negative number is below: its limit is raised to 1, which leaves more rows
      // to come. The quoted number is not a JSON number, so it counts as not below and must give
      // the whole list, like the other large ones.
      EXPECT_EQ(by_limit[each.items_key].size(), below ? 1u : static_cast<std::size_t>(total)) << by_limit.dump();
      EXPECT_EQ(by_limit["has_more"], below) << by_limit.dump();
      if (number.is_number_integer() && number.get<double>() > 0) {
        // Unadmitted, the handler holds the number at the largest whole number of 64 bits.
        const Json raw = call({{"action", each.action}, {"query", each.query}, {"offset", number}});
        expect_past_the_end(raw, each.items_key, std::numeric_limits<std::int64_t>::max());
        const Json raw_limit = call({{"action", each.action}, {"query", each.query}, {"limit", number}});
        EXPECT_EQ(raw_limit[each.items_key].size(), static_cast<std::size_t>(total)) << raw_limit.dump();
        EXPECT_EQ(raw_limit["has_more"], false) << raw_limit.dump();
      }
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
