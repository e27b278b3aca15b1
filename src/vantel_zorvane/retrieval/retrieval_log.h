// The one logger of hybrid retrieval.
#pragma once

#include "vantel_zorvane/log.h"

namespace vantel_zorvane::workers {

inline const Logger& retrieval_logger() {
  static const Logger logger("vantel_zorvane.workers.retrieval");
  return logger;
}

}  // namespace vantel_zorvane::workers
