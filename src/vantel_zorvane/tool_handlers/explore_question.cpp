/*
 * Finds symbols for a free-text question by matching its words against symbol names. The query is
 * split into identifier words, stop words and repeats are dropped, and the remaining terms go to
 * the repository's symbol search. The hits are then filtered by kind and test path and ranked by
 * how many terms their qualified names hold. The check for test questions uses the same splitting,
 * but on the raw words.
 */
#include "vantel_zorvane/tool_handlers/explore_question.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/storage/test_paths.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::array<std::string_view, 10> RETRIEVABLE_KINDS = {
    models::SymbolKind::function, models::SymbolKind::method,   models::SymbolKind::class_,
    models::SymbolKind::interface, models::SymbolKind::type,    models::SymbolKind::enum_,
    models::SymbolKind::module,   models::SymbolKind::constant, models::SymbolKind::variable,
    models::SymbolKind::namespace_};

// Words that say nothing of the code a question is about.
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words = {
      "a",     "an",    "and",   "are",  "as",    "at",    "be",     "by",    "can",   "code",  "do",
      "does",  "for",   "from",  "get",  "how",   "i",     "in",     "is",    "it",    "its",   "me",
      "of",    "on",    "or",    "show", "that",  "the",   "their",  "there", "these", "this",  "to",
      "use",   "used",  "uses",  "we",   "what",  "when",  "where",  "which", "who",   "why",   "with",
      "work",  "works", "you",   "all",  "any",   "into",  "find",   "about", "done",  "happen", "happens"};
  return words;
}

const std::unordered_set<std::string_view>& test_words() {
  static const std::unordered_set<std::string_view> words = {"test",  "tests",  "testing", "tested", "spec",
                                                             "specs", "pytest", "unittest", "fixture", "fixtures"};
  return words;
}

// The words of a text split as identifiers are (snake_case, camelCase, HTTPServer), in
// lower case, in order, repeats kept.
std::vector<std::string> identifier_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  // Ends the current word, if there is one; runs of separators therefore give no empty words.
  const auto flush = [&] {
    if (!current.empty()) words.push_back(utils::lower(current));
    current.clear();
  };
  const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto is_lower = [](char c) { return (c >= 'a' && c <= 'z'); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Bytes from 0x80 up count as word characters, so a UTF-8 letter outside ASCII is not cut
    // apart. The cast is needed because char may be signed, which would make such bytes negative.
    const bool alnum = (c >= '0' && c <= '9') || is_upper(c) || is_lower(c) || static_cast<unsigned char>(c) >= 0x80;
    if (!alnum) {
      flush();
      continue;
    }
    if (!current.empty() && is_upper(c)) {
      const char before = current.back();
      const bool next_lower = i + 1 < text.size() && is_lower(text[i + 1]);
      // A capital starts a new word after a lower-case letter or a digit, or when it closes a run
      // of capitals and a lower-case letter follows. parseHTTP2Response gives parse, http2,
      // response: the digit stays with HTTP, and R splits because a digit stands before it.
      if (is_lower(before) || (before >= '0' && before <= '9') || (is_upper(before) && next_lower)) flush();
    }
    current.push_back(c);
  }
  flush();
  return words;
}

}  // namespace

bool is_retrievable_kind(std::string_view kind) {
  return std::find(RETRIEVABLE_KINDS.begin(), RETRIEVABLE_KINDS.end(), kind) != RETRIEVABLE_KINDS.end();
}

// Distinct search terms in order of first appearance: "How does parse_config parse?" gives parse,
// config. A query made of stop words and one-byte words gives an empty list, on which retrieve
// returns no hits.
std::vector<std::string> NameSearchRetriever::query_terms(std::string_view text) const {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (auto& word : identifier_words(text)) {
    if (word.size() < 2 || stop_words().contains(word)) continue;
    // The set takes a copy before the word is moved into the terms, so the move must stay after
    // the insert.
    if (seen.insert(word).second) terms.push_back(std::move(word));
  }
  return terms;
}

bool NameSearchRetriever::is_test_query(std::string_view query) const {
  for (const auto& word : identifier_words(query)) {
    // Whole words are compared, so test_parser counts as a test question and latest does not.
    if (test_words().contains(word)) return true;
  }
  return false;
}

QuestionHits NameSearchRetriever::retrieve(std::string_view query, std::int64_t limit, bool include_tests,
                                           bool /*rerank*/) const {
  QuestionHits result;
  const auto terms = query_terms(query);
  if (terms.empty() || limit < 1) return result;
  storage::SearchOptions options;
  // A pool wider than the answer, so the symbols that hold more of the words can rise.
  options.limit = std::min<std::int64_t>(200, limit * 5);
  const auto found = repository_.search.find_symbols(terms, options);
  struct Scored {
    std::size_t words = 0;
    const storage::SymbolHit* hit = nullptr;
  };
  std::vector<Scored> scored;
  // Filtering comes after the search has applied its own limit, so the answer can hold fewer than
  // limit symbols even when more exist.
  for (const auto& hit : found.hits) {
    if (!is_retrievable_kind(hit.symbol.kind)) continue;
    if (!include_tests && storage::is_test_path(hit.path)) continue;
    const std::string name = utils::lower(hit.symbol.fqn);
    std::size_t words = 0;
    // A term counts once per symbol and matches as a substring, so set also counts in
    // load_settings.
    for (const auto& term : terms) words += name.find(term) != std::string::npos ? 1 : 0;
    // The pointer refers into found.hits, which stays unchanged until the function returns.
    scored.push_back({words, &hit});
  }
  // Stability matters: symbols with equal word counts keep the order the search gave them.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.words > b.words; });
  for (const auto& entry : scored) {
    if (static_cast<std::int64_t>(result.hits.size()) >= limit) break;
    result.hits.push_back({entry.hit->symbol.id.value_or(0), entry.hit->path, {std::string(NAME_CHANNEL)}});
  }
  return result;
}

}  // namespace vantel_zorvane::tool_handlers
