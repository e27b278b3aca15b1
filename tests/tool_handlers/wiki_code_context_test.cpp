// The code a wiki ask is grounded in: the rendering of pack rows (header, signature, doc,
// fenced snippet; one first-line citation a row) and the whole road over a real index,
// with and without vector seeds.
#include "vantel_zorvane/tool_handlers/wiki/wiki_code_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/retrieval/retrieval.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using Json = nlohmann::ordered_json;

// A row needs both fqn and file to be shown, and a line as well to be cited. So the text can hold
// more blocks than there are citations, and the two must not be matched up by index.
TEST(CodeContextRows, RendersAndCitesEachRowWithANameAndAFile) {
  struct Case {
    const char* name;
    std::vector<Json> rows;
    std::string text;
    std::vector<Json> citations;
  };
  // A row without signature, docstring or snippet, so its block is the header alone. Several cases
  // share it, in one of them to show that rows left out before it do not disturb it.
  const Json user = {{"fqn", "src.app.models.User"}, {"kind", "class"}, {"file", "src/app/models.py"}, {"line", 12}};
  const std::vector<Case> cases = {
      {"header and citation", {user},
       "### src.app.models.User (class) \u2014 src/app/models.py:L12",
       {Json{{"path", "src/app/models.py"}, {"line_start", 12}, {"line_end", 12}}}},
      {"signature, doc and snippet",
       {Json{{"fqn", "a.f"}, {"kind", "function"}, {"file", "a.py"}, {"line", 3}, {"signature", "def f(x)"},
             {"docstring", "Doubles x."}, {"snippet", "def f(x):\n    return 2 * x"}}},
       "### a.f (function) \u2014 a.py:L3\nsignature: def f(x)\ndoc: Doubles x.\n```\ndef f(x):\n    return 2 * x\n```",
       {Json{{"path", "a.py"}, {"line_start", 3}, {"line_end", 3}}}},
      {"empty signature and doc left out",
       {Json{{"fqn", "a.g"}, {"kind", "function"}, {"file", "a.py"}, {"line", 9}, {"signature", ""},
             {"docstring", nullptr}}},
       "### a.g (function) \u2014 a.py:L9",
       {Json{{"path", "a.py"}, {"line_start", 9}, {"line_end", 9}}}},
      {"backslashes read as slashes", {Json{{"fqn", "b.h"}, {"kind", "method"}, {"file", "lib\\b.py"}, {"line", 1}}},
       "### b.h (method) \u2014 lib/b.py:L1", {Json{{"path", "lib/b.py"}, {"line_start", 1}, {"line_end", 1}}}},
      {"no line: shown, not cited as the whole file", {Json{{"fqn", "c.k"}, {"kind", "class"}, {"file", "c.py"}}},
       "### c.k (class) \u2014 c.py", {}},
      {"no fqn or no file: neither shown nor cited",
       {Json{{"kind", "class"}, {"file", "d.py"}, {"line", 2}}, Json{{"fqn", "d.e"}, {"file", nullptr}, {"line", 2}},
        user},
       "### src.app.models.User (class) \u2014 src/app/models.py:L12",
       {Json{{"path", "src/app/models.py"}, {"line_start", 12}, {"line_end", 12}}}},
      {"blocks joined by a blank line",
       {user, Json{{"fqn", "a.g"}, {"kind", "function"}, {"file", "a.py"}, {"line", 9}}},
       "### src.app.models.User (class) \u2014 src/app/models.py:L12\n\n### a.g (function) \u2014 a.py:L9",
       {Json{{"path", "src/app/models.py"}, {"line_start", 12}, {"line_end", 12}},
        Json{{"path", "a.py"}, {"line_start", 9}, {"line_end", 9}}}},
      {"no rows", {}, "", {}},
  };
  for (const Case& c : cases) {
    const CodeContext context = code_context_from_rows(c.rows, true);
    EXPECT_EQ(context.text, c.text) << c.name;
    EXPECT_EQ(context.citations, c.citations) << c.name;
    // The flag given as the second argument comes back unchanged, even when there are no rows.
    // Rendering does not work out for itself whether vectors were used.
    EXPECT_TRUE(context.seeded) << c.name;
  }
}

// Indexes two small Python files and embeds their symbols with TF-IDF, so the tests search real
// stored vectors without needing a model.
class CodeContextIndex : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    // The order matters: the base class sets up first, then the files are indexed, and only then
    // are there symbols for the embedding pass to work on.
    IndexerFixture::SetUp();
    // The function cart_total begins on the first line of its file, and the tests below expect L1
    // in the header and in the citation. A line added above it would break them.
    commit_and_index({{"shop/cart.py",
                       "def cart_total(items):\n    \"\"\"Sums the cart items.\"\"\"\n    return sum(items)\n\n\n"
                       "class Basket:\n    \"\"\"Holds the items of one order.\"\"\"\n\n    def add(self, item):\n"
                       "        self.items.append(item)\n"},
                      {"shop/prices.py", "def price_of(item):\n    return 1\n"}});
    engine_ = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                           std::make_shared<embedding::TFIDFEmbeddingBackend>());
    embedding::EngineEncoder encoder(*engine_);
    embedding::embed_missing_symbols(repository_->embeddings, encoder, [] { return false; });
  }

  // Kept after the set-up because a question has to be embedded by the same engine as the stored
  // symbols for their vectors to be comparable.
  std::shared_ptr<embedding::EmbeddingEngine> engine_;
};

// The index is filled and "cart total" has something to find, so each empty result comes from the
// one argument that is missing: the query, the budget of zero or the root.
TEST_F(CodeContextIndex, NothingIsReadWithoutAQueryABudgetOrARoot) {
  EXPECT_EQ(wiki_code_context(*repository_, "", root_, 500), CodeContext{});
  EXPECT_EQ(wiki_code_context(*repository_, "cart total", root_, 0), CodeContext{});
  EXPECT_EQ(wiki_code_context(*repository_, "cart total", std::nullopt, 500), CodeContext{});
}

TEST_F(CodeContextIndex, TheQuestionsNamesOrItsVectorLeadThePack) {
  // Without a vector the packer finds the declarations the words name.
  const CodeContext words = wiki_code_context(*repository_, "cart_total", root_, 800);
  EXPECT_FALSE(words.seeded);
  // This has to stop the test, since front() on an empty vector, used a few lines below, is
  // undefined behaviour.
  ASSERT_FALSE(words.citations.empty()) << words.text;
  EXPECT_NE(words.text.find("### shop.cart.cart_total (function) \u2014 shop/cart.py:L1"), std::string::npos)
      << words.text;
  EXPECT_NE(words.text.find("return sum(items)"), std::string::npos) << words.text;
  EXPECT_EQ(words.citations.front(), (Json{{"path", "shop/cart.py"}, {"line_start", 1}, {"line_end", 1}}));

  // The question shares no exact symbol name with the code; its vector supplies the seeds. The
  // vector goes along with the name of its model, and under a name that stored nothing the same
  // vector gives no seeds.
  const retrieval::QueryVector vector = retrieval::engine_query_embedder(engine_)("how are the cart items summed?");
  const CodeContext seeded =
      wiki_code_context(*repository_, "how are the cart items summed?", root_, 800, vector.values, vector.model);
  EXPECT_TRUE(seeded.seeded);
  ASSERT_FALSE(seeded.citations.empty());
  // Which symbols the vector finds is left open. What must hold for each citation is a line number
  // above zero and a range of just one line.
  for (const Json& citation : seeded.citations) {
    EXPECT_GT(citation["line_start"].get<std::int64_t>(), 0);
    EXPECT_EQ(citation["line_start"], citation["line_end"]);
  }
  // Seeds of a backend that stored nothing: no seed, the words alone.
  EXPECT_FALSE(wiki_code_context(*repository_, "cart_total", root_, 800, vector.values, "no-such-backend").seeded);
  // The vector search itself failing (a vector of another length) leaves the words' pack.
  const CodeContext failed = wiki_code_context(*repository_, "cart_total", root_, 800, {1.0, 2.0}, vector.model);
  EXPECT_FALSE(failed.seeded);
  // The texts can be equal only because query, root and budget are the same as in the first call;
  // change one there and it has to change here too.
  EXPECT_EQ(failed.text, words.text);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
