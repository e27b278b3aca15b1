// The questions the decision model answers and the record its answers come back in: the
// builders of a choice, a score and a true/false question, DecisionResult with the
// accessors that read one answer each, answer_problem, which checks a result against the
// questions asked, and InvalidAnswer, raised for an answer that is missing or not of its
// question's shape. An answer is evidence or it is refused: no accessor puts a default in
// the place of a bad answer.
//
// Pure logic over JSON values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/decision/spending_bounds.h"

namespace vantel_zorvane::decision {

using Json = nlohmann::ordered_json;

// Option id -> description (none: no description), in the order offered.
using Criteria = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What a choice answer says: the option chosen, its confidence and the probability of
// each option it rates, in the answer's order (empty when it rates none).
struct ChoiceAnswer {
  std::string option;
  double confidence = 0.0;
  std::vector<std::pair<std::string, double>> probabilities;
  bool operator==(const ChoiceAnswer&) const = default;
};

// What a score answer says: the score, any finite number, and the confidence in it.
struct ScoreAnswer {
  double score = 0.0;
  double confidence = 0.0;
  bool operator==(const ScoreAnswer&) const = default;
};

// The typed answers of one request and what it cost. Immutable once built.
struct DecisionResult {
  Json answers = Json::object();  // question name -> answer object, as the endpoint gave them
  std::string model;              // the build of the model that answered
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost = 0.0;    // USD
  bool cached = false;  // replayed from the answer cache, nothing paid
  std::string key;      // the request's cache key; empty until the deciding step sets it
  bool operator==(const DecisionResult&) const = default;

  // The choice answer of `name`. Throws InvalidAnswer when it is missing or not of a
  // choice's shape (a confidence or a probability outside [0, 1] included).
  ChoiceAnswer choice(const std::string& name) const;
  // The probability, in [0, 1], that the true/false question `name` holds. Throws
  // InvalidAnswer when it is missing, not a number, not finite or out of range.
  double probability(const std::string& name) const;
  // The score answer of `name`: the score is checked (finite) before the confidence
  // (in [0, 1]). Throws InvalidAnswer when either does not hold.
  ScoreAnswer score(const std::string& name) const;
};

// An answer that does not hold; carries the result it judged. The message names the
// question, never the answer's text.
class InvalidAnswer : public DecisionError {
 public:
  InvalidAnswer(const std::string& message, DecisionResult result)
      : DecisionError(message), result_(std::move(result)) {}
  const DecisionResult& result() const { return result_; }

 private:
  DecisionResult result_;
};

// {"type": "choice", "instructions": ..., "criteria": {option: description or null}}.
// Throws std::invalid_argument "choice() needs at least one option" for no option.
Json choice(const std::string& instructions, const Criteria& criteria);
// {"type": "noul", "instructions": ...}, with "criteria" only when some are given.
Json probability(const std::string& instructions,
                 const std::vector<std::pair<std::string, std::string>>& criteria = {});
// {"type": "score", "instructions": ..., "criteria": [level, ...]}: the rubric's levels in
// the order given. Throws std::invalid_argument "score() needs at least two levels" for
// fewer than two.
Json score(const std::string& instructions, const std::vector<std::string>& levels);

// The first problem of `result` as an answer to `questions` (name -> question object, in
// the order asked), or none when the accessor of every question's type reads its answer
// and every choice is one of its question's options. A question of no known type is not
// checked. Never throws InvalidAnswer; the text is the accessor's message, or "the choice
// of {name} is not one of the options offered".
std::optional<std::string> answer_problem(const DecisionResult& result, const Json& questions);

}  // namespace vantel_zorvane::decision
