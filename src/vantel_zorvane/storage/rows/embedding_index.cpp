/*
 * Keeps embeddings in memory as one flat float matrix, a row per id, and finds the nearest by
 * comparing the query with every row. Rows are scaled to unit length when loaded, and the query
 * when searched, so a plain dot product is their cosine. The id at position n belongs to matrix
 * row n, and both vectors are replaced together. A load that fails leaves the index empty, without
 * the earlier contents.
 */
#include "vantel_zorvane/storage/rows/embedding_index.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace vantel_zorvane::storage {

EmbeddingIndex::EmbeddingIndex(int dimension) : dimension_(dimension) {
  // Later code casts the dimension to an unsigned size, where a negative one would turn into a
  // huge row width.
  if (dimension < 1) throw std::invalid_argument("an embedding index needs a dimension of at least 1, not " + std::to_string(dimension));
}

// Flattens the vectors into local buffers and hands them to load_rows, which stores them. The
// checks here can name the id at fault, which the ones on the flat rows cannot.
void EmbeddingIndex::load(const std::vector<std::pair<std::int64_t, std::vector<double>>>& embeddings) {
  ids_.clear();
  matrix_.clear();
  std::vector<std::int64_t> ids;
  std::vector<float> rows;
  ids.reserve(embeddings.size());
  rows.reserve(embeddings.size() * static_cast<std::size_t>(dimension_));
  for (const auto& [id, vector] : embeddings) {
    if (vector.size() != static_cast<std::size_t>(dimension_)) {
      throw std::invalid_argument("the embedding of " + std::to_string(id) + " has " + std::to_string(vector.size()) +
                                  " values, not the index's " + std::to_string(dimension_));
    }
    for (const double value : vector) {
      if (!std::isfinite(value)) throw std::invalid_argument("the embedding of " + std::to_string(id) + " holds a value that is not finite");
      rows.push_back(static_cast<float>(value));
    }
    ids.push_back(id);
  }
  load_rows(std::move(ids), std::move(rows));
}

void EmbeddingIndex::load_rows(std::vector<std::int64_t> ids, std::vector<float> rows) {
  ids_.clear();
  matrix_.clear();
  // With dimension 3, two ids need exactly six values; any other number would shift rows against
  // their ids.
  if (rows.size() != ids.size() * static_cast<std::size_t>(dimension_)) {
    throw std::invalid_argument("the embedding rows hold " + std::to_string(rows.size()) + " values, not " +
                                std::to_string(ids.size()) + " rows of " + std::to_string(dimension_));
  }
  for (const float value : rows) {
    if (!std::isfinite(value)) throw std::invalid_argument("an embedding row holds a value that is not finite");
  }
  // Stored only after every check has passed, and normalised at once, since search relies on unit
  // rows.
  ids_ = std::move(ids);
  matrix_ = std::move(rows);
  normalise_rows();
}

void EmbeddingIndex::normalise_rows() {
  const auto width = static_cast<std::size_t>(dimension_);
  for (std::size_t row = 0; row < ids_.size(); ++row) {
    float* values = matrix_.data() + row * width;
    // Summed in double to limit rounding over many values. A row of 3 and 4 has the norm 5 and
    // becomes 0.6 and 0.8.
    double squares = 0.0;
    for (std::size_t j = 0; j < width; ++j) squares += static_cast<double>(values[j]) * values[j];
    const double norm = std::sqrt(squares);
    // A row of zeros has no direction and stays as it is, scoring 0 against any query. Dividing it
    // would give NaN, which would break the ordering in search.
    if (norm == 0.0) continue;
    for (std::size_t j = 0; j < width; ++j) values[j] = static_cast<float>(values[j] / norm);
  }
}

// A query of the wrong size throws even on an empty index, because its size is checked first.
std::vector<ScoredId> EmbeddingIndex::search(const std::vector<double>& query, int top_k) const {
  if (query.size() != static_cast<std::size_t>(dimension_)) {
    throw std::invalid_argument("the query vector has " + std::to_string(query.size()) +
                                " values, not the index's " + std::to_string(dimension_));
  }
  std::vector<ScoredId> answer;
  if (ids_.empty() || top_k < 1) return answer;
  double squares = 0.0;
  for (const double value : query) squares += value * value;
  const double norm = std::sqrt(squares);
  // A query of zeros, or one whose norm is not finite, has no usable direction and gets an empty
  // answer instead of an exception.
  if (norm == 0.0 || !std::isfinite(norm)) return answer;
  const auto width = static_cast<std::size_t>(dimension_);
  std::vector<float> unit(width);
  for (std::size_t j = 0; j < width; ++j) unit[j] = static_cast<float>(query[j] / norm);

  std::vector<float> scores(ids_.size());
  for (std::size_t row = 0; row < ids_.size(); ++row) {
    const float* values = matrix_.data() + row * width;
    float dot = 0.0F;
    for (std::size_t j = 0; j < width; ++j) dot += values[j] * unit[j];
    scores[row] = dot;
  }
  std::vector<std::size_t> order(ids_.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Equal scores fall back to the row number, so no two rows tie and the same rows are kept, in
  // the same order, on every run.
  const auto better = [&](std::size_t a, std::size_t b) {
    return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
  };
  const std::size_t kept = std::min(order.size(), static_cast<std::size_t>(top_k));
  if (kept < order.size()) {
    // Moves the best `kept` rows to the front in no particular order, so only those need sorting:
    // for 10 of 10000 rows the sort below handles 10. A top_k above the row count skips this and
    // returns all rows.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), better);
    order.resize(kept);
  }
  std::sort(order.begin(), order.end(), better);
  answer.reserve(order.size());
  for (const std::size_t row : order) answer.emplace_back(ids_[row], static_cast<double>(scores[row]));
  return answer;
}

}  // namespace vantel_zorvane::storage
