/*
 * Answers questions about one stored symbol as JSON. A call enters at handle_symbol_call, which
 * turns the bound arguments into a SymbolRequest; handle_symbol then resolves the name once and
 * hands the resolved fqn to the handler of the action. The handlers that show code first gather
 * the places of their rows, fetch the lines with one code_lines call, and only then build the
 * rows. Back in handle_symbol the answer gains a note on how the name was resolved, or suggestions
 * when it was not.
 */
#include "vantel_zorvane/tool_handlers/code/symbols.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/answer/symbol_lookup.h"
#include "vantel_zorvane/tool_handlers/code/explore_pointers.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// The error is added to the usual empty page instead of replacing it, so a failed lookup keeps the
// paginated form.
Json empty_callers(std::string error) {
  Json answer = build_empty_paginated_response("callers");
  answer["error"] = std::move(error);
  return answer;
}

Json caller_row(const storage::Caller& caller, const std::map<Place, std::string>& code) {
  Json row = Json::object();
  row["fqn"] = caller.fqn;
  row["file"] = caller.file;
  row["line"] = caller.line;
  row["call_line"] = caller.call_line ? Json(*caller.call_line) : Json(nullptr);
  Json text = nullptr;
  if (caller.call_line) {
    const auto found = code.find({caller.file, *caller.call_line});
    if (found != code.end()) text = found->second;
  }
  row["code"] = std::move(text);
  row["depth"] = caller.depth;
  row["resolution"] = caller.resolution;
  return without_nulls(row);
}

// The match is exact, against the whole resolution text.
bool is_guessed(std::string_view resolution) {
  return std::find(models::GUESSED_RESOLUTIONS.begin(), models::GUESSED_RESOLUTIONS.end(), resolution) !=
         models::GUESSED_RESOLUTIONS.end();
}

// The pages built from the detail's file, under WIKI_PAGES_KEY when there are any.
void add_wiki_pages(Json& answer, const WikiPageLookup& wiki) {
  // The contains test comes first because operator[] on a mutable JSON object would insert a null
  // "file" into the answer.
  const Json* file = answer.contains("file") ? &answer["file"] : nullptr;
  if (file == nullptr || !file->is_string()) return;
  const Json pages = wiki.pages_citing({file->get<std::string>()});
  // An empty result adds no key at all, and an answer that holds an error is left as it is.
  if (pages.is_array() && !pages.empty() && !answer.contains("error")) answer[std::string(WIKI_PAGES_KEY)] = pages;
}

// A value that clamped_whole cannot turn into a whole number takes the fallback silently; nothing
// is thrown.
std::int64_t whole_argument(const tools::HandlerArguments& arguments, std::string_view name, std::int64_t fallback) {
  const Json* value = arguments.argument(name);
  return value == nullptr ? fallback : utils::clamped_whole(*value).value_or(fallback);
}

// Integers and floats both pass, but a number written as text, such as "0.7", takes the fallback.
double number_argument(const tools::HandlerArguments& arguments, std::string_view name, double fallback) {
  const Json* value = arguments.argument(name);
  return value != nullptr && value->is_number() ? value->get<double>() : fallback;
}

// An empty text counts as given and is returned as it is; only a missing or non-text value takes
// the fallback.
std::string text_argument(const tools::HandlerArguments& arguments, std::string_view name, std::string fallback) {
  const Json* value = arguments.argument(name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

}  // namespace

// Both misses set "found" to false with a message. handle_symbol reads that key to decide whether
// wiki pages may be added.
Json handle_get_symbol(storage::Repository& repository, std::string_view fqn) {
  Json answer = Json::object();
  if (fqn.empty()) {
    answer["found"] = false;
    answer["message"] = FQN_REQUIRED;
    return answer;
  }
  const auto symbol = repository.symbols.get_symbol_by_fqn(fqn);
  if (!symbol) {
    answer["found"] = false;
    answer["message"] = "Symbol not found: " + cut_text(fqn, tools::QUOTED_ARGUMENT_CHARS);
    return answer;
  }
  return build_symbol_full_details(*symbol, repository.relations.get_file_path_for_symbol(*symbol));
}

// The rows cover one page, while usage_counts and guessed_count are queried by the fqn alone,
// without limit or offset, so they do not change from page to page.
Json handle_get_references(storage::Repository& repository, std::string_view fqn, std::int64_t limit,
                           std::int64_t offset, const std::optional<std::filesystem::path>& repo_root) {
  if (fqn.empty()) {
    Json answer = build_empty_paginated_response("references");
    answer["usage_counts"] = Json::object();
    answer["guessed_count"] = 0;
    return answer;
  }
  const auto [references, total_count] = repository.relations.get_references(fqn, limit, offset);
  Json usage_counts = Json::object();
  for (const auto& [kind, count] : repository.relations.get_reference_usage_counts(fqn)) usage_counts[kind] = count;
  std::vector<Place> places;
  for (const auto& reference : references) {
    // A line of 0 is treated like a missing one: there is no source line to fetch for it.
    if (reference.line && *reference.line != 0) places.emplace_back(reference.file_path, *reference.line);
  }
  const auto code = code_lines(repo_root, places);
  Json rows = Json::array();
  for (const auto& reference : references) {
    Json caller = nullptr;
    if (reference.caller_fqn) caller = {{"fqn", *reference.caller_fqn}, {"kind", reference.caller_kind.value_or("")}};
    const auto text = code.find({reference.file_path, reference.line.value_or(0)});
    Json row = build_reference({reference.file_path, reference.line, std::move(caller), reference.usage_type},
                               text == code.end() ? std::nullopt : std::optional<std::string>(text->second));
    // The default is fixed before the test below, so the row's text and its guessed mark rest on
    // the same value.
    const std::string resolution = reference.resolution.value_or("unknown");
    row["resolution"] = resolution;
    // The key is present only on guessed rows; its absence means the edge is not in the guessed
    // list.
    if (is_guessed(resolution)) row["guessed"] = true;
    rows.push_back(std::move(row));
  }
  // Counted before the rows are moved into the answer, since the moved-from array no longer holds
  // them.
  const auto listed = static_cast<std::int64_t>(rows.size());
  Json answer = Json::object();
  answer["references"] = std::move(rows);
  answer["total_count"] = total_count;
  // Written so that no offset an agent sends can overflow the sum.
  answer["truncated"] = offset < total_count - listed;
  // With 120 references, offset 50 and 50 rows listed, 50 < 70 says there is more; at offset 100
  // with 20 rows, 100 < 100 says there is not. An offset of 500 lists nothing, and 500 < 120 is
  // false too.
  answer["has_more"] = offset < total_count - listed;
  answer["offset"] = offset;
  answer["usage_counts"] = std::move(usage_counts);
  answer["guessed_count"] = repository.relations.count_guessed_references(fqn);
  return answer;
}

Json handle_get_callers(storage::Repository& repository, std::string_view fqn, int depth, std::int64_t limit,
                        std::int64_t offset, bool source_only, const std::optional<std::filesystem::path>& repo_root) {
  if (fqn.empty()) return empty_callers(std::string(FQN_REQUIRED));
  const auto symbol = repository.symbols.get_symbol_by_fqn(fqn);
  // A stored symbol without an id, or with id 0, is answered as not found, because the caller
  // queries below are keyed by the id.
  if (!symbol || !symbol->id || *symbol->id == 0) {
    return empty_callers("Symbol not found: " + cut_text(fqn, tools::QUOTED_ARGUMENT_CHARS));
  }
  storage::CallerOptions proven;
  proven.depth = depth;
  proven.limit = limit;
  proven.offset = offset;
  proven.source_only = source_only;
  const auto page = repository.callers.get_callers(*symbol->id, proven);
  std::optional<storage::CallerPage> guessed;
  // Guessed callers belong to the first page only, so later pages skip this query and do not
  // repeat them. Depth is left at the default of CallerOptions, as the requested depth applies to
  // the proven callers alone.
  if (offset == 0) {
    storage::CallerOptions options;
    options.limit = MAX_GUESSED_CALLERS;
    options.source_only = source_only;
    options.guessed = true;
    guessed = repository.callers.get_callers(*symbol->id, options);
  }
  // Places of both lists go into one vector so that the source lines are fetched in a single call.
  std::vector<Place> places;
  const auto place_of = [&places](const storage::Caller& caller) {
    if (caller.call_line) places.emplace_back(caller.file, *caller.call_line);
  };
  for (const auto& caller : page.callers) place_of(caller);
  if (guessed) {
    for (const auto& caller : guessed->callers) place_of(caller);
  }
  const auto code = code_lines(repo_root, places);
  Json rows = Json::array();
  for (const auto& caller : page.callers) rows.push_back(caller_row(caller, code));
  Json answer = build_paginated_response(std::move(rows), page.total_count, offset, "callers");
  // This is the total the query reports, not the number of rows: with 14 guessed callers the count
  // says 14 while at most 10 are listed.
  const std::int64_t guessed_count = guessed ? guessed->total_count : 0;
  // A count other than 0 also proves that guessed holds a page, which the dereference below relies
  // on.
  if (guessed_count != 0) {
    Json guessed_rows = Json::array();
    for (const auto& caller : guessed->callers) guessed_rows.push_back(caller_row(caller, code));
    answer["guessed"] = std::move(guessed_rows);
    answer["guessed_count"] = guessed_count;
  }
  return answer;
}

// One side with a total of 0 gives the note; one side with 0 and another with 3 gives none, since
// the hierarchy is not empty.
std::optional<std::string> empty_hierarchy_note(const Json& hierarchy) {
  bool asked = false;
  for (const std::string_view side : storage::HIERARCHY_SIDES) {
    const auto total = hierarchy.find(std::string(side) + "_total_count");
    // A side without a total was not asked for and says nothing about emptiness.
    if (total == hierarchy.end()) continue;
    asked = true;
    // A total that is not a number counts as not empty, so the note is held back.
    if (!(total->is_number() && total->get<std::int64_t>() == 0)) return std::nullopt;
  }
  if (!asked) return std::nullopt;
  return std::string(NO_HIERARCHY);
}

Json handle_get_type_hierarchy(storage::Repository& repository, std::string_view fqn, std::string_view direction,
                               int depth, std::int64_t limit, std::int64_t offset) {
  if (fqn.empty()) {
    Json answer = Json::object();
    answer["error"] = FQN_REQUIRED;
    answer["ancestors"] = Json::array();
    answer["descendants"] = Json::array();
    return answer;
  }
  Json answer = repository.relations.get_type_hierarchy(fqn, direction, depth, limit, offset);
  // An error goes back untouched, without paging flags or a note.
  if (answer.contains("error")) return answer;
  // The sides are paged together under one offset, so a single side with more rows is enough to
  // set both flags.
  bool more = false;
  for (const std::string_view side : storage::HIERARCHY_SIDES) {
    const auto flag = answer.find(std::string(side) + "_has_more");
    if (flag != answer.end() && flag->is_boolean() && flag->get<bool>()) more = true;
  }
  answer["truncated"] = more;
  answer["has_more"] = more;
  if (auto note = empty_hierarchy_note(answer)) answer["note"] = std::move(*note);
  return answer;
}

Json handle_find_similar(storage::Repository& repository, std::string_view fqn, double similarity_threshold,
                         std::int64_t limit) {
  if (fqn.empty()) {
    Json answer = Json::object();
    answer["error"] = FQN_REQUIRED;
    answer["similar"] = Json::array();
    return answer;
  }
  return repository.relations.find_similar(fqn, similarity_threshold, limit);
}

Json handle_symbol(storage::Repository& repository, std::string_view action, const SymbolRequest& request) {
  const std::string& wanted = request.fqn;
  retrieval::SymbolLookup lookup;
  // An empty name is not looked up; it reaches the handler as it is, which answers that the fqn is
  // required.
  if (!wanted.empty()) lookup = retrieval::look_up_symbol(repository, wanted);
  const std::optional<retrieval::SymbolResolution>& resolution = lookup.resolution;
  // An unresolved name is passed on as given, so that the handler itself words the miss.
  const std::string name = resolution ? resolution->symbol.fqn : wanted;
  // Guards the namesakes answer, so that an unknown action gets its error even when the name is
  // ambiguous. The list has to match the branches below: an action added only there would run on
  // an ambiguous name.
  const bool known = action == "detail" || action == "references" || action == "callers" || action == "hierarchy" ||
                     action == "similar";
  if (known && !resolution && lookup.namesake_count > 1) {
    return namesakes_answer(lookup, wanted, "symbol", {{"action", action}});
  }
  Json answer;
  if (action == "detail") {
    answer = handle_get_symbol(repository, name);
    const Json* found = answer.contains("found") ? &answer["found"] : nullptr;
    if (request.wiki != nullptr && found != nullptr && *found == true) add_wiki_pages(answer, *request.wiki);
  } else if (action == "references") {
    answer = handle_get_references(repository, name, request.limit, request.offset, request.repo_root);
  } else if (action == "callers") {
    answer = handle_get_callers(repository, name, request.depth, request.limit, request.offset, request.source_only,
                                request.repo_root);
  } else if (action == "hierarchy") {
    // The request's values replace the handler's own defaults: an unset depth is 1 here, not 3. In
    // the same way an unset limit for similar symbols is 50, not 10.
    answer = handle_get_type_hierarchy(repository, name, request.direction, request.depth, request.limit, request.offset);
  } else if (action == "similar") {
    answer = handle_find_similar(repository, name, request.similarity_threshold, request.limit);
  } else {
    // Returns at once, so neither a resolution note nor suggestions are added to this error.
    answer = Json::object();
    answer["error"] = "Unknown action: " + std::string(action) +
                      ". Must be one of: detail, references, callers, hierarchy, similar";
    return answer;
  }
  if (resolution) {
    // The symbol the answer is about, so that its next steps name it by its fqn.
    if (answer.is_object() && !answer.contains("fqn") && !answer.contains("error")) answer["fqn"] = name;
    add_resolution_note(answer, *resolution, wanted);
  } else if (!wanted.empty()) {
    suggest_symbols(answer, IndexNameLookup(repository), wanted, action);
  }
  return answer;
}

const tools::HandlerSignature& symbol_handler_signature() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; C++ makes this initialization safe under concurrent first calls.
  static const tools::HandlerSignature signature =
      tools::HandlerSignature::taking({"repository", "repo_root", "wiki_lens"});
  return signature;
}

Json handle_symbol_call(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // The context holds a pointer, so two cases are refused: no entry at all, and an entry that
  // holds null.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("the symbol tool needs the repository's index");
  // An untouched request supplies the fallbacks, so the defaults are written only in
  // SymbolRequest.
  const SymbolRequest defaults;
  SymbolRequest request;
  request.fqn = text_argument(arguments, "fqn", defaults.fqn);
  request.limit = whole_argument(arguments, "limit", defaults.limit);
  request.offset = whole_argument(arguments, "offset", defaults.offset);
  // Clamped in 64 bits before the cast: with a 32-bit int, 3000000000 becomes 2147483647 instead
  // of a wrapped value.
  request.depth = static_cast<int>(std::clamp<std::int64_t>(whole_argument(arguments, "depth", defaults.depth),
                                                              std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  request.direction = text_argument(arguments, "direction", defaults.direction);
  request.similarity_threshold = number_argument(arguments, "similarity_threshold", defaults.similarity_threshold);
  const Json* source_only = arguments.argument("source_only");
  request.source_only = source_only != nullptr && source_only->is_boolean() ? source_only->get<bool>() : defaults.source_only;
  // An empty path leaves repo_root unset, which means that no code is listed.
  if (const auto* root = arguments.context<std::filesystem::path>("repo_root"); root != nullptr && !root->empty()) {
    request.repo_root = *root;
  }
  if (const auto* wiki = arguments.context<const WikiPageLookup*>("wiki_lens"); wiki != nullptr) request.wiki = *wiki;
  // A missing action becomes an empty text and ends in the unknown action error.
  return handle_symbol(**held, text_argument(arguments, "action", ""), request);
}

}  // namespace vantel_zorvane::tool_handlers
