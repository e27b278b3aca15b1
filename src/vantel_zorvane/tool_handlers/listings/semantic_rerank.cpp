/*
 * Asks the decision model to reorder a page of symbols and to estimate whether any of them
 * implements the query. rerank_shortlist writes one line per symbol, exists_request joins the
 * probability question to the rerank questions so that a single decide call covers both, and the
 * reply becomes an order, a cost summary and, for a low probability, a note. If the request fails,
 * the symbols come back in the order given, with the error in the summary.
 */
#include "vantel_zorvane/tool_handlers/listings/semantic_rerank.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "vantel_zorvane/decision/decision_texts.h"
#include "vantel_zorvane/decision/feature_questions.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr const char* EXISTS_INSTRUCTIONS = "At least one candidate directly implements what the query asks about.";
// The longest error text the call summary carries, in characters.
constexpr std::size_t ERROR_TEXT_LIMIT = 200;

const logging::Logger& rerank_logger() {
  static const logging::Logger logger("vantel_zorvane.tool_handlers.semantic_rerank");
  return logger;
}

// Rounds to `places` decimals as printf does: the nearest, an exact tie to even.
double rounded(double value, int places) { return std::strtod(fmt::sprintf("%.*f", places, value).c_str(), nullptr); }

// The unqualified name of an exception's type ("invalid_argument").
std::string short_type_name(const std::exception& error) {
  // std::exception is polymorphic, so typeid on the reference yields the class that was thrown,
  // not the base.
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, so it is released with free and not delete.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const auto colon = name.rfind("::");
  // For "std::invalid_argument" the last "::" is at 3, so the name starts at 5:
  // "invalid_argument".
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace

std::pair<Json, Json> exists_request(const std::string& query, const std::vector<std::string>& lines) {
  auto [state, questions] = decision::rerank_request(query, lines);
  questions[EXISTS_ANSWER] = decision::probability(EXISTS_INSTRUCTIONS);
  return {std::move(state), std::move(questions)};
}

SemanticRerank rerank_shortlist(decision::DecisionClient& client, const std::string& query,
                                const std::vector<models::Symbol>& shortlist,
                                const std::map<std::int64_t, std::string>& paths) {
  const bool consent = decision::source_consented(&client);
  std::vector<std::string> lines;
  lines.reserve(shortlist.size());
  // The lines must stay in shortlist order with none left out, because the positions in the
  // model's answer are used as indexes into shortlist.
  for (const auto& symbol : shortlist) {
    std::optional<std::string> path;
    if (symbol.id) {
      const auto found = paths.find(*symbol.id);
      if (found != paths.end()) path = found->second;
    }
    lines.push_back(decision::candidate_line(symbol.fqn, symbol.kind, symbol.docstring, symbol.signature, consent, path));
  }
  SemanticRerank result;
  decision::DecisionResult answer;
  double exists = 0.0;
  try {
    const auto [state, questions] = exists_request(query, lines);
    answer = client.decide(state, questions, SEMANTIC_RERANK_QUESTION_VERSION);
    // Read inside the try, so an exception from reading it is handled like a failed call.
    exists = answer.probability(EXISTS_ANSWER);
  } catch (const decision::DecisionError& error) {
    rerank_logger().logf(logging::LogLevel::warning, "semantic search: rerank unavailable, keeping cosine order: %s",
                         std::string(error.what()));
    result.symbols = shortlist;
    result.calls = Json{{"calls", 0}, {"error", utils::cut_code_points(error.what(), ERROR_TEXT_LIMIT)}};
    return result;
  } catch (const std::exception& error) {
    rerank_logger().warning_with(error, "semantic search: rerank failed, keeping cosine order");
    result.symbols = shortlist;
    // Only the type's name goes into the answer; the exception itself is passed to the log. A
    // DecisionError, by contrast, shows its own text, cut to length.
    result.calls = Json{{"calls", 0}, {"error", "the rerank failed: " + short_type_name(error)}};
    return result;
  }
  try {
    for (const int position : decision::rerank_order(answer, static_cast<int>(shortlist.size()))) {
      result.symbols.push_back(shortlist[static_cast<std::size_t>(position)]);
    }
  } catch (const decision::InvalidAnswer&) {
    // Assignment replaces any symbols already pushed, so none is lost or doubled. The call still
    // counts in the summary below, since the model did answer.
    result.symbols = shortlist;
  }
  // An answer from the cache was paid for by an earlier call: this one sent and cost nothing.
  result.calls = Json{{"calls", answer.cached ? 0 : 1},
                      {"cached", answer.cached},
                      {"input_tokens", answer.cached ? 0 : answer.input_tokens},
                      {"cost_usd", answer.cached ? 0.0 : rounded(answer.cost, 6)},
                      {"exists", rounded(exists, 2)}};
  // The unrounded value is compared, so a chance just under the limit can print as equal to it.
  // The order is kept; only the note is added.
  if (exists < EXISTS_MIN) {
    result.note = fmt::sprintf(
        "no confident match: the decision model puts the chance that any of these implements the query at %.2f; "
        "treat the ranking as weak.",
        exists);
  }
  return result;
}

}  // namespace vantel_zorvane::tool_handlers
