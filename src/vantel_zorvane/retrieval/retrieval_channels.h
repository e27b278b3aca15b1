// The four channels of hybrid retrieval, each ranking by its own evidence: the symbols of
// the names the question looks up, the symbols by BM25F over their words, the files by
// BM25F over their fields, and the symbols by the meaning of the query against the stored
// symbol vectors. A channel never returns a symbol `admit` refuses, and turns its own
// expected failures into a state and a problem (the middle of a sentence).
//
// Stateless; many questions may run them at once on one corpus.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/retrieval_corpus.h"
#include "vantel_zorvane/utils/rank_fusion.h"

namespace vantel_zorvane::retrieval {

// A looked-up word lists the names that start with it only from this length on.
inline constexpr std::size_t MIN_PREFIX = 3;
// The most names one looked-up word lists by prefix.
inline constexpr std::size_t MAX_PREFIXED_NAMES = 2000;
// Each widening of the semantic search multiplies the neighbours searched by this.
inline constexpr int WIDENING = 4;

using Admit = std::function<bool(std::int64_t)>;

// What one channel produced for one question.
struct ChannelResult {
  utils::RankList ranks;
  ChannelState status = ChannelState::ok;
  std::optional<std::string> problem;
  bool operator==(const ChannelResult&) const = default;
};

// The names a query looks up: the name of a one-name query, else the names in code its
// reading gives (a capitalised word opening a sentence is prose).
// `reading` is read_question(query).
std::vector<std::string> looked_up_names(const std::string& query, const QuestionReading& reading);

// The exact-name list (at most depth ids, best first: the symbols of each looked-up name,
// then the names that start with one, shortest first) and every id of a looked-up name.
std::pair<std::vector<std::int64_t>, std::unordered_set<std::int64_t>> exact_channel(
    const Corpus& corpus, const std::vector<std::string>& looked_up, const Admit& admit, int depth);

// How much a symbol's text score grows when its name holds all the question's prose words
// as the question writes them ("redirects" in resolve_redirects, not only its stem in
// is_redirect); a share of them adds its share.
inline constexpr double WRITTEN_NAME_WORDS = 0.2;

// Every symbol document's text score for the terms (0 where nothing matched), and the
// documents that matched. `words` are the question's words the terms came from: a name
// that holds some of its prose words as written scores above one that only shares their
// stems.
struct SymbolScores {
  std::vector<float> scores;
  std::vector<std::uint32_t> touched;
};
SymbolScores symbol_scores(const Corpus& corpus, const std::vector<QueryTerm>& terms,
                           const std::vector<QuestionWord>& words);

// The most words of a run that may spell a name, and the fewest of them that are not
// stop words.
inline constexpr std::size_t MAX_SPELLED_WORDS = 5;
inline constexpr std::size_t MIN_SPELLED_WORDS = 2;
// The names the question spells out in words as written, a stop word among them ("to
// JSON Schema" spells toJSONSchema and to_json_schema): each run of at most
// MAX_SPELLED_WORDS consecutive words of one clause, with MIN_SPELLED_WORDS words that are
// not stop words and at least one that is, joined as a name is, that is a name of the
// corpus; longer runs first, then in the order of the text, each once. The stop word is
// what the text index drops and what tells toJSONSchema from fromJSONSchema; a run of
// plain words matches by its words already.
std::vector<std::string> spelled_names(const Corpus& corpus, std::string_view query);

// The symbols whose own words match best, at most depth; equal scores share a rank.
ChannelResult lexical_channel(const Corpus& corpus, const SymbolScores& scored, const Admit& admit, int depth);

// The files whose words match best, best first, at most depth of those `admit_file`
// takes (by their place in the corpus), with their scores.
struct FileRanking {
  std::vector<std::pair<std::uint32_t, double>> files;
  ChannelState status = ChannelState::ok;
  std::optional<std::string> problem;
};
FileRanking file_channel(const Corpus& corpus, const std::vector<QueryTerm>& terms,
                         const std::function<bool(std::uint32_t)>& admit_file, int depth);

// `embedder` may be empty (no model configured).
ChannelResult semantic_channel(const QueryEmbedder& embedder, storage::Repository& repository,
                               const RetrievalSettings& settings, const std::string& query, const Admit& admit,
                               int depth);
// The nearest stored vectors that may answer, widening the search until enough may.
ChannelResult nearest_channel(storage::Repository& repository, const RetrievalSettings& settings,
                              const QueryVector& vector, const Admit& admit, int depth);

// A message written to begin a sentence, with its first character in lower case.
std::string sentence_start(const std::string& message);

}  // namespace vantel_zorvane::retrieval
