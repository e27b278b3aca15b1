// The wiki built in the background over MCP, through the real gateway, daemon and worker, on
// rxjs's sources: generate starts the build and status tells when it is done; list, read,
// export, resources/list and the README name every page the build wrote, ask finds the page
// of an asked declaration first, and explore of a file, the symbol tool and the file tool's
// symbols point to its page. After an edit of
// a file the watcher sees, exactly the pages built from it are stale in status, list, read's
// freshness block and explore's wiki pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "gateway/sdk_calls.h"
#include "support/corpus_repo.h"
#include "support/git_fixture.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/config/keys.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Wraps arguments in the name-and-arguments shape that sdk_calls takes. A call that must wait also
// needs an "until" member beside "arguments", which this helper has no room for, so those calls
// are spelled out where they are made.
Json wiki_call(Json arguments) { return Json{{"name", "wiki"}, {"arguments", std::move(arguments)}}; }

// Takes both shapes the answers use: a build's "written" holds plain id strings, while list's
// pages are objects with a "page_id" and the export manifest's pages are objects with an "id".
// Objects must hold `key`, since the lookup is on a const value and adds nothing. The result is a
// set, so comparisons ignore order and an id given twice counts once.
std::set<std::string> ids_of(const Json& pages, const char* key = "page_id") {
  std::set<std::string> ids;
  for (const Json& page : pages) ids.insert(page.is_string() ? page.get<std::string>() : page[key].get<std::string>());
  return ids;
}

// A generate sent as the first call, while the repository's first index is being built, either
// waits for nothing and says the index is not ready, or builds a wiki that stores every page
// it plans: never "started" with an empty build.
TEST(WikiBuildOverMcp, AGenerateDuringTheFirstIndexSaysNotYetOrStoresEveryPlannedPage) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  if (!test_support::make_rxjs_repository(repo)) GTEST_SKIP() << "rxjs's sources are not installed: run scripts/setup";
  // No index pass is run here beforehand, unlike in a test that plans its pages first, so generate
  // can meet the first index still under way. The status call waits on build.running, so the
  // second answer describes the state once no build is running.
  const Json seen = test_support::sdk_calls(
      repo, temp.path() / "state",
      Json::array({wiki_call({{"action", "generate"}}),
                   {{"name", "wiki"},
                    {"arguments", {{"action", "status"}}},
                    {"until", {{"path", "build.running"}, {"equals", false}}}}}));
  ASSERT_EQ(seen["answers"].size(), 2u) << seen;
  const Json asked = test_support::sdk_answer(seen, 0);
  const Json status = test_support::sdk_answer(seen, 1);
  // Which branch runs depends on timing, and both are right outcomes. Here the index was not
  // ready, so no build may have left a record with a "written" list; a missing "last" passes as
  // well. The return keeps the checks for a started build from being applied to a build that never
  // began.
  if (asked["status"] == "index_building") {
    EXPECT_NE(asked.value("message", "").find("the index is being built ("), std::string::npos) << asked;
    EXPECT_NE(asked.value("message", "").find("ask again when status says ready"), std::string::npos) << asked;
    EXPECT_FALSE(status["build"].contains("last") && status["build"]["last"].contains("written")) << status["build"];
    return;
  }
  EXPECT_EQ(asked["status"], "started") << asked;
  // An absent missing_pages falls back to an empty array and passes, so this check alone would
  // also accept a wiki with nothing in it. The stored_pages check below rules that out: its
  // fallback is 0, which fails.
  EXPECT_TRUE(status.value("missing_pages", Json::array()).empty()) << status.dump().substr(0, 1200);
  EXPECT_GT(status.value("stored_pages", 0), 0) << status.dump().substr(0, 1200);
}

TEST(WikiBuildOverMcp, GenerateWritesTheWikiThatEveryReadingActionAndTheLensGiveBack) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  if (!test_support::make_rxjs_repository(repo)) GTEST_SKIP() << "rxjs's sources are not installed: run scripts/setup";
  // This one file ties the test together: the pages built from it are looked up in the index, the
  // explore, symbol and file calls must point to them, and the edit later on makes them stale.
  const std::string file = "src/internal/operators/map.ts";
  ASSERT_TRUE(fs::exists(repo / file));

  // The answers are read by position below: 0 config, 1 generate, 2 status, 3 list, 4 export, 5
  // ask, 6 explore of the file, 7 symbol, 8 file, 9 explore of a question. A call added or moved
  // here shifts those indices. The page limit has to be set before generate, because the test
  // expects the build to leave nothing in "remaining", and status has to wait for the build before
  // anything reads the wiki.
  const Json first = test_support::sdk_calls(
      repo, temp.path() / "state",
      Json::array(
          {{{"name", "config"},
            {"arguments", {{"action", "set"}, {"section", "wiki"}, {"key", "max_pages_per_build"}, {"value", 1000}}}},
           wiki_call({{"action", "generate"}}),
           {{"name", "wiki"},
            {"arguments", {{"action", "status"}}},
            {"until", {{"path", "build.running"}, {"equals", false}}}},
           wiki_call({{"action", "list"}}),
           wiki_call({{"action", "export"}}),
           wiki_call({{"action", "ask"}, {"query", "what does the map operator do?"}, {"mode", "rag"}}),
           {{"name", "explore"}, {"arguments", {{"query", file}}}},
           {{"name", "symbol"}, {"arguments", {{"action", "detail"}, {"fqn", "src.internal.operators.map.map"}}}},
           {{"name", "file"}, {"arguments", {{"action", "symbols"}, {"path", file}}}},
           {{"name", "explore"},
            {"arguments", {{"query", "how does the map operator apply the project function to each value?"}}}}}));
  ASSERT_EQ(first["answers"].size(), 10u) << first;
  Json started = test_support::sdk_answer(first, 1);
  EXPECT_EQ(started["status"], "started") << started;
  Json status = test_support::sdk_answer(first, 2);
  ASSERT_EQ(status["build"]["running"], false) << status["build"];
  const Json last = status["build"].value("last", Json::object());
  EXPECT_FALSE(last.contains("error")) << last;
  EXPECT_EQ(last["model"], wiki::STRUCTURAL_MODEL);
  // The build's own list of pages is the reference for what follows: the stored count, list and
  // export must match it exactly, and the resources and the README must name each of its pages.
  const std::set<std::string> written = ids_of(last["written"]);
  ASSERT_FALSE(written.empty()) << last;
  EXPECT_TRUE(last["remaining"].empty()) << last;
  // The repository was made for this test, so no pages from an earlier build are stored and the
  // two counts can be equal.
  EXPECT_EQ(status["stored_pages"], written.size()) << status;
  EXPECT_TRUE(status["missing_pages"].empty()) << status["missing_pages"];
  EXPECT_FALSE(status.contains("next_step")) << status;
  EXPECT_TRUE(status.value("stale_pages", Json::array()).empty()) << status["stale_pages"];

  Json listed = test_support::sdk_answer(first, 3);
  EXPECT_EQ(ids_of(listed["pages"]), written);
  for (const Json& page : listed["pages"]) EXPECT_EQ(page["stale"], false) << page;
  Json exported = test_support::sdk_answer(first, 4);
  EXPECT_EQ(exported["pages"], written.size()) << exported.dump().substr(0, 400);
  EXPECT_EQ(ids_of(exported["manifest"]["pages"], "id"), written);
  // Collected into a set for the lookups below. Only containment is checked, so resources other
  // than these pages may be listed too, whereas list and export are compared as whole sets.
  const std::set<std::string> resources = [&] {
    std::set<std::string> uris;
    for (const Json& uri : first["resources"]) uris.insert(uri.get<std::string>());
    return uris;
  }();
  const fs::path wiki_dir = utils::wiki_directory(repo, "main");
  const std::string readme = wiki::read_text(wiki_dir, "README.md", 1 << 20);
  for (const std::string& page_id : written) {
    EXPECT_TRUE(resources.contains("zorvane://wiki/" + page_id)) << page_id;
    EXPECT_NE(readme.find("(pages/" + page_id + ".md)"), std::string::npos) << page_id;
  }

  // The page that documents map.ts, as the index stores it.
  std::set<std::string> on_file;
  {
    // The index is read directly, so the expected pages do not come from the tools being tested.
    // The block closes this connection before the file is edited and the second session starts.
    storage::Repository repository(repo / "memory" / "codebase-index" / "index.db");
    for (const storage::WikiPage& row : repository.wiki.list_wiki_pages("main")) {
      if (std::find(row.source_files.begin(), row.source_files.end(), file) != row.source_files.end()) {
        on_file.insert(row.page_id);
      }
    }
  }
  // An empty set would leave nothing to compare the pointers with, and the first element is
  // dereferenced further down to choose the page to read.
  ASSERT_FALSE(on_file.empty());
  Json asked = test_support::sdk_answer(first, 5);
  ASSERT_FALSE(asked["sections"].empty()) << asked;
  EXPECT_TRUE(on_file.contains(asked["sections"][0]["page_id"].get<std::string>())) << asked.dump().substr(0, 800);
  // The section names its citations by their place in the answer's list.
  EXPECT_FALSE(asked["sections"][0].value("cites", Json::array()).empty()) << asked["sections"][0];
  EXPECT_FALSE(asked.value("citations", Json::array()).empty()) << asked.dump().substr(0, 800);
  Json explored = test_support::sdk_answer(first, 6);
  std::set<std::string> pointed;
  for (const Json& pointer : explored.value("wiki_pages", Json::array()))
    pointed.insert(pointer["page_id"].get<std::string>());
  // Needed beside the loop that follows, which would pass without checking anything if explore
  // gave no pointers. The pointers may be a part of the file's pages, but none may lead to another
  // page.
  EXPECT_FALSE(pointed.empty()) << explored.dump().substr(0, 600);
  for (const std::string& page_id : pointed) EXPECT_TRUE(on_file.contains(page_id)) << page_id;
  // The symbol and file tools and a question on map point to the same pages, the question with
  // a step that asks the wiki.
  for (const std::size_t index : {7u, 8u, 9u}) {
    Json answer = test_support::sdk_answer(first, index);
    std::set<std::string> pages;
    for (const Json& pointer : answer.value("wiki_pages", Json::array()))
      pages.insert(pointer["page_id"].get<std::string>());
    EXPECT_FALSE(pages.empty()) << answer.dump().substr(0, 600);
    for (const std::string& page_id : pages) EXPECT_TRUE(on_file.contains(page_id)) << page_id;
  }
  bool asks_the_wiki = false;
  for (const Json& step : test_support::sdk_answer(first, 9).value("next_steps", Json::array())) {
    asks_the_wiki = asks_the_wiki || step.value("tool", "") == "wiki";
  }
  EXPECT_TRUE(asks_the_wiki);

  // An edit the watcher sees makes exactly the pages built from the file stale.
  {
    // The file is read whole and written back with one function appended, so its declarations keep
    // their line numbers and only the content of the file has changed.
    std::ifstream in(repo / file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    test_support::write_file(repo / file, text + "\nexport function mappedByTheTest(): number {\n  return 1;\n}\n");
  }
  // The set is sorted, so this is the smallest id. The same page is read and then looked for among
  // explore's pointers.
  const std::string page_id = *on_file.begin();
  // The waiting status call has to come first: the edit is noticed in the background, and list,
  // read and explore should be asked only once stale pages are reported.
  const Json second = test_support::sdk_calls(repo, temp.path() / "state",
                                              Json::array({{{"name", "wiki"},
                                                            {"arguments", {{"action", "status"}}},
                                                            {"until", {{"path", "stale_pages"}, {"nonempty", true}}}},
                                                           wiki_call({{"action", "list"}}),
                                                           wiki_call({{"action", "read"}, {"page_id", page_id}}),
                                                           {{"name", "explore"}, {"arguments", {{"query", file}}}}}));
  ASSERT_EQ(second["answers"].size(), 4u) << second;
  Json after = test_support::sdk_answer(second, 0);
  std::set<std::string> expected_stale;
  {
    // The expected set is worked out again from the rows as they stand after the edit, not taken
    // from on_file.
    storage::Repository repository(repo / "memory" / "codebase-index" / "index.db");
    for (const storage::WikiPage& row : repository.wiki.list_wiki_pages("main")) {
      if (std::find(row.source_files.begin(), row.source_files.end(), file) != row.source_files.end()) {
        expected_stale.insert(row.page_id);
      }
    }
  }
  // Equality fails both ways: when a page built from the file is not marked, and when a page that
  // does not use the file is.
  EXPECT_EQ(ids_of(after["stale_pages"]), expected_stale);
  std::set<std::string> listed_stale;
  Json listed_after = test_support::sdk_answer(second, 1);
  for (const Json& page : listed_after["pages"]) {
    if (page["stale"] == true) listed_stale.insert(page["page_id"].get<std::string>());
  }
  EXPECT_EQ(listed_stale, expected_stale);
  Json read = test_support::sdk_answer(second, 2);
  EXPECT_NE(read.dump().find("stale"), std::string::npos) << read.dump().substr(0, 600);
  Json explored_after = test_support::sdk_answer(second, 3);
  bool marked = false;
  for (const Json& pointer : explored_after.value("wiki_pages", Json::array())) {
    // Only the pointer to the page that was read decides the result. If explore does not point to
    // it, `marked` stays false and the check fails.
    if (pointer["page_id"] == page_id) marked = pointer.value("stale", false);
  }
  EXPECT_TRUE(marked) << explored_after.value("wiki_pages", Json::array());
}

}  // namespace
}  // namespace vantel_zorvane

namespace vantel_zorvane {
namespace {

TEST(WikiBuildOverMcp, ChangedFilesPastTheSettingRebuildABuiltWikiInTheBackground) {
  // A rebuild from changes needs a wiki that is already built, so the first session builds one on
  // request. With rebuild_after_changes at 1, the edit of the single file tax.py is enough: one
  // changed file against a threshold of 1.
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  test_support::write_file(repo / "shop/cart.py",
                           "def total(items):\n    return sum(item.price for item in items)\n\n\n"
                           "def count(items):\n    return len(items)\n\n\ndef empty(items):\n    return not items\n");
  test_support::write_file(repo / "shop/tax.py", "def rate(region):\n    return 0.2\n\n\ndef apply(total, region):\n"
                                                  "    return total * (1 + rate(region))\n");
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-qm", "shop"});

  // The setting is changed before generate, so it is in place when the edit arrives after this
  // session.
  const Json first = test_support::sdk_calls(
      repo, temp.path() / "state",
      Json::array(
          {{{"name", "config"},
            {"arguments", {{"action", "set"}, {"section", "wiki"}, {"key", "rebuild_after_changes"}, {"value", 1}}}},
           wiki_call({{"action", "generate"}}),
           {{"name", "wiki"},
            {"arguments", {{"action", "status"}}},
            {"until", {{"path", "build.running"}, {"equals", false}}}}}));
  ASSERT_EQ(first["answers"].size(), 3u) << first;
  Json built = test_support::sdk_answer(first, 2);
  EXPECT_EQ(built["build"]["last"]["trigger"], "request") << built["build"];
  ASSERT_FALSE(built["build"]["last"]["written"].empty()) << built["build"];

  // Only the returned rate changes, from 0.2 to 0.25. cart.py is untouched and no line moves.
  test_support::write_file(repo / "shop/tax.py", "def rate(region):\n    return 0.25\n\n\ndef apply(total, region):\n"
                                                  "    return total * (1 + rate(region))\n");
  // Two waits are needed. Before the rebuild starts, build.running is already false from the
  // requested build, so waiting on that alone could return the old state. The first call therefore
  // waits until the last trigger reads "changes", and the second then waits until no build is
  // running.
  const Json second =
      test_support::sdk_calls(repo, temp.path() / "state",
                              Json::array({{{"name", "wiki"},
                                            {"arguments", {{"action", "status"}}},
                                            {"until", {{"path", "build.last.trigger"}, {"equals", "changes"}}}},
                                           {{"name", "wiki"},
                                            {"arguments", {{"action", "status"}}},
                                            {"until", {{"path", "build.running"}, {"equals", false}}}}}));
  ASSERT_EQ(second["answers"].size(), 2u) << second;
  Json rebuilt = test_support::sdk_answer(second, 1);
  EXPECT_EQ(rebuilt["build"]["last"]["trigger"], "changes") << rebuilt["build"];
  EXPECT_FALSE(rebuilt["build"]["last"]["written"].empty()) << rebuilt["build"];
  EXPECT_TRUE(rebuilt.value("stale_pages", Json::array()).empty()) << rebuilt["stale_pages"];
}

}  // namespace
}  // namespace vantel_zorvane

namespace vantel_zorvane {
namespace {

// A chat-completions reply of the tests' HTTP server.
Json chat_reply(const std::string& content) {
  // The token counts are fixed so that totals can be checked: a build of 4 calls must report 40
  // prompt tokens. The test below multiplies by the same 10, so the two have to change together.
  return Json{{"status", 200},
              {"body",
               {{"model", "test-chat"},
                {"choices", Json::array({{{"message", {{"role", "assistant"}, {"content", content}}},
                                          {"finish_reason", "stop"}}})},
                {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}}};
}

// Sets an environment variable for one scope.
struct ScopedEnvironment {
  std::string name;
  // Empty when the variable was not set at all, which differs from being set to an empty string.
  // The destructor needs the difference to choose between unsetting and restoring.
  std::optional<std::string> before;
  ScopedEnvironment(std::string variable, const std::string& value) : name(std::move(variable)) {
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned. The lookup uses `name`, since `variable` has been moved from by
    // then.
    if (const char* old = std::getenv(name.c_str())) before = old;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The environment belongs to the whole process, so the value must be put back before later tests
  // run. Nested instances for one variable restore correctly because scopes end in reverse order.
  ~ScopedEnvironment() {
    if (before) {
      ::setenv(name.c_str(), before->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
};

// Every regular file below `root` whose bytes hold `text`.
std::vector<std::string> files_holding(const fs::path& root, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  // The error_code forms keep the walk from throwing on entries that vanish or cannot be read. A
  // root that cannot be opened gives the end iterator at once, and so an empty result.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       it != end; it.increment(error)) {
    // is_regular_file follows links, so links are ruled out separately and a file is searched only
    // under its own path.
    if (error || !it->is_regular_file(error) || it->is_symlink(error)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // Read in binary and searched as raw bytes, so databases are covered as well as text files.
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

TEST(WikiBuildOverMcp, WithAChatEndpointTheModelWritesThePagesAndTheAsksAnswer) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  test_support::write_file(repo / "shop/cart.py",
                           "from shop.prices import price\n\n\ndef total(items):\n    return sum(price(i) for i in items)\n");
  test_support::write_file(repo / "shop/prices.py", "def price(item):\n    return 1\n");
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-qm", "shop"});
  // The server has to be up before the settings are written, because base_url is taken from it.
  // Both settings are in place before the first session.
  test_support::TestHttpServer server;
  config::set_config_value(repo, "generation", "base_url", server.url(""));
  config::set_config_value(repo, "generation", "chat_model", "test-chat");
  // The key goes to the endpoint in its header, and nowhere else.
  const std::string key = "vz-test-key-5cf1d0e2";
  // The key is given through the environment, not as a setting like the URL and the model. The
  // object lives to the end of the test, so the variable is still set during the second session.
  const ScopedEnvironment with_key("VANTEL_LLM_API_KEY", key);
  server.expect({{"authorization", "Bearer " + key}});
  Json replies = Json::array();
  for (int i = 0; i < 60; ++i) {
    replies.push_back(chat_reply("## Purpose\n\nThe cart totals the prices of its items [shop/cart.py:L4-L5].\n"));
  }
  server.plan(replies);

  // The ask comes after the wait, so the pages exist when it is answered, and the status tool
  // comes last, so its report on the last build is taken after the ask. Answers are again read by
  // position.
  const Json seen = test_support::sdk_calls(
      repo, temp.path() / "state",
      Json::array({wiki_call({{"action", "generate"}}),
                   {{"name", "wiki"},
                    {"arguments", {{"action", "status"}}},
                    {"until", {{"path", "build.running"}, {"equals", false}}}},
                   wiki_call({{"action", "list"}}),
                   wiki_call({{"action", "ask"}, {"query", "how does the cart total its items?"}, {"mode", "answer"}}),
                   {{"name", "status"}, {"arguments", {{"action", "check"}}}}}));
  ASSERT_EQ(seen["answers"].size(), 5u) << seen;
  Json status = test_support::sdk_answer(seen, 1);
  EXPECT_EQ(status["text_model"]["configured"], true) << status["text_model"];
  EXPECT_EQ(status["text_model"]["model"], "test-chat");
  Json last = status["build"].value("last", Json::object());
  EXPECT_EQ(last["model"], "test-chat") << last;
  ASSERT_FALSE(last.value("written", Json::array()).empty()) << last;
  // Every call is counted: the pages' and the planning's.
  EXPECT_GE(last["model_calls"].get<std::size_t>(), last["written"].size()) << last;
  // Each reply reports 10 prompt tokens, so 3 calls must add up to 30. A call counted without its
  // tokens, or tokens without their call, breaks the equality.
  EXPECT_EQ(last["prompt_tokens"], 10 * last["model_calls"].get<int>()) << last;
  EXPECT_TRUE(status.value("stale_pages", Json::array()).empty()) << status["stale_pages"];

  std::vector<std::string> page_ids;
  {
    storage::Repository repository(repo / "memory" / "codebase-index" / "index.db");
    for (const storage::WikiPage& row : repository.wiki.list_wiki_pages("main")) {
      // The stored row names the model that wrote the page, so a page that fell back to the
      // structural text would show here.
      EXPECT_EQ(row.model, "test-chat") << row.page_id;
      page_ids.push_back(row.page_id);
    }
  }
  // The first id is used for the read in the second session, so there must be one.
  ASSERT_FALSE(page_ids.empty());
  Json asked = test_support::sdk_answer(seen, 3);
  EXPECT_EQ(asked.value("mode", ""), "answer") << asked.dump().substr(0, 600);
  EXPECT_NE(asked.value("answer", "").find("The cart totals the prices"), std::string::npos) << asked.dump().substr(0, 600);
  // The status tool has its line on the text model, with the last build's calls and tokens.
  Json checked = test_support::sdk_answer(seen, 4);
  EXPECT_EQ(checked["text_model"]["model"], "test-chat") << checked["text_model"];
  // The same build seen through another tool. The ask ran between the two status answers, so equal
  // numbers also show that its model call is not added to the build's.
  EXPECT_EQ(checked["text_model"]["last_build"]["model_calls"], last["model_calls"]) << checked["text_model"];
  EXPECT_EQ(checked["text_model"]["last_build"]["prompt_tokens"], last["prompt_tokens"]);

  // A page reads as the model wrote it, fresh.
  const Json read = test_support::sdk_calls(repo, temp.path() / "state",
                                            Json::array({wiki_call({{"action", "read"}, {"page_id", page_ids.front()}})}));
  ASSERT_EQ(read["answers"].size(), 1u) << read;
  const Json page = test_support::sdk_answer(read, 0);
  EXPECT_NE(page.dump().find("The cart totals the prices"), std::string::npos) << page.dump().substr(0, 600);
  // dump() without an indent writes no space after the colon, and the searched text relies on that
  // form.
  EXPECT_EQ(page.dump().find("\"stale\":true"), std::string::npos) << page.dump().substr(0, 600);

  // Every call the endpoint saw was a chat call of the configured model, none refused for its
  // header; the key is in no body, no answer, no file of the repository or the state.
  for (const Json& request : server.requests()) {
    EXPECT_EQ(request.value("path", ""), "/chat/completions") << request;
    EXPECT_EQ(request["body"].value("model", ""), "test-chat");
    EXPECT_EQ(request["body"].dump().find(key), std::string::npos);
  }
  EXPECT_EQ(seen.dump().find(key), std::string::npos);
  EXPECT_EQ(read.dump().find(key), std::string::npos);
  // Searched after both sessions, so the walk takes in the settings, the index and the wiki pages
  // written below the repository. The message searches again to name the files, but it is
  // evaluated only when the check fails.
  EXPECT_TRUE(files_holding(repo, key).empty()) << fmt::format("{}", fmt::join(files_holding(repo, key), ", "));
  EXPECT_TRUE(files_holding(temp.path() / "state", key).empty())
      << fmt::format("{}", fmt::join(files_holding(temp.path() / "state", key), ", "));
}

}  // namespace
}  // namespace vantel_zorvane
