/*
 * Answers the four search actions from the index and shapes each result as JSON. handle_search
 * settles the repository, the action and the query, then hands over to one answer function, which
 * reads its parameters with that action's defaults and passes the filters through admit_filters
 * before it queries; an unknown value makes the refusal the answer. The symbols and code actions
 * leave filtering and paging to the repository, while definition and semantic filter candidates
 * here through SymbolFileFilter and cut the page in memory. The semantic action also needs a query
 * vector and a model name from the context, and answers with an empty page when either is absent.
 */
#include "vantel_zorvane/tool_handlers/listings/search.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <stdexcept>
#include <set>
#include <unordered_map>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/retrieval/name_lookup.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/filter_values.h"
#include "vantel_zorvane/tool_handlers/answer/listing_names.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/listings/semantic_rerank.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/similarity.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::string_view TOOL = "search";

// The bound value of a parameter, its action's default where binding left it null.
Json value_of(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  const Json* bound = arguments.argument(name);
  // Only null gives way to the default: a bound false, 0 or empty string is kept as the caller's
  // choice.
  if (bound != nullptr && !bound->is_null()) return *bound;
  return tools::action_default(TOOL, name, action);
}

// A value of another type, null included, reads as absent instead of raising an error.
std::optional<std::string> text_of(const tools::HandlerArguments& arguments, std::string_view name,
                                   std::string_view action) {
  const Json value = value_of(arguments, name, action);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

bool flag_of(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  const Json value = value_of(arguments, name, action);
  return value.is_boolean() && value.get<bool>();
}

// A value that clamped_whole yields nothing for counts as 0, so the callers need no error path for
// it.
std::int64_t number_of(const tools::HandlerArguments& arguments, std::string_view name, std::string_view action) {
  return utils::clamped_whole(value_of(arguments, name, action)).value_or(0);
}

// The path glob of the call; none for the repository root ("." or "./"), under which
// every file lies.
std::optional<std::string> path_glob_of(const tools::HandlerArguments& arguments, std::string_view action) {
  auto glob = text_of(arguments, "file_pattern", action);
  if (glob && retrieval::rooted_path(*glob).place == retrieval::PathPlace::root) return std::nullopt;
  return glob;
}

// Collects the filters shared by the symbols, definition and semantic actions. The values are
// still the caller's raw text, so admit_filters has to run on the result before a query uses it.
storage::SearchOptions symbol_options(const tools::HandlerArguments& arguments, std::string_view action) {
  storage::SearchOptions options;
  options.kind = text_of(arguments, "kind", action);
  options.language = text_of(arguments, "language", action);
  options.file_pattern = path_glob_of(arguments, action);
  options.component = text_of(arguments, "component", action);
  options.limit = number_of(arguments, "limit", action);
  options.offset = number_of(arguments, "offset", action);
  options.source_only = flag_of(arguments, "source_only", action);
  return options;
}

// The refusal of a component the index lacks: the nearest names and a step to the next
// call, else to the list of components.
Json refused_component(storage::Repository& repository, std::string_view action, const std::string& asked) {
  const auto near = nearest_names(repository.navigation.component_names(), asked);
  // Used in the message and the step's wording only. The retry argument below is the index's own
  // spelling, so it can be sent back as it stands.
  const std::string shown = tools::quoted_argument(asked);
  Json refusal = Json::object();
  refusal["error"] = "Unknown component " + utils::repr(shown) +
                     (near.empty() ? "; list the components with the architecture tool's components action"
                                   : "; the nearest are in did_you_mean");
  refusal["did_you_mean"] = near;
  Json steps = Json::array();
  if (!near.empty()) {
    steps.push_back(step(TOOL, "The nearest component to " + shown + " is " + near.front(),
                         {{"action", action}, {"component", near.front()}}));
  } else {
    steps.push_back(step("architecture", "The components of the index", {{"action", "components"}}));
  }
  refusal[std::string(NEXT_STEPS_KEY)] = std::move(steps);
  return refusal;
}

// Checks the kind, language and component filters of the call against the values the
// index can hold, in place; a refusal when one is unknown.
std::optional<Json> admit_filters(storage::Repository& repository, std::string_view action,
                                  storage::SearchOptions& options) {
  // An empty string means no filter, just as an absent value does; SymbolFileFilter and the kind
  // checks further down follow the same rule.
  if (options.kind && !options.kind->empty()) {
    auto found = admitted_in(repository, "kind", *options.kind, known_kinds(), "symbols", "kind");
    if (auto* refusal = std::get_if<Json>(&found)) return std::move(*refusal);
    // What admitted_in returns replaces the caller's text, because later code compares this field
    // exactly with symbol.kind.
    options.kind = std::get<std::string>(found);
  }
  if (options.language && !options.language->empty()) {
    std::set<std::string> languages;
    for (const auto* spec : utils::LANGUAGES().indexed()) languages.insert(spec->name);
    auto found = admitted_in(repository, "language", *options.language, std::move(languages), "files", "language");
    if (auto* refusal = std::get_if<Json>(&found)) return std::move(*refusal);
    options.language = std::get<std::string>(found);
  }
  if (options.component && !options.component->empty()) {
    const auto names = repository.navigation.component_names();
    // A component has to match a name of the index exactly, case included. A near name is only
    // suggested in the refusal, never put in its place.
    if (std::find(names.begin(), names.end(), *options.component) == names.end()) {
      return refused_component(repository, action, *options.component);
    }
  }
  return std::nullopt;
}

// The file filters of a symbol action (language, source only, path glob, component),
// applied to one file at a time with the name search's own matching: the glob through
// SQLite's LIKE, the component by name.
class SymbolFileFilter {
 public:
  // Keeps references to both arguments, so neither may go away before the filter does. The options
  // should already have passed admit_filters, since admits compares the language exactly.
  SymbolFileFilter(storage::Repository& repository, const storage::SearchOptions& options)
      : repository_(repository), options_(options) {
    // The glob is translated once here and reused for every file; like_ stays empty when there is
    // no glob, which skips the query in admits.
    if (options.file_pattern && !options.file_pattern->empty()) like_ = storage::glob_to_like(*options.file_pattern);
  }

  // The plain comparisons come first, so a file they reject costs no database query; the glob
  // costs one query per file, and the component at most one per distinct id.
  bool admits(const models::File& file) {
    if (options_.language && !options_.language->empty() && file.language != *options_.language) return false;
    if (options_.source_only && !storage::is_source_language(file.language)) return false;
    // A SELECT without a table yields one row, so the result is dereferenced without a check; its
    // value is 1 for a match and 0 otherwise. Path and pattern are bound as parameters, so quotes
    // in them cannot change the statement.
    if (like_ && !repository_.db()
                      .fetchone("SELECT ? LIKE ? " + std::string(storage::ESCAPE_CLAUSE), {file.path, *like_})
                      ->at(0)
                      .as_int()) {
      return false;
    }
    if (options_.component && !options_.component->empty()) {
      // Files without a component share the key 0, which is not looked up and keeps no name, so
      // they fail any component filter.
      const auto component_id = file.component_id.value_or(0);
      auto [name, fresh] = components_.try_emplace(component_id);
      // For a new id try_emplace stores an empty name first, so an id without a row in components
      // is remembered as a miss and not queried again. With two files of component 7, the first
      // runs the query and the second reuses the stored name.
      if (fresh && component_id != 0) {
        const auto row = repository_.db().fetchone("SELECT name FROM components WHERE id = ?", {component_id});
        if (row) name->second = (*row)[0].as_text();
      }
      if (name->second != *options_.component) return false;
    }
    return true;
  }

 private:
  storage::Repository& repository_;
  const storage::SearchOptions& options_;
  std::optional<std::string> like_;
  // Component names by id, filled as files are tested. This is why admits is not const, and why
  // one filter should stay within one call and not be shared between threads.
  std::unordered_map<std::int64_t, std::optional<std::string>> components_;
};

Json symbols_answer(storage::Repository& repository, const tools::HandlerArguments& arguments,
                    const std::string& query) {
  auto options = symbol_options(arguments, "symbols");
  if (auto refusal = admit_filters(repository, "symbols", options)) return std::move(*refusal);
  // The filters, limit and offset go to the index with the words, so the hits are already one
  // page; the pagination is built from found.total, not from the number of hits.
  const auto found = repository.search.find_symbols(utils::split(query), options);
  Json items = Json::array();
  for (const auto& hit : found.hits) {
    Json row = build_symbol_search_result(hit.symbol, hit.path);
    row["match"] = hit.match;
    items.push_back(std::move(row));
  }
  Json answer = build_paginated_response(std::move(items), found.total, options.offset, "symbols");
  answer["query"] = query;
  return answer;
}

// The symbols named exactly `query`, best first (exported, then the asked file's
// neighbours), filtered like the name search and paged in memory.
Json definition_answer(storage::Repository& repository, const tools::HandlerArguments& arguments,
                       const std::string& query) {
  auto options = symbol_options(arguments, "definition");
  if (auto refusal = admit_filters(repository, "definition", options)) return std::move(*refusal);
  SymbolFileFilter file_filter(repository, options);
  // Several candidates can lie in one file, so each file is loaded once. A failed lookup is
  // remembered as well, and the symbols of that file are dropped.
  std::unordered_map<std::int64_t, std::optional<models::File>> files;
  Json kept = Json::array();
  for (const auto& [symbol, confidence] : repository.symbols.find_definition(utils::strip(query))) {
    auto [entry, fresh] = files.try_emplace(symbol.file_id);
    if (fresh) entry->second = repository.symbols.get_file_by_id(symbol.file_id);
    const auto& file = entry->second;
    if (!file) continue;
    if (options.kind && !options.kind->empty() && symbol.kind != *options.kind) continue;
    if (!file_filter.admits(*file)) continue;
    Json row = build_symbol_search_result(symbol, file->path);
    row["confidence"] = confidence;
    kept.push_back(std::move(row));
  }
  // Counted after the filters and before the cut, so that it covers all admitted definitions. With
  // 12 kept rows, offset 10 and limit 5, the page has 2 rows and the total stays 12.
  const auto total = static_cast<std::int64_t>(kept.size());
  Json page = Json::array();
  const auto span = utils::page_span(total, options.offset, options.limit);
  // The order of find_definition is carried through to the page. The paged rows are moved out, so
  // kept must not be read after this loop.
  for (std::size_t i = span.first; i < span.last; ++i) page.push_back(std::move(kept[i]));
  Json answer = build_paginated_response(std::move(page), total, options.offset, "symbols");
  answer["query"] = query;
  return answer;
}

Json code_answer(storage::Repository& repository, const tools::HandlerArguments& arguments, const std::string& query) {
  constexpr std::string_view action = "code";
  // Lines of text have no symbol kind: a kind would narrow nothing, so it is refused.
  if (const auto kind = text_of(arguments, "kind", action); kind && !utils::strip(*kind).empty()) {
    Json refusal = Json::object();
    refusal["error"] = "The code action searches lines of text, which have no kind; filter by kind with the "
                       "symbols, definition or semantic action";
    refusal[std::string(NEXT_STEPS_KEY)] =
        Json::array({step(TOOL, "Symbols of that kind", {{"action", "symbols"}, {"query", query}, {"kind", *kind}})});
    return refusal;
  }
  storage::CodeSearch search;
  search.query = query;
  search.is_regex = flag_of(arguments, "is_regex", action);
  search.file_pattern = path_glob_of(arguments, action);
  search.component = text_of(arguments, "component", action);
  search.case_sensitive = flag_of(arguments, "case_sensitive", action);
  search.context_lines = number_of(arguments, "context_lines", action);
  search.limit = number_of(arguments, "limit", action);
  search.offset = number_of(arguments, "offset", action);
  search.source_only = flag_of(arguments, "source_only", action);
  // Serves only to carry the two filters through admit_filters. The language is copied back
  // because it may come back changed; the component is either accepted as it is or refused, so it
  // needs no copy.
  storage::SearchOptions filters;
  filters.language = text_of(arguments, "language", action);
  filters.component = search.component;
  if (auto refusal = admit_filters(repository, action, filters)) return std::move(*refusal);
  search.language = filters.language;
  storage::SearchBounds bounds;
  // A missing context entry and an empty std::function are both skipped, since calling an empty
  // one would throw std::bad_function_call.
  if (const auto* stop = arguments.context<std::function<bool()>>("should_stop"); stop != nullptr && *stop) {
    bounds.should_stop = *stop;
  }
  Json answer = repository.chunks.search_code(search, bounds);
  // An error answer goes back as it is, before anything reads its matches.
  if (answer.contains("error")) return answer;
  // Counted in a statement of its own: the answer is moved into the call below, and C++ does not
  // fix the order in which arguments are evaluated.
  const std::size_t page = answer["matches"].size();
  return utils::add_pagination_hint(std::move(answer), page);
}

// The query's vector, as the dispatcher embedded it (single or double precision), or none.
std::optional<std::vector<double>> query_vector_of(const tools::HandlerArguments& arguments) {
  // The entry is tried in three forms, and the first that holds a vector wins. A plain vector can
  // say "none" only by being empty, so an empty one is passed over. Floats are widened, which
  // leaves the search a single type to handle.
  if (const auto* held = arguments.context<std::optional<std::vector<double>>>("query_embedding"); held && *held) {
    return **held;
  }
  if (const auto* held = arguments.context<std::optional<std::vector<float>>>("query_embedding"); held && *held) {
    return std::vector<double>((*held)->begin(), (*held)->end());
  }
  if (const auto* held = arguments.context<std::vector<double>>("query_embedding"); held && !held->empty()) return *held;
  return std::nullopt;
}

// The model whose stored vectors the query is compared with: the engine's ready backend.
std::optional<std::string> query_model_of(const tools::HandlerArguments& arguments) {
  const auto* engine = arguments.context<std::shared_ptr<embedding::EmbeddingEngine>>("embedding_engine");
  if (engine == nullptr || !*engine) return std::nullopt;
  // The zero timeout keeps a search from waiting on a model that is still loading. Whatever
  // standard exception the engine throws here reads as having no model.
  try {
    return (*engine)->wait_ready(0.0)->name();
  } catch (const std::exception&) {
    return std::nullopt;  // not ready: the dispatcher embedded nothing either
  }
}

// An absent entry and an empty pointer both come back as null, so callers test once. The returned
// copy shares ownership and keeps the client alive through the rerank.
std::shared_ptr<decision::DecisionClient> decision_client_of(const tools::HandlerArguments& arguments) {
  const auto* client = arguments.context<std::shared_ptr<decision::DecisionClient>>("decision_client");
  return client == nullptr ? nullptr : *client;
}

constexpr const char* NO_EMBEDDING_MODEL_NOTE =
    "Semantic search needs an embedding model, and this worker has none: search by name or code text instead.";

// The note of a semantic answer while symbols lack a vector of the query's model: how
// many, and why (the worker's "embedding_backlog", else that they wait for the next pass).
void note_symbols_without_vector(storage::Repository& repository, const tools::HandlerArguments& arguments,
                                 const std::string& model, Json& answer) {
  const auto coverage = repository.embeddings.embedding_coverage(model);
  // With full coverage neither key is written, so symbols_without_vector appears only when it is
  // above zero.
  if (coverage.without_vector <= 0) return;
  const auto* reason = arguments.context<std::optional<std::string>>("embedding_backlog");
  const std::string why = reason != nullptr && *reason ? **reason : std::string("they wait for the next embedding pass");
  answer["symbols_without_vector"] = coverage.without_vector;
  answer["note"] = fmt::format(
      "{} of the {} symbols have no vector yet, so semantic search cannot find them: {}. Search by name or code text "
      "finds them meanwhile.",
      coverage.without_vector, coverage.symbols, why);
}

// How many nearest vectors a page of semantic search reads: enough that filters by kind
// or language still fill it, within a bound.
constexpr std::int64_t SEMANTIC_WIDENING = 4;
// The floor gives filters something to choose from even on a tiny page. The ceiling also bounds
// how deep paging can go, because a page is cut only from the candidates that were read.
constexpr std::int64_t SEMANTIC_MIN_SEARCHED = 50;
constexpr std::int64_t SEMANTIC_MAX_SEARCHED = 2000;

// The symbols nearest the query's vector among the stored vectors of the engine's
// backend, filtered like the name search, one page; with the switch on and a client, the
// page reranked by the decision model.
Json semantic_answer(storage::Repository& repository, const tools::HandlerArguments& arguments,
                     const std::string& query) {
  constexpr std::string_view action = "semantic";
  auto options = symbol_options(arguments, action);
  if (auto refusal = admit_filters(repository, action, options)) return std::move(*refusal);
  const auto vector = query_vector_of(arguments);
  const auto model = query_model_of(arguments);
  Json answer;
  // Both are needed: the vector to compare with, and the model's name to pick the stored vectors
  // it can be compared to, as vectors of different models do not share a space. Lacking either
  // gives an empty page, not an error.
  if (!vector || !model) {
    answer = build_paginated_response(Json::array(), 0, options.offset, "symbols");
    answer["query"] = query;
    const auto* note = arguments.context<std::optional<std::string>>("embedding_note");
    // The fixed note is written only when the context brings no embedding_note of its own;
    // handle_search adds that one, and the caller gets a single explanation.
    if (!model && (note == nullptr || !*note)) answer["note"] = NO_EMBEDDING_MODEL_NOTE;
    if (model) note_symbols_without_vector(repository, arguments, *model, answer);
    return answer;
  }
  // The saturating arithmetic keeps a huge offset or limit from overflowing before the clamp.
  // Offset 0 with limit 5 gives 20, raised to 50; offset 0 with limit 50 gives 200; offset 900
  // with limit 50 gives 3800, cut to 2000.
  const std::int64_t searched =
      std::clamp(utils::saturating_mul(utils::saturating_add(options.offset, options.limit), SEMANTIC_WIDENING),
                 SEMANTIC_MIN_SEARCHED, SEMANTIC_MAX_SEARCHED);
  // The narrowing to int loses nothing, since the clamp above leaves a value from 50 to 2000.
  const auto nearest =
      repository.retrieval.search_symbols_by_embedding(*vector, *model, static_cast<int>(searched));
  SymbolFileFilter file_filter(repository, options);
  std::unordered_map<std::int64_t, std::optional<models::File>> files;
  std::vector<std::pair<models::Symbol, double>> kept;
  std::map<std::int64_t, std::string> paths;
  for (const auto& [symbol, score] : nearest) {
    // The tests that need only the symbol come before the file lookup, so a file is loaded only
    // for candidates that pass them.
    if (!models::is_listed(symbol.kind)) continue;
    if (options.kind && !options.kind->empty() && symbol.kind != *options.kind) continue;
    auto [entry, fresh] = files.try_emplace(symbol.file_id);
    if (fresh) entry->second = repository.symbols.get_file_by_id(symbol.file_id);
    const auto& file = entry->second;
    if (!file || !file_filter.admits(*file)) continue;
    // A symbol without an id is still kept, but it gets no entry here or in similarity, so its row
    // is built without a path and carries no score.
    if (symbol.id) paths[*symbol.id] = file->path;
    kept.emplace_back(symbol, score);
  }
  // Counts the matches among the candidates read, not in the whole index, so it can grow from page
  // to page: with limit 5, offset 0 reads 50 candidates and offset 20 reads 100.
  const auto total = static_cast<std::int64_t>(kept.size());
  std::vector<models::Symbol> page;
  // Scores are kept by symbol id because the rerank returns symbols alone, possibly in another
  // order, and each row must still find its own score.
  std::unordered_map<std::int64_t, double> similarity;
  const auto span = utils::page_span(total, options.offset, options.limit);
  for (std::size_t i = span.first; i < span.last; ++i) {
    const auto& [symbol, score] = kept[i];
    page.push_back(symbol);
    if (symbol.id) similarity[*symbol.id] = score;
  }
  std::optional<SemanticRerank> reranked;
  const auto client = decision_client_of(arguments);
  // The rerank sees only the rows of this page, so it can change their order but not which rows
  // belong to the page or the total. Pages shorter than RERANK_MIN skip the model call.
  if (client && client->feature_enabled(SEMANTIC_RERANK_FEATURE) && page.size() >= RERANK_MIN) {
    reranked = rerank_shortlist(*client, query, page, paths);
    page = reranked->symbols;
  }
  Json items = Json::array();
  for (const auto& symbol : page) {
    const auto path = symbol.id ? paths.find(*symbol.id) : paths.end();
    Json row = build_symbol_search_result(symbol, path == paths.end() ? std::nullopt : std::optional(path->second));
    // Rounds to four decimals: 0.123456 becomes 1234.56, then 1235, then 0.1235.
    if (symbol.id) row["similarity"] = std::round(similarity[*symbol.id] * 10000.0) / 10000.0;
    items.push_back(std::move(row));
  }
  answer = build_paginated_response(std::move(items), total, options.offset, "symbols");
  answer["query"] = query;
  if (reranked) {
    // Present whenever a rerank was tried. After a failed call it holds the error, and the rows
    // above are in similarity order.
    answer["rerank"] = reranked->calls;
    if (reranked->note) answer["rerank_note"] = *reranked->note;
  }
  note_symbols_without_vector(repository, arguments, *model, answer);
  return answer;
}

}  // namespace

const tools::HandlerSignature& search_handler_signature() {
  // Built on the first call and shared afterwards; C++ guarantees that a local static is
  // initialised once even when threads race. The list names the context entries read in the
  // functions above, so reading a new one there means adding it here.
  static const tools::HandlerSignature signature =
      tools::HandlerSignature::taking(
          {"repository", "should_stop", "query_embedding", "embedding_note", "embedding_engine", "embedding_backlog",
           "decision_client"});
  return signature;
}

Json handle_search(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  // The entry is itself a pointer, so there are two ways to have no repository: no entry at all,
  // or an entry that holds null. Both must be ruled out before the double dereference.
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("search needs the repository's index");
  storage::Repository& repository = **held;
  const Json* bound_action = arguments.argument(tools::ACTION_PARAM);
  // A missing or non-string action means symbols, whereas an unknown word is kept and ends in the
  // throw below.
  const std::string action = bound_action && bound_action->is_string() ? bound_action->get<std::string>() : "symbols";
  // The default depends on the action, so the action has to be settled first. A query that is
  // still missing becomes an empty string.
  const std::string query = text_of(arguments, "query", action).value_or("");
  Json answer;
  if (action == "symbols") {
    answer = symbols_answer(repository, arguments, query);
  } else if (action == "code") {
    answer = code_answer(repository, arguments, query);
  } else if (action == "definition") {
    answer = definition_answer(repository, arguments, query);
  } else if (action == "semantic") {
    answer = semantic_answer(repository, arguments, query);
  } else {
    throw std::invalid_argument(tools::declared_tools().at(TOOL).unknown_action_error(action));
  }
  // Added after the dispatch, so refusals and error answers carry the note as well as results do.
  if (const auto* note = arguments.context<std::optional<std::string>>("embedding_note"); note && *note) {
    answer["embedding_note"] = **note;
  }
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
