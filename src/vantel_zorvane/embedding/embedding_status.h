// What the embedding engine is doing at one moment (EmbeddingStatus), and the
// try-again-later error of a caller that needs the model while it is not ready.
// Both are immutable once built and may be handed between threads freely.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/try_again.h"

namespace vantel_zorvane::embedding {

// The engine's states, as EmbeddingStatus::state holds them.
inline constexpr const char* STATE_IDLE = "idle";
inline constexpr const char* STATE_LOADING = "loading";
inline constexpr const char* STATE_READY = "ready";
inline constexpr const char* STATE_UNAVAILABLE = "unavailable";
inline constexpr const char* STATE_CLOSED = "closed";

// A snapshot; the record checks nothing of what it is given.
struct EmbeddingStatus {
  std::string state;
  std::optional<std::string> backend;
  std::optional<std::string> detail;
  std::optional<double> loading_s;   // only while loading
  std::optional<double> retry_in_s;  // only while unavailable
  bool operator==(const EmbeddingStatus&) const = default;

  bool ready() const { return state == STATE_READY; }
  // The state as the end of a sentence about the model ("is still loading (12 s so far)").
  std::string describe() const;
  // The fields that have a value, in field order, unchanged.
  nlohmann::ordered_json to_dict() const;
};

// The model is still loading, could not be loaded, or was shut down. Carries the status
// it was raised with; its message is "The embedding model " and the status's sentence.
class EmbeddingNotReadyError : public utils::TryAgainLaterError {
 public:
  explicit EmbeddingNotReadyError(EmbeddingStatus status);
  const EmbeddingStatus& status() const { return *status_; }
  const std::string& hint() const override;

 private:
  std::shared_ptr<const EmbeddingStatus> status_;
};

}  // namespace vantel_zorvane::embedding
