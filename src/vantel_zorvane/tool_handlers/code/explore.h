// The explore tool: one query about the code answered by the route its shape calls for
// (tools, tests, changes, callers, callees, path, identifier, orientation, question),
// within a token budget, with the components of the answer's files, the wiki pages it
// bears on and the steps that go further; a cut answer offers the same call with a larger
// budget.
//
// A blocking handler, run on the worker's tool lane; it holds no lock and may run on
// several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

class QuestionRetriever;
class WikiPageLookup;
class MemoryLookup;

inline constexpr std::string_view NO_TERMS_ERROR = "Could not extract meaningful keywords from query";
inline constexpr std::string_view NO_TERMS_HINT =
    "Try a more specific query like 'authentication middleware' or 'database connection pool'";

// The largest budget the retry step asks for: the registry's maximum of explore's
// token_budget (read once; std::logic_error when the registry declares none).
std::int64_t max_explore_budget();

// The step that asks the same again with twice the budget (at most the maximum), or none
// when the budget is already at the maximum. Its arguments are the query, the scope and
// the depth when they are not the defaults, then token_budget.
std::optional<Json> retry_step(std::string_view query, std::string_view scope, std::string_view depth,
                               std::int64_t budget);

// The answer of one query. `retriever` answers the question route (without one, a hybrid
// retriever is made for the call); `wiki` adds the pages the answer bears on (none without);
// `memories` adds, after the fitting, the project memories relevant to the query (none
// without); `repo_root` lets the changes route read git and the callers route the code of
// each call (without it a question about the changes is a question like any other).
Json explore(storage::Repository& repository, std::string_view query, std::string_view scope = "module",
             std::string_view depth = "standard", std::int64_t token_budget = 2000,
             const QuestionRetriever* retriever = nullptr, const WikiPageLookup* wiki = nullptr,
             const MemoryLookup* memories = nullptr, const std::optional<std::filesystem::path>& repo_root = {});

// The context handle_explore takes beside its bound arguments: "repository" (a
// storage::Repository*), "retriever" (a retrieval::HybridRetriever*), "wiki_lens" (a
// const WikiPageLookup*), "memory_lookup" (a std::shared_ptr<const MemoryLookup>) and
// "repo_root" (a std::filesystem::path); an absent or empty entry is none.
const tools::HandlerSignature& explore_handler_signature();

// explore over the bound arguments (query, scope, depth, token_budget) and the context.
// Throws std::invalid_argument without a repository.
Json handle_explore(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
