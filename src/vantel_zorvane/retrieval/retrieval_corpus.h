// What one state of a repository's index holds for retrieval: the code symbols that may
// answer, the name lookup of the exact channel, which symbols lie in test files or are
// defined inside a callable, the symbols of each file, and the two in-memory FTS5 tables
// ("lexical", one row per symbol; "files", one row per file) that the lexical and file
// channels search. Also the scope rules of the retriever's admission test.
//
// A corpus is complete when handed out and never changes; any number of threads read it.
// Its text tables are used only under `fts_lock` (not reentrant).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/retrieval_rows.h"

namespace vantel_zorvane::storage {
class Connection;
}

namespace vantel_zorvane::retrieval {

inline constexpr const char* SYMBOL_TABLE = "lexical";
inline constexpr const char* FILE_TABLE = "files";
inline constexpr const char* NO_FTS5 = "this SQLite has no FTS5 for text search";

// The in-memory text database; owned by its corpus, closed with it.
class TextTables {
 public:
  explicit TextTables(std::unique_ptr<storage::Connection> connection);
  ~TextTables();
  storage::Connection& connection() { return *connection_; }

 private:
  std::unique_ptr<storage::Connection> connection_;
};

struct Corpus {
  storage::IndexFingerprint fingerprint;
  std::unordered_map<std::int64_t, RetrievedSymbol> symbols;  // local and test symbols too
  std::unordered_set<std::int64_t> tests;                     // symbols of test files
  std::unordered_set<std::int64_t> local;                     // symbols defined inside a callable
  std::unordered_map<std::string, std::vector<std::int64_t>> by_name;  // lowercase name, listing order
  std::vector<std::string> names;                  // the keys of by_name, ascending by code point
  std::vector<std::vector<std::int64_t>> files;    // file row r (1-based) at r - 1: its non-local ids
  std::unique_ptr<TextTables> fts;                 // none without FTS5
  mutable std::mutex fts_lock;

  // The ids under a lowercase name, or none.
  const std::vector<std::int64_t>* named(const std::string& lowered) const;
  // Calls `each` with the names that start with `prefix` (other than `prefix` itself),
  // ascending, until it answers false.
  void names_starting_with(const std::string& prefix, const std::function<bool(const std::string&)>& each) const;
};

// The FTS5 tables of the settings' tokenizer and weights, filled with the rows, or none
// when this SQLite has no FTS5 (or not the tokenizer): the warning is logged then.
// symbol rows: (id, name, signature, path, docstring); file rows: (row, names, path,
// docstrings, header).
struct TextRow {
  std::int64_t rowid = 0;
  std::string columns[4];
};
std::unique_ptr<TextTables> text_tables(const RetrievalSettings& settings, const std::vector<TextRow>& symbol_rows,
                                        const std::vector<TextRow>& file_rows);

// Makes every later text_tables fail as an SQLite without FTS5 would (a test hook).
void refuse_text_tables_for_testing(bool refuse);

// Builds the corpus of `repository` for `fingerprint`, read before the rows. Blocking.
std::shared_ptr<Corpus> build_corpus(storage::Repository& repository, const storage::IndexFingerprint& fingerprint,
                                     const RetrievalSettings& settings);

// Holding `lock`, offers the rowids of `table` that match any term, best first, to
// `each` until it answers false; the statement is closed before the lock is released.
void matching(TextTables& fts, std::mutex& lock, const char* table, const std::vector<std::string>& terms,
              const std::function<bool(std::int64_t)>& each);
// Every matching rowid with its rank (lower is better). The caller holds fts_lock.
std::unordered_map<std::int64_t, double> scores(TextTables& fts, const char* table,
                                                const std::vector<std::string>& terms);

// A scope as the index writes paths (none for the whole repository).
std::optional<std::string> normalize_scope(const std::optional<std::string>& scope);
// Whether `path` lies in the normalised scope.
bool in_scope(const std::string& path, const std::optional<std::string>& scope);

// A symbol of a callable kind (its children are local).
bool is_callable_kind(std::string_view kind);

}  // namespace vantel_zorvane::retrieval
