// The in-memory cosine index over stored embedding vectors: each row kept in single
// precision and divided by its own norm at load (a zero row stays zero and scores 0), so
// a search costs one product of the matrix with the normalised query and a partial
// selection of the best k.
//
// Owned by the caller that builds it; not shared across threads without the owner's lock
// (a search only reads, a load replaces everything).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace vantel_zorvane::storage {

using ScoredId = std::pair<std::int64_t, double>;

class EmbeddingIndex {
 public:
  // Throws std::invalid_argument for a dimension below 1.
  explicit EmbeddingIndex(int dimension);

  int dimension() const { return dimension_; }
  std::size_t size() const { return ids_.size(); }

  // Replaces the whole content. Throws std::invalid_argument, leaving the index empty,
  // when a vector's length is not the dimension or a value is not finite. Ids need not
  // be distinct: every pair is an entry of its own.
  void load(const std::vector<std::pair<std::int64_t, std::vector<double>>>& embeddings);
  // Loads vectors already in single precision, `dimension` values a row, row i for ids[i].
  void load_rows(std::vector<std::int64_t> ids, std::vector<float> rows);

  // At most `top_k` (id, cosine) pairs, best first; equal scores in load order. Empty for
  // an empty index, a zero query or a top_k below 1. Throws std::invalid_argument when
  // the query's length is not the dimension.
  std::vector<ScoredId> search(const std::vector<double>& query, int top_k = 10) const;

 private:
  void normalise_rows();

  int dimension_;
  std::vector<std::int64_t> ids_;
  std::vector<float> matrix_;  // size() rows of dimension_ values, each of norm 1 or 0
};

}  // namespace vantel_zorvane::storage
