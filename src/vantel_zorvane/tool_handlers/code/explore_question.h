// What the explore tool's question route reads of the retrieval: the ranked hits of a
// question, the words of a query worth searching for, and whether a query is about tests.
//
// A narrow interface over the hybrid retriever (HybridQuestionRetriever), so a test can
// hand the route hits of its own. Implementations may be called from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::retrieval {
class HybridRetriever;
}

namespace vantel_zorvane::tool_handlers {

// The channel that ranks by meaning: a hit ranked by it alone is a weak match.
inline constexpr std::string_view SEMANTIC_CHANNEL = "semantic";

// The symbol kinds that take part in retrieval: the declaration kinds and "module".
bool is_retrievable_kind(std::string_view kind);

// One hit: the symbol's id and file, and the channels that ranked it.
struct QuestionHit {
  std::int64_t id = 0;
  std::string path;
  std::vector<std::string> channels;
  bool operator==(const QuestionHit&) const = default;
};

// One file of the answer: its path, its symbols that answer, best first, and whether its
// text, names or path hold a word of the question that tells files apart.
struct QuestionFile {
  std::string path;
  std::vector<std::int64_t> symbols;
  bool worded = false;
  bool operator==(const QuestionFile&) const = default;
};

// How many files a question's answer ranks.
inline constexpr std::int64_t QUESTION_FILES = 50;

struct QuestionHits {
  std::vector<QuestionHit> hits;    // best first
  std::vector<QuestionFile> files;  // best first, at most QUESTION_FILES
  std::optional<std::string> note;  // the channels that failed or ranked in part, a failed rerank
};

class QuestionRetriever {
 public:
  virtual ~QuestionRetriever() = default;
  // At most `limit` (at least 1) hits for the question, best first; symbols of test files
  // only when `include_tests`; `rerank` asks for the decision model's order where it is
  // switched on. Blocking.
  virtual QuestionHits retrieve(std::string_view query, std::int64_t limit, bool include_tests, bool rerank) const = 0;
  // The words of the text worth searching for, each once, in first-seen order.
  virtual std::vector<std::string> query_terms(std::string_view text) const = 0;
  // Whether the query asks about tests.
  virtual bool is_test_query(std::string_view query) const = 0;
};

// The question route over the hybrid retriever and the words of its queries.
class HybridQuestionRetriever final : public QuestionRetriever {
 public:
  explicit HybridQuestionRetriever(retrieval::HybridRetriever& retriever) : retriever_(retriever) {}
  QuestionHits retrieve(std::string_view query, std::int64_t limit, bool include_tests, bool rerank) const override;
  std::vector<std::string> query_terms(std::string_view text) const override;
  bool is_test_query(std::string_view query) const override;

 private:
  retrieval::HybridRetriever& retriever_;
};

}  // namespace vantel_zorvane::tool_handlers
