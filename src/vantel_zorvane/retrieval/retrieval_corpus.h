// What one state of a repository's index holds for retrieval: the code symbols that may
// answer, the name lookup of the exact channel, which symbols lie in test files or are
// defined inside a callable, the files with their symbols, their standing among the
// other files (how many production files reach them; tests, examples and documents
// aside) and the two text indexes the lexical and file channels rank by (one document
// per symbol: name, signature, path, docstring, its first lines of text; one per file: path, names, signatures,
// docstrings, whole text). Also the scope rules of the retriever's admission test.
//
// A corpus is complete when handed out and never changes; any number of threads read it.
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

#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/text_index.h"
#include "vantel_zorvane/storage/queries/retrieval_rows.h"

namespace vantel_zorvane::retrieval {

inline constexpr const char* NO_FTS5 = "this SQLite has no FTS5 for text search";
// How many lines of a symbol's text its document holds.
inline constexpr int BODY_LINES = 40;
// A name's run of lowercase letters this long may join two words, each this long at least
// (a stop word may open it).
inline constexpr std::size_t MIN_JOINED_NAME = 6;
inline constexpr std::size_t MIN_JOINED_PART = 3;

// One file of the corpus.
struct CorpusFile {
  std::string path;
  bool in_tests = false;
  bool aside = false;        // examples, documentation, benchmarks: ranked below production code
  double centrality = 0.0;   // 0 to 1: how many production files reach it, on a log scale
  std::vector<std::int64_t> ids;  // its symbols that are not local, in line order
  bool operator==(const CorpusFile&) const = default;
};

struct Corpus {
  storage::IndexFingerprint fingerprint;
  std::unordered_map<std::int64_t, RetrievedSymbol> symbols;  // local and test symbols too
  std::unordered_set<std::int64_t> tests;                     // symbols of test files
  std::unordered_set<std::int64_t> local;                     // symbols defined inside a callable
  std::unordered_map<std::string, std::vector<std::int64_t>> by_name;  // lowercase name, listing order
  std::vector<std::string> names;                  // the keys of by_name, ascending by code point
  std::vector<CorpusFile> files;                   // by path
  std::unordered_map<std::string, std::uint32_t> file_at;    // path -> its place in files
  std::unordered_map<std::int64_t, std::uint32_t> file_of;   // symbol id -> its file's place
  std::unique_ptr<Vocabulary> vocabulary;          // none without FTS5: no text index then
  FieldIndex symbol_text;                          // documents: symbol_docs
  std::vector<std::int64_t> symbol_docs;           // document -> symbol id (not local)
  FieldIndex file_text;                            // documents: files
  mutable std::mutex stem_lock;                    // held to stem a word the vocabulary never met

  // The ids under a lowercase name, or none.
  const std::vector<std::int64_t>* named(const std::string& lowered) const;
  // Calls `each` with the names that start with `prefix` (other than `prefix` itself),
  // ascending, until it answers false.
  void names_starting_with(const std::string& prefix, const std::function<bool(const std::string&)>& each) const;
  // The terms of a question's words that the text indexes hold (the highest weight of a
  // term its words share); empty without a text index.
  std::vector<QueryTerm> query_terms(const std::vector<QuestionWord>& words) const;
};

// Builds the corpus of `repository` for `fingerprint`, read before the rows. Blocking.
std::shared_ptr<Corpus> build_corpus(storage::Repository& repository, const storage::IndexFingerprint& fingerprint,
                                     const RetrievalSettings& settings);

// A scope as the index writes paths (none for the whole repository).
std::optional<std::string> normalize_scope(const std::optional<std::string>& scope);
// Whether `path` lies in the normalised scope.
bool in_scope(const std::string& path, const std::optional<std::string>& scope);

// A symbol of a callable kind (its children are local).
bool is_callable_kind(std::string_view kind);

}  // namespace vantel_zorvane::retrieval
