// The family of decision errors: every failure of a decision-model call is a
// DecisionError, so a caller that keeps its own order on failure catches one type.
#pragma once

#include <stdexcept>
#include <string>

namespace vantel_zorvane::decision {

// A decision call failed (after retries). The message never holds the API key.
class DecisionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A run budget or the daily cost cap would be exceeded by another call.
class DecisionBudgetExceeded : public DecisionError {
 public:
  using DecisionError::DecisionError;
};
// The endpoint refuses requests; it is not asked until its refusal window ends.
class DecisionUnavailable : public DecisionError {
 public:
  using DecisionError::DecisionError;
};
// A call without a budget (a tool's) ran out of its deadline.
class DecisionTimeout : public DecisionError {
 public:
  using DecisionError::DecisionError;
};
// The pass a call belongs to was asked to stop.
class DecisionStopped : public DecisionError {
 public:
  using DecisionError::DecisionError;
};

}  // namespace vantel_zorvane::decision
