// The wiki's chunk search for the ask: the branch's chunks nearest the question's vector,
// fused with the question's words, as chunk maps ("page_id", "title", "heading",
// "content", "citations", "similarity", then "score" when words were fused in), best first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

// The most chunks one search asks for.
inline constexpr int MAX_ASK_TOP_K = 50;

// The words of a question the search fuses in: its runs of letters and digits of at least
// three characters, lower-cased, each once, at most 32.
std::vector<std::string> question_terms(std::string_view query);

// The chunks of `branch` nearest `embedding` (made by `backend`), `top_k` held to
// 1..MAX_ASK_TOP_K. A vector of another backend or length finds nothing (the store warns).
std::vector<nlohmann::ordered_json> search_chunks(storage::Repository& repository, const std::string& branch,
                                                  std::string_view query, const std::vector<double>& embedding,
                                                  const std::string& backend, int top_k);

}  // namespace vantel_zorvane::tool_handlers
