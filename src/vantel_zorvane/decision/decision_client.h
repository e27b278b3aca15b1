// What the features that ask the decision model need of its client: whether a switch of
// the decision-model section is on, one blocking decision, and whether source text may
// be shown to the model. The client itself (endpoint, cache, budgets) implements it.
//
// The client is blocking and safe to call from several threads at once.
#pragma once

#include <string>

#include "vantel_zorvane/decision/decision_questions.h"

namespace vantel_zorvane::decision {

class DecisionClient {
 public:
  virtual ~DecisionClient() = default;
  // False when the client is not configured; otherwise whether the switch `name` of the
  // "qiv" section is on (an absent switch is off). Asks nothing of the network.
  virtual bool feature_enabled(const std::string& name) const = 0;
  // Answers `questions` (question name -> question) about `state`. A call made without a
  // budget or deadline ends by the client's interactive deadline (qiv.tool_deadline_s).
  // Throws DecisionError (or one of its kinds) on any failure; every answer of a result
  // returned holds for its question.
  virtual DecisionResult decide(const Json& state, const Json& questions,
                                const std::string& question_version = "1") = 0;
  // The setting qiv.allow_source_upload: whether source text may be sent to the model.
  virtual bool source_upload_allowed() const = 0;
};

}  // namespace vantel_zorvane::decision
