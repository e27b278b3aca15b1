// The answers of the search tool: "symbols" (the ranked name search of the index), "code"
// (the text search of the indexed files), "definition" (where a name is declared, best
// first, with signatures), "semantic" (the symbols whose stored vectors are nearest the
// query's, with the decision model's rerank of the page when its switch is on).
//
// A blocking handler, run on the worker's tool lane; any thread.
#pragma once

#include <functional>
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

// The context handle_search takes, beside its bound arguments: "repository" (a
// storage::Repository*), "should_stop" (a std::function<bool()>, polled by the text
// search), "query_embedding" (a std::optional<std::vector<double>> or <float>: the
// query's vector, none while the model loads), "embedding_note" (a
// std::optional<std::string>, put into the answer), "embedding_engine" (a
// std::shared_ptr<embedding::EmbeddingEngine>: its backend names the stored vectors to
// search), "embedding_backlog" (a std::optional<std::string>: why symbols may lack a
// vector now, the end of the semantic answer's note that counts them) and "decision_client" (a std::shared_ptr<decision::DecisionClient>, or absent).
const tools::HandlerSignature& search_handler_signature();

// The answer of one search call. Its bound arguments are the registry's (action, query,
// limit, offset, kind, language, file_pattern, component, is_regex, case_sensitive,
// context_lines, source_only, null for a per-action default). Throws std::invalid_argument
// for an action it does not serve or a call without a repository.
Json handle_search(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
