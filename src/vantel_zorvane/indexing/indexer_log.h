// The one logger of the indexer and its parts.
#pragma once

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::indexing::detail {

inline const logging::Logger& indexer_logger() {
  static const logging::Logger logger("vantel_zorvane.workers.indexer");
  return logger;
}

}  // namespace vantel_zorvane::indexing::detail
