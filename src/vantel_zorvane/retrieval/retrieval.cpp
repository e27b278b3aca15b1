/*
 * Checks the numbers a retriever is set up with, names and orders the enumerations its answers
 * use, looks up one channel's rank or state, and wraps an embedding engine as a query embedder.
 * The checks run where settings pass through make; an aggregate filled in directly skips them. The
 * lookups scan short lists of pairs, and a missing channel is an ordinary answer, not an error.
 * The embedder runs later than its creation, so an engine that is not ready shows up at the query.
 */
#include "vantel_zorvane/retrieval/retrieval.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/http/http.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

void check_at_least(const char* field, int value, int least) {
  if (value < least) {
    throw std::invalid_argument(std::string(field) + " must be at least " + std::to_string(least) + ", not " +
                                std::to_string(value));
  }
}

// The finiteness test is needed beside the sign test: NaN compares false with everything, so
// `value < 0.0` alone would let it through into the scores. Zero passes and switches that evidence
// off.
void check_weight(const char* field, double value) {
  if (!std::isfinite(value) || value < 0.0) {
    throw std::invalid_argument(std::string(field) + " must be a finite weight of 0 or more, not " +
                                utils::float_repr(value));
  }
}

}  // namespace

std::string_view to_string(Channel channel) {
  switch (channel) {
    case Channel::exact: return "exact";
    case Channel::lexical: return "lexical";
    case Channel::file: return "file";
    case Channel::semantic: return "semantic";
  }
  return "exact";
}

std::string_view to_string(ChannelState state) {
  switch (state) {
    case ChannelState::ok: return "ok";
    case ChannelState::partial: return "partial";
    case ChannelState::unavailable: return "unavailable";
    case ChannelState::failed: return "failed";
  }
  return "ok";
}

const std::unordered_set<std::string>& RETRIEVABLE_KINDS() { return models::retrievable_kinds(); }

int kind_order(std::string_view kind) {
  if (RETRIEVABLE_KINDS().count(std::string(kind)) == 0) return -1;
  if (kind == models::SymbolKind::constant) return 2;
  if (kind == models::SymbolKind::function || kind == models::SymbolKind::method ||
      kind == models::SymbolKind::module) {
    return 1;
  }
  return 0;
}

std::optional<int> Hit::rank_in(Channel channel) const {
  for (const auto& [named, rank] : ranks) {
    if (named == channel) return rank;
  }
  return std::nullopt;
}

ChannelState RetrievalResult::state_of(Channel channel) const {
  for (const auto& [named, state] : channels) {
    if (named == channel) return state;
  }
  // A channel without an entry reads as unavailable, so a default-built result never claims that a
  // channel ran.
  return ChannelState::unavailable;
}

RetrievalSettings RetrievalSettings::make(RetrievalSettings fields) {
  // 0 is allowed because ranks start at 1, which keeps the divisor rrf_k + r positive. With the
  // default 10, a lexical rank 1 earns 2.0 / 11, about 0.18.
  check_at_least("rrf_k", fields.rrf_k, 0);
  check_at_least("depth", fields.depth, 1);
  check_at_least("semantic_shortlist", fields.semantic_shortlist, 1);
  check_at_least("semantic_max_neighbours", fields.semantic_max_neighbours, 1);
  check_at_least("file_depth", fields.file_depth, 1);
  check_weight("weights.name", fields.weights.name);
  check_weight("weights.signature", fields.weights.signature);
  check_weight("weights.path", fields.weights.path);
  check_weight("weights.docstring", fields.weights.docstring);
  check_weight("weights.body", fields.weights.body);
  check_weight("file_weights.path", fields.file_weights.path);
  check_weight("file_weights.names", fields.file_weights.names);
  check_weight("file_weights.signatures", fields.file_weights.signatures);
  check_weight("file_weights.docstrings", fields.file_weights.docstrings);
  check_weight("file_weights.text", fields.file_weights.text);
  // The first element spells out std::pair so the list's element type can be deduced; the bare
  // braces after it convert to that type.
  for (const auto& [field, value] :
       {std::pair{"fusion.exact", fields.fusion.exact}, {"fusion.lexical", fields.fusion.lexical},
        {"fusion.file", fields.fusion.file}, {"fusion.semantic", fields.fusion.semantic},
        {"fusion.neighbour", fields.fusion.neighbour}, {"fusion.lookup_neighbour", fields.fusion.lookup_neighbour}, {"fusion.mention", fields.fusion.mention},
        {"fusion.centrality", fields.fusion.centrality}, {"fusion.aside", fields.fusion.aside},
        {"fusion.tests", fields.fusion.tests}, {"fusion.file_margin", fields.fusion.file_margin},
        {"fusion.lexical_margin", fields.fusion.lexical_margin}}) {
    check_weight(field, value);
  }
  // Negating the range test also refuses NaN. Above 1, a file's later symbols would key higher
  // than its best one; at 0.8 a file scoring 1.0 gives keys 1.0, 0.8, 0.64.
  if (!(fields.fusion.turn >= 0.0 && fields.fusion.turn <= 1.0)) {
    throw std::invalid_argument("fusion.turn must lie between 0 and 1, not " + utils::float_repr(fields.fusion.turn));
  }
  if (std::find(TOKENIZERS.begin(), TOKENIZERS.end(), fields.tokenizer) == TOKENIZERS.end()) {
    throw std::invalid_argument("tokenizer must be one of the FTS5 tokenizers retrieval knows, not " +
                                utils::repr(fields.tokenizer));
  }
  return fields;
}

QueryEmbedder engine_query_embedder(std::shared_ptr<embedding::EmbeddingEngine> engine, double bound_s) {
  return [engine = std::move(engine), bound_s](const std::string& query) {
    const auto backend = engine->wait_ready(0.0);
    const std::vector<std::string> texts{query};
    // The deadline is taken inside the call, so each query gets the whole bound; a backend that is
    // not stoppable runs without one.
    const auto vectors = backend->stoppable()
                             ? backend->embed_until(texts, {}, http::monotonic_now() + bound_s)
                             : backend->embed(texts);
    // Checked before front(), which is undefined on an empty vector.
    if (vectors.size() != 1) {
      throw std::runtime_error("the embedding backend answered " + std::to_string(vectors.size()) +
                               " vectors for one query");
    }
    return QueryVector{vectors.front(), backend->name()};
  };
}

}  // namespace vantel_zorvane::retrieval
