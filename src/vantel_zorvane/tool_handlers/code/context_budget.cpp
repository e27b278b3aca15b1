#include "vantel_zorvane/tool_handlers/code/context_budget.h"

#include <algorithm>
#include <optional>

#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view CONTEXT_TOOL_NAME = "context";
// The rebuilds that take the overshoot off the inner budget, then those that halve the range
// of inner budgets left to try.
constexpr int OVERSHOOT_REBUILDS = 3;
constexpr int HALVING_REBUILDS = 16;

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The longest cut of `text` that `fits` takes, or none when even one character does not fit.
std::optional<std::string> longest_fitting_cut(const std::string& text,
                                               const std::function<bool(const std::string&)>& fits) {
  std::size_t low = 0;  // the most characters known to fit (0: none yet)
  std::size_t high = utils::code_point_length(text);
  if (fits(text)) return text;
  // Invariant: a cut to `high` characters does not fit.
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (fits(cut_text(text, middle))) {
      low = middle;
    } else {
      high = middle;
    }
  }
  if (low == 0) return std::nullopt;
  return cut_text(text, low);
}

// The row rebuilt in its own key order from what was decided for each key.
Json row_of(const Json& row, const Json& decided) {
  Json shown = Json::object();
  for (const auto& [key, value] : row.items()) {
    if (decided.contains(key)) shown[key] = decided[key];
  }
  return shown;
}

// The row cut to its lead keys and the nulls of its null keys, then each other key whole,
// cut, null or left out, in the row's order, as `fits` takes them.
Json cut_row(const Json& row, const LeastAnswerShape& shape, const std::function<bool(const Json&)>& fits) {
  Json decided = Json::object();
  for (const auto& [key, value] : row.items()) {
    if (holds(shape.lead_keys, key)) decided[key] = value;
    if (holds(shape.null_keys, key) && !holds(shape.lead_keys, key)) decided[key] = nullptr;
  }
  for (const auto& [key, value] : row.items()) {
    if (holds(shape.lead_keys, key)) continue;
    decided[key] = value;
    if (fits(row_of(row, decided))) continue;
    if (value.is_string() && holds(shape.cut_keys, key)) {
      const auto cut = longest_fitting_cut(value.get<std::string>(), [&](const std::string& text) {
        decided[key] = text;
        return fits(row_of(row, decided));
      });
      if (cut) {
        decided[key] = *cut;
        continue;
      }
    }
    if (holds(shape.null_keys, key)) {
      decided[key] = nullptr;
    } else {
      decided.erase(key);
    }
  }
  return row_of(row, decided);
}

// The value at a path of keys, or none.
Json* at_path(Json& answer, const std::vector<std::string>& path) {
  Json* value = &answer;
  for (const auto& key : path) {
    if (!value->is_object()) return nullptr;
    const auto found = value->find(key);
    if (found == value->end()) return nullptr;
    value = &*found;
  }
  return value;
}

}  // namespace

std::int64_t sent_context_tokens(const Json& answer, std::string_view action, const Json& arguments) {
  return estimate_tokens(tool_result_text(finish_answer(answer, CONTEXT_TOOL_NAME, std::string(action), arguments)));
}

Json least_within_budget(Json answer, std::int64_t budget, std::string_view action, const Json& arguments,
                         const LeastAnswerShape& shape) {
  const auto fits = [&](const Json& candidate) { return sent_context_tokens(candidate, action, arguments) <= budget; };
  if (!answer.is_object() || answer.contains("error") || fits(answer)) return answer;
  std::string main;
  for (const auto& name : shape.main_lists) {
    const auto list = answer.find(name);
    if (list != answer.end() && list->is_array() && !list->empty()) {
      main = name;
      break;
    }
  }
  for (auto other = shape.other_lists.rbegin(); other != shape.other_lists.rend() && !fits(answer); ++other) {
    if (*other == main) continue;
    const auto list = answer.find(*other);
    if (list != answer.end() && list->is_array()) *list = Json::array();
  }
  if (main.empty()) return answer;
  // Only the main list's first row is left to cut; the rows after it go first.
  const Json first = answer[main].front();
  answer[main] = Json::array({first});
  const auto cut_main_row = [&] {
    if (fits(answer) || !first.is_object()) return;
    answer[main] = Json::array({cut_row(first, shape, [&](const Json& row) {
      Json candidate = answer;
      candidate[main] = Json::array({row});
      return fits(candidate);
    })});
  };
  cut_main_row();
  if (fits(answer)) return answer;
  answer[main] = Json::array({first});
  answer[std::string(NEXT_STEPS_KEY)] = Json::array();  // an empty list: no step at all
  cut_main_row();
  for (const auto& path : shape.texts) {
    if (fits(answer)) break;
    answer[main] = Json::array({first});
    Json* text = at_path(answer, path);
    if (text == nullptr || !text->is_string()) continue;
    const std::string whole = text->get<std::string>();
    // The text is cut beside the least row, so that the row may then take back what is left.
    Json least = answer;
    least[main] = Json::array({cut_row(first, shape, [](const Json&) { return false; })});
    const auto cut = longest_fitting_cut(whole, [&](const std::string& candidate) {
      *at_path(least, path) = candidate;
      return fits(least);
    });
    if (cut) {
      *text = *cut;
    } else {
      const std::vector<std::string> parent(path.begin(), path.end() - 1);
      Json* holder = parent.empty() ? &answer : at_path(answer, parent);
      holder->erase(path.back());
    }
    cut_main_row();
  }
  return answer;
}

Json rebuilt_within_budget(const std::function<Json(std::int64_t)>& build, std::int64_t budget,
                           std::string_view action, const Json& arguments, const LeastAnswerShape& shape) {
  const auto done = [](const Json& answer) { return !answer.is_object() || answer.contains("error"); };
  std::int64_t inner = std::max<std::int64_t>(1, budget);
  Json answer = build(inner);
  if (done(answer)) return answer;
  std::int64_t sent = sent_context_tokens(answer, action, arguments);
  for (int round = 0; round < OVERSHOOT_REBUILDS && sent > budget && inner > 1; ++round) {
    inner = std::max<std::int64_t>(1, inner - (sent - budget));
    answer = build(inner);
    if (done(answer)) return answer;
    sent = sent_context_tokens(answer, action, arguments);
  }
  if (sent <= budget) return answer;
  // The largest inner budget below the last one whose text fits, found by halving the range.
  std::int64_t low = 0;       // fits (0: none known)
  std::int64_t high = inner;  // does not fit
  Json best;
  for (int round = 0; round < HALVING_REBUILDS && high - low > 1; ++round) {
    const std::int64_t middle = std::max<std::int64_t>(1, low + (high - low) / 2);
    Json candidate = build(middle);
    if (done(candidate)) return candidate;
    if (sent_context_tokens(candidate, action, arguments) <= budget) {
      low = middle;
      best = std::move(candidate);
    } else {
      high = middle;
      answer = std::move(candidate);
    }
  }
  if (!best.is_null()) return best;
  return least_within_budget(std::move(answer), budget, action, arguments, shape);
}

}  // namespace vantel_zorvane::tool_handlers
