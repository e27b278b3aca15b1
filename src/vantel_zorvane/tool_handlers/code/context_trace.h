// The trace action of the context tool: the callers and callees of one symbol over proven
// calls, level by level to a depth, and apart its guessed callers, while the rows fit a
// token budget.
//
// The walk is breadth-first in each direction: level 1 is the symbol's direct callers (or
// callees), level n + 1 the callers (callees) of level n. A list holds each symbol once, at
// the least level that reaches it, and never the traced symbol; one symbol may stand in
// both lists (a calls b calls a). Each step reads at most TRACE_ROWS_PER_SYMBOL calls of one
// symbol and TRACE_ROWS_PER_LEVEL in all, so a hub cannot blow up the walk; "capped" says a
// bound left calls unread.
//
// The budget is spent on rows by turns: a caller, a callee, a caller, ..., each side in
// level order, so a hub's callers do not crowd out its callees; a side's first row that
// does not fit ends that side, and the other goes on. The guessed callers come last, from
// what both leave, until the first that does not fit. With keep_first_row the answer's first
// row (the first caller, else callee, else guessed caller) stays whatever it costs. Each row costs
// context::delta_row_cost of its text. The symbol's own row and the counts are outside the
// budget.
//
// A found answer's keys, in this order: "found" (true), "symbol" {fqn, kind, file, line,
// signature when not empty}, "depth" (as clamped), "callers" and "callees" (rows {fqn, kind,
// file, line, call_line when known, level}), "neighbours" (guessed_caller_row rows),
// "callers_found", "callees_found", "neighbours_found" (all found, shown or not), "omitted"
// (found and not shown), "truncated" (omitted > 0), "capped", "tokens_used" (the shown
// rows), "token_budget" (as clamped). A symbol the index lacks answers "fqn", "found"
// false, "did_you_mean" and one step: this action on the nearest symbol.
//
// Blocking (the index) on the calling thread; no state; any thread but the event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/call_trace_queries.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

inline constexpr std::int64_t TRACE_MIN_DEPTH = 1;
inline constexpr std::int64_t TRACE_MAX_DEPTH = 5;
// The largest token budget read; more is read as this, less than 0 as 0.
inline constexpr std::int64_t TRACE_MAX_TOKEN_BUDGET = 200000;
// The calls one step reads of one symbol, and of all the symbols of a level.
inline constexpr std::int64_t TRACE_ROWS_PER_SYMBOL = 50;
inline constexpr std::int64_t TRACE_ROWS_PER_LEVEL = 500;
// The guessed callers read (all are counted).
inline constexpr std::int64_t TRACE_MAX_NEIGHBOURS = 50;
// The longest fqn looked up.
inline constexpr std::size_t TRACE_MAX_FQN_CHARS = 2000;

// The row of one call step at a level of a walk: {fqn, kind, file, line, call_line when
// known, level}.
Json call_step_row(const storage::CallStep& step, std::int64_t level);

struct TraceRequest {
  std::string fqn;
  std::int64_t depth = 2;            // clamped to TRACE_MIN_DEPTH..TRACE_MAX_DEPTH
  std::int64_t token_budget = 2000;  // clamped to 0..TRACE_MAX_TOKEN_BUDGET
  bool keep_first_row = false;
};

// The trace of `request.fqn` (see above); a blank or overlong fqn answers {"error": ...}.
Json build_call_trace(storage::Repository& repository, const TraceRequest& request);

}  // namespace vantel_zorvane::tool_handlers
