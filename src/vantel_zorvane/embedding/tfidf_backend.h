// The hashing TF-IDF backend: always available, no model, no network. Code-aware tokens
// with a light suffix stemmer, a sublinear term frequency weighted by an inverse document
// frequency over the batch alone, one signed MD5 bucket per term, unit length.
#pragma once

#include <string>
#include <vector>

#include "vantel_zorvane/embedding/embedding_backend.h"

namespace vantel_zorvane::embedding {

inline constexpr int TFIDF_DEFAULT_DIMENSION = 256;
inline constexpr const char* TFIDF_NAME = "tfidf";

class TFIDFEmbeddingBackend final : public EmbeddingBackend {
 public:
  // `dimension` must be positive.
  explicit TFIDFEmbeddingBackend(int dimension = TFIDF_DEFAULT_DIMENSION) : dimension_(dimension) {}
  std::string name() const override { return TFIDF_NAME; }
  int dimension() const override { return dimension_; }
  // The vector of a text depends on its batch (N and the document frequencies); a text
  // without tokens gets a zero vector.
  std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts) override;

  // The stemmed tokens of a text, in its order, duplicates kept.
  static std::vector<std::string> tokenize(const std::string& text);
  // At most one suffix cut, leaving at least 3 characters; words of 4 or fewer stay.
  static std::string stem(const std::string& word);

 private:
  int dimension_;
};

}  // namespace vantel_zorvane::embedding
