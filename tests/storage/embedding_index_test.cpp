// The in-memory cosine index: its top k against a brute-force double computation, and
// the edges of loading and searching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "vantel_zorvane/storage/rows/embedding_index.h"

namespace vantel_zorvane::storage {
namespace {

using Embeddings = std::vector<std::pair<std::int64_t, std::vector<double>>>;

// Takes the dot product and both squared lengths in one pass. If either vector is all zeros the
// result is 0.0, where the plain division would be 0/0 and give NaN. The loop is bounded by a, so
// b must be at least as long.
double cosine(const std::vector<double>& a, const std::vector<double>& b) {
  double dot = 0.0;
  double na = 0.0;
  double nb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  return na == 0.0 || nb == 0.0 ? 0.0 : dot / std::sqrt(na * nb);
}

TEST(EmbeddingIndexTest, TopKEqualsABruteForceDoubleComputation) {
  constexpr int dimension = 48;
  constexpr int count = 10000;
  // The fixed seed repeats the same rows and queries on each run, so a failing trial can be
  // reproduced.
  std::mt19937_64 random(20261219);
  std::normal_distribution<double> normal(0.0, 1.0);
  Embeddings embeddings;
  for (int i = 0; i < count; ++i) {
    std::vector<double> vector(dimension);
    for (auto& value : vector) value = normal(random);
    // Hits i = 0, 997, ..., 9970, which is 11 rows. Their values are drawn first and then
    // overwritten, so the random sequence for later rows doesn't shift.
    if (i % 997 == 0) std::fill(vector.begin(), vector.end(), 0.0);  // zero rows score 0
    embeddings.emplace_back(1000 + i, std::move(vector));
  }
  EmbeddingIndex index(dimension);
  index.load(embeddings);
  ASSERT_EQ(index.size(), static_cast<std::size_t>(count));
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<double> query(dimension);
    for (auto& value : query) value = normal(random);
    std::vector<std::pair<double, std::int64_t>> expected;
    for (const auto& [id, vector] : embeddings) expected.emplace_back(cosine(query, vector), id);
    // Sorts by score alone, and std::sort leaves equal scores in no set order, so ids within a tie
    // can't be compared.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const int top_k : {1, 10, 150}) {
      const auto found = index.search(query, top_k);
      ASSERT_EQ(found.size(), static_cast<std::size_t>(top_k));
      for (int i = 0; i < top_k; ++i) {
        // Scores are compared even inside a tie, since tied rows have nearly the same score
        // whichever id comes first.
        EXPECT_NEAR(found[i].second, expected[i].first, 1e-5) << "trial " << trial << " place " << i;
        // Ties aside (scores closer than single precision tells apart), the same id.
        const bool near_tie = (i > 0 && std::abs(expected[i - 1].first - expected[i].first) < 1e-5) ||
                              (i + 1 < count && std::abs(expected[i + 1].first - expected[i].first) < 1e-5);
        // The neighbours come from the full ranking and not from the top_k cut, so with top_k 1 a
        // tie between places 0 and 1 still excuses a different id.
        if (!near_tie) EXPECT_EQ(found[i].first, expected[i].second) << "trial " << trial << " place " << i;
      }
    }
  }
}

TEST(EmbeddingIndexTest, ZeroRowsScoreZeroAndOppositesAreStillAnswered) {
  EmbeddingIndex index(3);
  EXPECT_EQ(index.size(), 0U);
  EXPECT_TRUE(index.search({1, 0, 0}).empty());
  // Against the query {1, 0, 0} these rows score 1, 0, -1, 0 and 1 in load order.
  index.load({{1, {2, 0, 0}}, {2, {0, 0, 0}}, {3, {-1, 0, 0}}, {4, {0, 5, 0}}, {1, {4, 0, 0}}});
  const auto found = index.search({1, 0, 0}, 10);
  // Asking for 10 of 5 rows gives all 5, with no padding.
  ASSERT_EQ(found.size(), 5U);
  EXPECT_EQ(found[0].first, 1);
  EXPECT_NEAR(found[0].second, 1.0, 1e-6);
  EXPECT_EQ(found[1].first, 1);  // the same id loaded twice is two entries
  EXPECT_EQ(found[2].first, 2);  // zero row and the orthogonal one both score 0, in load order
  EXPECT_EQ(found[2].second, 0.0);
  EXPECT_EQ(found[3].first, 4);
  EXPECT_EQ(found[4].first, 3);
  EXPECT_NEAR(found[4].second, -1.0, 1e-6);
  EXPECT_EQ(index.search({1, 0, 0}).size(), 5U);
  EXPECT_TRUE(index.search({1, 0, 0}, 0).empty());
  EXPECT_TRUE(index.search({1, 0, 0}, -4).empty());
  // A zero query finds nothing, although a zero row is still listed with score 0.
  EXPECT_TRUE(index.search({0, 0, 0}, 3).empty());
  // Loading replaces the rows: the size becomes 1, not 6.
  index.load({{9, {0, 1, 0}}});
  EXPECT_EQ(index.size(), 1U);
  EXPECT_EQ(index.search({0, 1, 0}).front().first, 9);
  index.load({});
  EXPECT_EQ(index.size(), 0U);
  EXPECT_EQ(index.dimension(), 3);
}

TEST(EmbeddingIndexTest, LengthsOtherThanTheDimensionAreErrorsNeverReads) {
  EmbeddingIndex index(4);
  // A good load comes first, so the later size of 0 shows that a refused load drops the earlier
  // row too.
  index.load({{1, {1, 2, 3, 4}}});
  EXPECT_THROW(index.search({1, 2, 3}), std::invalid_argument);
  EXPECT_THROW(index.search({1, 2, 3, 4, 5}), std::invalid_argument);
  EXPECT_THROW(index.search({}), std::invalid_argument);
  EXPECT_THROW(index.load({{1, {1, 2, 3, 4}}, {2, {1, 2}}}), std::invalid_argument);
  EXPECT_EQ(index.size(), 0U);  // a refused load leaves the index empty
  EXPECT_THROW(index.load({{1, {1, NAN, 3, 4}}}), std::invalid_argument);
  // Two ids at dimension 4 need 8 values, and only 4 are given.
  EXPECT_THROW(index.load_rows({1, 2}, {1, 2, 3, 4}), std::invalid_argument);
  EXPECT_THROW(EmbeddingIndex(0), std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::storage
