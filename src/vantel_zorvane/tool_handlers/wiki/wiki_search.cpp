/*
 * Finds the wiki chunks for a question by handing the store both the question's vector and its
 * words, then reshapes each hit into a JSON map. The hits keep the store's order.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_search.h"

#include <algorithm>
#include <set>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

std::vector<std::string> question_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::set<std::string> seen;
  std::u32string word;
  const auto flush = [&] {
    // The length is counted in code points before lower-casing. "Fix DB42 in db42" gives "fix" and
    // "db42": "in" is too short and the second "db42" is a repeat.
    if (word.size() >= 3 && terms.size() < 32) {
      std::string text = utils::lower(utils::from_code_points(word));
      if (seen.insert(text).second) terms.push_back(std::move(text));
    }
    word.clear();
  };
  for (const char32_t c : utils::to_code_points(query)) {
    if (utils::is_alnum_char(c)) {
      word.push_back(c);
    } else {
      flush();
    }
  }
  // A word that runs to the end of the query has no separator after it, so it is flushed here.
  flush();
  return terms;
}

std::vector<nlohmann::ordered_json> search_chunks(storage::Repository& repository, const std::string& branch,
                                                  std::string_view query, const std::vector<double>& embedding,
                                                  const std::string& backend, int top_k) {
  std::vector<nlohmann::ordered_json> chunks;
  for (const storage::WikiChunkHit& hit : repository.wiki.search_wiki_chunks(
           embedding, branch, backend, std::clamp(top_k, 1, MAX_ASK_TOP_K), question_terms(query))) {
    nlohmann::ordered_json chunk = nlohmann::ordered_json::object();
    chunk["page_id"] = hit.page_id;
    chunk["title"] = hit.title;
    chunk["heading"] = hit.heading ? nlohmann::ordered_json(*hit.heading) : nlohmann::ordered_json(nullptr);
    chunk["content"] = hit.content;
    chunk["citations"] = hit.citations;
    chunk["similarity"] = hit.similarity;
    // The key is set only when the hit has a score; fresh_first falls back on "similarity" without
    // it.
    if (hit.score) chunk["score"] = *hit.score;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace vantel_zorvane::tool_handlers
