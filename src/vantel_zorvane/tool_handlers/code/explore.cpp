/*
 * Picks one route for a query, lets that route's answer function fill a Draft, and turns the draft
 * into the JSON answer. The tool-list route returns at once; a route that cannot answer leaves no
 * draft, and the query then falls through to the question route and its retriever. Wiki pointers
 * and component rows join the draft before it is fitted to the token budget. handle_explore
 * unpacks the bound arguments and the context and calls explore. Between calls only function-local
 * statics live on: the logger, the budget maximum and the signature.
 */
#include "vantel_zorvane/tool_handlers/code/explore.h"

#include <algorithm>
#include <stdexcept>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/code/explore_answers.h"
#include "vantel_zorvane/tool_handlers/code/explore_pointers.h"
#include "vantel_zorvane/tool_handlers/code/explore_question.h"
#include "vantel_zorvane/tool_handlers/code/explore_routes.h"
#include "vantel_zorvane/tool_handlers/code/memory.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::tool_handlers {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.tool_handlers.explore");
  return instance;
}

// The answer of a query with nothing to search.
Json no_terms(std::string_view query) {
  Json answer = Json::object();
  answer["query"] = query;
  answer["error"] = NO_TERMS_ERROR;
  answer["hint"] = NO_TERMS_HINT;
  answer[std::string(NEXT_STEPS_KEY)] =
      Json::array({step("search", "Search by meaning", {{"action", "semantic"}, {"query", query}})});
  return answer;
}

// The context holds the pointer itself, so the lookup yields a pointer to a pointer: a null outer
// one means no such entry, a null inner one an entry that holds nothing. Both come back as
// nullptr.
template <class T>
const T* context_pointer(const tools::HandlerArguments& arguments, std::string_view name) {
  const T* const* held = arguments.context<const T*>(name);
  return held == nullptr ? nullptr : *held;
}

// A value that is absent or not a string gives the fallback without an error; an empty string is
// kept as it is.
std::string text_argument(const tools::HandlerArguments& arguments, std::string_view name, std::string_view fallback) {
  const Json* value = arguments.argument(name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

}  // namespace

std::int64_t max_explore_budget() {
  // The initialiser runs once, under the language's guard for static locals. If it throws, the
  // static stays uninitialised and the next call searches the registry again.
  static const std::int64_t maximum = [] {
    for (const auto& param : tools::TOOLS().at("explore").params) {
      if (param.name == "token_budget" && param.maximum) return static_cast<std::int64_t>(*param.maximum);
    }
    throw std::logic_error("the registry's explore tool declares no maximum 'token_budget'");
  }();
  return maximum;
}

std::optional<Json> retry_step(std::string_view query, std::string_view scope, std::string_view depth,
                               std::int64_t budget) {
  const std::int64_t maximum = max_explore_budget();
  if (budget >= maximum) return std::nullopt;
  Json args = Json::object();
  args["query"] = query;
  if (scope != DEFAULT_SCOPE) args["scope"] = scope;
  if (depth != DEFAULT_DEPTH) args["depth"] = depth;
  // The budget is below the maximum here, so the result is always larger than a budget of 1 or
  // more: 2000 becomes 4000, and a budget above half the maximum becomes the maximum itself.
  args["token_budget"] = std::min(budget * 2, maximum);
  return step("explore", "The answer was cut to " + std::to_string(budget) + " tokens: ask with more", std::move(args));
}

Json explore(storage::Repository& repository, std::string_view query, std::string_view scope,
             std::string_view depth, std::int64_t token_budget, const QuestionRetriever* retriever,
             const WikiPageLookup* wiki, const MemoryLookup* memories,
             const std::optional<std::filesystem::path>& repo_root) {
  const Route chosen = route(query);
  if (chosen.kind == TOOLS_ROUTE) return tool_list(query);
  const Depth& reach = depth_of(depth);
  // Empty means that no route has answered yet, which is what sends the query to the question
  // route below.
  std::optional<Draft> draft;
  if (chosen.kind == TESTS_ROUTE) {
    draft.emplace(std::string(query), chosen.kind);
    // The route name is given to the draft when it is built, so a failed attempt is dropped whole
    // and the question route builds its own.
    if (!tests_answer(repository, *draft, chosen.target, reach)) draft.reset();
  } else if (chosen.kind == CALLERS_ROUTE || chosen.kind == CALLEES_ROUTE) {
    draft.emplace(std::string(query), chosen.kind);
    const bool answered = chosen.kind == CALLERS_ROUTE ? callers_answer(repository, *draft, chosen.target, repo_root)
                                                       : callees_answer(repository, *draft, chosen.target);
    // A name that several symbols answer also counts as answered: the candidates stay in this
    // draft, and the question route is not tried.
    if (!answered) draft.reset();
  } else if (chosen.kind == CHANGES_ROUTE && repo_root) {
    draft.emplace(std::string(query), chosen.kind);
    changes_answer(repository, *draft, *repo_root);
  } else if (chosen.kind == PATH_ROUTE) {
    draft.emplace(std::string(query), chosen.kind);
    path_answer(repository, *draft, chosen.target, reach);
  } else if (chosen.kind == IDENTIFIER_ROUTE) {
    draft.emplace(std::string(query), chosen.kind);
    identifier_answer(repository, *draft, chosen.target, reach);
  } else if (chosen.kind == ORIENTATION_ROUTE) {
    draft.emplace(std::string(query), chosen.kind);
    orientation(repository, *draft);
  }
  if (!draft) {
    // Without the worker's retriever one is made for this call; it builds its tables first.
    std::optional<retrieval::HybridRetriever> own;
    // Both optionals must live to the end of this block: `retriever` may point into
    // `own_question`, which is built over `own`. After the block that pointer must not be used.
    std::optional<HybridQuestionRetriever> own_question;
    if (retriever == nullptr) retriever = &own_question.emplace(own.emplace(repository));
    const auto terms = retriever->query_terms(query);
    draft.emplace(std::string(query), std::string(QUESTION_ROUTE));
    question_answer(repository, *retriever, *draft, reach, scope, retriever->is_test_query(query));
    // Having no terms is not enough for the error, since the search may still have listed symbols;
    // only when both are empty is the draft given up for the error answer.
    if (terms.empty() && draft->blocks["symbols"].empty()) return no_terms(query);
  }
  // The key is tested before it is read, so looking for it does not add an empty fact to the
  // draft.
  const Json* found = draft->facts.contains("found") ? &draft->facts["found"] : nullptr;
  // Only an explicit false is a miss; a draft without the fact counts as found. The ambiguous
  // answers of the calls routes set it to false as well, so they get no wiki pointers.
  const bool miss = found != nullptr && found->is_boolean() && !found->get<bool>();
  if (wiki != nullptr && !miss) point_to_wiki(*draft, *wiki, draft->route == QUESTION_ROUTE);
  if (scope != "file" && draft->route != ORIENTATION_ROUTE) {
    // The components are an extra: a failure here is logged and becomes a note, and the rest of
    // the answer is still sent.
    try {
      Json components = component_rows(repository, draft->files());
      if (!components.empty()) draft->facts["components"] = std::move(components);
    } catch (const std::exception& error) {
      logger().warning_with(error, "explore: the components of {} failed", utils::repr(query));
      draft->notes.emplace_back("The components of the answer could not be read (see the log)");
    }
  }
  // Zero and negative budgets become 1, and the retry step is given this raised value, so its
  // doubling always grows.
  const std::int64_t budget = std::max<std::int64_t>(1, token_budget);
  // The memories come after the fitting: they are outside the budget and tokens_used.
  return with_memories(fitted(*draft, budget, retry_step(query, scope, depth, budget)), query, memories);
}

// These are the names handle_explore asks the context for; a name changed here must be changed
// there too.
const tools::HandlerSignature& explore_handler_signature() {
  static const tools::HandlerSignature signature =
      tools::HandlerSignature::taking({"repository", "retriever", "wiki_lens", "memory_lookup", "repo_root"});
  return signature;
}

Json handle_explore(const tools::HandlerArguments& arguments) {
  storage::Repository* const* held = arguments.context<storage::Repository*>("repository");
  if (held == nullptr || *held == nullptr) throw std::invalid_argument("explore needs the repository's index");
  const Json* budget = arguments.argument("token_budget");
  retrieval::HybridRetriever* const* shared = arguments.context<retrieval::HybridRetriever*>("retriever");
  std::optional<HybridQuestionRetriever> question;
  // The wrapper is a local of this function because explore takes a plain pointer to it; it stays
  // alive until the call returns. Without a shared retriever it stays empty, and explore makes one
  // if the question route needs it.
  if (shared != nullptr && *shared != nullptr) question.emplace(**shared);
  // explore borrows the raw pointer for the length of the call; the shared_ptr held in the context
  // keeps the object alive.
  const auto* lookup = arguments.context<std::shared_ptr<const MemoryLookup>>("memory_lookup");
  std::optional<std::filesystem::path> repo_root;
  if (const auto* root = arguments.context<std::filesystem::path>("repo_root"); root != nullptr && !root->empty()) {
    repo_root = *root;
  }
  // A budget that is absent, or that clamped_whole gives no value for, is read as 2000, the same
  // as explore's own default.
  return explore(**held, text_argument(arguments, "query", ""), text_argument(arguments, "scope", DEFAULT_SCOPE),
                 text_argument(arguments, "depth", DEFAULT_DEPTH),
                 budget != nullptr ? utils::clamped_whole(*budget).value_or(2000) : 2000,
                 question ? &*question : nullptr, context_pointer<WikiPageLookup>(arguments, "wiki_lens"),
                 lookup != nullptr ? lookup->get() : nullptr, repo_root);
}

}  // namespace vantel_zorvane::tool_handlers
