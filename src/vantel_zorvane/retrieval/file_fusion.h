// The fusion of the channels by file: each file scores by reciprocal rank in the file
// channel and, by its best symbol, in each symbol channel; the first file by text and the
// file of the best symbol also by how far they lead the next (ranks forget that); a symbol
// the question names brings in the files of its callers and callees, a file the
// question's traceback or text names comes in near the top, and a file's standing (how
// many production files reach it; tests, examples and documents aside) scales its score.
// The hits then take the files in turns, so one file's symbols do not crowd out the next
// files.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/retrieval_channels.h"
#include "vantel_zorvane/retrieval/retrieval_corpus.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::retrieval {

// How many symbols of a file an answer names as its evidence.
inline constexpr std::size_t FILE_EVIDENCE = 5;
// How many named symbols bring in their neighbours' files, and how many files they bring.
inline constexpr std::size_t NAMED_FOR_NEIGHBOURS = 8;
inline constexpr int NEIGHBOUR_FILES = 20;
// A question of at most this many words that names a symbol only looks it up.
inline constexpr std::size_t LOOKUP_WORDS = 3;
// How many paths of a question are looked for among the files.
inline constexpr std::size_t MAX_PATH_MENTIONS = 16;

struct FusedFile {
  std::uint32_t place = 0;  // in the corpus's files
  double score = 0.0;
  ChannelRanks ranks;
  std::vector<std::int64_t> symbols;  // admitted, best first
  bool operator==(const FusedFile&) const = default;
};

struct FusedFiles {
  std::vector<FusedFile> files;  // best first
  std::vector<std::int64_t> pinned;  // in the exact channel's order
  std::unordered_map<std::int64_t, double> symbol_scores;
  std::unordered_map<std::int64_t, ChannelRanks> symbol_ranks;
};

// What the fusion reads of one question.
struct FusionInput {
  const QuestionReading* reading = nullptr;
  const std::vector<std::pair<Channel, ChannelResult>>* channels = nullptr;  // in channel order
  const FileRanking* files = nullptr;
  const std::unordered_set<std::int64_t>* named = nullptr;   // symbols of a name the question gives
  const std::unordered_set<std::int64_t>* pinned = nullptr;  // those that come first
  const SymbolScores* scored = nullptr;
  const Admit* admit = nullptr;
  const std::function<bool(std::uint32_t)>* admit_file = nullptr;
  bool about_tests = false;
  bool lookup = false;  // the question only looks up names
  int rrf_k = 60;
};

FusedFiles fuse_files(const Corpus& corpus, storage::Repository& repository, const FusionInput& input,
                      const FusionWeights& weights);

// At most `count` hits: the pinned ones, then the files' symbols in turns, a file's j-th
// symbol keyed by its file's score times turn^j (0: every file's first symbol before any
// file's second).
std::vector<Hit> ordered_hits(const Corpus& corpus, const FusedFiles& fused, std::size_t count, double turn);

}  // namespace vantel_zorvane::retrieval
