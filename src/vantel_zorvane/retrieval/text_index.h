// The words retrieval ranks by: a vocabulary of stemmed terms that the symbol and file
// indexes of one corpus share, and a BM25F index over documents of a few weighted
// fields (each field's term counts normalised by its own length, summed by weight, then
// saturated once per term).
//
// Both are built by one thread and then only read; a vocabulary's lookups of words it
// never met stem them under the caller's lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantel_zorvane::retrieval {

inline constexpr std::size_t MAX_FIELDS = 5;

// Makes every later WordStemmer::open fail as an SQLite without FTS5 would (a test hook).
void refuse_fts5_for_testing(bool refuse);

// Stems lowercase words with an FTS5 tokenizer of this SQLite. One thread at a time.
class WordStemmer {
 public:
  // The stemmer of `tokenizer` (one of TOKENIZERS); none when this SQLite has no FTS5 or
  // not that tokenizer (logged).
  static std::unique_ptr<WordStemmer> open(const std::string& tokenizer);
  ~WordStemmer();
  WordStemmer(const WordStemmer&) = delete;
  WordStemmer& operator=(const WordStemmer&) = delete;
  // The stem of one lowercase word; the word itself when the tokenizer makes no token.
  std::string stem(std::string_view word);

 private:
  struct Handle;
  explicit WordStemmer(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class Vocabulary {
 public:
  explicit Vocabulary(std::unique_ptr<WordStemmer> stemmer) : stemmer_(std::move(stemmer)) {}
  // The term of a word of the indexed text. The building thread only.
  std::uint32_t add(std::string_view word);
  // The term of a word of a question; none when no indexed word has its stem. A word the
  // index never met is stemmed holding `lock`.
  std::optional<std::uint32_t> find(std::string_view word, std::mutex& lock) const;
  std::size_t size() const { return stems_.size(); }
  // Whether the indexed text so far holds the word.
  bool knows(std::string_view word) const { return words_.find(word) != words_.end(); }

 private:
  std::unique_ptr<WordStemmer> stemmer_;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> words_;
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> stems_;
};

// A term of a question and how much it counts.
struct QueryTerm {
  std::uint32_t term = 0;
  double weight = 1.0;
  bool operator==(const QueryTerm&) const = default;
};

// A field's weight and how much its length normalises its counts (BM25's b).
struct FieldSpec {
  double weight = 1.0;
  double length_norm = 0.75;
  bool operator==(const FieldSpec&) const = default;
};

using FieldTerms = std::array<std::vector<std::uint32_t>, MAX_FIELDS>;

class FieldIndex {
 public:
  FieldIndex() = default;
  explicit FieldIndex(std::vector<FieldSpec> fields);
  // Adds the next document (numbered from 0): the terms of each field, repeats kept.
  std::uint32_t add(const FieldTerms& fields);
  // Ends the build; call once after the last add.
  void finish();
  std::size_t size() const { return lengths_.size(); }
  // Adds each matching document's score to `scores` (size() long, zero where untouched)
  // and lists each document it first touches in `touched`.
  void score(const std::vector<QueryTerm>& terms, std::vector<float>& scores,
             std::vector<std::uint32_t>& touched) const;
  // How many documents hold the term.
  std::size_t document_frequency(std::uint32_t term) const;

 private:
  struct Posting {
    std::uint32_t doc = 0;
    std::array<std::uint16_t, MAX_FIELDS> counts{};
  };
  std::vector<FieldSpec> fields_;
  std::vector<std::vector<Posting>> postings_;  // by term
  std::vector<std::array<std::uint32_t, MAX_FIELDS>> lengths_;
  std::vector<std::array<float, MAX_FIELDS>> norms_;  // weight / length normalisation, by document
};

}  // namespace vantel_zorvane::retrieval
