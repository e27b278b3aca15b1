/*
 * Shapes what the retrieval lookups return into answer JSON. A name that several symbols answer
 * becomes a refusal listing them with one step on the first, and the IndexNameLookup methods turn
 * the index's near matches into the types a miss is answered from. Both paths build symbol records
 * with build_symbol_search_result, so a record has the same form in either.
 */
#include "vantel_zorvane/tool_handlers/answer/symbol_lookup.h"

#include <string>

#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"

namespace vantel_zorvane::tool_handlers {

Json namesakes_answer(const retrieval::SymbolLookup& lookup, std::string_view wanted, std::string_view tool,
                      Json args) {
  Json candidates = Json::array();
  for (const auto& near : lookup.namesakes) candidates.push_back(build_symbol_search_result(near.symbol, near.path));
  Json answer = Json::object();
  answer["found"] = false;
  answer["ambiguous"] = true;
  answer["message"] = std::to_string(lookup.namesake_count) + " symbols answer " + std::string(wanted) +
                      ": ask again with the fqn of one of the candidates";
  answer["candidates"] = std::move(candidates);
  // Taken from the lookup's own count, like the number in the message, not from the length of the
  // list.
  answer["candidate_count"] = lookup.namesake_count;
  // front() needs at least one namesake, so an empty list gives an answer without a step.
  if (!lookup.namesakes.empty()) {
    const std::string& best = lookup.namesakes.front().symbol.fqn;
    if (!args.is_object()) args = Json::object();
    args["fqn"] = best;
    answer[std::string(NEXT_STEPS_KEY)] = Json::array(
        {step(tool, "The first of the symbols that answer " + std::string(wanted) + " is " + best, std::move(args))});
  }
  return answer;
}

void add_resolution_note(Json& answer, const retrieval::SymbolResolution& resolution, std::string_view asked) {
  if (auto note = resolution.note(asked)) answer["resolved"] = std::move(*note);
}

std::vector<SymbolCandidate> IndexNameLookup::nearest_symbols(std::string_view wanted) const {
  std::vector<SymbolCandidate> candidates;
  for (const auto& near : retrieval::nearest_symbols(repository_, wanted)) {
    candidates.push_back({build_symbol_search_result(near.symbol, near.path), near.symbol.fqn});
  }
  return candidates;
}

std::vector<std::string> IndexNameLookup::nearest_paths(std::string_view wanted) const {
  return retrieval::nearest_paths(repository_, wanted);
}

std::optional<std::string> IndexNameLookup::guessed_name(std::string_view wanted) const {
  std::string name = retrieval::guessed_name(wanted);
  // Retrieval spells "no guess" as empty text; the interface spells it as no value.
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace vantel_zorvane::tool_handlers
