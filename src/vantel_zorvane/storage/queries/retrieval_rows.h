// The index's side of retrieval: the fingerprint that tells a retriever its corpus is
// stale, the rows a corpus is built from, and the nearest stored symbol vectors of one
// model, searched in an in-memory index built from every stored vector of that model.
//
// Any thread. `index_mutex_` guards the cached vector index and its one build; a search
// runs on the shared index outside the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/rows/embedding_index.h"
#include "vantel_zorvane/storage/writes/embedding_store.h"

namespace vantel_zorvane::storage {

// The state of the index as retrieval sees it; equal while the symbols and files are
// unchanged. Reads no symbol row.
struct IndexFingerprint {
  std::string generation;       // the index file (a rebuilt index swapped in moves it)
  std::uint64_t code_writes = 0;  // this process's row changes of symbols and files
  std::int64_t file_sequence = 0;    // the last ids handed out: another process's
  std::int64_t symbol_sequence = 0;  // inserts move them
  bool operator==(const IndexFingerprint&) const = default;
};

// One symbol as retrieval reads it: the file's own symbol (kind TOPLEVEL_KIND) carries
// the file's header as its docstring.
struct RetrievableRow {
  std::int64_t id = 0;
  std::string fqn;
  std::string name;
  std::string kind;
  std::string path;
  int start_line = 1;
  int end_line = 1;
  std::optional<std::string> signature;
  std::optional<std::string> docstring;
  bool operator==(const RetrievableRow&) const = default;
};

// The words of one file as retrieval ranks it by: its whole text, as its chunks hold it.
struct RetrievableText {
  std::string path;
  std::string text;
  bool operator==(const RetrievableText&) const = default;
};

// How often the symbols of one file reach those of another by edges of one kind.
struct FileLink {
  std::string source;
  std::string target;
  std::string kind;
  std::int64_t count = 0;
  bool operator==(const FileLink&) const = default;
};

class RetrievalRows {
 public:
  RetrievalRows(Database& db, EmbeddingStore& store) : db_(db), store_(store) {}

  IndexFingerprint retrieval_fingerprint() const;
  // The symbols of files of `languages` whose kind is one of `kinds`, by file path, then
  // line, then id.
  std::vector<RetrievableRow> retrievable_code_symbols(const std::vector<std::string>& languages,
                                                      const std::vector<std::string>& kinds) const;
  // The text of every file of `languages` whose text the index holds, by path.
  std::vector<RetrievableText> retrievable_file_texts(const std::vector<std::string>& languages) const;
  // The links between two files of `languages` by their symbols' edges, by source path,
  // target path and kind.
  std::vector<FileLink> file_links(const std::vector<std::string>& languages) const;
  // The files of the symbols that call or are called by the symbols `ids`, with how many
  // edges reach each, most first, then by path; at most `limit`.
  std::vector<std::pair<std::string, std::int64_t>> neighbour_files(const std::vector<std::int64_t>& ids,
                                                                    int limit) const;
  // At most `top_k` (symbol id, cosine) pairs nearest `values` among the stored vectors
  // of `model`, nearest first; empty when that model has none. Throws
  // std::invalid_argument when the query's length is not the stored vectors'.
  std::vector<ScoredId> nearest_symbol_ids(const std::vector<double>& values, const std::string& model, int top_k);
  // The nearest symbols themselves with their cosine (symbols deleted since are left out).
  std::vector<std::pair<models::Symbol, double>> search_symbols_by_embedding(const std::vector<double>& values,
                                                                          const std::string& model, int top_k);
  // How many vector indexes were built (a test hook).
  std::uint64_t vector_index_builds() const;
  // Lets go of the vector index kept between searches (the next search builds it again),
  // as an idle worker does; a search under way keeps its own. Whether one was held.
  bool release_vector_index();
  bool holds_vector_index() const;

 private:
  struct CachedIndex {
    std::string model;
    std::string generation;
    std::uint64_t epoch = 0;
    std::shared_ptr<const EmbeddingIndex> index;  // none: the model has no vector
  };
  std::shared_ptr<const EmbeddingIndex> index_for(const std::string& model);

  Database& db_;
  EmbeddingStore& store_;
  mutable std::mutex index_mutex_;
  std::optional<CachedIndex> cached_;  // guarded by index_mutex_; one model's at a time
  std::uint64_t builds_ = 0;           // guarded by index_mutex_
};

}  // namespace vantel_zorvane::storage
