// The records and settings of hybrid retrieval, the fusion of ranks and the note texts'
// helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/retrieval_channels.h"
#include "vantel_zorvane/retrieval/retrieval_corpus.h"
#include "vantel_zorvane/utils/rank_fusion.h"

namespace vantel_zorvane::retrieval {
namespace {

// A settings struct can be filled with anything; make is the step that checks it. Counts start at
// 1, rrf_k at 0, and a weight must be finite and not negative. The tokenizer is compared with a
// fixed list, so a text with quotes and SQL in it is refused whole. Each message gives the field's
// full path and the value.
TEST(RetrievalRecordsTest, SettingsThatMakeNoSenseAreRefusedWhenMade) {
  struct Case {
    std::function<void(RetrievalSettings&)> change;
    std::string message;
  };
  const std::vector<Case> cases{
      {[](auto& s) { s.file_depth = 0; }, "file_depth must be at least 1, not 0"},
      {[](auto& s) { s.depth = -2; }, "depth must be at least 1, not -2"},
      {[](auto& s) { s.semantic_shortlist = 0; }, "semantic_shortlist must be at least 1, not 0"},
      {[](auto& s) { s.semantic_max_neighbours = 0; }, "semantic_max_neighbours must be at least 1, not 0"},
      {[](auto& s) { s.rrf_k = -1; }, "rrf_k must be at least 0, not -1"},
      {[](auto& s) { s.weights.name = std::numeric_limits<double>::quiet_NaN(); },
       "weights.name must be a finite weight of 0 or more, not nan"},
      {[](auto& s) { s.file_weights.text = -1.0; }, "file_weights.text must be a finite weight of 0 or more, not -1.0"},
      {[](auto& s) { s.tokenizer = "porter'); DROP TABLE lexical; --"; },
       "tokenizer must be one of the FTS5 tokenizers retrieval knows, not \"porter'); DROP TABLE lexical; --\""},
  };
  for (const auto& item : cases) {
    // Each case starts from the defaults, so the changed field is the only one that can be
    // refused.
    RetrievalSettings settings;
    item.change(settings);
    try {
      RetrievalSettings::make(settings);
      // This records the failure without leaving the loop, so the remaining cases still run. An
      // exception of another type is not caught here and ends the test.
      ADD_FAILURE() << "accepted: " << item.message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), item.message);
    }
  }
  EXPECT_EQ(RetrievalSettings{}, RetrievalSettings::make({}));
  RetrievalSettings zero_k;
  // Zero is allowed because ranks start at 1: the divisor k + rank is then still at least 1.
  zero_k.rrf_k = 0;
  EXPECT_EQ(RetrievalSettings::make(zero_k).rrf_k, 0);
}

// A class sorts before functions, methods and modules, and a constant after them; -1 marks a kind
// that is not retrieved.
TEST(RetrievalRecordsTest, KindOrderCoversExactlyTheRetrievableKinds) {
  EXPECT_EQ(kind_order("module"), 1);
  EXPECT_EQ(kind_order("function"), 1);
  EXPECT_EQ(kind_order("method"), 1);
  EXPECT_EQ(kind_order("constant"), 2);
  EXPECT_EQ(kind_order("class"), 0);
  EXPECT_EQ(kind_order("toplevel"), -1);
  EXPECT_EQ(kind_order("section"), -1);
  // A kind added to the retrievable ones without an order of its own fails here.
  for (const auto& kind : RETRIEVABLE_KINDS()) EXPECT_GE(kind_order(kind), 0) << kind;
  // The positions are pinned along with the names; a result lists its channel states in this same
  // order.
  EXPECT_EQ(to_string(CHANNELS[0]), "exact");
  EXPECT_EQ(to_string(CHANNELS[1]), "lexical");
  EXPECT_EQ(to_string(CHANNELS[2]), "file");
  EXPECT_EQ(to_string(CHANNELS[3]), "semantic");
}

// The first character may take several bytes: the capital accented letter in the last case is two
// bytes long and is lowered as a whole. A digit has no lower case and stays.
TEST(RetrievalRecordsTest, SentenceStartLowersOnlyTheFirstCharacter) {
  EXPECT_EQ(sentence_start(""), "");
  EXPECT_EQ(sentence_start("The Embedding model"), "the Embedding model");
  EXPECT_EQ(sentence_start("already lower"), "already lower");
  EXPECT_EQ(sentence_start("3 things"), "3 things");
  EXPECT_EQ(sentence_start("\xC3\x89tat"), "\xC3\xA9tat");
}

TEST(RetrievalRecordsTest, FusionSumsReciprocalRanksAndKeepsFirstSeenOrderOnTies) {
  // An id listed twice keeps its first place, and the repeat uses up no rank: 7 is first and 3
  // second.
  const utils::RankList exact = utils::ranks_in_order({7, 3, 7});
  EXPECT_EQ(exact, (utils::RankList{{7, 1}, {3, 2}}));
  const utils::RankList lexical{{3, 1}, {9, 2}};
  // Two ids may share a rank, and each then scores the full 1/61.
  const utils::RankList file{{5, 1}, {4, 1}};
  const auto fused = utils::reciprocal_rank_fusion({&exact, &lexical, &file}, 60);
  ASSERT_EQ(fused.size(), 5U);
  EXPECT_EQ(fused[0].id, 3);
  // Id 3 is second in the first list and first in the second, so it gets 1/62 + 1/61, about
  // 0.0325, and beats every id met in one list only.
  EXPECT_DOUBLE_EQ(fused[0].score, 1.0 / 62 + 1.0 / 61);
  // Each pair is the position of the list in the call and the rank the id had there; lists without
  // the id are left out.
  EXPECT_EQ(fused[0].ranks, (std::vector<std::pair<std::size_t, int>>{{0, 2}, {1, 1}}));
  // 7, 5 and 4 all score 1/61: first met first.
  EXPECT_EQ(fused[1].id, 7);
  EXPECT_EQ(fused[2].id, 5);
  EXPECT_EQ(fused[3].id, 4);
  EXPECT_EQ(fused[4].id, 9);
}

// Blanks around a scope, leading "./" parts and closing slashes go, and backslashes turn into
// slashes. If nothing is left, the scope is null, which means the whole repository. A parent step
// as in "../a" is kept, not resolved.
TEST(RetrievalRecordsTest, ScopeNormalisationAndMembership) {
  for (const char* none : {"", "   ", ".", "./", "./.", "/"}) EXPECT_EQ(normalize_scope(std::string(none)), std::nullopt) << none;
  EXPECT_EQ(normalize_scope(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_scope("./src/"), "src");
  EXPECT_EQ(normalize_scope("  .\\src\\app\\  "), "src/app");
  EXPECT_EQ(normalize_scope("././a"), "a");
  EXPECT_EQ(normalize_scope(".//a"), "a");
  EXPECT_EQ(normalize_scope("../a"), "../a");
  EXPECT_TRUE(in_scope("src/app/view.ts", "src/app"));
  EXPECT_TRUE(in_scope("src/app", "src/app"));
  // A scope matches whole path parts, so src/app does not take in src/application.ts. Case matters
  // too.
  EXPECT_FALSE(in_scope("src/application.ts", "src/app"));
  EXPECT_FALSE(in_scope("Src/app/x.ts", "src/app"));
  EXPECT_TRUE(in_scope("anything.ts", std::nullopt));
}

}  // namespace
}  // namespace vantel_zorvane::retrieval
