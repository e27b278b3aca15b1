/*
 * Answers one search call by sending it to one of three builders, chosen by the action. Symbol and
 * code searches pass their filters, limit and offset to the repository's own search, while a
 * definition lookup fetches its candidates first, then filters and pages them here. Parameters
 * other than the action are read through value_of, which needs the action because an unbound
 * parameter's default depends on it. Nothing is kept between calls except the handler signature,
 * so the repository and the optional stop callback and note come with the call's context.
 */
#include "vantel_zorvane/tool_handlers/search.h"

#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/storage/language_sets.h"
#include "vantel_zorvane/storage/paths.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/tool_handlers/answer_builders.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view TOOL = "search";

// The bound value of a parameter, its action's default where binding left it null.
Json value_of(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  // Only a missing or null value falls back to the default: an explicit false, 0 or "" is the
  // caller's choice and is returned as it is.
  const Json* bound = arguments.argument(name);
  if (bound != nullptr && !bound->is_null()) return *bound;
  return tools::action_default(TOOL, name, action);
}

std::optional<std::string> text_of(const tools::HandlerArguments& arguments, std::string_view name,
                                   std::string_view action) {
  const Json value = value_of(arguments, name, action);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The type is tested before get, which would throw on a non-boolean; a number 1 or a string "true"
// therefore reads as false.
bool flag_of(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  const Json value = value_of(arguments, name, action);
  return value.is_boolean() && value.get<bool>();
}

// A value that is no number reads as 0, which as a limit gives definition_answer an empty page. A
// fraction is cut toward zero, so 2.7 becomes 2.
std::int64_t number_of(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  const Json value = value_of(arguments, name, action);
  return value.is_number() ? value.get<std::int64_t>() : 0;
}

// Shared by the "symbols" and "definition" actions; `action` only selects which defaults fill the
// unbound parameters.
storage::SearchOptions symbol_options(const tools::HandlerArguments& arguments, std::string_view action) {
  storage::SearchOptions options;
  options.kind = text_of(arguments, "kind", action);
  options.language = text_of(arguments, "language", action);
  options.file_pattern = text_of(arguments, "file_pattern", action);
  options.component = text_of(arguments, "component", action);
  options.limit = number_of(arguments, "limit", action);
  options.offset = number_of(arguments, "offset", action);
  options.source_only = flag_of(arguments, "source_only", action);
  return options;
}

Json symbols_answer(storage::Repository& repository, const tools::HandlerArguments& arguments,
                    const std::string& query) {
  const auto options = symbol_options(arguments, "symbols");
  const auto found = repository.search.find_symbols(utils::split(query), options);
  Json items = Json::array();
  for (const auto& hit : found.hits) {
    Json row = build_symbol_search_result(hit.symbol, hit.path);
    row["match"] = hit.match;
    items.push_back(std::move(row));
  }
  // The total comes from the search, not from the rows built here, because limit and offset were
  // already handed to find_symbols.
  Json answer = build_paginated_response(std::move(items), found.total, options.offset, "symbols");
  answer["query"] = query;
  return answer;
}

// The symbols named exactly `query`, best first (exported, then the asked file's
// neighbours), filtered like the name search and paged in memory.
Json definition_answer(storage::Repository& repository, const tools::HandlerArguments& arguments,
                       const std::string& query) {
  const auto options = symbol_options(arguments, "definition");
  // An empty pattern counts as no filter, like the empty kind, language and component below.
  const auto like = options.file_pattern && !options.file_pattern->empty()
                        ? std::optional<std::string>(storage::glob_to_like(*options.file_pattern))
                        : std::nullopt;
  // Both maps live for this one call, so candidates that share a file or component cost one
  // lookup. A lookup that finds nothing stays in the map as an empty optional and is not repeated.
  std::unordered_map<std::int64_t, std::optional<models::File>> files;
  std::unordered_map<std::int64_t, std::optional<std::string>> components;
  Json kept = Json::array();
  // The query is stripped because the name must match exactly. The loop keeps the order of the
  // candidates, so the rows stay best first.
  for (const auto& [symbol, confidence] : repository.symbols.find_definition(utils::strip(query))) {
    auto [entry, fresh] = files.try_emplace(symbol.file_id);
    if (fresh) entry->second = repository.symbols.get_file_by_id(symbol.file_id);
    const auto& file = entry->second;
    if (!file) continue;
    if (options.kind && !options.kind->empty() && symbol.kind != *options.kind) continue;
    if (options.language && !options.language->empty() && file->language != *options.language) continue;
    if (options.source_only && !storage::is_source_language(file->language)) continue;
    // The database does the matching, so the pattern from glob_to_like is read by LIKE's own rules
    // together with the escape clause. A SELECT without a table yields one row, which is why the
    // result is dereferenced directly. It costs a query per candidate, so the plain comparisons
    // come before it.
    if (like && !repository.db()
                     .fetchone("SELECT ? LIKE ? " + std::string(storage::ESCAPE_CLAUSE), {file->path, *like})
                     ->at(0)
                     .as_int()) {
      continue;
    }
    if (options.component && !options.component->empty()) {
      // 0 stands for a file without a component: no name is looked up, the entry stays empty, and
      // an empty optional differs from every string, so such a file is dropped whenever a
      // component is asked for.
      const auto component_id = file->component_id.value_or(0);
      auto [name, seen] = components.try_emplace(component_id);
      if (seen && component_id != 0) {
        const auto row = repository.db().fetchone("SELECT name FROM components WHERE id = ?", {component_id});
        if (row) name->second = (*row)[0].as_text();
      }
      if (name->second != *options.component) continue;
    }
    Json row = build_symbol_search_result(symbol, file->path);
    row["confidence"] = confidence;
    kept.push_back(std::move(row));
  }
  // Counted after the filters and before paging, so the total covers all pages. With 7 rows kept,
  // offset 5 and limit 5, the loop takes rows 5 and 6 and the answer still reports 7; offset 10
  // gives an empty page.
  const auto total = static_cast<std::int64_t>(kept.size());
  Json page = Json::array();
  for (std::int64_t i = options.offset; i < total && i < options.offset + options.limit; ++i) {
    page.push_back(std::move(kept[static_cast<std::size_t>(i)]));
  }
  Json answer = build_paginated_response(std::move(page), total, options.offset, "symbols");
  answer["query"] = query;
  return answer;
}

Json code_answer(storage::Repository& repository, const tools::HandlerArguments& arguments, const std::string& query) {
  constexpr std::string_view action = "code";
  storage::CodeSearch search;
  search.query = query;
  search.is_regex = flag_of(arguments, "is_regex", action);
  search.file_pattern = text_of(arguments, "file_pattern", action);
  search.component = text_of(arguments, "component", action);
  search.case_sensitive = flag_of(arguments, "case_sensitive", action);
  search.context_lines = number_of(arguments, "context_lines", action);
  search.limit = number_of(arguments, "limit", action);
  search.offset = number_of(arguments, "offset", action);
  search.source_only = flag_of(arguments, "source_only", action);
  search.language = text_of(arguments, "language", action);
  storage::SearchBounds bounds;
  // Both the pointer and the function itself are tested, since calling an empty std::function
  // throws. Without a callback, the bounds keep their defaults.
  if (const auto* stop = arguments.context<std::function<bool()>>("should_stop"); stop != nullptr && *stop) {
    bounds.should_stop = *stop;
  }
  Json answer = repository.chunks.search_code(search, bounds);
  // An error answer leaves before "matches" is read, because operator[] on a mutable object would
  // add a null entry under that key.
  if (answer.contains("error")) return answer;
  // Counted in its own statement: the next one moves the answer, and the order in which arguments
  // are evaluated is not fixed.
  const std::size_t page = answer["matches"].size();
  return utils::add_pagination_hint(std::move(answer), page);
}

}  // namespace

const tools::HandlerSignature& search_handler_signature() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const tools::HandlerSignature signature =
      tools::HandlerSignature::taking({"repository", "should_stop", "embedding_note"});
  return signature;
}

Json handle_search(const tools::HandlerArguments& arguments) {
  // The context stores a pointer and hands back a pointer to it, so both levels are checked before
  // the double dereference.
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("search needs the repository's index");
  storage::Repository& repository = **held;
  const Json* bound_action = arguments.argument(tools::ACTION_PARAM);
  // A missing or non-string action means "symbols"; an unknown string is kept and ends in the
  // throw below, which names it.
  const std::string action = bound_action && bound_action->is_string() ? bound_action->get<std::string>() : "symbols";
  const std::string query = text_of(arguments, "query", action).value_or("");
  Json answer;
  if (action == "symbols") {
    answer = symbols_answer(repository, arguments, query);
  } else if (action == "code") {
    answer = code_answer(repository, arguments, query);
  } else if (action == "definition") {
    answer = definition_answer(repository, arguments, query);
  } else {
    throw std::invalid_argument(tools::declared_tools().at(TOOL).unknown_action_error(action));
  }
  // Added after the dispatch, so it reaches the answer of every action, including an error answer
  // from code_answer.
  if (const auto* note = arguments.context<std::optional<std::string>>("embedding_note"); note && *note) {
    answer["embedding_note"] = **note;
  }
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
