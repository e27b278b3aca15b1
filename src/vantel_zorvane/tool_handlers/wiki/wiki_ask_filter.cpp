/*
 * Asks the decision client for a verdict on each chunk and returns the chunks that got the first
 * verdict value, with a summary of the call. Verdicts are matched to chunks by position, so the
 * list of texts sent must keep the order and length of the input. When the gate is off, has
 * nothing to judge or fails, the input comes back unchanged.
 */
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_filter.h"

#include <string>

#include "vantel_zorvane/decision/feature_questions.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/decimal_round.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

using Json = nlohmann::ordered_json;

const logging::Logger& gate_logger() {
  static const logging::Logger logger("vantel_zorvane.tool_handlers.wiki_ask_filter");
  return logger;
}

// A missing or non-string field reads as empty, so an incomplete chunk still gets its place in the
// request.
std::string gate_text(const Json& chunk, const char* key) {
  const auto found = chunk.find(key);
  return found != chunk.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::pair<std::vector<Json>, std::optional<Json>> filter_chunks(decision::DecisionClient* client,
                                                                std::string_view query,
                                                                const std::vector<Json>& chunks) {
  if (client == nullptr || !client->config().enabled || !client->config().wiki_ask_gate || chunks.empty()) {
    return {chunks, std::nullopt};
  }
  std::vector<std::string> shown;
  for (const Json& chunk : chunks) {
    // The limit covers title, heading and content together, so long titles leave less room for
    // content. Only the gate sees the cut text; kept chunks are returned whole.
    shown.push_back(utils::cut_code_points(
        gate_text(chunk, "title") + " — " + gate_text(chunk, "heading") + "\n" + gate_text(chunk, "content"),
        GATE_CHUNK_CHARS));
  }
  decision::DecisionResult result;
  decision::WikiGateAnswer answer;
  // Building the request, the call and reading the answer are all inside the try, so a standard
  // exception from any of them keeps every chunk.
  try {
    const auto [state, questions] = decision::wiki_gate_request(std::string(query), shown);
    // Without a run budget the client bounds the call by decision_model.tool_deadline_s.
    result = client->decide(state, questions, decision::WIKI_GATE_QUESTION_VERSION);
    answer = decision::wiki_gate_answer(result, chunks.size());
  } catch (const std::exception& error) {
    gate_logger().logf(logging::LogLevel::warning, "wiki ask: the gate failed, sections kept unfiltered: %s",
                       std::string(error.what()));
    return {chunks, Json{{"calls", 0}, {"error", true}, {"detail", utils::cut_code_points(error.what(), 200)}}};
  }
  std::vector<Json> kept;
  std::int64_t injected = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // Five chunks with three first verdicts, one second and one third give kept 3, dropped 2 and
    // excluded_injection 1: the injected ones are counted among the dropped.
    if (answer.verdicts[i] == decision::WIKI_GATE_VERDICTS[0]) kept.push_back(chunks[i]);
    if (answer.verdicts[i] == decision::WIKI_GATE_VERDICTS[2]) ++injected;
  }
  Json summary = Json::object();
  // A cached result reports zero calls, tokens and cost, because this ask did not spend them.
  summary["calls"] = result.cached ? 0 : 1;
  summary["cached"] = result.cached;
  summary["input_tokens"] = result.cached ? 0 : result.input_tokens;
  summary["cost_usd"] = result.cached ? 0.0 : utils::round_decimals(result.cost, 6);
  summary["kept"] = static_cast<std::int64_t>(kept.size());
  summary["dropped"] = static_cast<std::int64_t>(chunks.size() - kept.size());
  summary["excluded_injection"] = injected;
  summary["answerable"] = answer.answerable;
  return {std::move(kept), std::move(summary)};
}

}  // namespace vantel_zorvane::tool_handlers
