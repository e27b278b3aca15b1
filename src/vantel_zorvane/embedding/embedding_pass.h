// The embedding pass after an index change: the symbols without a vector of the engine's
// current backend get their embedding text, are encoded in batches (one model call per
// batch) and stored one transaction per batch. A pass takes at most MAX_SYMBOLS symbols
// and says whether more remain, so the pass scheduler runs it again. Blocking: it runs on
// a lane thread, never on the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/queries/memories.h"
#include "vantel_zorvane/storage/wiki_tables/wiki_store.h"
#include "vantel_zorvane/storage/writes/embedding_store.h"

namespace vantel_zorvane::embedding {

inline constexpr std::int64_t BATCH_SIZE = 64;     // symbols per model call and per transaction
inline constexpr std::int64_t MAX_SYMBOLS = 8000;  // most symbols one pass embeds
// The layout of the embedding text; vectors of another version are dropped and embedded again.
inline constexpr int EMBEDDING_TEXT_VERSION = 4;

// What one pass did.
struct EmbedPassStats {
  std::int64_t symbols = 0;  // vectors stored
  std::int64_t batches = 0;  // batches encoded and handed to the store
  std::int64_t failed = 0;   // symbols of those batches that got no vector
  std::int64_t memories = 0;  // memories given a vector of the backend
  std::int64_t wiki_chunks = 0;  // wiki chunks given a vector of the backend
  bool stopped = false;
  bool index_replaced = false;
  bool more = false;  // run the pass again
  double wall_s = 0.0;
  double cpu_s = 0.0;  // of the whole process meanwhile
  bool operator==(const EmbedPassStats&) const = default;
};

// What the pass needs of the engine: the backend's name and one call per batch.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual std::string backend_name() = 0;
  // Raises EmbeddingStopped once `should_stop` says stop.
  virtual std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts,
                                                      const StopTest& should_stop) = 0;
};

// The engine as an Encoder.
class EngineEncoder final : public Encoder {
 public:
  explicit EngineEncoder(EmbeddingEngine& engine) : engine_(engine) {}
  std::string backend_name() override { return engine_.backend_name(); }
  std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts,
                                              const StopTest& should_stop) override {
    return engine_.embed(texts, true, should_stop);
  }

 private:
  EmbeddingEngine& engine_;
};

// Up to six lines: "kind fqn", path, docstring, header, signature, body digest; a part
// that is none or empty is left out; joined by "\n", nothing cut or trimmed.
std::string embedding_text(const models::Symbol& symbol, const std::optional<std::string>& path,
                           const std::optional<std::string>& header = std::nullopt);

// Told the vectors each batch stored, on the pass's thread, after the batch's transaction.
using BatchStored = std::function<void(std::int64_t stored)>;

// One pass. Raises what the database raised, the backend's error when it refused every
// symbol of a batch, EmbeddingUnavailable at once when the endpoint does not answer (no
// symbol of the batch is then tried alone), and EmbeddingNotReadyError when the model is not ready as the pass
// reads the backend's name; what was stored before an error stays.
EmbedPassStats embed_missing_symbols(storage::EmbeddingStore& store, Encoder& engine, const StopTest& should_stop,
                                     std::int64_t max_symbols = MAX_SYMBOLS, std::int64_t batch_size = BATCH_SIZE,
                                     const BatchStored& batch_stored = {});

inline constexpr std::int64_t MAX_MEMORIES = 512;  // most memories one pass embeds
// One memory per model call: its vector is then the one a store with a ready model makes
// (the TF-IDF weights depend on the batch).
inline constexpr std::int64_t MEMORY_BATCH_SIZE = 1;

// The memories without a vector of the engine's backend (none, another model's or another
// text version's), at most `max_memories`, encoded in batches and stored one by one.
// Gives the count embedded and sets `more` when some remain. Raises what the engine or the
// database raised; what was stored before stays.
std::int64_t embed_missing_memories(storage::MemoryStore& memories, Encoder& engine, const StopTest& should_stop,
                                    bool& more, std::int64_t max_memories = MAX_MEMORIES,
                                    std::int64_t batch_size = MEMORY_BATCH_SIZE);

inline constexpr std::int64_t MAX_WIKI_CHUNKS = 2048;  // most wiki chunks one pass embeds again

// The wiki chunks whose vector is of another backend than the engine's (or none), at most
// `max_chunks`, in chunk order: their texts (wiki_chunk_embedding_text) encoded in batches
// and each batch's vectors stored in one transaction per branch. Gives the count embedded
// and sets `more` when some remain. Raises what the engine or the database raised; what
// was stored before stays.
std::int64_t embed_wiki_chunks_of_other_backend(storage::WikiStore& wiki, Encoder& engine, const StopTest& should_stop,
                                                bool& more, std::int64_t max_chunks = MAX_WIKI_CHUNKS,
                                                std::int64_t batch_size = BATCH_SIZE);

}  // namespace vantel_zorvane::embedding
