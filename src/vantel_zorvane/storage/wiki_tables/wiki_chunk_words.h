// The chunk index of one branch's wiki: its chunk vectors in an EmbeddingIndex, its word
// index (BM25 over heading and text in an in-memory FTS5 table, Porter stemming), and the
// ranking that fuses the two by reciprocal rank when the question's words are given.
//
// Built once, then only read: any number of threads may rank over one index at once (the
// word index serialises its own statements).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/storage/rows/embedding_index.h"

struct sqlite3;

namespace vantel_zorvane::storage {

// The reciprocal-rank constant of the fused ranking.
inline constexpr int WIKI_FUSION_K = 60;

// BM25 over the heading and text of a branch's chunks.
class ChunkWords {
 public:
  // (chunk id, heading or none, text).
  using Chunk = std::tuple<std::int64_t, std::optional<std::string>, std::string>;
  // The word index of `chunks`; none when SQLite has no FTS5. Throws DatabaseError for
  // any other failure.
  static std::unique_ptr<ChunkWords> build(const std::vector<Chunk>& chunks);
  ~ChunkWords();
  ChunkWords(const ChunkWords&) = delete;
  ChunkWords& operator=(const ChunkWords&) = delete;

  // At most `top_k` chunk ids that hold any of `terms` (each matched as a stemmed word),
  // best BM25 first; equal scores by chunk id. Terms without a letter or digit are dropped.
  std::vector<std::int64_t> search(const std::vector<std::string>& terms, int top_k) const;

 private:
  explicit ChunkWords(sqlite3* db) : db_(db) {}
  mutable std::mutex mutex_;
  sqlite3* db_;
};

// One chunk of the index.
struct IndexedWikiChunk {
  std::int64_t page_fk = 0;
  std::optional<std::string> heading;
  std::string content;
  std::optional<std::string> citations;  // the JSON text as stored
  std::vector<double> vector;            // empty when the chunk is not ranked by meaning
};

// One ranked chunk: its id, its cosine to the query, and its fused score when meaning and
// words were fused.
struct RankedWikiChunk {
  std::int64_t chunk_id = 0;
  double similarity = 0.0;
  std::optional<double> score;
  bool operator==(const RankedWikiChunk&) const = default;
};

struct WikiChunkIndex {
  std::string generation;  // the database's index generation, read before the rows
  std::uint64_t epoch = 0;  // the branch's drop count, read before the rows
  int dimension = 0;        // of the first chunk holding a vector (0: no chunk has one)
  std::string model_name;   // of that chunk; chunks of another backend are not ranked by meaning
  std::unique_ptr<EmbeddingIndex> index;  // none when dimension is 0
  std::unordered_map<std::int64_t, IndexedWikiChunk> chunks;
  std::unique_ptr<ChunkWords> words;  // none without FTS5

  // Without terms or words: the top_k chunks nearest to `query`, no fused score. With
  // them: the top_k nearest and the top_k best by BM25, fused by reciprocal rank
  // (WIKI_FUSION_K, ranks from 1), best fused score first (ties by first appearance),
  // each with its fused score and its cosine. `query` must have `dimension` values.
  std::vector<RankedWikiChunk> ranked(const std::vector<double>& query, int top_k,
                                      const std::vector<std::string>& terms) const;
};

}  // namespace vantel_zorvane::storage
