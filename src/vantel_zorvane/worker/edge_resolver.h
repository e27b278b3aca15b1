// The edge resolver pass: the decision model chooses again among the definitions of a name
// that an ambiguous edge of production code guessed between, and the edges it is sure of
// are re-bound to its choice with the resolution "model".
//
// One question per reference (a calling symbol and the name it uses, whatever the edge
// kinds); its state holds only what a rebuild of the same code gives again (fqns, paths,
// kinds, names and the calling symbol's source lines, bounded), never an edge or symbol
// id, so a pass over a rebuilt index is answered from the answer cache. Every decision is
// written to the edge ledger in the transaction of the change it records, and every pass
// to the pass ledger.
//
// Blocking. The questions go out on up to decision_model.max_parallel_calls threads of the pass's own
// sharing one run budget; all index writes happen on the calling thread once they are
// answered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/worker/pass_scheduler.h"

namespace vantel_zorvane::worker {

// The question version of the edge resolver; its spend is booked under "edge-resolve".
inline constexpr const char* EDGE_RESOLVE_QUESTION_VERSION = "edge-resolve-1";
// The least probability of the chosen definition that re-binds an edge.
inline constexpr double MODEL_REBIND_PROBABILITY = 0.7;
// The most ambiguous edges one pass looks at, the lowest ids first; the rest wait for the
// next run (the outcome says `more`).
inline constexpr std::size_t MAX_EDGES_PER_PASS = 200;
// What one question shows of the calling symbol's source: its first lines, and at most
// this many characters of them.
inline constexpr std::int64_t MAX_SOURCE_LINES = 60;
inline constexpr std::size_t MAX_SOURCE_CHARS = 4000;
// A source file larger than this is not read for a question (the reference is skipped).
inline constexpr std::size_t MAX_SOURCE_FILE_BYTES = 8 * 1024 * 1024;
// The most threads of one pass, whatever decision_model.max_parallel_calls says.
inline constexpr std::int64_t MAX_RESOLVER_THREADS = 16;
// The option of a question that names no listed definition.
inline constexpr const char* NO_DEFINITION_OPTION = "none";

// Which edges the resolver has looked at: every edge up to `after_edge_id` of the index
// of `generation` (Database::index_generation). Edge ids restart in a rebuilt index, so a
// mark of another generation counts as 0. Owned by the worker and handed to one pass at a
// time; only the pass moves it.
struct EdgeWatermark {
  std::string generation;
  std::int64_t after_edge_id = 0;
  bool operator==(const EdgeWatermark&) const = default;
};

// Re-binds the ambiguous production edges past `watermark` with the decision model, when
// `client` may ask (decision::resolver_enabled); otherwise the idle outcome
// "Edge resolver: off" without a read. Counts {"groups", "rebound", "kept", "skipped",
// "errors", "undecided", "calls", "cache_hits"}. A refused, exhausted, timed out or stopped
// call ends the asking: the references left are "undecided" and the watermark stays before
// them; `stopping` is asked before each question. Decision errors never leave the pass
// (a failed call counts under "errors" and its edges wait for a later pass); the index's
// errors do. Blocking.
//
// `budget`: the run budget of the batch the pass belongs to, which the passes of one batch
// share, whose stop then stands for `stopping`; none: a budget of the pass's own (the
// client's new_budget with `stopping`). "calls" and "cache_hits" count what this pass
// used of it.
PassOutcome resolve_edges_pass(storage::Repository& repository, const std::filesystem::path& repo_root,
                               decision::DecisionClient* client, EdgeWatermark& watermark,
                               const std::function<bool()>& stopping, decision::RunBudget* budget = nullptr);

}  // namespace vantel_zorvane::worker
