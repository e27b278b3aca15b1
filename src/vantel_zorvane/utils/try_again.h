// The retry-later error family: a refusal that a caller may retry after a while, with a
// hint the tool layer shows beside the message. Lives below every layer, since the
// engines raise it (the embedding model still loading) and the daemon answers it.
#pragma once

#include <stdexcept>
#include <string>

namespace vantel_zorvane::utils {

// Built with the message alone. A derived error gives its class-wide hint by overriding
// `hint`; the base's own hint is empty.
class TryAgainLaterError : public std::runtime_error {
 public:
  explicit TryAgainLaterError(const std::string& message) : std::runtime_error(message) {}
  virtual const std::string& hint() const {
    static const std::string none;
    return none;
  }
};

}  // namespace vantel_zorvane::utils
