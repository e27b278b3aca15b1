// The relation queries of one symbol over a real index: the uses of a symbol and their
// counts, a reference row of an index that kept no line, the type hierarchy through a
// cycle of bases and against bad arguments, and similar symbols only among the vectors
// of the backend that embedded the symbol.
#include <gtest/gtest.h>

#include "vantel_zorvane/embedding/embedding_pass.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::storage {
namespace {

using test_support::IndexerFixture;

class SymbolRelations : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("app/__init__.py", "");
    write("app/core.py",
          "def helper():\n    return 1\n\n\n"
          "class Loop(Knot):\n    pass\n\n\n"
          "class Knot(Loop):\n    pass\n");
    write("app/use.py",
          "from app.core import helper\n\n\n"
          "def first():\n    return helper()\n\n\n"
          "def second():\n    return helper() + helper()\n");
    // A fatal failure in SetUp keeps the test body from running on an incomplete index.
    ASSERT_EQ(pass(true).files_failed, 0);
  }
  SymbolRelationQueries& relations() { return repository_->relations; }
  std::int64_t id_of(const std::string& fqn) { return std::stoll(scalar("SELECT id FROM symbols WHERE fqn = ?", {fqn})); }
};

TEST_F(SymbolRelations, TheUsesOfASymbolArePagedInPathAndLineOrder) {
  const auto [page, total] = relations().get_references("app.core.helper", 50, 0);
  ASSERT_EQ(total, static_cast<std::int64_t>(page.size()));
  std::vector<std::string> users;
  for (const auto& reference : page) {
    EXPECT_EQ(reference.file_path, "app/use.py");
    users.push_back(reference.caller_fqn.value_or("") + "@" + std::to_string(reference.line.value_or(0)) + ":" +
                    reference.usage_type.value_or(""));
  }
  EXPECT_TRUE(std::is_sorted(page.begin(), page.end(), [](const Reference& a, const Reference& b) {
    return a.line.value_or(0) < b.line.value_or(0);
  }));
  EXPECT_NE(std::find(users.begin(), users.end(), "app.use.first@5:call"), users.end()) << ::testing::PrintToString(users);
  EXPECT_NE(std::find(users.begin(), users.end(), "app.use.second@9:call"), users.end());
  const auto counts = relations().get_reference_usage_counts("app.core.helper");
  std::int64_t counted = 0;
  for (const auto& [kind, count] : counts) counted += count;
  EXPECT_EQ(counted, total);
  EXPECT_EQ(counts.at("call"), 2);

  // Out-of-range pages and names that are SQL or pattern text find nothing and break nothing.
  EXPECT_TRUE(relations().get_references("app.core.helper", 0, 0).first.empty());
  // A negative offset is read as 0.
  EXPECT_EQ(relations().get_references("app.core.helper", 50, -5).first, page);
  EXPECT_TRUE(relations().get_references("app.core.helper", 50, total).first.empty());
  // As a LIKE pattern, % would match everything and the underscores of app_core_helper would match
  // the dots, so zero results show that the name is compared literally.
  for (const std::string name : {"%", "app.core.%", "' OR 1=1 --", "app_core_helper"}) {
    EXPECT_EQ(relations().get_references(name, 50, 0).second, 0) << name;
    EXPECT_TRUE(relations().get_reference_usage_counts(name).empty()) << name;
  }

  // An edge kept without its line (an index written before lines were kept) lists last.
  repository_->db().execute("UPDATE edges SET line = NULL WHERE source_id = ?", {id_of("app.use.first")});
  const auto [unlined, same_total] = relations().get_references("app.core.helper", 50, 0);
  EXPECT_EQ(same_total, total);
  EXPECT_FALSE(unlined.back().line.has_value());
  EXPECT_EQ(unlined.back().caller_fqn, "app.use.first");
}

TEST_F(SymbolRelations, TheHierarchyWalksACycleOfBasesOnceAndRefusesBadArguments) {
  // One edge each way, Loop to Knot and back; without both there would be no cycle to walk.
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM edges WHERE kind = 'extends'"), "2");
  const auto loop = relations().get_type_hierarchy("app.core.Loop", "both", 10, 50, 0);
  // Going up from Loop reaches Knot at depth 1 and then Loop again, which is where the walk
  // started and is not listed. The depth of 10 would otherwise leave room for the pair to repeat.
  ASSERT_EQ(loop["ancestors"].size(), 1u) << loop;
  EXPECT_EQ(loop["ancestors"][0]["fqn"], "app.core.Knot");
  EXPECT_EQ(loop["ancestors"][0]["depth"], 1);
  EXPECT_EQ(loop["ancestors"][0]["relation"], "extends");
  EXPECT_EQ(loop["descendants"][0]["fqn"], "app.core.Knot");
  EXPECT_EQ(loop["depth"], 10);
  // A depth outside 1..10 is brought within it.
  EXPECT_EQ(relations().get_type_hierarchy("app.core.Loop", "both", 0)["depth"], 1);
  EXPECT_EQ(relations().get_type_hierarchy("app.core.Loop", "both", 99)["depth"], 10);

  const auto bad = relations().get_type_hierarchy("app.core.Loop", "sideways");
  // A bad direction is answered, not thrown, and both lists are present and empty, so a reader of
  // either needs no special case.
  EXPECT_EQ(bad, (nlohmann::ordered_json{{"error", "Invalid direction: sideways. Must be one of: ancestors, descendants, both"},
                                         {"ancestors", nlohmann::ordered_json::array()},
                                         {"descendants", nlohmann::ordered_json::array()}}));
  EXPECT_EQ(relations().get_type_hierarchy("app.core.Nope")["error"], "Symbol not found: app.core.Nope");
  // Only the sides asked carry their counts.
  const auto up = relations().get_type_hierarchy("app.core.Loop", "ancestors");
  EXPECT_TRUE(up.contains("ancestors_total_count"));
  EXPECT_FALSE(up.contains("descendants_total_count"));
  // The side not asked for is still there as an empty array.
  EXPECT_EQ(up["descendants"], nlohmann::ordered_json::array());
}

TEST_F(SymbolRelations, SimilarComparesOnlyVectorsOfTheSymbolsOwnBackend) {
  // Stores the rows under a model name, stamped with the current index generation and text
  // version, then invalidates the embedding index so that a later search takes them in.
  const auto store = [this](const std::vector<SymbolVector>& rows, const std::string& model) {
    repository_->embeddings.store_symbol_embeddings(rows, model, repository_->db().index_generation(),
                                                    embedding::EMBEDDING_TEXT_VERSION);
    repository_->embeddings.invalidate_symbol_embedding_index();
  };
  // Both vectors have length 1 (0.64 + 0.36 = 1), so their cosine is the plain product 1 * 0.8 =
  // 0.8, the score expected below.
  store({{id_of("app.use.first"), {1, 0, 0}}, {id_of("app.use.second"), {0.8, 0.6, 0}}}, "one");
  // The same vector as first has, under another model: if models were mixed, helper would score
  // 1.0 and lead the answer.
  store({{id_of("app.core.helper"), {1, 0, 0}}}, "other");
  const auto similar = relations().find_similar("app.use.first", 0.0, 10);
  ASSERT_EQ(similar["similar"].size(), 1u) << similar;
  EXPECT_EQ(similar["similar"][0]["fqn"], "app.use.second");
  EXPECT_NEAR(similar["similar"][0]["score"].get<double>(), 0.8, 1e-3);
  EXPECT_EQ(similar["model"], "one");
  // The minimum score of 0.9 shuts out the 0.8 match; the next call asks for 0 results.
  EXPECT_TRUE(relations().find_similar("app.use.first", 0.9, 10)["similar"].empty());
  EXPECT_TRUE(relations().find_similar("app.use.first", 0.0, 0)["similar"].empty());
  // helper is alone in its model, and a symbol is not listed as similar to itself: an empty list,
  // not an error.
  EXPECT_EQ(relations().find_similar("app.core.helper", 0.0, 10)["similar"], nlohmann::ordered_json::array());
  EXPECT_EQ(relations().find_similar("nope", 0.5, 10)["error"], "Symbol not found: nope");
}

// The vector index holds one model's vectors at a time: a search of another model puts it
// in its place, and a release (an idle worker's) lets it go; each search answers the same.
TEST_F(SymbolRelations, TheVectorIndexKeepsOneModelAndASearchAfterItsReleaseAnswersTheSame) {
  const auto store = [this](const std::vector<SymbolVector>& rows, const std::string& model) {
    repository_->embeddings.store_symbol_embeddings(rows, model, repository_->db().index_generation(),
                                                    embedding::EMBEDDING_TEXT_VERSION);
    repository_->embeddings.invalidate_symbol_embedding_index();
  };
  store({{id_of("app.use.first"), {1, 0, 0}}, {id_of("app.use.second"), {0.8, 0.6, 0}}}, "one");
  store({{id_of("app.core.helper"), {0, 1, 0}}}, "other");
  RetrievalRows& rows = repository_->retrieval;
  // Storing vectors builds nothing; the first search does.
  EXPECT_FALSE(rows.holds_vector_index());
  const auto first = rows.nearest_symbol_ids({1, 0, 0}, "one", 5);
  // Five were asked for, but model one has two vectors; helper's belongs to other.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].first, id_of("app.use.first"));
  EXPECT_TRUE(rows.holds_vector_index());
  const std::uint64_t built = rows.vector_index_builds();
  EXPECT_EQ(rows.nearest_symbol_ids({1, 0, 0}, "one", 5), first);  // kept: no build
  EXPECT_EQ(rows.vector_index_builds(), built);
  const auto other = rows.nearest_symbol_ids({0, 1, 0}, "other", 5);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].first, id_of("app.core.helper"));
  // Changing the model costs one build, and going back costs another, since the first index was
  // not kept.
  EXPECT_EQ(rows.vector_index_builds(), built + 1);
  EXPECT_EQ(rows.nearest_symbol_ids({1, 0, 0}, "one", 5), first);  // built again in its place
  EXPECT_EQ(rows.vector_index_builds(), built + 2);

  // Returns whether there was an index to let go: true now, false the second time.
  EXPECT_TRUE(rows.release_vector_index());
  EXPECT_FALSE(rows.holds_vector_index());
  EXPECT_FALSE(rows.release_vector_index());
  EXPECT_EQ(rows.nearest_symbol_ids({1, 0, 0}, "one", 5), first);
  EXPECT_EQ(rows.vector_index_builds(), built + 3);
  EXPECT_TRUE(rows.holds_vector_index());
}

}  // namespace
}  // namespace vantel_zorvane::storage
