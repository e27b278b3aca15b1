// The deep mode of the wiki ask over a real index whose wiki pages are stored with their
// chunks, driven by a scripted model: the follow-up line read from a reply, the research
// ending on DONE, on an empty query or without an embedder, a follow-up per step up to the
// steps asked (never past the cap), and each section kept once at its first place.
#include "vantel_zorvane/tool_handlers/wiki/wiki_deep_research.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "support/scripted_text_model.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_search.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"

namespace vantel_zorvane::tool_handlers {
namespace {

TEST(DeepResearchReply, TheFirstFollowUpLineNamesTheQuery) {
  struct Case {
    const char* reply;
    const char* query;
  };
  const Case cases[] = {
      {"The cart sums.\nNEXT_QUERY: how are prices read?", "how are prices read?"},
      {"Found it.\n   next_query:   where are orders kept?  \nmore", "where are orders kept?"},
      {"NEXT_QUERY: first: with a colon\nNEXT_QUERY: second", "first: with a colon"},
      {"NEXT_QUERY:", ""},
      {"NEXT_QUERY: done", "done"},
      {"No marker at all.", ""},
      {"", ""},
      {"The query NEXT_QUERY: inside a line", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(next_query(c.reply), c.query) << c.reply;
}

class DeepResearch : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index({{"shop/cart.py", "def total(items):\n    return sum(items)\n"},
                      {"shop/prices.py", "def price(item):\n    return 1\n"},
                      {"shop/orders.py", "def place(order):\n    return order\n"}});
    store("cart", "Cart", "## Totals\n\nThe total function sums the cart items [shop/cart.py:L1-L2].\n",
          "shop/cart.py");
    store("prices", "Prices", "## Prices\n\nEach item price is one unit [shop/prices.py:L1-L2].\n", "shop/prices.py");
    store("orders", "Orders", "## Orders\n\nAn order is placed as given [shop/orders.py:L1-L2].\n", "shop/orders.py");
  }

  void store(const std::string& id, const std::string& title, const std::string& text, const std::string& path) {
    const Json citations = Json::array({{{"path", path}, {"line_start", 1}, {"line_end", 2}}});
    storage::WikiPageFields fields;
    fields.rel_path = "pages/" + id + ".md";
    fields.citations = citations;
    const std::int64_t fk = repository_->wiki.upsert_wiki_page("main", id, title, fields);
    wiki::store_chunks(repository_->wiki, fk, "main", wiki::make_chunks(text, citations, {}, {}, 300, 50), "");
  }

  // The sections the ask itself finds for `query`, by the question's words.
  std::vector<Json> sections_for(const std::string& query) {
    return wiki_sections_from_chunks(select_chunks(search_chunks(*repository_, "main", query, {}, "", 8)), query);
  }

  DeepResearchInput input(const std::string& query, int steps) {
    DeepResearchInput deep;
    deep.query = query;
    deep.sections = sections_for(query);
    deep.branch = "main";
    deep.max_steps = steps;
    deep.note = "a note";
    deep.code = Json{{"note", "code"}, {"symbols", Json::array()}};
    return deep;
  }

  // An embedder that counts its calls and gives no vector: the search goes by words.
  retrieval::QueryEmbedder counting(std::vector<std::string>& asked) {
    return [&asked](const std::string& query) {
      asked.push_back(query);
      return retrieval::QueryVector{};
    };
  }

  static std::vector<std::string> pages(const WikiAskInput& parts) {
    std::vector<std::string> ids;
    for (const Json& section : parts.sections) ids.push_back(section["page_id"].get<std::string>());
    return ids;
  }
};

TEST_F(DeepResearch, ADoneReplyEndsAfterOneStep) {
  test_support::ScriptedTextModel model;
  model.reply(wiki::ChatReply{"The cart total sums its items.\nNEXT_QUERY: DONE", 30, 7, "step-model"});
  model.reply(wiki::ChatReply{"  The total sums the items.  ", 20, 5, "answer-model"});
  std::vector<std::string> asked;
  const WikiAskInput parts = deep_research(*repository_, model, counting(asked), input("cart total", 3));
  EXPECT_EQ(model.calls().size(), 2u);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(parts.mode, "deep");
  EXPECT_EQ(parts.answer, "The total sums the items.");
  EXPECT_EQ(pages(parts), std::vector<std::string>{"cart"});
  EXPECT_EQ(parts.model, "answer-model");
  EXPECT_EQ(parts.tokens, (Json{{"prompt", 50}, {"completion", 12}}));
  EXPECT_EQ(parts.note, "a note");
  EXPECT_EQ(parts.code["note"], "code");
  // The answer is written from the question and the findings: the step's whole reply.
  const std::string answer_prompt = model.calls()[1].messages.back().content;
  EXPECT_NE(answer_prompt.find("The cart total sums its items.\nNEXT_QUERY: DONE"), std::string::npos);

  // No follow-up line, and no embedder, end the research after the first step too.
  for (const bool embedder : {true, false}) {
    test_support::ScriptedTextModel plain;
    plain.reply(embedder ? "Nothing more to search." : "NEXT_QUERY: prices");
    plain.reply("answer");
    std::vector<std::string> none;
    deep_research(*repository_, plain, embedder ? counting(none) : retrieval::QueryEmbedder{},
                  input("cart total", 3));
    EXPECT_EQ(plain.calls().size(), 2u) << embedder;
    EXPECT_TRUE(none.empty());
  }
}

TEST_F(DeepResearch, EachStepSearchesItsFollowUpUntilTheStepsAreUsed) {
  test_support::ScriptedTextModel model;
  model.reply("The cart sums.\nNEXT_QUERY: item price");
  model.reply("Prices are units.\nNEXT_QUERY: order placed");
  model.reply("Orders pass.\nNEXT_QUERY: nothing matches this");
  model.reply("The answer.");
  std::vector<std::string> asked;
  const WikiAskInput parts = deep_research(*repository_, model, counting(asked), input("cart total", 3));
  EXPECT_EQ(asked, (std::vector<std::string>{"item price", "order placed", "nothing matches this"}));
  EXPECT_EQ(model.calls().size(), 4u);
  EXPECT_EQ(pages(parts), (std::vector<std::string>{"cart", "prices", "orders"}));
  // The later steps read what the earlier ones found, and the findings so far.
  const std::string third = model.calls()[2].messages.back().content;
  EXPECT_NE(third.find("Each item price is one unit"), std::string::npos) << third;
  EXPECT_NE(third.find("The cart sums.\nNEXT_QUERY: item price\n\nPrices are units."), std::string::npos) << third;

  // However many steps are asked, at most MAX_DEEP_STEPS run; none or fewer gives one.
  for (const auto& [steps, expected] : {std::pair{50, MAX_DEEP_STEPS}, std::pair{0, 1}, std::pair{-3, 1}}) {
    test_support::ScriptedTextModel endless;
    for (int i = 0; i < 60; ++i) endless.reply("NEXT_QUERY: cart " + std::to_string(i));
    std::vector<std::string> searched;
    deep_research(*repository_, endless, counting(searched), input("cart total", steps));
    EXPECT_EQ(endless.calls().size(), static_cast<std::size_t>(expected) + 1) << steps;
    EXPECT_EQ(searched.size(), static_cast<std::size_t>(expected))
        << steps;
  }
}

TEST_F(DeepResearch, ASectionFoundAgainIsKeptOnceAtItsFirstPlace) {
  DeepResearchInput deep = input("cart total", 2);
  std::vector<Json> twice = {sections_for("item price").front()};
  ASSERT_EQ(twice.front()["page_id"], "prices");
  twice.push_back(twice.front());
  twice.back()["title"] = "another title, the same section";
  twice.push_back(deep.sections.front());
  deep.sections = twice;
  test_support::ScriptedTextModel model;
  model.reply("NEXT_QUERY: cart total");
  model.reply("NEXT_QUERY: item price");
  model.reply("answer");
  std::vector<std::string> asked;
  const WikiAskInput parts = deep_research(*repository_, model, counting(asked), std::move(deep));
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(pages(parts), (std::vector<std::string>{"prices", "cart"}));
  EXPECT_EQ(parts.sections.front()["title"], "Prices");
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
