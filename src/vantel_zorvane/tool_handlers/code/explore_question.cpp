/*
 * Adapts the hybrid retriever to the narrow types the question route reads. A retrieve call turns
 * its arguments into options, runs the retriever once and copies hits and files over in the order
 * they came, while the word helpers pass straight through to the retrieval library.
 */
#include "vantel_zorvane/tool_handlers/code/explore_question.h"

#include <algorithm>

#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/retrieval/retrieval.h"

namespace vantel_zorvane::tool_handlers {

bool is_retrievable_kind(std::string_view kind) { return retrieval::RETRIEVABLE_KINDS().contains(std::string(kind)); }

QuestionHits HybridQuestionRetriever::retrieve(std::string_view query, std::int64_t limit, bool include_tests,
                                               bool rerank) const {
  retrieval::RetrieveOptions options;
  // Clamped before the narrowing to int, so a huge limit cannot wrap: 0 becomes 1 and 5000 becomes
  // 1000.
  options.limit = static_cast<int>(std::clamp<std::int64_t>(limit, 1, 1000));
  options.include_tests = include_tests;
  options.rerank = rerank;
  options.files = static_cast<int>(QUESTION_FILES);
  const auto result = retriever_.retrieve(std::string(query), options);
  QuestionHits hits;
  hits.note = result.note;
  for (const auto& hit : result.hits) {
    QuestionHit entry{hit.symbol.id, hit.symbol.path, {}};
    // Only the channels' names are kept; their ranks are dropped.
    for (const auto& [channel, rank] : hit.ranks) entry.channels.emplace_back(retrieval::to_string(channel));
    hits.hits.push_back(std::move(entry));
  }
  for (const auto& file : result.files) hits.files.push_back(QuestionFile{file.path, file.symbols, file.worded});
  return hits;
}

std::vector<std::string> HybridQuestionRetriever::query_terms(std::string_view text) const {
  return retrieval::query_terms(text);
}

bool HybridQuestionRetriever::is_test_query(std::string_view query) const { return retrieval::is_test_query(query); }

}  // namespace vantel_zorvane::tool_handlers
