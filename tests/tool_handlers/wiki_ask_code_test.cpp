// What an ask attaches from the index: the declarations its sections cite at overlapping
// lines, nearest the question first, over a real index whose symbols the TF-IDF backend
// embedded; nothing without citations or without a vector.
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_code.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/retrieval/retrieval.h"

namespace vantel_zorvane::tool_handlers {
namespace {

class AskCode : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    std::string text;
    for (int i = 0; i < 6; ++i) {
      text += "def cart_total_" + std::to_string(i) + "(items):\n    \"\"\"Sums the cart items.\"\"\"\n    return sum(items)\n\n\n";
    }
    commit_and_index({{"shop/cart.py", text}, {"shop/prices.py", "def price(item):\n    return 1\n"}});
    engine_ = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                           std::make_shared<embedding::TFIDFEmbeddingBackend>());
    embedding::EngineEncoder encoder(*engine_);
    embedding::embed_missing_symbols(repository_->embeddings, encoder, [] { return false; });
    vector_ = retrieval::engine_query_embedder(engine_)("how are the cart items summed?");
  }

  Json section(const std::string& path, std::int64_t start, Json end) {
    Json citation = {{"path", path}, {"line_start", start}};
    if (!end.is_null()) citation["line_end"] = end;
    return Json{{"page_id", "p"}, {"citations", Json::array({citation})}};
  }

  std::shared_ptr<embedding::EmbeddingEngine> engine_;
  retrieval::QueryVector vector_;
};

TEST_F(AskCode, CitedDeclarationsAtOverlappingLinesNearestFirst) {
  // Lines 1-3 hold cart_total_0, 6-8 cart_total_1: a citation of 3-6 overlaps both.
  const std::vector<Json> both = cited_symbols(*repository_, {section("shop\\cart.py", 3, 6)}, vector_.values, vector_.model);
  ASSERT_EQ(both.size(), 2u) << Json(both).dump();
  std::set<std::string> names = {both[0]["fqn"], both[1]["fqn"]};
  EXPECT_EQ(names, (std::set<std::string>{"shop.cart.cart_total_0", "shop.cart.cart_total_1"}));
  EXPECT_EQ(both[0]["path"], "shop/cart.py");
  EXPECT_GE(both[0]["similarity"].get<double>(), both[1]["similarity"].get<double>());
  // One line without an end cites the declaration holding it; lines between none.
  EXPECT_EQ(cited_symbols(*repository_, {section("shop/cart.py", 7, nullptr)}, vector_.values, vector_.model).size(), 1u);
  EXPECT_TRUE(cited_symbols(*repository_, {section("shop/cart.py", 4, 5)}, vector_.values, vector_.model).empty())
      << Json(cited_symbols(*repository_, {section("shop/cart.py", 4, 5)}, vector_.values, vector_.model)).dump();
  // At most three, whatever is cited.
  EXPECT_LE(cited_symbols(*repository_, {section("shop/cart.py", 1, 40)}, vector_.values, vector_.model).size(), CODE_SYMBOLS);
  EXPECT_TRUE(cited_symbols(*repository_, {Json{{"page_id", "p"}}}, vector_.values, vector_.model).empty());

  const Json attached = ask_attachments(*repository_, {section("shop/cart.py", 1, 3)}, vector_.values, vector_.model,
                                        "cart", nullptr);
  EXPECT_EQ(attached["code"]["note"], CODE_NOTE);
  EXPECT_EQ(attached["code"]["symbols"].size(), 1u);
  EXPECT_FALSE(attached.contains("memories"));
  EXPECT_EQ(ask_attachments(*repository_, {section("shop/cart.py", 1, 3)}, {}, "", "cart", nullptr), Json::object());
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
