// The four channels of hybrid retrieval, each ranking the symbols one question may be
// answered with by its own evidence: the names the question looks up, BM25 over each
// symbol's words, BM25 over whole files, and the meaning of the query against the stored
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

// The exact-name list (at most depth ids, best first) and every id pinned by a name the
// query looks up.
std::pair<std::vector<std::int64_t>, std::unordered_set<std::int64_t>> exact_channel(const Corpus& corpus,
                                                                                     const std::string& query,
                                                                                     const Admit& admit, int depth);
ChannelResult lexical_channel(const Corpus& corpus, const std::vector<std::string>& terms, const Admit& admit,
                              int depth);
ChannelResult file_channel(const Corpus& corpus, const std::vector<std::string>& terms, const Admit& admit,
                           int best_files);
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
