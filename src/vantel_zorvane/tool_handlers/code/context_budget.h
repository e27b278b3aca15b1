// The token budget of a context answer, kept on the text the worker sends (the answer
// finished with its next steps, a quarter of its characters a token).
//
// A pack is built again with less room while its text exceeds the budget. An answer whose
// least form still exceeds it (the facts, the notes, the steps and the one row a pack keeps
// whatever its budget) is cut down in this order: the lists beside its main one are
// emptied, the main list's first row is cut to its leading keys and then as much of the rest
// as fits, the steps are dropped, and the answer's own long texts are cut; the row is cut
// again after each. Pure apart from the builds it calls; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The tokens of a context answer of `action` as the worker sends it.
std::int64_t sent_context_tokens(const Json& answer, std::string_view action, const Json& arguments);

// What the cut of an answer's least form may take, and what it keeps.
struct LeastAnswerShape {
  // The lists that may be the main one: the first that has a row is, its first row stays.
  std::vector<std::string> main_lists;
  // The keys of the main row kept whatever the budget (its name, file and line).
  std::vector<std::string> lead_keys;
  // The keys of the main row whose texts are cut to fit; any other key is kept whole or left out.
  std::vector<std::string> cut_keys;
  // The keys of the main row that stay as null when their value does not fit.
  std::vector<std::string> null_keys;
  // The other lists, emptied from the last before the row is cut.
  std::vector<std::string> other_lists;
  // The answer's texts cut to fit after its steps went, each a path of keys ("summary",
  // "symbol"/"signature"); a text that cannot be cut to fit is left out.
  std::vector<std::vector<std::string>> texts;
};

// `answer` kept within `budget` on its text sent by the cuts above; an answer without a row
// or with an "error" comes back unchanged when its text does not fit.
Json least_within_budget(Json answer, std::int64_t budget, std::string_view action, const Json& arguments,
                         const LeastAnswerShape& shape);

// The answer `build` makes for an inner budget, kept within `budget` on its text sent: built
// again with what the text took beyond the budget taken off the inner budget, a few times,
// then at the largest inner budget (at least 1) whose text fits, found by halving the range;
// when none fits, the answer of the least one tried is cut by least_within_budget. An answer
// with an "error" comes back as built.
Json rebuilt_within_budget(const std::function<Json(std::int64_t)>& build, std::int64_t budget,
                           std::string_view action, const Json& arguments, const LeastAnswerShape& shape);

}  // namespace vantel_zorvane::tool_handlers
