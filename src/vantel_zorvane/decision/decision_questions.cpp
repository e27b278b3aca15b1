/*
 * Turns untyped JSON answers into checked values through small helpers: answer_of finds the answer
 * object, member looks up a field without throwing, and number_of vets a number. The accessors
 * built on them throw InvalidAnswer at the first field that fails, so a caller gets a whole answer
 * or none. answer_problem runs those same accessors over the questions asked, so its verdict and a
 * later read of the same result agree. The builders write the "type" strings that answer_problem
 * branches on, so the two have to change together.
 */
#include "vantel_zorvane/decision/decision_questions.h"

#include <cmath>
#include <stdexcept>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::decision {

namespace {

// The question's name as a quoted literal ('best'), as every message shows it.
std::string quoted(const std::string& name) { return utils::repr(name); }

// The kind of a value, for a message that must not quote it.
std::string shown(const Json* value) {
  // A missing field and a JSON null read the same in a message, so callers may pass the result of
  // member() straight in.
  if (value == nullptr || value->is_null()) return "None";
  if (value->is_boolean()) return "a bool";
  // The integer test must come before is_number(), which also holds for integers and would call 3
  // a float.
  if (value->is_number_integer() || value->is_number_unsigned()) return "a int";
  if (value->is_number()) return "a float";
  if (value->is_string()) return "a str";
  if (value->is_array()) return "a list";
  return "a dict";
}

// Null means the key is absent; a key that holds JSON null still gives a non-null pointer. The
// pointer leads into `object` and lasts only while that is alive and unchanged.
const Json* member(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The reference returned points into result.answers, so the result must outlive it. An absent
// answer and a null one are refused with the same message.
const Json& answer_of(const DecisionResult& result, const std::string& name) {
  const Json* answer = result.answers.is_object() ? member(result.answers, name.c_str()) : nullptr;
  if (answer == nullptr || answer->is_null()) throw InvalidAnswer("no answer to " + quoted(name), result);
  if (!answer->is_object()) {
    throw InvalidAnswer("the answer to " + quoted(name) + " is " + shown(answer) + ", not an object", result);
  }
  return *answer;
}

// `unit` adds the [0, 1] check: 7.5 passes as a score but throws as a confidence. Both ends of the
// range are accepted.
double number_of(const Json* value, const std::string& what, const DecisionResult& result, bool unit) {
  if (value == nullptr || value->is_boolean() || !value->is_number()) {
    throw InvalidAnswer(what + " is " + shown(value) + ", not a number", result);
  }
  const double number = value->get<double>();
  // Tested before the range, so that an infinite confidence is reported as not finite instead of
  // as out of range.
  if (!std::isfinite(number)) {
    throw InvalidAnswer(what + " is " + utils::float_repr(number) + ", not a finite number", result);
  }
  if (unit && (number < 0.0 || number > 1.0)) {
    throw InvalidAnswer(what + " is " + utils::float_repr(number) + ", not in [0, 1]", result);
  }
  return number;
}

}  // namespace

ChoiceAnswer DecisionResult::choice(const std::string& name) const {
  const Json& answer = answer_of(*this, name);
  const Json* option = member(answer, "choice");
  if (option == nullptr || !option->is_string()) {
    throw InvalidAnswer("the choice of " + quoted(name) + " is " + shown(option) + ", not an option", *this);
  }
  ChoiceAnswer read;
  read.option = option->get<std::string>();
  read.confidence = number_of(member(answer, "confidence"), "the confidence of " + quoted(name), *this, true);
  const Json* probabilities = member(answer, "probabilities");
  // Ratings are optional: the empty list returned here is how later readers learn that the answer
  // rated no option.
  if (probabilities == nullptr || probabilities->is_null()) return read;
  if (!probabilities->is_object()) {
    throw InvalidAnswer(
        "the probabilities of " + quoted(name) + " are " + shown(probabilities) + ", not a mapping", *this);
  }
  // One bad value refuses the whole answer. The sum of the probabilities is not checked.
  for (const auto& [option_id, value] : probabilities->items()) {
    read.probabilities.emplace_back(option_id, number_of(&value, "a probability of " + quoted(name), *this, true));
  }
  return read;
}

double DecisionResult::probability(const std::string& name) const {
  const Json& answer = answer_of(*this, name);
  // "noul" is the endpoint's own member name for a true/false answer's probability.
  return number_of(member(answer, "noul"), "the probability of " + quoted(name), *this, true);
}

ScoreAnswer DecisionResult::score(const std::string& name) const {
  const Json& answer = answer_of(*this, name);
  ScoreAnswer read;
  read.score = number_of(member(answer, "score"), "the score of " + quoted(name), *this, false);
  read.confidence = number_of(member(answer, "confidence"), "the confidence of " + quoted(name), *this, true);
  return read;
}

Json choice(const std::string& instructions, const Criteria& criteria) {
  if (criteria.empty()) throw std::invalid_argument("choice() needs at least one option");
  Json options = Json::object();
  // An option without a description is still written, as a null member, because answer_problem
  // looks up the chosen option among these keys. A repeated option keeps its first place and takes
  // the last description.
  for (const auto& [option, description] : criteria) options[option] = description ? Json(*description) : Json(nullptr);
  return Json{{"type", "choice"}, {"instructions", instructions}, {"criteria", std::move(options)}};
}

Json probability(const std::string& instructions, const std::vector<std::pair<std::string, std::string>>& criteria) {
  Json question{{"type", "noul"}, {"instructions", instructions}};
  if (!criteria.empty()) {
    Json described = Json::object();
    for (const auto& [name, description] : criteria) described[name] = description;
    question["criteria"] = std::move(described);
  }
  return question;
}

Json score(const std::string& instructions, const std::vector<std::string>& levels) {
  if (levels.size() < 2) throw std::invalid_argument("score() needs at least two levels");
  return Json{{"type", "score"}, {"instructions", instructions}, {"criteria", Json(levels)}};
}

std::optional<std::string> answer_problem(const DecisionResult& result, const Json& questions) {
  // Without a question object there is nothing to compare with, so no problem is reported.
  if (!questions.is_object()) return std::nullopt;
  for (const auto& [name, question] : questions.items()) {
    const Json* type = question.is_object() ? member(question, "type") : nullptr;
    if (type == nullptr || !type->is_string()) continue;
    const std::string& kind = type->get_ref<const std::string&>();
    // The accessors are called for their checks; a value is kept only for a choice, whose option
    // must also be compared with those offered.
    try {
      if (kind == "noul") {
        result.probability(name);
      } else if (kind == "score") {
        result.score(name);
      } else if (kind == "choice") {
        const ChoiceAnswer answer = result.choice(name);
        const Json* options = member(question, "criteria");
        // A choice question without a criteria object offers nothing, so whatever is chosen counts
        // as a problem. With C00 and C01 offered, an answer of C02 is well formed and is still
        // reported.
        if (options == nullptr || !options->is_object() || !options->contains(answer.option)) {
          return "the choice of " + quoted(name) + " is not one of the options offered";
        }
      }
    } catch (const InvalidAnswer& error) {
      return std::string(error.what());
    }
  }
  return std::nullopt;
}

}  // namespace vantel_zorvane::decision
