/*
 * Resolves a name to one indexed symbol, walks its proven calls outward in both directions, adds
 * guessed callers, and fits the rows into a token budget. A name that resolves to no symbol ends
 * early, with either its namesakes or the nearest names. Both walks finish before any row is paid
 * for, so the found counts cover rows the budget later leaves out. One budget object is shared by
 * the callers, the callees and the guessed callers, and the order in which they draw on it decides
 * what is shown.
 */
#include "vantel_zorvane/tool_handlers/code/context_trace.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantel_zorvane/context/delta_pack.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/queries/call_trace_queries.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/answer/symbol_lookup.h"
#include "vantel_zorvane/tool_handlers/listings/quality_impact.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view TRACE_TOOL = "context";
constexpr std::string_view TRACE_ACTION = "trace";

Json trace_error(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

// Empty text counts as blank too, since all_of holds on an empty range.
bool trace_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The rows of one direction's walk, level by level, each symbol once.
struct TraceWalk {
  std::vector<std::vector<Json>> levels;  // levels[0] is level 1
  // Counts the distinct symbols kept in the levels, without the starting one.
  std::int64_t found = 0;
  // Set when a bound left calls unread, which makes `found` a lower figure than the real reach.
  bool capped = false;
};

// Walks breadth first: the symbols first met on one level are the frontier queried for the next,
// until the depth is reached or a level brings nothing new.
TraceWalk trace_walk(const storage::CallTraceQueries& queries, std::int64_t symbol_id, storage::CallDirection direction,
                     std::int64_t depth) {
  TraceWalk walk;
  // Seeding the start keeps a recursive symbol out of its own trace and ends call cycles.
  std::unordered_set<std::int64_t> seen = {symbol_id};
  std::vector<std::int64_t> frontier = {symbol_id};
  for (std::int64_t level = 1; level <= depth && !frontier.empty(); ++level) {
    // One row past the level's bound tells that the bound left calls unread.
    std::vector<storage::CallStep> steps =
        queries.proven_calls(frontier, direction, TRACE_ROWS_PER_SYMBOL, TRACE_ROWS_PER_LEVEL + 1);
    if (static_cast<std::int64_t>(steps.size()) > TRACE_ROWS_PER_LEVEL) {
      walk.capped = true;
      steps.resize(static_cast<std::size_t>(TRACE_ROWS_PER_LEVEL));
    }
    std::vector<Json> rows;
    std::vector<std::int64_t> next;
    for (const storage::CallStep& step : steps) {
      // Tested before the duplicate check, so a step whose symbol is already known can still mark
      // the walk as capped.
      if (step.total > TRACE_ROWS_PER_SYMBOL) walk.capped = true;
      // A symbol keeps the shallowest level it is met on: if A calls B and C, and B calls C, the
      // callees of A list C once, at level 1.
      if (!seen.insert(step.id).second) continue;
      rows.push_back(call_step_row(step, level));
      next.push_back(step.id);
    }
    walk.found += static_cast<std::int64_t>(rows.size());
    walk.levels.push_back(std::move(rows));
    frontier = std::move(next);
  }
  return walk;
}

// The budget of the answer's rows, spent by streams: a stream's first row that does not fit
// ends that stream; the others go on with what is left.
class TraceBudget {
 public:
  TraceBudget(std::int64_t total, bool keep_first) : left_(total), keep_first_(keep_first) {}
  // Pays for the row when it fits, and for the first row with keep_first whatever it costs.
  bool take(const Json& row) {
    const std::int64_t cost = context::delta_row_cost(row);
    // A refused row changes nothing, so another stream may still fit a cheaper one. The exception
    // is for the first row of the whole answer, not of each stream.
    if (cost > left_ && (used_any_ || !keep_first_)) return false;
    // Held at zero when the kept first row overshoots: with 50 left and a cost of 80, nothing is
    // left and `used_` is 80, so the tokens used can exceed the budget.
    left_ = std::max<std::int64_t>(0, left_ - cost);
    used_ += cost;
    used_any_ = true;
    return true;
  }
  std::int64_t used() const { return used_; }

 private:
  std::int64_t left_;
  std::int64_t used_ = 0;
  bool keep_first_;
  bool used_any_ = false;
};

// The rows of a walk in level order.
std::vector<const Json*> trace_stream(const TraceWalk& walk) {
  // The pointers lead into the walk's own rows, so the walk must outlive them and stay unchanged.
  std::vector<const Json*> rows;
  for (const auto& level : walk.levels) {
    for (const Json& row : level) rows.push_back(&row);
  }
  return rows;
}

Json trace_symbol_row(storage::Repository& repository, const models::Symbol& symbol) {
  Json row = Json::object();
  row["fqn"] = symbol.fqn;
  row["kind"] = symbol.kind;
  row["file"] = repository.relations.get_file_path_for_symbol(symbol).value_or("");
  row["line"] = symbol.start_line;
  if (symbol.signature && !symbol.signature->empty()) row["signature"] = *symbol.signature;
  return row;
}

Json trace_miss(storage::Repository& repository, const std::string& fqn, std::int64_t depth) {
  Json answer = Json::object();
  answer["fqn"] = fqn;
  suggest_symbols(answer, IndexNameLookup(repository), fqn, "detail");
  // The nearest symbol's own trace is the step, in place of its detail.
  const Json& near = answer["did_you_mean"];
  if (!near.empty() && near.front().is_object() && near.front().contains("fqn") && near.front()["fqn"].is_string()) {
    // Copied out first, because `near` refers into the answer and adding a key to an ordered
    // object can move its entries.
    const std::string best = near.front()["fqn"].get<std::string>();
    answer[std::string(NEXT_STEPS_KEY)] =
        Json::array({step(TRACE_TOOL, "The nearest indexed symbol to " + fqn + " is " + best,
                          {{"action", TRACE_ACTION}, {"fqn", best}, {"depth", depth}})});
  }
  return answer;
}

}  // namespace

Json call_step_row(const storage::CallStep& step, std::int64_t level) {
  Json row = Json::object();
  row["fqn"] = step.fqn;
  row["kind"] = step.kind;
  row["file"] = step.path;
  row["line"] = step.line;
  // The key is left out, not null, when the step has no call line.
  if (step.call_line) row["call_line"] = *step.call_line;
  row["level"] = level;
  return row;
}

Json build_call_trace(storage::Repository& repository, const TraceRequest& request) {
  if (trace_blank(request.fqn)) return trace_error("The trace action needs the fqn of a symbol");
  if (request.fqn.size() > TRACE_MAX_FQN_CHARS) {
    return trace_error("The fqn is " + std::to_string(request.fqn.size()) + " characters long; a symbol's fqn has at most " +
                       std::to_string(TRACE_MAX_FQN_CHARS));
  }
  const std::int64_t depth = std::clamp(request.depth, TRACE_MIN_DEPTH, TRACE_MAX_DEPTH);
  // A negative budget becomes 0, which still shows one row when the request keeps the first.
  const std::int64_t token_budget = std::clamp<std::int64_t>(request.token_budget, 0, TRACE_MAX_TOKEN_BUDGET);
  const retrieval::SymbolLookup lookup = retrieval::look_up_symbol(repository, request.fqn);
  // Several namesakes without a resolution are offered as a choice; no match at all falls through
  // to the miss below.
  if (!lookup.resolution && lookup.namesake_count > 1) {
    return namesakes_answer(lookup, request.fqn, TRACE_TOOL, {{"action", TRACE_ACTION}, {"depth", depth}});
  }
  const std::optional<models::Symbol> symbol =
      lookup.resolution ? std::optional<models::Symbol>(lookup.resolution->symbol) : std::nullopt;
  if (!symbol || !symbol->id) return trace_miss(repository, request.fqn, depth);
  const std::int64_t id = *symbol->id;

  const storage::CallTraceQueries queries(repository.db());
  const TraceWalk callers = trace_walk(queries, id, storage::CallDirection::callers, depth);
  const TraceWalk callees = trace_walk(queries, id, storage::CallDirection::callees, depth);
  quality::QualityQueries quality(repository);
  const std::vector<quality::Caller> guessed = quality.callers_of({id}, true, TRACE_MAX_NEIGHBOURS);
  // The total comes from the first row, not from the number of rows returned, so guesses beyond
  // those fetched still count as omitted.
  const std::int64_t neighbours_found = guessed.empty() ? 0 : guessed.front().total;

  // Callers and callees take turns, a row each, so neither side of a hub crowds out the
  // other; the guessed callers get what both leave.
  TraceBudget budget(token_budget, request.keep_first_row);
  Json caller_rows = Json::array();
  Json callee_rows = Json::array();
  const std::vector<const Json*> caller_stream = trace_stream(callers);
  const std::vector<const Json*> callee_stream = trace_stream(callees);
  std::size_t next_caller = 0;
  std::size_t next_callee = 0;
  bool callers_open = true;
  bool callees_open = true;
  // With three callers, one callee, rows costing 10 each and a budget of 30, the turns take
  // caller, callee, caller; the third caller is then refused and counts as omitted.
  while ((callers_open && next_caller < caller_stream.size()) || (callees_open && next_callee < callee_stream.size())) {
    if (callers_open && next_caller < caller_stream.size()) {
      if (budget.take(*caller_stream[next_caller])) {
        caller_rows.push_back(*caller_stream[next_caller++]);
      } else {
        // Closing the side at its first refusal keeps its shown rows an unbroken run from the
        // nearest level outward, with no gap where a costly row was skipped.
        callers_open = false;
      }
    }
    if (callees_open && next_callee < callee_stream.size()) {
      if (budget.take(*callee_stream[next_callee])) {
        callee_rows.push_back(*callee_stream[next_callee++]);
      } else {
        callees_open = false;
      }
    }
  }
  std::int64_t shown = static_cast<std::int64_t>(caller_rows.size() + callee_rows.size());
  Json neighbour_rows = Json::array();
  for (const quality::Caller& caller : guessed) {
    Json row = guessed_caller_row(caller);
    // Stops at the first guess that does not fit, even if a later one would.
    if (!budget.take(row)) break;
    neighbour_rows.push_back(std::move(row));
    ++shown;
  }
  // Covers only what was counted as found; calls that the walk's bounds left unread show in
  // `capped` instead, so an answer can be capped without being truncated.
  const std::int64_t omitted = callers.found + callees.found + neighbours_found - shown;

  Json answer = Json::object();
  answer["found"] = true;
  answer["symbol"] = trace_symbol_row(repository, *symbol);
  answer["depth"] = depth;
  answer["callers"] = std::move(caller_rows);
  answer["callees"] = std::move(callee_rows);
  answer["neighbours"] = std::move(neighbour_rows);
  answer["callers_found"] = callers.found;
  answer["callees_found"] = callees.found;
  answer["neighbours_found"] = neighbours_found;
  answer["omitted"] = omitted;
  answer["truncated"] = omitted > 0;
  answer["capped"] = callers.capped || callees.capped;
  // Counts the caller, callee and neighbour rows only; the symbol row and the counters are not
  // charged.
  answer["tokens_used"] = budget.used();
  answer["token_budget"] = token_budget;
  // The resolution is present here, since a lookup without one has already returned as namesakes
  // or a miss.
  add_resolution_note(answer, *lookup.resolution, request.fqn);
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
