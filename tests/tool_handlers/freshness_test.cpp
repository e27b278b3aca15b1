// The freshness block and its joining into an answer.
#include "vantel_zorvane/tool_handlers/answer/freshness.h"

#include <gtest/gtest.h>

namespace vantel_zorvane::tool_handlers {
namespace {

// Returns the keys in iteration order, so comparing with it checks order as well as presence. The
// expected lists are not alphabetical, so Json has to keep insertion order.
std::vector<std::string> keys(const Json& mapping) {
  std::vector<std::string> out;
  for (const auto& [key, value] : mapping.items()) out.push_back(key);
  return out;
}

TEST(FreshnessBlock, SaysOnlyWhatIsNotCurrentInItsKeyOrder) {
  EXPECT_EQ(freshness_block({}), nullptr);
  EXPECT_EQ(freshness_block({.indexing = true}).dump(),
            R"j({"index":"indexing","hint":"An index pass is running: recent changes may be missing. status(action=\"check\")"})j");
  // An error that is present but empty still counts as a failed reindex, and a failure wins over a
  // running pass.
  EXPECT_EQ(freshness_block({.indexing = true, .reindex_error = ""}).dump(),
            R"({"index":"error","hint":"The last reindex failed (): answers may be out of date."})");
  const Json both = freshness_block({.reindex_error = "disk full", .wiki_stale_pages = {"overview", "api"}});
  EXPECT_EQ(keys(both), (std::vector<std::string>{"index", "hint", "wiki", "stale_pages", "wiki_hint"}));
  EXPECT_EQ(both["hint"], "The last reindex failed (disk full): answers may be out of date.");
  // Twelve pages exceed the list's cap: p0 to p9 are kept, while the hint still counts all 12.
  std::vector<std::string> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("p" + std::to_string(i));
  const Json many = freshness_block({.wiki_stale_pages = twelve});
  EXPECT_EQ(many["stale_pages"].size(), 10u);
  EXPECT_EQ(many["stale_pages"][9], "p9");
  EXPECT_EQ(many["wiki_hint"],
            "12 wiki page(s) read here were written before their code changed: check the cited lines. "
            "wiki(action=\"status\")");
}

TEST(AddFreshness, JoinsTheIndexBlockAfterTheHandlersKeys) {
  // The held block sits between two other keys to show that joining happens in place: "freshness"
  // stays second, and the index keys follow the wiki keys inside it.
  Json answer = {{"content", "x"}, {"freshness", freshness_block({.wiki_stale_pages = {"a"}})}, {"after", 1}};
  add_freshness(answer, freshness_block({.indexing = true}));
  EXPECT_EQ(keys(answer), (std::vector<std::string>{"content", "freshness", "after"}));
  EXPECT_EQ(keys(answer["freshness"]), (std::vector<std::string>{"wiki", "stale_pages", "wiki_hint", "index", "hint"}));

  // On a shared key the joined value wins but the held position stays: "index" remains first
  // although the joined block names "other" first.
  Json shared = {{"freshness", {{"index", "indexing"}, {"other", 1}}}};
  add_freshness(shared, {{"other", 2}, {"index", "error"}});
  EXPECT_EQ(shared["freshness"].dump(), R"({"index":"error","other":2})");

  for (const Json& held : {Json(nullptr), Json::object()}) {
    Json answer_with = {{"a", 1}, {"freshness", held}};
    add_freshness(answer_with, {{"index", "indexing"}});
    EXPECT_EQ(answer_with["freshness"].dump(), R"({"index":"indexing"})");
  }
  // A null or empty block must not leave an empty "freshness" key behind.
  Json untouched = {{"a", 1}};
  add_freshness(untouched, nullptr);
  add_freshness(untouched, Json::object());
  EXPECT_EQ(untouched.dump(), R"({"a":1})");
  Json added = {{"a", 1}};
  add_freshness(added, {{"wiki", "stale"}});
  EXPECT_EQ(keys(added), (std::vector<std::string>{"a", "freshness"}));
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
