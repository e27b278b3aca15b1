// What every embedding backend offers the engine, and the error of an embedding call that
// was asked to stop. A backend's `name` names its vector space: stored vectors carry it.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantel_zorvane::embedding {

using EmbeddingVector = std::vector<double>;
using StopTest = std::function<bool()>;

// The call was asked to stop (its stop test) before it had the vectors. No failure:
// nothing logs it, and code that handles embedding failures lets it pass unchanged.
class EmbeddingStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The backend's endpoint did not answer (every attempt timed out, was refused or got a
// status worth retrying): the texts are not at fault, and texts sent one at a time would
// fail alike.
class EmbeddingUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A backend. `embed` answers one vector of `dimension()` values per text, in order; any
// number of threads may call it at once.
class EmbeddingBackend {
 public:
  virtual ~EmbeddingBackend() = default;
  virtual std::string name() const = 0;
  virtual int dimension() const = 0;
  virtual std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts) = 0;
  // Loads whatever the first embed needs; may take long and may throw.
  virtual void warm_up() {}
  // Whether `embed_until` honours a stop test and a deadline during the call (the HTTP
  // backends); the engine asks the stop test itself for the others.
  virtual bool stoppable() const { return false; }
  // `embed` with a stop test and a monotonic deadline (seconds, http::monotonic_now).
  virtual std::vector<EmbeddingVector> embed_until(const std::vector<std::string>& texts, const StopTest&,
                                                   std::optional<double>) {
    return embed(texts);
  }
};

}  // namespace vantel_zorvane::embedding
