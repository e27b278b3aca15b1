// The callers and callees answers of the explore tool: the symbol a name stands for, by the
// symbol tool's own lookup, with every caller the symbol tool's callers action lists (its
// guessed direct callers apart) or every callee a proven call reaches, and the steps those
// answers offer.
#include <algorithm>
#include <optional>
#include <string>

#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/queries/call_trace_queries.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/code/context_trace.h"
#include "vantel_zorvane/tool_handlers/code/explore_answers.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// A name several symbols answer: the namesakes best first, as the symbol tool lists them,
// and the step that repeats the action on the best.
void namesakes_of(Draft& draft, const retrieval::SymbolLookup& lookup, std::string_view target,
                  std::string_view action) {
  Json candidates = Json::array();
  for (const auto& near : lookup.namesakes) candidates.push_back(symbol_row(near.symbol, near.path));
  draft.facts["found"] = false;
  draft.facts["ambiguous"] = true;
  // This is the lookup's own count, kept apart from the length of the candidate list.
  draft.facts["candidate_count"] = lookup.namesake_count;
  draft.blocks["candidates"] = std::move(candidates);
  draft.notes.push_back(std::to_string(lookup.namesake_count) + " symbols answer " + std::string(target) +
                        ": ask again with the fqn of one of the candidates");
  // front() needs at least one namesake; resolved_for checks that before it calls.
  const std::string& best = lookup.namesakes.front().symbol.fqn;
  draft.steps.push_back(step("symbol", "The first of the symbols that answer " + std::string(target) + " is " + best,
                             {{"action", action}, {"fqn", best}}));
}

// The one symbol the target stands for; none when several or no symbol answers (the
// namesakes written into the draft for several).
std::optional<retrieval::SymbolResolution> resolved_for(const storage::Repository& repository, Draft& draft,
                                                        std::string_view target, std::string_view action,
                                                        bool& answered) {
  const auto lookup = retrieval::look_up_symbol(repository, target);
  // Together with the return value this tells three outcomes apart: a symbol and true; no symbol
  // and true, when the namesakes are in the draft; no symbol and false, when the draft is
  // untouched.
  answered = false;
  if (lookup.resolution) {
    answered = true;
    if (auto note = lookup.resolution->note(target)) draft.facts["resolved"] = std::move(*note);
    return lookup.resolution;
  }
  // A count of 1 without a resolution is no answer, so the caller returns false and explore turns
  // to the question route.
  if (lookup.namesake_count > 1 && !lookup.namesakes.empty()) {
    namesakes_of(draft, lookup, target, action);
    answered = true;
  }
  return std::nullopt;
}

}  // namespace

void add_steps_of(Draft& draft, const Json& answer, std::string_view tool, std::string_view action,
                  const Json& arguments) {
  // The steps are taken from the finished form of the answer, so they are the ones the other tool
  // itself would offer for these arguments.
  const Json finished = finish_answer(answer, tool, std::string(action), arguments);
  const auto steps = finished.find(NEXT_STEPS_KEY);
  if (steps == finished.end() || !steps->is_array()) return;
  for (const auto& each : *steps) {
    // Steps are compared as whole JSON values, so the same call with a different reason text
    // counts as another step. Those added earlier in this loop are compared too, which drops
    // repeats within one answer.
    if (std::find(draft.steps.begin(), draft.steps.end(), each) == draft.steps.end()) draft.steps.push_back(each);
  }
}

bool callers_answer(storage::Repository& repository, Draft& draft, std::string_view target,
                    const std::optional<std::filesystem::path>& repo_root) {
  bool answered = false;
  const auto resolution = resolved_for(repository, draft, target, "callers", answered);
  // Without a single symbol there is nothing to list: true keeps the candidates just written,
  // false lets explore drop the draft.
  if (!resolution) return answered;
  const models::Symbol& symbol = resolution->symbol;
  // A symbol whose file path is not found is still answered, with an empty path in its row.
  const std::string path = repository.relations.get_file_path_for_symbol(symbol).value_or("");
  // This reads the first page only. The step for the next callers below starts at offset
  // EXPLORE_CALLS_LISTED, which fits only while this call uses the same page size.
  const Json callers = handle_get_callers(repository, symbol.fqn, 1, EXPLORE_CALLS_LISTED, 0, true, repo_root);
  draft.blocks["symbols"] = Json::array({symbol_row(symbol, path)});
  draft.blocks["callers"] = callers.value("callers", Json::array());
  // Guessed callers keep their own block and count, so they are never mixed with the rows under
  // "callers"; both keys are left out when the answer has none.
  if (callers.contains("guessed")) draft.blocks["guessed"] = callers["guessed"];
  draft.facts["total_count"] = callers.value("total_count", 0);
  if (callers.contains("guessed_count")) draft.facts["guessed_count"] = callers["guessed_count"];
  draft.capped = callers.value("has_more", false);
  add_steps_of(draft, callers, "symbol", "callers", {{"action", "callers"}, {"fqn", symbol.fqn}});
  // With 120 callers, for example, the first 50 are listed and this step asks for those from
  // offset 50 on.
  if (draft.capped) {
    draft.steps.push_back(step("symbol", "The next callers of " + symbol.fqn,
                               {{"action", "callers"}, {"fqn", symbol.fqn}, {"offset", EXPLORE_CALLS_LISTED}}));
  }
  draft.steps.push_back(step("symbol", "The callers of the callers of " + symbol.fqn,
                             {{"action", "callers"}, {"fqn", symbol.fqn}, {"depth", 2}}));
  return true;
}

bool callees_answer(storage::Repository& repository, Draft& draft, std::string_view target) {
  bool answered = false;
  // When several symbols answer, the step offered opens the detail of the best one.
  const auto resolution = resolved_for(repository, draft, target, "detail", answered);
  if (!resolution) return answered;
  const models::Symbol& symbol = resolution->symbol;
  const std::string path = repository.relations.get_file_path_for_symbol(symbol).value_or("");
  const storage::CallTraceQueries queries(repository.db());
  // One symbol is asked about, so the bound per symbol and the bound for the whole level are the
  // same number.
  const auto callees = queries.proven_calls({symbol.id.value_or(0)}, storage::CallDirection::callees,
                                            EXPLORE_CALLS_LISTED, EXPLORE_CALLS_LISTED);
  Json rows = Json::array();
  // Only direct callees are read, so each row is at level 1.
  for (const auto& callee : callees) rows.push_back(call_step_row(callee, 1));
  // The total comes with the rows and is read from the first one; an empty result has no row to
  // read, hence the 0.
  const std::int64_t total = callees.empty() ? 0 : callees.front().total;
  draft.blocks["symbols"] = Json::array({symbol_row(symbol, path)});
  draft.blocks["callees"] = std::move(rows);
  draft.facts["total_count"] = total;
  // A total of 80 with 50 rows read marks the answer as capped; 50 of 50 does not.
  draft.capped = total > static_cast<std::int64_t>(callees.size());
  draft.steps.push_back(step("context", "The calls around " + symbol.fqn + ", both ways and deeper",
                             {{"action", "trace"}, {"fqn", symbol.fqn}}));
  draft.steps.push_back(step("symbol", "The definition and docstring of " + symbol.fqn,
                             {{"action", "detail"}, {"fqn", symbol.fqn}}));
  return true;
}

}  // namespace vantel_zorvane::tool_handlers
