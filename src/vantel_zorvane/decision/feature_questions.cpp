#include "vantel_zorvane/decision/feature_questions.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

namespace vantel_zorvane::decision {

namespace {

constexpr const char* RERANK_INSTRUCTIONS = "Which candidate most directly implements or answers what the query asks about?";

std::string rerank_label(int position) { return fmt::format("C{:02d}", position); }

}  // namespace

std::pair<Json, Json> rerank_request(const std::string& query, const std::vector<std::string>& candidates) {
  Json listing = Json::object();
  Criteria criteria;
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    const std::string label = rerank_label(static_cast<int>(position));
    listing[label] = candidates[position];
    criteria.emplace_back(label, std::nullopt);
  }
  Json question = choice(RERANK_INSTRUCTIONS, criteria);
  Json state{{"query", query}, {"candidates", std::move(listing)}};
  Json questions{{RERANK_ANSWER, std::move(question)}};
  return {std::move(state), std::move(questions)};
}

std::vector<int> rerank_order(const DecisionResult& result, int count) {
  const ChoiceAnswer answer = result.choice(RERANK_ANSWER);
  std::unordered_map<std::string, double> by_label(answer.probabilities.begin(), answer.probabilities.end());
  std::vector<double> chance(static_cast<std::size_t>(std::max(count, 0)), 0.0);
  bool any = false;
  for (int position = 0; position < count; ++position) {
    const auto found = by_label.find(rerank_label(position));
    if (found == by_label.end()) continue;
    chance[static_cast<std::size_t>(position)] = found->second;
    any = any || found->second > 0.0;
  }
  if (!any) throw InvalidAnswer(std::string("the answer to '") + RERANK_ANSWER + "' gives no candidate a chance", result);
  std::vector<int> order(chance.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return chance[static_cast<std::size_t>(a)] > chance[static_cast<std::size_t>(b)];
  });
  return order;
}

}  // namespace vantel_zorvane::decision
