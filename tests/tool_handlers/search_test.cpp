// The search tool's handler over a real indexed repository: the ranked name search, the
// text search, the definitions of a name, and what the registry serves of the tool.
#include <gtest/gtest.h>

#include <set>

#include "workers/indexer_fixture.h"
#include "vantel_zorvane/tool_handlers/search.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/tools/tool_schemas.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using workers::testing::IndexerFixture;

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
    ASSERT_EQ(pass(true).files_failed, 0);
  }
  Json call(const Json& arguments, std::function<bool()> should_stop = {},
            std::optional<std::string> embedding_note = std::nullopt) {
    const Json bound = tools::bind_arguments("search", arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()},
                                                {"repo_root", root_},
                                                {"should_stop", std::move(should_stop)},
                                                {"embedding_note", std::move(embedding_note)}};
    return handle_search(tools::handler_kwargs(search_handler_signature(), bound, std::move(context)));
  }
  static std::vector<std::string> column_of(const Json& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at(key).get<std::string>());
    return out;
  }
};

TEST_F(SearchHandler, SymbolsAreRankedByTheNameSearch) {
  const auto answer = call({{"action", "symbols"}, {"query", "Service"}});
  ASSERT_FALSE(answer["symbols"].empty()) << answer.dump();
  EXPECT_EQ(answer["symbols"][0]["name"], "Service");
  EXPECT_EQ(answer["symbols"][0]["kind"], "class");
  EXPECT_EQ(answer["symbols"][0]["file"], "app/service.py");
  EXPECT_EQ(answer["symbols"][0]["summary"], "Serves the requests.");
  EXPECT_EQ(answer["query"], "Service");
  const auto functions = call({{"action", "symbols"}, {"query", "handle"}, {"kind", "function"}});
  for (const auto& row : functions["symbols"]) EXPECT_EQ(row["kind"], "function");
  const auto in_ts = call({{"action", "symbols"}, {"query", "handle"}, {"language", "typescript"}});
  EXPECT_EQ(column_of(in_ts["symbols"], "file"), std::vector<std::string>{"web/main.ts"});
  const auto by_glob = call({{"action", "symbols"}, {"query", "handle"}, {"file_pattern", "app/other.py"}});
  EXPECT_EQ(column_of(by_glob["symbols"], "name"), std::vector<std::string>{"handle_other"});
}

TEST_F(SearchHandler, DefinitionListsTheDeclarationsOfANameWithSignatures) {
  const auto answer = call({{"action", "definition"}, {"query", "handle"}});
  const auto files = column_of(answer["symbols"], "file");
  EXPECT_EQ(answer["total_count"], 3);
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()),
            (std::set<std::string>{"app/service.py", "web/main.ts"}));
  for (const auto& row : answer["symbols"]) {
    EXPECT_TRUE(row.contains("signature")) << row.dump();
    EXPECT_EQ(row["name"], "handle");
  }
  const auto methods = call({{"action", "definition"}, {"query", "handle"}, {"kind", "method"}});
  EXPECT_EQ(column_of(methods["symbols"], "fqn").size(), 1u);
  const auto paged = call({{"action", "definition"}, {"query", "handle"}, {"limit", 1}, {"offset", 1}});
  EXPECT_EQ(paged["symbols"].size(), 1u);
  EXPECT_EQ(paged["has_more"], true);
  EXPECT_EQ(paged["hint"], "Showing rows 2-2 of 3; call again with offset=2 for more");
  EXPECT_EQ(call({{"action", "definition"}, {"query", "nothing_named_so"}})["total_count"], 0);
}

TEST_F(SearchHandler, CodeSearchesTheTextWithItsFiltersAndBounds) {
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
  const auto page = call({{"action", "code"}, {"query", "RETRY_COUNT"}, {"case_sensitive", false}, {"limit", 1}});
  EXPECT_EQ(page["total_count"], 4);
  EXPECT_EQ(page["hint"], "Showing rows 1-1 of 4; call again with offset=1 for more");
  const auto regex = call({{"action", "code"}, {"query", "def (\\w+)\\(event"}, {"is_regex", true}});
  EXPECT_EQ(regex["total_count"], 1);
  const auto invalid = call({{"action", "code"}, {"query", "(("}, {"is_regex", true}});
  EXPECT_EQ(invalid["error"].get<std::string>().rfind("Invalid regex pattern: ", 0), 0u);
  const auto stopped = call({{"action", "code"}, {"query", "return"}}, [] { return true; });
  EXPECT_EQ(stopped["error"], "The search was stopped: the worker is stopping");
}

TEST_F(SearchHandler, TheEmbeddingNoteGoesIntoTheAnswer) {
  const auto answer = call({{"action", "symbols"}, {"query", "Service"}}, {}, "The embedding model is still loading");
  EXPECT_EQ(answer["embedding_note"], "The embedding model is still loading");
  EXPECT_FALSE(call({{"action", "symbols"}, {"query", "Service"}}).contains("embedding_note"));
}

TEST_F(SearchHandler, TheRegistryServesSearchWithoutSemantic) {
  const tools::ToolSpec* search = tools::TOOLS().get("search");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->action_names(), (std::vector<std::string>{"symbols", "code", "definition"}));
  EXPECT_EQ(search->action(Json("semantic")), nullptr);
  const Json bound = tools::bind_arguments("search", {{"action", "semantic"}, {"query", "x"}},
                                           tools::declared_tools());
  std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}};
  EXPECT_THROW(handle_search(tools::handler_kwargs(search_handler_signature(), bound, std::move(context))),
               std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
