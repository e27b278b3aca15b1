// The deep mode of a wiki ask: from the sections the ask retrieved, a bounded loop of
// research steps in which a language model reads the wiki text gathered so far and the
// findings of earlier steps and names one follow-up query ("NEXT_QUERY: ...") or ends
// ("DONE"). Each follow-up is embedded, searched in the branch's wiki, ordered with stale
// pages demoted, selected and gated like the first retrieval, and its new sections are added
// once. A last call writes the answer from the question and the findings. Nothing is caught:
// a failing model, embedder, search or gate reaches the caller. Blocking; the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_budget.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_staleness.h"
#include "vantel_zorvane/wiki/records/text_model.h"

namespace vantel_zorvane::tool_handlers {

// The most research steps, whatever the settings ask.
inline constexpr int MAX_DEEP_STEPS = 10;
// The most tokens of one step's reply and of the answer.
inline constexpr std::int64_t DEEP_STEP_REPLY_TOKENS = 400;
inline constexpr std::int64_t DEEP_ANSWER_TOKENS = 1500;
inline constexpr std::string_view NEXT_QUERY_MARK = "NEXT_QUERY:";

// What one deep research starts from.
struct DeepResearchInput {
  std::string query;
  std::vector<Json> sections;  // the first retrieval's, best first
  std::string branch;          // whose wiki answers
  int top_k = 8;               // chunks of one follow-up search
  std::int64_t context_budget = 3000;       // tokens of the wiki text one step reads
  std::optional<std::int64_t> token_budget;  // of the answer; none: no limit
  int max_steps = 3;                         // held to 1..MAX_DEEP_STEPS
  decision::DecisionClient* decision_client = nullptr;
  std::optional<Json> decisions;  // the first retrieval's gate summary
  Json note;                      // passed through unchanged
  Json code;
  Json memories;
  StaleOfFn stale_of;
};

// The query a step's reply names: the text after the first colon of its first line that
// starts (white space and case aside) with NEXT_QUERY_MARK, trimmed; "" when there is none.
std::string next_query(std::string_view reply);

// The messages of one step and of the answer.
std::vector<wiki::ChatMessage> deep_step_messages(std::string_view query, std::string_view context,
                                                  std::string_view findings);
std::vector<wiki::ChatMessage> deep_answer_messages(std::string_view query, std::string_view findings);

// The deep answer's parts (mode "deep", the answer, every section gathered in the order
// first met, the model, the tokens of every call, the merged gate summary and the input's
// note and attachments), to be fitted by wiki_ask_response. Without `embed` the research
// ends after its first step.
WikiAskInput deep_research(storage::Repository& repository, wiki::TextModel& model,
                           const retrieval::QueryEmbedder& embed, DeepResearchInput input);

}  // namespace vantel_zorvane::tool_handlers
