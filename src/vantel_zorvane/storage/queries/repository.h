// The query facade of one repository's index: the Database and the query classes that
// work over it, composed in one object, and the query cache their deep answers share.
//
// Owns its Database and its query cache; the parts hold a reference to them. Any thread
// may call the parts (see Database for how statements are serialised; the cache locks
// itself). Every write of the edge graph through the parts empties the query cache, so a
// deep callers answer never outlives an index change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/decisions/decision_store.h"
#include "vantel_zorvane/storage/edge_resolution/edge_queries.h"
#include "vantel_zorvane/storage/queries/callers.h"
#include "vantel_zorvane/storage/queries/covering_tests.h"
#include "vantel_zorvane/storage/queries/navigation_queries.h"
#include "vantel_zorvane/storage/queries/query_cache.h"
#include "vantel_zorvane/storage/queries/retrieval_rows.h"
#include "vantel_zorvane/storage/queries/symbol_queries.h"
#include "vantel_zorvane/storage/queries/symbol_relations.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/storage/search/code_search.h"
#include "vantel_zorvane/storage/search/name_search.h"
#include "vantel_zorvane/storage/wiki_tables/wiki_store.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"
#include "vantel_zorvane/storage/writes/embedding_store.h"

namespace vantel_zorvane::storage {

class Repository {
 public:
  // Opens (or makes) the index file at `db_path`. The query cache lives
  // `query_cache_ttl` seconds, or as ZORVANE_CACHE_TTL says (an invalid value throws
  // std::invalid_argument naming the variable); `clock` is its wall clock.
  explicit Repository(const std::filesystem::path& db_path, std::optional<double> query_cache_ttl = std::nullopt,
                      WallClock clock = system_wall_clock)
      : db_(std::make_unique<Database>(db_path)),
        query_cache_(std::make_unique<QueryCache>(DEFAULT_QUERY_CACHE_SIZE, query_cache_ttl, std::move(clock))),
        symbols(*db_),
        search(*db_),
        edges(*db_, [this] { clear_query_cache(); }),
        edge_queries(*db_, [this] { clear_query_cache(); }),
        callers(*db_, *query_cache_),
        chunks(*db_),
        embeddings(*db_),
        retrieval(*db_, embeddings),
        navigation(*db_),
        relations(*db_, retrieval),
        covering(*db_),
        decisions(*db_),
        wiki(*db_) {}

  Database& db() { return *db_; }
  QueryCache& query_cache() { return *query_cache_; }
  // Empties the query cache: after a rebuilt index is swapped in, and after every write
  // of the edge graph through the parts.
  void clear_query_cache() { query_cache_->clear(); }

  // The rows of the main tables, as a swap reports them.
  struct RowCounts {
    std::int64_t files = 0;
    std::int64_t symbols = 0;
    std::int64_t edges = 0;
    bool operator==(const RowCounts&) const = default;
  };
  RowCounts row_counts() {
    const auto count = [this](const char* sql) { return db_->fetchone(sql)->at(0).as_int(); };
    return {count("SELECT COUNT(*) FROM files"), count("SELECT COUNT(*) FROM symbols"), count("SELECT COUNT(*) FROM edges")};
  }
  // Takes the contents of the rebuilt index file at `staged_path` on the live connection in
  // one step (see Database::replace_contents_from), empties the query cache, and gives the
  // new row counts.
  RowCounts swap_index_from(const std::filesystem::path& staged_path) {
    db_->replace_contents_from(staged_path);
    clear_query_cache();
    return row_counts();
  }

 private:
  std::unique_ptr<Database> db_;
  std::unique_ptr<QueryCache> query_cache_;

 public:
  SymbolQueries symbols;  // files and symbols (FileQueries is its base)
  SymbolSearchQueries search;
  EdgeWrites edges;          // edges, pending references, external imports, file stamps
  EdgeQueries edge_queries;  // ambiguous edges, candidates, rebinding, the decision ledger
  CallerQueries callers;     // callers up to MAX_CALLER_DEPTH calls deep
  CodeSearchQueries chunks;  // the code text of the indexed files
  EmbeddingStore embeddings;  // the symbol vectors of the embedding pass
  RetrievalRows retrieval;    // the fingerprint, rows and nearest vectors of retrieval
  NavigationQueries navigation;  // paths, neighbours, components and tests for the navigation answers
  SymbolRelationQueries relations;  // one symbol's file, uses, type hierarchy and similar symbols
  CoveringQueries covering;      // the tests that cover a change and the code a test covers
  DecisionStore decisions;       // the decision model's answer cache and spend ledger
  WikiStore wiki;                // the wiki's pages, chunks, chunk search and build states
};

}  // namespace vantel_zorvane::storage
