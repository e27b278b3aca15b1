// The one logger of hybrid retrieval.
#pragma once

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::retrieval {

inline const logging::Logger& retrieval_logger() {
  static const logging::Logger logger("vantel_zorvane.workers.retrieval");
  return logger;
}

}  // namespace vantel_zorvane::retrieval
