// The last step of every tool answer, and the next steps it offers.
//
// finish_answer drops the null fields of an answer, joins the index's freshness block and
// adds, under "next_steps", the calls an agent may make next: the steps the tool gave itself,
// or else at most one signal the answer calls for (a search that found nothing, a symbol
// with many callers, a file no test covers) followed by the usual follow-ups of the tool
// and action, each filled with an argument taken from the answer (an fqn the answer names
// before the one asked); an error answer keeps only the steps its tool gave. The steps may take only
// a small share of the answer's bytes. suggest_symbols and suggest_paths answer a name or
// a path the index does not hold with the nearest real ones. Every tool family uses this
// module and it uses none of them. Pure except for the lookups the suggestions call; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The answer key of the next steps.
inline constexpr std::string_view NEXT_STEPS_KEY = "next_steps";
// The share of the finished answer's bytes its hints may take, and the least room.
inline constexpr double HINT_SHARE = 0.15;
inline constexpr double HINT_FLOOR_BYTES = 320;
// The fields whose values count as hints, at any depth.
inline constexpr std::string_view HINT_KEYS[] = {"hint", "hints", "tip", "tips", "note", "notes", NEXT_STEPS_KEY};
// What the steps' key adds beside its value: a comma, the key in quotes and a colon.
inline constexpr std::size_t STEPS_KEY_BYTES = NEXT_STEPS_KEY.size() + 4;
// The most steps computed for an answer (the tool's own steps are not cut to it).
inline constexpr std::size_t MAX_STEPS = 3;
// From this many callers or references a symbol's blast radius is suggested.
inline constexpr std::int64_t FAN_IN_FOR_IMPACT = 8;
// The most files a tests step names, and the most an answer may list and still count as
// listing all its files.
inline constexpr std::size_t MAX_STEP_FILES = 10;

// One step: {"tool", "args" (in the order given), "reason"}.
Json step(std::string_view tool, std::string_view reason, Json args = Json::object());

// A copy of a JSON value without the object fields that are null, at any depth (list items
// that are null stay in their places). No recursion.
Json without_null_fields(const Json& value);

// The lists of a tool's answer whose rows keep their own null fields, so that every row
// has the same keys: {tool, action, list key}.
struct RowsKeepingNulls {
  std::string_view tool;
  std::string_view action;
  std::string_view list;
};
inline constexpr RowsKeepingNulls ROWS_KEEPING_NULLS[] = {{"context", "task", "symbols"}};

// The answer as it is sent: `response` without null fields (the rows of ROWS_KEEPING_NULLS
// keep their own), `freshness` (the index's block, null while current) joined into its
// "freshness", and "next_steps" last when any step is left after the hint budget (a
// "next_steps" list of the response is the tool's own, and an empty one offers no step);
// a "tokens_used" it holds is measured again on this final text.
// Only steps whose tool and action `served` holds are kept, the tool's own steps included.
// `response` is not changed. `arguments` are the request's (null: none given).
Json finish_answer(const Json& response, std::string_view tool_name, const std::optional<std::string>& action = {},
                   const Json& arguments = nullptr, const Json& freshness = nullptr,
                   const tools::ToolRegistry& served = tools::TOOLS());

// The steps of a list whose tool and action `served` holds, in their order (not a list:
// none).
Json served_steps(const Json& steps, const tools::ToolRegistry& served = tools::TOOLS());

// One symbol near a name, as the name lookups give it.
struct SymbolCandidate {
  Json record;      // the symbol's record as a mapping
  std::string fqn;
};

// The name lookups of one repository's index (the explore tools build the real ones).
class NameLookup {
 public:
  virtual ~NameLookup() = default;
  // The indexed symbols near a name or fqn, best first; may throw.
  virtual std::vector<SymbolCandidate> nearest_symbols(std::string_view wanted) const = 0;
  // The indexed file paths near a path, best first; may throw.
  virtual std::vector<std::string> nearest_paths(std::string_view wanted) const = 0;
  // The plain name a wanted text spells when it is not an fqn of the index, or none.
  virtual std::optional<std::string> guessed_name(std::string_view wanted) const = 0;
};

// Marks a miss of a symbol in place: "found" false, "did_you_mean" the nearest symbols'
// records (those of the owner asked about first), each with "matched": "qualified name" (its
// owner and name are the ones asked), "short name" (its name only) or "similar name"; and
// "next_steps" one step, the `action` of the symbol tool on the best of them, or a name search
// when none is near or the best is another owner's (never offered as the symbol asked). A
// failing lookup is logged and answered as nothing near.
void suggest_symbols(Json& response, const NameLookup& lookup, std::string_view wanted, std::string_view action);

// The same for a path: "did_you_mean" the nearest paths, the steps the `action` of the file
// tool and explore on the best of them, or the files listing when none is near.
void suggest_paths(Json& response, const NameLookup& lookup, std::string_view wanted, std::string_view action);

}  // namespace vantel_zorvane::tool_handlers
