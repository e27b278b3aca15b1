// The index's side of the embedding pass: the symbols that lack a vector of a backend,
// the batch writes of their vectors (refused once a rebuilt index was swapped in), the
// drop of vectors embedded from another version of the embedding text, and the change
// count that tells the in-memory vector index to rebuild.
//
// Any thread (Database serialises statements). A vector is stored as float16 with the
// backend's name in model_name and the text version in text_version.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// A batch was read from an index that has been replaced since; nothing was stored.
class IndexReplacedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Symbols without a vector of one backend, read at one index generation.
struct PendingEmbeddings {
  std::vector<models::Symbol> symbols;               // in id order (body_digest read too)
  std::map<std::int64_t, std::string> paths;          // symbol id -> its file's path
  std::map<std::int64_t, std::string> headers;        // file id -> its own symbol's docstring
  std::string generation;
  bool operator==(const PendingEmbeddings&) const = default;
};

using SymbolVector = std::pair<std::int64_t, std::vector<double>>;

// How many symbols the embedding pass would take, and how many of them lack a vector.
struct EmbeddingCoverage {
  std::int64_t symbols = 0;
  std::int64_t without_vector = 0;
  bool operator==(const EmbeddingCoverage&) const = default;
};

class EmbeddingStore {
 public:
  explicit EmbeddingStore(Database& db) : db_(db) {}

  // Deletes the vectors of another text version (none counts as another); answers how many.
  std::int64_t drop_embeddings_of_other_text(int version);
  // At most `limit` symbols without a vector of `model`, with their paths and headers.
  PendingEmbeddings pending_embeddings(const std::string& model, std::int64_t limit);
  // The symbols pending_embeddings reads from, counted, and those without a vector of `model`.
  EmbeddingCoverage embedding_coverage(const std::string& model);
  // Stores the rows in one transaction with `model` and `text_version`; a row whose
  // symbol is gone is skipped. Answers the number stored. Throws IndexReplacedError,
  // storing nothing, once the generation moved away from `generation`, and
  // std::invalid_argument for a vector that is empty, not finite or outside float16.
  std::int64_t store_symbol_embeddings(const std::vector<SymbolVector>& rows, const std::string& model,
                                       const std::string& generation, int text_version);
  // Tells the in-memory index over the symbol vectors to rebuild at its next search.
  void invalidate_symbol_embedding_index() { vectors_changed_.fetch_add(1); }
  // Moves on at every invalidation: the in-memory index rebuilds when it differs.
  std::uint64_t symbol_vectors_epoch() const { return vectors_changed_.load(); }
  // Whether the owner has closed the index under a running pass (see mark_closed).
  bool closed() const { return closed_.load(); }
  void mark_closed() { closed_.store(true); }

 private:
  Database& db_;
  std::atomic<std::uint64_t> vectors_changed_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace vantel_zorvane::storage
