// The rerank of a ranking's head: one decision-model call reorders the first RERANK_DEPTH
// hits that no exact name pins; pinned hits stay first and the hits behind the head keep
// their places. Any failure keeps the retriever's order and says so in a note.
//
// Blocks the question's thread for the one call (bounded by the client's interactive
// deadline); holds no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantel_zorvane/retrieval/retrieval.h"

namespace vantel_zorvane::retrieval {

// The hits with the head of the unpinned ones in the model's order, and a note (none
// when the model ordered them or was not asked: fewer than 2 movable hits).
std::pair<std::vector<Hit>, std::optional<std::string>> reranked(RerankClient& client, storage::Repository& repository,
                                                                 const std::string& query, std::vector<Hit> hits,
                                                                 const std::unordered_set<std::int64_t>& pinned);
// One candidate line per hit, in hit order; the docstrings are read in one batch.
std::vector<std::string> rerank_lines(RerankClient* client, storage::Repository& repository,
                                      const std::vector<Hit>& hits);

}  // namespace vantel_zorvane::retrieval
