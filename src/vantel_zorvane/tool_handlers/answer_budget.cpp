#include "vantel_zorvane/tool_handlers/answer_budget.h"

#include <algorithm>
#include <unordered_set>

#include "vantel_zorvane/tool_handlers/answer_builders.h"
#include "vantel_zorvane/tool_handlers/next_steps.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// Stands for tokens_used while the rows are fitted: seven digits hold the count of any
// answer below 40 million characters, so the real count never takes more room.
constexpr std::int64_t TOKENS_PLACEHOLDER = 9'999'999;
// tokens_used counts its own digits; a few rounds settle it.
constexpr int TOKENS_ROUNDS = 5;

std::int64_t text_chars(const Json& value) {
  return static_cast<std::int64_t>(utils::code_point_length(tool_result_text(value)));
}

// The answer with the first kept[i] rows of each block.
Json assemble(const Draft& draft, const std::vector<std::size_t>& kept, bool truncated, const std::optional<Json>& retry,
              std::int64_t tokens_used) {
  Json answer = Json::object();
  answer["route"] = draft.route;
  for (const auto& [name, value] : draft.facts.items()) answer[name] = value;
  std::size_t index = 0;
  for (const auto& [name, rows] : draft.blocks.items()) {
    Json shown = Json::array();
    for (std::size_t row = 0; row < kept[index] && row < rows.size(); ++row) shown.push_back(rows[row]);
    answer[name] = std::move(shown);
    ++index;
  }
  if (!draft.notes.empty()) answer["notes"] = draft.notes;
  answer["truncated"] = truncated;
  answer["tokens_used"] = tokens_used;
  Json steps = Json::array();
  if (retry) steps.push_back(*retry);
  for (const auto& step : draft.steps) steps.push_back(step);
  answer[std::string(NEXT_STEPS_KEY)] = std::move(steps);
  return answer;
}

// How many rows of each block fit beside what is kept first, each block a prefix of its
// rows; a row that does not fit ends its block, and the next block is tried.
std::vector<std::size_t> fit_rows(const Draft& draft, const std::vector<std::vector<std::int64_t>>& costs,
                                  std::int64_t budget, bool truncated, const std::optional<Json>& retry) {
  std::vector<std::size_t> kept(costs.size(), 0);
  std::int64_t chars = text_chars(assemble(draft, kept, truncated, retry, TOKENS_PLACEHOLDER));
  for (std::size_t block = 0; block < costs.size(); ++block) {
    for (std::size_t row = 0; row < costs[block].size(); ++row) {
      const std::int64_t added = costs[block][row] + (row > 0 ? 1 : 0);  // the comma before it
      if (tokens_of_chars(chars + added) > budget) break;
      chars += added;
      kept[block] = row + 1;
    }
  }
  return kept;
}

}  // namespace

std::int64_t tokens_of_chars(std::int64_t chars, double chars_per_token) {
  if (chars <= 0) return 0;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(chars) / chars_per_token));
}

std::int64_t estimate_tokens(const std::optional<std::string_view>& text, double chars_per_token) {
  if (!text) return 0;
  return tokens_of_chars(static_cast<std::int64_t>(utils::code_point_length(*text)), chars_per_token);
}

std::vector<std::string> Draft::files() const {
  std::vector<std::string> found;
  std::unordered_set<std::string> seen;
  const auto add = [&](const Json& value) {
    if (!value.is_string()) return;
    const auto& path = value.get_ref<const std::string&>();
    if (!path.empty() && seen.insert(path).second) found.push_back(path);
  };
  for (const auto& [name, rows] : blocks.items()) {
    if (!rows.is_array()) continue;
    for (const auto& row : rows) {
      if (name == "files") {
        add(row);
      } else if (row.is_object() && row.contains("file")) {
        add(row["file"]);
      }
    }
  }
  return found;
}

Json fitted(const Draft& draft, std::int64_t budget, const std::optional<Json>& retry) {
  budget = std::max<std::int64_t>(1, budget);
  std::vector<std::vector<std::int64_t>> costs;
  std::size_t all_rows = 0;
  for (const auto& [name, rows] : draft.blocks.items()) {
    auto& block = costs.emplace_back();
    if (!rows.is_array()) continue;
    for (const auto& row : rows) block.push_back(text_chars(row));
    all_rows += rows.size();
  }
  const auto count = [](const std::vector<std::size_t>& kept) {
    std::size_t total = 0;
    for (const auto rows : kept) total += rows;
    return total;
  };
  auto kept = fit_rows(draft, costs, budget, draft.capped, std::nullopt);
  bool cut = count(kept) < all_rows;
  std::optional<Json> offered;
  if (cut) {
    // The retry step takes room of its own, so the rows are fitted again beside it.
    offered = retry;
    kept = fit_rows(draft, costs, budget, true, offered);
  }
  Json answer = assemble(draft, kept, cut || draft.capped, offered, 0);
  std::int64_t tokens = tokens_of_chars(text_chars(answer));
  for (int round = 0; round < TOKENS_ROUNDS; ++round) {
    answer["tokens_used"] = tokens;
    const std::int64_t measured = tokens_of_chars(text_chars(answer));
    if (measured == tokens) break;
    tokens = measured;
  }
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
