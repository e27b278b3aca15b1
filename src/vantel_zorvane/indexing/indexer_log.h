// The one logger of the indexer and its parts.
#pragma once

#include "vantel_zorvane/log.h"

namespace vantel_zorvane::workers::detail {

inline const Logger& indexer_logger() {
  static const Logger logger("vantel_zorvane.workers.indexer");
  return logger;
}

}  // namespace vantel_zorvane::workers::detail
