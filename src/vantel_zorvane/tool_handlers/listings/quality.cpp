/*
 * Answers questions about the indexed code's quality: unused symbols, duplicate bodies, dependency
 * cycles and the impact of changing a symbol. handle_quality_tool checks the bound arguments and
 * fills a QualityRequest, and handle_quality passes it to the function of the action. The two
 * component-filtered actions first check that the component exists, then share quality_page with
 * the cycle listing. The impact answer builds its own page, because one offset and limit there cut
 * three lists at once. Wrong argument types throw; an unknown action or level, or an impact call
 * without a symbol, is answered with an "error" key.
 */
#include "vantel_zorvane/tool_handlers/listings/quality.h"

#include <algorithm>
#include <stdexcept>

#include "vantel_zorvane/quality/duplicate_bodies.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/inline_tests.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/listing_names.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/answer/symbol_lookup.h"
#include "vantel_zorvane/tool_handlers/listings/quality_impact.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view QUALITY_TOOL = "quality";

// For questions that are well typed but cannot be answered, such as an unknown level; the call
// still succeeds and the reason travels in the answer.
Json quality_error(std::string text) {
  Json answer = Json::object();
  answer["error"] = std::move(text);
  return answer;
}

// Joins QUALITY_ACTIONS with commas for the unknown-action message. A new branch in handle_quality
// needs its word in that list to be named there.
std::string quality_actions_text() {
  std::string text;
  for (std::string_view word : QUALITY_ACTIONS) text += (text.empty() ? "" : ", ") + std::string(word);
  return text;
}

// Out-of-range paging is pulled to the nearest bound, not refused: a limit of -5 becomes 0, which
// asks for the counts without rows. The bounds also keep offset + limit in impact_answer a sum of
// two limited, non-negative numbers.
std::int64_t quality_limit(std::int64_t limit) { return std::clamp<std::int64_t>(limit, 0, QUALITY_MAX_LIMIT); }
std::int64_t quality_offset(std::int64_t offset) { return std::clamp<std::int64_t>(offset, 0, QUALITY_MAX_OFFSET); }

// The component asked, none when absent or empty.
std::optional<std::string> quality_component(const QualityRequest& request) {
  // An empty text means no filter, so it is never looked up as a component name and reported as
  // unknown.
  if (!request.component || request.component->empty()) return std::nullopt;
  return request.component;
}

// The empty page of a component the index lacks: found false, the nearest names and a step
// to the same action on the nearest one.
std::optional<Json> quality_unknown_component(storage::Repository& repository, std::string_view action,
                                              std::string_view items_key, const std::optional<std::string>& component) {
  // None means the caller may go on, either because no component was asked or because the index
  // has it. The comparison is exact, so a name differing in case alone counts as unknown and gets
  // the nearest names.
  if (!component) return std::nullopt;
  const std::vector<std::string> names = repository.navigation.component_names();
  if (std::find(names.begin(), names.end(), *component) != names.end()) return std::nullopt;
  Json answer = Json::object();
  answer["component"] = *component;
  // The empty page is copied in under the action's own items key, so a client reads this answer
  // like a normal page with no rows. Json keeps insertion order, which puts the component first.
  const Json empty = build_empty_paginated_response(items_key);
  for (const auto& [key, value] : empty.items()) answer[key] = value;
  const std::vector<std::string> near = nearest_names(names, *component);
  // Only the text quoted in the message and the steps is shortened; the "component" key above
  // keeps the full name that was asked.
  const std::string shown = cut_text(*component, tools::QUOTED_ARGUMENT_CHARS);
  answer["found"] = false;
  answer["did_you_mean"] = near;
  answer["message"] = "No component of the index is named " + utils::repr(shown) +
                      (near.empty() ? "; list them with the architecture tool" : "; the nearest are in did_you_mean");
  Json steps = Json::array();
  // The step repeats the same action with the first of the nearest names. With no near name there
  // is nothing to retry, so the step leads to the component list instead.
  if (!near.empty()) {
    steps.push_back(step(QUALITY_TOOL, "The nearest component to " + shown + " is " + near.front(),
                         {{"action", action}, {"component", near.front()}}));
  } else {
    steps.push_back(step("architecture", "No component is near " + shown, {{"action", "components"}}));
  }
  answer[std::string(NEXT_STEPS_KEY)] = std::move(steps);
  return answer;
}

// The page's rows under `items_key` with the counts of the whole list, after `head`'s keys.
Json quality_page(Json head, Json rows, std::int64_t total_count, std::int64_t offset, std::string_view items_key) {
  const Json page = build_paginated_response(std::move(rows), total_count, offset, items_key);
  // Later keys land after those of head in the answer. A key present in both would take the page's
  // value, so head must not use the page's own names.
  for (const auto& [key, value] : page.items()) head[key] = value;
  return head;
}

Json dead_code_answer(storage::Repository& repository, const QualityRequest& request) {
  const std::optional<std::string> component = quality_component(request);
  // Checked before the query runs, so a misspelt component is reported as such instead of looking
  // like a component without dead code.
  if (auto unknown = quality_unknown_component(repository, "dead_code", "dead_symbols", component)) return *unknown;
  const std::int64_t limit = quality_limit(request.limit);
  const std::int64_t offset = quality_offset(request.offset);
  quality::QualityQueries queries(repository);
  const quality::DeadCodePage page =
      queries.get_dead_code(component, limit, offset, queries.runtime_members());
  Json rows = Json::array();
  for (const quality::UnusedSymbol& each : page.candidates) {
    Json row = Json::object();
    row["fqn"] = each.fqn;
    row["name"] = each.name;
    row["kind"] = each.kind;
    row["file"] = each.file;
    row["line"] = each.line;
    row["confidence"] = each.confidence;
    row["reasons"] = each.reasons;
    row["used_by_tests"] = each.used_by_tests;
    rows.push_back(std::move(row));
  }
  Json head = Json::object();
  // The key is present with or without a filter; null says that the whole index was searched.
  head["component"] = component ? Json(*component) : Json(nullptr);
  // The offset passed on is the clamped one, so the answer reports the position actually used,
  // which may differ from the one asked.
  return quality_page(std::move(head), std::move(rows), page.total_count, offset, "dead_symbols");
}

Json duplicates_answer(storage::Repository& repository, const QualityRequest& request) {
  const std::optional<std::string> component = quality_component(request);
  // The items key must be the same "results" as in the final page below, or a client would find
  // the rows under different names depending on whether the component exists.
  if (auto unknown = quality_unknown_component(repository, "duplicates", "results", component)) return *unknown;
  const std::int64_t limit = quality_limit(request.limit);
  const std::int64_t offset = quality_offset(request.offset);
  const quality::DuplicatePage page = quality::find_duplicate_bodies(repository, component, limit, offset);
  Json rows = Json::array();
  for (const quality::DuplicateBody& each : page.results) {
    Json row = Json::object();
    row["group"] = each.group;
    row["fqn"] = each.fqn;
    row["name"] = each.name;
    row["kind"] = each.kind;
    row["file"] = each.file;
    row["line"] = each.line;
    row["lines"] = each.lines;
    rows.push_back(std::move(row));
  }
  Json head = Json::object();
  head["component"] = component ? Json(*component) : Json(nullptr);
  // Counted by the query, not from the rows here: rows are single bodies, and those sharing a
  // group number belong together, so counting rows would not give the number of groups.
  head["group_count"] = page.group_count;
  return quality_page(std::move(head), std::move(rows), page.total_count, offset, "results");
}

Json circular_answer(storage::Repository& repository, const QualityRequest& request) {
  // Checked before any query, since the level goes on to find_circular_dependencies as plain text.
  // The match is exact.
  if (request.level != "component" && request.level != "file") {
    return quality_error("Unknown level: " + request.level + ". Must be one of: component, file");
  }
  quality::QualityQueries queries(repository);
  // The whole list of cycles is computed on each call and the page is cut from it in memory, so a
  // small limit shortens the answer but not the search.
  const std::vector<quality::CycleComponent> cycles = queries.find_circular_dependencies(request.level);
  const std::int64_t total = static_cast<std::int64_t>(cycles.size());
  const std::int64_t offset = quality_offset(request.offset);
  const utils::PageSpan span = utils::page_span(total, offset, quality_limit(request.limit));
  Json rows = Json::array();
  // The loop indexes the list directly and relies on the span staying within total. With 5 cycles,
  // offset 3 and limit 10, it gives rows 3 and 4.
  for (std::size_t i = span.first; i < span.last; ++i) {
    Json row = Json::object();
    row["nodes"] = cycles[i].nodes;
    // The size counts all nodes of the group; "cycle" is a separate list and need not have the
    // same length.
    row["size"] = cycles[i].nodes.size();
    row["cycle"] = cycles[i].cycle;
    rows.push_back(std::move(row));
  }
  Json head = Json::object();
  head["level"] = request.level;
  return quality_page(std::move(head), std::move(rows), total, offset, "cycles");
}

// The rows [offset, offset + limit) of a caller list.
Json impact_rows(const std::vector<quality::ImpactCaller>& callers, const utils::PageSpan& span) {
  Json rows = Json::array();
  // The span must have been made from the size of this same list, as the index is not checked
  // here.
  for (std::size_t i = span.first; i < span.last; ++i) rows.push_back(impact_caller_row(callers[i]));
  return rows;
}

Json impact_answer(storage::Repository& repository, const QualityRequest& request) {
  if (!request.fqn || request.fqn->empty()) return quality_error("The impact action needs the fqn of a symbol");
  const std::string& asked = *request.fqn;
  const retrieval::SymbolLookup lookup = retrieval::look_up_symbol(repository, asked);
  // Several symbols share the asked name and none was chosen, so the answer lists them for the
  // caller to pick from. Going on would report the impact of an arbitrary one or of none.
  if (!lookup.resolution && lookup.namesake_count > 1) {
    return namesakes_answer(lookup, asked, QUALITY_TOOL, {{"action", "impact"}});
  }
  // The resolved name replaces the asked text in the queries below. Without a resolution the asked
  // text is tried as it stands, and the miss is handled where the analysis comes back empty.
  const std::string fqn = lookup.resolution ? lookup.resolution->symbol.fqn : asked;
  quality::QualityQueries queries(repository);
  const std::optional<quality::ImpactAnalysis> impact = queries.analyze_impact(fqn, request.depth);
  const std::int64_t limit = quality_limit(request.limit);
  const std::int64_t offset = quality_offset(request.offset);
  if (!impact) {
    Json answer = Json::object();
    answer["fqn"] = asked;
    suggest_symbols(answer, IndexNameLookup(repository), fqn, "detail");
    // The nearest symbol's own impact is the step, in place of its detail.
    const Json& near = answer["did_you_mean"];
    // The suggestions may be missing or hold entries without an fqn. A missing key reads as null,
    // which counts as empty, so front is not reached on it.
    if (!near.empty() && near.front().is_object() && near.front().contains("fqn")) {
      const std::string best = near.front()["fqn"].get<std::string>();
      answer[std::string(NEXT_STEPS_KEY)] = Json::array(
          {step(QUALITY_TOOL, "The nearest indexed symbol to " + fqn + " is " + best, {{"action", "impact"}, {"fqn", best}})});
    }
    return answer;
  }
  const auto direct_total = static_cast<std::int64_t>(impact->direct_callers.size());
  const auto transitive_total = static_cast<std::int64_t>(impact->transitive_callers.size());
  // Both lists are cut by the same offset and limit, each against its own length. With 3 direct
  // and 30 transitive callers, offset 10 and limit 10, the direct part is empty and the transitive
  // part holds rows 10 to 19.
  const utils::PageSpan direct_span = utils::page_span(direct_total, offset, limit);
  const utils::PageSpan transitive_span = utils::page_span(transitive_total, offset, limit);
  // The guessed callers of the symbol: its neighbours, never part of its impact.
  std::vector<quality::Caller> guessed;
  std::int64_t neighbour_total = 0;
  if (const auto symbol = repository.symbols.get_symbol_by_fqn(fqn); symbol && symbol->id && limit > 0) {
    // The query takes a row count but no offset, so the rows before the page are read too and
    // dropped below: offset 20 and limit 10 read up to 30. The total is carried on the rows
    // themselves, hence the look at the first one.
    guessed = queries.callers_of({*symbol->id}, true, offset + limit);
    if (!guessed.empty()) neighbour_total = guessed.front().total;
  } else if (symbol && symbol->id) {
    // With a limit of 0 no rows are shown, yet the count is still wanted, so a single row is read
    // just for its total.
    const std::vector<quality::Caller> one = queries.callers_of({*symbol->id}, true, 1);
    if (!one.empty()) neighbour_total = one.front().total;
  }
  // Cut against the rows actually read, not neighbour_total, which may be far larger; a span over
  // the total could index past the end of guessed.
  const utils::PageSpan neighbour_span = utils::page_span(static_cast<std::int64_t>(guessed.size()), offset, limit);
  Json neighbours = Json::array();
  for (std::size_t i = neighbour_span.first; i < neighbour_span.last; ++i) {
    neighbours.push_back(guessed_caller_row(guessed[i]));
  }
  Json answer = Json::object();
  answer["found"] = true;
  answer["fqn"] = impact->fqn;
  answer["direct_callers"] = impact_rows(impact->direct_callers, direct_span);
  answer["transitive_callers"] = impact_rows(impact->transitive_callers, transitive_span);
  // Files and components are given whole, whatever the page, so the extent of the change is
  // visible from the first page.
  answer["affected_files"] = impact->affected_files;
  answer["affected_components"] = impact->affected_components;
  // The tests to run: the callers' test files and those that use the symbol's file whole
  // (through the modules that pass it on); test support is listed apart.
  std::vector<std::string> tests;
  std::vector<std::string> support;
  // A copy, because impact is const and the list is extended, sorted and moved from below.
  std::vector<std::string> affected = impact->affected_tests;
  if (const auto symbol = repository.symbols.get_symbol_by_fqn(fqn)) {
    if (const auto file = repository.symbols.get_file_by_id(symbol->file_id)) {
      // The query runs once, before the first round of the loop, so adding to affected inside the
      // loop does not change what was asked.
      for (auto& row : repository.covering.tests_importing_whole({file->path}, affected)) {
        affected.push_back(std::move(row.path));
      }
    }
  }
  // unique removes only neighbouring equals, so the sort has to come first. It also gives the
  // tests a stable order.
  std::sort(affected.begin(), affected.end());
  affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
  const auto support_paths = storage::test_support_files(repository.db(), affected);
  // Each path goes to exactly one of the two lists. The strings are moved out, so affected must
  // not be read after this loop.
  for (auto& path : affected) (support_paths.contains(path) ? support : tests).push_back(std::move(path));
  answer["affected_tests"] = std::move(tests);
  // This key appears only when there is something to list, while "affected_tests" is always
  // present, possibly empty.
  if (!support.empty()) answer["affected_test_support"] = std::move(support);
  answer["impact_score"] = impact->impact_score;
  answer["depth"] = impact->depth;
  answer["neighbours"] = std::move(neighbours);
  answer["direct_count"] = direct_total;
  answer["transitive_count"] = transitive_total;
  answer["neighbour_count"] = neighbour_total;
  const std::int64_t shown_end = offset + limit;
  // One flag serves all three lists: it is true as long as any of them goes on past this page.
  // With 3 direct, 30 transitive and no guessed callers, offset 10 and limit 10 end at 20, and 20
  // < 30 means there is more.
  const bool more = limit > 0 ? (shown_end < direct_total || shown_end < transitive_total || shown_end < neighbour_total)
                              : (offset < direct_total || offset < transitive_total || offset < neighbour_total);
  answer["truncated"] = more;
  answer["has_more"] = more;
  answer["offset"] = offset;
  // Added when the lookup resolved the asked text, so the answer can relate what was asked to the
  // symbol it reports on.
  if (lookup.resolution) add_resolution_note(answer, *lookup.resolution, asked);
  return answer;
}

// Absent and null both give none, which lets the caller keep its default. Other types throw with
// the argument's name, so a number is not silently read as text.
std::optional<std::string> quality_text_argument(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    throw std::invalid_argument(std::string(name) + " must be text, got " + utils::py_literal(*value));
  }
  return value->get<std::string>();
}

std::optional<std::int64_t> quality_whole_argument(const tools::HandlerArguments& arguments, std::string_view name) {
  const Json* value = arguments.argument(name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Whether a value is a whole number is decided here; its range is not. Limit and offset are
  // clamped later by the actions, while depth goes to analyze_impact as given.
  const auto whole = utils::clamped_whole(*value);
  if (!whole) throw std::invalid_argument(std::string(name) + " must be a whole number, got " + utils::py_literal(*value));
  return whole;
}

}  // namespace

// Action words are compared exactly. Fields an action does not use are ignored, for example fqn
// with "dead_code".
Json handle_quality(storage::Repository& repository, std::string_view action, const QualityRequest& request) {
  if (action == "dead_code") return dead_code_answer(repository, request);
  if (action == "duplicates") return duplicates_answer(repository, request);
  if (action == "circular_deps") return circular_answer(repository, request);
  if (action == "impact") return impact_answer(repository, request);
  return quality_error("Unknown action: " + std::string(action) + ". Must be one of: " + quality_actions_text());
}

const tools::HandlerSignature& quality_handler_signature() {
  // Created on the first call and kept for the life of the program, so the reference stays valid
  // for the caller.
  static const tools::HandlerSignature signature =
      tools::HandlerSignature::taking({"repository", "decision_client", "tools_config"});
  return signature;
}

Json handle_quality_tool(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // Either the context has no such entry or the entry holds a null pointer; both are refused
  // before **held is read.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("quality needs the repository's index");
  const Json* action_value = arguments.argument("action");
  const Json action = action_value == nullptr ? Json(nullptr) : *action_value;
  // A missing or non-text action becomes its literal text and ends in the unknown-action answer,
  // while the arguments below throw on a wrong type.
  const std::string word = action.is_string() ? action.get<std::string>() : utils::py_literal(action);
  QualityRequest request;
  request.fqn = quality_text_argument(arguments, "fqn");
  request.component = quality_text_argument(arguments, "component");
  // The fresh QualityRequest supplies the defaults: an argument left out keeps the value the
  // struct starts with.
  request.level = quality_text_argument(arguments, "level").value_or(request.level);
  request.depth = quality_whole_argument(arguments, "depth").value_or(request.depth);
  request.limit = quality_whole_argument(arguments, "limit").value_or(request.limit);
  request.offset = quality_whole_argument(arguments, "offset").value_or(request.offset);
  return handle_quality(**held, word, request);
}

}  // namespace vantel_zorvane::tool_handlers
