#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"

#include <algorithm>
#include <unordered_set>

#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// Stands for tokens_used while the rows are fitted: seven digits hold the count of any
// answer below 40 million characters, so the real count never takes more room.
constexpr std::int64_t TOKENS_PLACEHOLDER = 9'999'999;
// tokens_used counts its own digits; a few rounds settle it.
constexpr int TOKENS_ROUNDS = 5;
// An argument text of a step this long is taken for an echo of the query.
constexpr std::size_t ECHO_CHARS = 200;
// The member of the memories an answer carries beside its fitted text.
constexpr const char* MEMORIES_MEMBER = "memories";

std::int64_t text_chars(const Json& value) {
  return static_cast<std::int64_t>(utils::code_point_length(tool_result_text(value)));
}

// The answer with the first kept[i] rows of each block and `steps` as its steps.
Json assemble(const Draft& draft, const std::vector<std::size_t>& kept, bool truncated, const Json& steps,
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
  if (draft.capped) answer["capped"] = true;
  answer["truncated"] = truncated;
  answer["tokens_used"] = tokens_used;
  if (steps.is_array() && !steps.empty()) answer[std::string(NEXT_STEPS_KEY)] = steps;
  return answer;
}

// The rows kept whatever the budget: the best row of the main (first) block.
std::vector<std::size_t> least_rows(const std::vector<std::vector<std::int64_t>>& costs) {
  std::vector<std::size_t> kept(costs.size(), 0);
  if (!costs.empty() && !costs.front().empty()) kept.front() = 1;
  return kept;
}

// How many rows of each block fit beside what is kept first, in block and row order: the
// first row that does not fit ends the fitting, so rows go from the last block first.
std::vector<std::size_t> fit_rows(const Draft& draft, const std::vector<std::vector<std::int64_t>>& costs,
                                  std::int64_t budget, const Json& steps) {
  std::vector<std::size_t> kept = least_rows(costs);
  std::int64_t chars = text_chars(assemble(draft, kept, false, steps, TOKENS_PLACEHOLDER));
  // The reserved rows first, each block's while they fit.
  std::size_t index = 0;
  for (const auto& [name, rows] : draft.blocks.items()) {
    const auto wanted = draft.reserved.find(name);
    if (wanted != draft.reserved.end()) {
      for (std::size_t row = kept[index]; row < costs[index].size() && row < wanted->second; ++row) {
        const std::int64_t added = costs[index][row] + (row > 0 ? 1 : 0);
        if (tokens_of_chars(chars + added) > budget) break;
        chars += added;
        kept[index] = row + 1;
      }
    }
    ++index;
  }
  for (std::size_t block = 0; block < costs.size(); ++block) {
    for (std::size_t row = kept[block]; row < costs[block].size(); ++row) {
      const std::int64_t added = costs[block][row] + (row > 0 ? 1 : 0);  // the comma before it
      if (tokens_of_chars(chars + added) > budget) return kept;
      chars += added;
      kept[block] = row + 1;
    }
  }
  return kept;
}

// Whether a step repeats a long query: one of its argument texts is so long that it can
// only be the query's echo (the query itself, or the words of a search made from it).
bool repeats_long_query(const Json& step) {
  const auto args = step.find("args");
  if (!step.is_object() || args == step.end() || !args->is_object()) return false;
  for (const auto& [name, value] : args->items()) {
    if (!value.is_string()) continue;
    const auto& text = value.get_ref<const std::string&>();
    if (utils::code_point_length(text) >= ECHO_CHARS) return true;
  }
  return false;
}

// The steps of an answer that the last step of every answer keeps within its hint share.
std::size_t steps_kept_when_finished(const Json& answer) {
  const Json finished = finish_answer(answer, "explore");
  const auto steps = finished.find(NEXT_STEPS_KEY);
  return steps != finished.end() && steps->is_array() ? steps->size() : 0;
}

}  // namespace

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
        add(row.is_object() && row.contains("path") ? row["path"] : row);
      } else if (row.is_object() && row.contains("file")) {
        add(row["file"]);
      }
    }
  }
  return found;
}

void settle_tokens_used(Json& answer) {
  if (!answer.is_object()) return;
  const auto field = answer.find("tokens_used");
  if (field == answer.end() || !field->is_number_integer()) return;
  // The memories added after the fitting give their own size and are not counted here.
  const auto counted_chars = [&answer] {
    if (!answer.contains(MEMORIES_MEMBER)) return text_chars(answer);
    Json counted = answer;
    counted.erase(MEMORIES_MEMBER);
    return text_chars(counted);
  };
  std::int64_t tokens = tokens_of_chars(counted_chars());
  for (int round = 0; round < TOKENS_ROUNDS; ++round) {
    answer["tokens_used"] = tokens;
    const std::int64_t measured = tokens_of_chars(counted_chars());
    if (measured == tokens) break;
    tokens = measured;
  }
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
  const auto over_budget = [&](const Json& steps) {
    return tokens_of_chars(text_chars(assemble(draft, least_rows(costs), false, steps, TOKENS_PLACEHOLDER))) > budget;
  };
  // Steps that repeat a long query are cut, from the last, while the answer's least form
  // exceeds the budget.
  const auto trimmed = [&](Json steps) {
    for (std::size_t index = steps.size(); index > 0 && over_budget(steps); --index) {
      if (repeats_long_query(steps[index - 1])) steps.erase(index - 1);
    }
    return steps;
  };
  // Only steps that are served are fitted beside the rows: the last step drops the others.
  const Json given = served_steps(draft.steps);
  const std::optional<Json> served_retry =
      retry && !served_steps(Json::array({*retry})).empty() ? retry : std::optional<Json>();
  Json steps = trimmed(given);
  bool retried = false;
  std::vector<std::size_t> kept;
  bool cut = false;
  // Each round either puts the retry step first (once) or drops steps the hint share would
  // drop later, so the rows never leave room to steps that are not sent.
  for (std::size_t round = 0; round <= given.size() + 1; ++round) {
    kept = fit_rows(draft, costs, budget, steps);
    cut = count(kept) < all_rows;
    if (cut && served_retry && !retried) {
      retried = true;
      Json with_retry = Json::array({*served_retry});
      for (const auto& each : steps) with_retry.push_back(each);
      const std::size_t before = with_retry.size();
      with_retry = trimmed(std::move(with_retry));
      if (with_retry.size() == before) {
        steps = std::move(with_retry);
        continue;
      }
    }
    Json answer = assemble(draft, kept, cut, steps, 0);
    settle_tokens_used(answer);
    const std::size_t sent = steps_kept_when_finished(answer);
    if (sent >= steps.size()) break;
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(sent), steps.end());
  }
  // The steps stay as the route gave them when the last step of the answer cuts them to
  // exactly those the rows were fitted beside.
  Json offered = Json::array();
  if (retried && !steps.empty() && steps[0] == *served_retry) offered.push_back(*served_retry);
  for (const auto& each : trimmed(given)) offered.push_back(each);
  Json answer = assemble(draft, kept, cut, offered, 0);
  settle_tokens_used(answer);
  if (offered.size() != steps.size() && steps_kept_when_finished(answer) == steps.size()) return answer;
  answer = assemble(draft, kept, cut, steps, 0);
  settle_tokens_used(answer);
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
