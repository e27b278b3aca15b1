/*
 * Fills in missing vectors for symbols, memories and wiki chunks along one path: read the pending
 * items, one over the limit, then encode and store them batch by batch. Symbols go through encode,
 * which tries a failed batch again text by text, and store, which turns a replaced index or a
 * closed repository into flags of the stats. Memories and wiki chunks share embed_pending_batches,
 * where a failed batch ends the pass with its error. The backend name is read once per pass,
 * because it both selects the pending items and labels the vectors stored.
 */
#include "vantel_zorvane/embedding/embedding_pass.h"

#include <map>

#include <time.h>

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::embedding {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.embedding.embedding_pass");
  return instance;
}

struct Pending {
  std::int64_t symbol_id;
  std::string fqn;
  std::string text;
};

double wall_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Counts the CPU time of all threads of the process, so over one pass the difference can exceed
// the elapsed time. 2 s and 500000000 ns give 2.5.
double cpu_now() {
  timespec spent{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &spent);
  return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

std::string type_name(const std::exception& error) {
  if (dynamic_cast<const storage::DatabaseError*>(&error)) return "DatabaseError";
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "ValueError";
  return "RuntimeError";
}

// One entry per symbol of the batch: its vector, or none for a symbol the backend refused.
std::vector<std::optional<EmbeddingVector>> encode(Encoder& engine, const std::vector<Pending>& batch,
                                                            const StopTest& should_stop) {
  std::vector<std::string> texts;
  texts.reserve(batch.size());
  for (const auto& pending : batch) texts.push_back(pending.text);
  try {
    auto vectors = engine.embed(texts, should_stop);
    return {std::make_move_iterator(vectors.begin()), std::make_move_iterator(vectors.end())};
  } catch (const EmbeddingStopped&) {
    throw;
  } catch (const EmbeddingUnavailable&) {
    throw;  // the endpoint is down: one text at a time would wait as long for each
  } catch (const std::exception& error) {
    // A batch of one has already been tried alone, so going on would repeat the same call.
    if (batch.size() == 1) throw;
    logger().log(logging::LogLevel::warning,
                 fmt::format("Embedding a batch of {} symbol(s) failed; embedding them one at a time", batch.size()),
                 std::string(error.what()));
  }
  std::vector<std::optional<EmbeddingVector>> out;
  std::exception_ptr last_error;
  for (const auto& pending : batch) {
    try {
      auto vectors = engine.embed({pending.text}, should_stop);
      if (vectors.empty()) throw std::runtime_error("the backend answered no vector");
      out.emplace_back(std::move(vectors.front()));
    } catch (const EmbeddingStopped&) {
      throw;
    } catch (const EmbeddingUnavailable&) {
      throw;
    } catch (const std::exception& error) {
      logger().debug("Embedding {} failed: {}", pending.fqn, error.what());
      // An empty entry keeps out aligned with batch, since the caller pairs vectors[i] with
      // batch[i].
      out.emplace_back(std::nullopt);
      last_error = std::current_exception();
    }
  }
  bool any = false;
  for (const auto& entry : out) any |= entry.has_value();
  // With three symbols of which two fail, the caller gets one vector and two empty entries; when
  // all three fail, the last error is thrown instead, so a broken backend ends the pass rather
  // than failing batch after batch.
  if (!any && last_error) std::rethrow_exception(last_error);
  return out;
}

// Whether the pass goes on.
bool store(storage::EmbeddingStore& repository, const std::vector<storage::SymbolVector>& rows, const std::string& model,
           const std::string& generation, EmbedPassStats& stats, const BatchStored& batch_stored) {
  try {
    // The generation is the one read with the snapshot, which lets the store refuse rows whose
    // symbols belong to an index replaced since.
    const std::int64_t stored = repository.store_symbol_embeddings(rows, model, generation, EMBEDDING_TEXT_VERSION);
    stats.symbols += stored;
    if (batch_stored) batch_stored(stored);
    return true;
  } catch (const storage::IndexReplacedError&) {
    stats.index_replaced = true;
    logger().info(
        "Embedding: the index was replaced while the pass ran, so a batch of {} symbol(s) read before it is not stored; "
        "the next pass embeds the new index",
        rows.size());
    return false;
  } catch (const std::exception& error) {
    // An error from a repository still open is a real failure and goes up; once the repository is
    // closed, the same error counts as a stop and the rows are left for a later pass.
    if (!repository.closed()) throw;
    stats.stopped = true;
    logger().info("Embedding: the worker stopped under the pass, and a batch of {} symbol(s) is not stored ({}: {}); the "
                  "next start embeds it",
                  rows.size(), type_name(error), error.what());
    return false;
  }
}

// Embeds the first `take` pending items in batches of `batch_size`: `text_of(i)` gives the
// text of item i, `keep(start, vectors)` stores one batch's vectors and gives how many it
// stored. A stop, before a batch or within one, leaves `more` set. The total stored.
template <typename TextOf, typename Keep>
std::int64_t embed_pending_batches(Encoder& engine, std::size_t take, std::int64_t batch_size,
                                   const StopTest& should_stop, bool& more, const char* what, const TextOf& text_of,
                                   const Keep& keep) {
  std::int64_t embedded = 0;
  // With 150 items and batches of 64 the starts are 0, 64 and 128, and the last batch holds 22. A
  // batch_size of 0 would not advance, so the callers check it first.
  for (std::size_t start = 0; start < take; start += static_cast<std::size_t>(batch_size)) {
    if (should_stop && should_stop()) {
      more = true;
      break;
    }
    const auto end = std::min(take, start + static_cast<std::size_t>(batch_size));
    std::vector<std::string> texts;
    for (std::size_t i = start; i < end; ++i) texts.push_back(text_of(i));
    std::vector<EmbeddingVector> vectors;
    try {
      vectors = engine.embed(texts, should_stop);
    } catch (const EmbeddingStopped&) {
      more = true;
      break;
    }
    // keep finds the item of vector i at start + i, so a wrong count would file vectors under the
    // wrong items.
    if (vectors.size() != texts.size()) {
      throw std::runtime_error(
          fmt::format("the engine answered {} vectors for a batch of {} {}", vectors.size(), texts.size(), what));
    }
    embedded += keep(start, std::move(vectors));
  }
  return embedded;
}

}  // namespace

// Kind "function", fqn "a.b", path "a.py" and nothing else give "function a.b\na.py". A change to
// the parts, their order or the separator needs a new EMBEDDING_TEXT_VERSION, or stored vectors
// made from the old layout would be compared with new ones.
std::string embedding_text(const models::Symbol& symbol, const std::optional<std::string>& path,
                           const std::optional<std::string>& header) {
  std::string text = symbol.kind + " " + symbol.fqn;
  for (const auto* part : {&path, &symbol.docstring, &header, &symbol.signature, &symbol.body_digest}) {
    if (*part && !(*part)->empty()) text += "\n" + **part;
  }
  return text;
}

// Works from one snapshot of the pending symbols. An error within the batch loop is held back
// until the search index is invalidated and the timing logged, then thrown again, in which case
// the stats do not reach the caller.
EmbedPassStats embed_missing_symbols(storage::EmbeddingStore& repository, Encoder& engine,
                                     const StopTest& should_stop, std::int64_t max_symbols,
                                     std::int64_t batch_size, const BatchStored& batch_stored) {
  EmbedPassStats stats;
  const double wall_start = wall_now();
  const double cpu_start = cpu_now();
  if (batch_size < 1) throw std::invalid_argument("the embedding batch size must be positive");
  const std::string model = engine.backend_name();
  // Done before the pending read, so that symbols whose vectors had an outdated text layout can be
  // picked up by this same pass.
  repository.drop_embeddings_of_other_text(EMBEDDING_TEXT_VERSION);
  // Asking for one more than the limit shows whether work remains: with a limit of 8000, 8001 rows
  // mean a cut and 8000 rows mean none.
  const auto snapshot = repository.pending_embeddings(model, max_symbols + 1);
  std::vector<Pending> pending;
  // The max with 0 keeps a negative limit from turning into a huge unsigned number.
  const auto take = std::min<std::size_t>(snapshot.symbols.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, max_symbols)));
  for (std::size_t i = 0; i < take; ++i) {
    const auto& symbol = snapshot.symbols[i];
    // A vector is stored under the symbol's id, so a symbol without one is passed over and not
    // counted as failed.
    if (!symbol.id) continue;
    const auto path = snapshot.paths.find(*symbol.id);
    const auto header = snapshot.headers.find(symbol.file_id);
    pending.push_back({*symbol.id, symbol.fqn,
                       embedding_text(symbol, path == snapshot.paths.end() ? std::nullopt : std::optional(path->second),
                                      header == snapshot.headers.end() ? std::nullopt : std::optional(header->second))});
  }
  const bool cut = static_cast<std::int64_t>(snapshot.symbols.size()) > max_symbols;

  std::exception_ptr error;
  try {
    for (std::size_t start = 0; start < pending.size(); start += static_cast<std::size_t>(batch_size)) {
      if (should_stop && should_stop()) {
        stats.stopped = true;
        break;
      }
      const auto end = std::min(pending.size(), start + static_cast<std::size_t>(batch_size));
      const std::vector<Pending> batch(pending.begin() + static_cast<std::ptrdiff_t>(start),
                                       pending.begin() + static_cast<std::ptrdiff_t>(end));
      std::vector<std::optional<EmbeddingVector>> vectors;
      try {
        vectors = encode(engine, batch, should_stop);
      } catch (const EmbeddingStopped&) {
        stats.stopped = true;
        break;
      }
      if (vectors.size() != batch.size()) {
        throw std::runtime_error(
            fmt::format("the engine answered {} vectors for a batch of {} symbols", vectors.size(), batch.size()));
      }
      std::vector<storage::SymbolVector> rows;
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (vectors[i]) rows.emplace_back(batch[i].symbol_id, std::move(*vectors[i]));
      }
      // Counted before the store, so a batch whose rows are then not stored still shows here. 64
      // symbols with 62 vectors add 2 to failed.
      ++stats.batches;
      stats.failed += static_cast<std::int64_t>(batch.size() - rows.size());
      if (!store(repository, rows, model, snapshot.generation, stats, batch_stored)) break;
    }
    // A cut alone is not enough: when nothing was stored, another pass would read the same symbols
    // and could repeat without end. A replaced index also asks for another pass, as its symbols
    // are still to be read. After an error this line is not reached and more stays false.
    stats.more = !stats.stopped && (stats.index_replaced || (cut && stats.symbols > 0));
  } catch (...) {
    error = std::current_exception();
  }
  // Runs after an error too, since batches stored earlier have already changed the vectors behind
  // the index.
  if (stats.symbols > 0) repository.invalidate_symbol_embedding_index();
  stats.wall_s = wall_now() - wall_start;
  stats.cpu_s = cpu_now() - cpu_start;
  if (stats.symbols > 0 || stats.failed > 0) {
    const char* suffix = stats.stopped ? ", stopped" : stats.more ? ", more to come" : "";
    logger().logf(logging::LogLevel::info, "Embedded %d symbol(s) for semantic retrieval (%d batch(es), %d failed%s): %.2f s, %.2f CPU-s",
                  stats.symbols, stats.batches, stats.failed, suffix, stats.wall_s, stats.cpu_s);
  }
  if (error) std::rethrow_exception(error);
  return stats;
}

std::int64_t embed_missing_memories(storage::MemoryStore& memories, Encoder& engine, const StopTest& should_stop,
                                    bool& more, std::int64_t max_memories, std::int64_t batch_size) {
  if (batch_size < 1) throw std::invalid_argument("the embedding batch size must be positive");
  const std::string model = engine.backend_name();
  const auto pending = memories.unembedded(model, std::max<std::int64_t>(0, max_memories) + 1);
  const auto take = std::min<std::size_t>(pending.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, max_memories)));
  // Set here from the extra row; embed_pending_batches can only turn it on, when a stop leaves
  // items behind.
  more = pending.size() > take;
  const std::int64_t embedded = embed_pending_batches(
      engine, take, batch_size, should_stop, more, "memories", [&](std::size_t i) { return pending[i].content; },
      [&](std::size_t start, std::vector<EmbeddingVector> vectors) {
        for (std::size_t i = 0; i < vectors.size(); ++i) memories.set_embedding(pending[start + i].id, vectors[i], model);
        return static_cast<std::int64_t>(vectors.size());
      });
  if (embedded > 0) logger().info("Embedded {} memory(ies) for recall by meaning", embedded);
  return embedded;
}

std::int64_t embed_wiki_chunks_of_other_backend(storage::WikiStore& wiki, Encoder& engine, const StopTest& should_stop,
                                                bool& more, std::int64_t max_chunks, std::int64_t batch_size) {
  if (batch_size < 1) throw std::invalid_argument("the embedding batch size must be positive");
  const std::string model = engine.backend_name();
  const std::int64_t most = std::max<std::int64_t>(0, max_chunks);
  const auto pending = wiki.wiki_chunks_of_other_backend(model, most + 1);
  const auto take = std::min<std::size_t>(pending.size(), static_cast<std::size_t>(most));
  more = pending.size() > take;
  const std::int64_t embedded = embed_pending_batches(
      engine, take, batch_size, should_stop, more, "wiki chunks",
      [&](std::size_t i) { return storage::wiki_chunk_embedding_text(pending[i]); },
      [&](std::size_t start, std::vector<EmbeddingVector> vectors) {
        // The store takes one branch per call. Chunks 5 (main), 6 (dev) and 7 (main) become two
        // calls, dev with 6 and then main with 5 and 7, as the map runs in name order.
        std::map<std::string, std::vector<std::pair<std::int64_t, std::vector<double>>>> by_branch;
        for (std::size_t i = 0; i < vectors.size(); ++i) {
          by_branch[pending[start + i].branch].emplace_back(pending[start + i].id, std::move(vectors[i]));
        }
        std::int64_t stored = 0;
        for (const auto& [branch, embeddings] : by_branch) {
          stored += wiki.update_wiki_chunk_embeddings(branch, embeddings, model);
        }
        return stored;
      });
  if (embedded > 0) logger().info("Embedded {} wiki chunk(s) again with {}", embedded, model);
  return embedded;
}

}  // namespace vantel_zorvane::embedding
