// The context tool: a token-budgeted pack of what a piece of work needs, by action.
//   "task"  the symbols, code and tests a coding task touches (the task pack), then the
//           task's memories, labelled untrusted and outside the budget;
//   "delta" what a branch changed, with callers and snippets (the delta pack);
//   "docs"  the documents to read first (the docs pack);
//   "trace" the callers and callees around one symbol (the call trace).
//
// A blocking handler (index queries, git children, file reads), run on the worker's tool
// lane; it keeps no state. The task pack builder it is handed serves this one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {

// The action words, in the order the unknown-action message lists them.
inline constexpr std::string_view CONTEXT_ACTIONS[] = {"task", "delta", "docs", "trace"};

// The most characters of a task text the pack reads; more is refused.
inline constexpr std::size_t MAX_TASK_CHARS = 4000;

// The context handle_context takes beside its bound arguments:
//   "repository"         storage::Repository*
//   "repo_root"          std::filesystem::path
//   "wiki_lens"          the call's wiki lens (a const WikiPageLookup*): the delta pack's pages
//   "retriever"          retrieval::HybridRetriever*, for a builder made here
//   "task_pack_builder"  std::shared_ptr<context::TaskPackBuilder>, made for this call
//                        (absent: one is made over the repository and the retriever)
//   "memory_lookup"      std::shared_ptr<const MemoryLookup>, or none
//   "indexing_progress"  std::optional<int>: the percent of the first index built so far,
//                        none once it is built
const tools::HandlerSignature& context_handler_signature();

// The tool's entry over the bound arguments (action, task, token_budget, component,
// include_snippets, prefer_kinds, source_only, base_branch, target_branch,
// include_call_graph, include, fqn, depth) and the context. An unknown action, a blank or
// over-long task or fqn, an unknown component and an unknown preferred kind are
// {"error": ...} answers; a symbol the index lacks answers `found` false with the nearest. Throws
// std::invalid_argument without a repository or for an argument of the wrong type.
nlohmann::ordered_json handle_context(const tools::HandlerArguments& arguments);

}  // namespace vantel_zorvane::tool_handlers
