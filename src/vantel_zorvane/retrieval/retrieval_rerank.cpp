/*
 * Splits a ranking into pinned and movable hits, writes a candidate line for each of the first
 * movable ones, and rebuilds the list from the positions that the decision client's answer yields.
 * Those positions index the head copied before the call, so the lines must keep the head's order.
 * The input list stays untouched until the outcome is known, which lets the early return and both
 * handlers hand it back as it came.
 */
#include "vantel_zorvane/retrieval/retrieval_rerank.h"

#include <algorithm>
#include <exception>

#include "vantel_zorvane/decision/decision_texts.h"
#include "vantel_zorvane/decision/feature_questions.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

const logging::Logger& rerank_logger() {
  static const logging::Logger instance("vantel_zorvane.retrieval.retrieval_rerank");
  return instance;
}

}  // namespace

std::vector<std::string> rerank_lines(RerankClient* client, storage::Repository& repository,
                                      const std::vector<Hit>& hits) {
  // Asked once, so all lines of one request are written under the same consent.
  const bool consent = decision::source_consented(client);
  std::vector<std::int64_t> ids;
  ids.reserve(hits.size());
  for (const auto& hit : hits) ids.push_back(hit.symbol.id);
  const auto found = repository.symbols.get_symbols_by_ids(ids);
  std::vector<std::string> lines;
  lines.reserve(hits.size());
  for (const auto& hit : hits) {
    // A hit whose id the batch did not return still gets a line, without a docstring. Skipping it
    // would shift the later lines, and the model's positions would then point at the wrong hits.
    const auto stored = found.find(hit.symbol.id);
    const std::optional<std::string> docstring = stored == found.end() ? std::nullopt : stored->second.docstring;
    lines.push_back(decision::candidate_line(hit.symbol.fqn, hit.symbol.kind, docstring, hit.symbol.signature, consent,
                                            hit.symbol.path));
  }
  return lines;
}

std::pair<std::vector<Hit>, std::optional<std::string>> reranked(RerankClient& client, storage::Repository& repository,
                                                                 const std::string& query, std::vector<Hit> hits,
                                                                 const std::unordered_set<std::int64_t>& pinned) {
  std::vector<Hit> kept;
  std::vector<Hit> movable;
  for (const auto& hit : hits) (pinned.count(hit.symbol.id) != 0 ? kept : movable).push_back(hit);
  // With 5 hits of which 4 are pinned, the head holds 1 hit and has no other order, so the call is
  // spared.
  const std::size_t head_size = std::min<std::size_t>(movable.size(), RERANK_DEPTH);
  if (head_size < 2) return {std::move(hits), std::nullopt};
  const std::vector<Hit> head(movable.begin(), movable.begin() + static_cast<std::ptrdiff_t>(head_size));
  std::vector<int> order;
  try {
    const auto lines = rerank_lines(&client, repository, head);
    const auto [state, questions] = decision::rerank_request(query, lines);
    const auto answer = client.decide(state, questions, decision::RERANK_QUESTION_VERSION);
    order = decision::rerank_order(answer, static_cast<int>(head.size()));
  } catch (const decision::DecisionError& error) {
    rerank_logger().logf(logging::LogLevel::warning, "The rerank of %s kept the retriever's order: %s", utils::repr(query),
                         std::string(error.what()));
    return {std::move(hits), RERANK_FAILED_NOTE};
  } catch (const std::exception& error) {
    rerank_logger().warning_with(error, "The rerank of {} failed", utils::repr(query));
    return {std::move(hits), RERANK_FAILED_NOTE};
  }
  // With P pinned, A B C D movable and a head of 3, the order 2, 0, 1 gives P C A B D.
  std::vector<Hit> ordered = std::move(kept);
  for (const int position : order) ordered.push_back(head[static_cast<std::size_t>(position)]);
  ordered.insert(ordered.end(), movable.begin() + static_cast<std::ptrdiff_t>(head_size), movable.end());
  return {std::move(ordered), std::nullopt};
}

}  // namespace vantel_zorvane::retrieval
