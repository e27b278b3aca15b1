/*
 * Words the engine's state for people and for JSON, and builds the not-ready error from the same
 * sentence.
 */
#include "vantel_zorvane/embedding/embedding_status.h"

#include <fmt/format.h>
#include <fmt/printf.h>

namespace vantel_zorvane::embedding {

namespace {

// Whole seconds as "%.0f" writes them: the nearest, an exact half to the even neighbour.
std::string whole_seconds(const std::optional<double>& seconds) {
  return fmt::sprintf("%.0f", seconds.value_or(0.0));
}

}  // namespace

// The text has no subject, so the error can put "The embedding model " before it. Idle, like a
// state not tested for here, falls through to the last return; a missing number of seconds reads
// as 0.
std::string EmbeddingStatus::describe() const {
  if (state == STATE_READY) return "is ready (" + backend.value_or("") + ")";
  if (state == STATE_LOADING) return "is still loading (" + whole_seconds(loading_s) + " s so far)";
  if (state == STATE_UNAVAILABLE) {
    return "could not be loaded (" + detail.value_or("") + "); the next attempt is in " + whole_seconds(retry_in_s) + " s";
  }
  if (state == STATE_CLOSED) return "was shut down before it was loaded";
  return "has not started loading";
}

nlohmann::ordered_json EmbeddingStatus::to_dict() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = state;
  if (backend) out["backend"] = *backend;
  if (detail) out["detail"] = *detail;
  if (loading_s) out["loading_s"] = *loading_s;
  if (retry_in_s) out["retry_in_s"] = *retry_in_s;
  return out;
}

// The base class is initialised before the members, so describe reads the status before it is
// moved into the shared pointer. Copies of the error share that one status.
EmbeddingNotReadyError::EmbeddingNotReadyError(EmbeddingStatus status)
    : utils::TryAgainLaterError("The embedding model " + status.describe()),
      status_(std::make_shared<const EmbeddingStatus>(std::move(status))) {}

const std::string& EmbeddingNotReadyError::hint() const {
  static const std::string text =
      "Retry in a moment. Search by name or text (search with action symbols or code, or explore) does not need the "
      "model.";
  return text;
}

}  // namespace vantel_zorvane::embedding
