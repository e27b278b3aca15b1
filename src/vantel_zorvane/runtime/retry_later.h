// The retry-later error family as the runtime and the layers above it name it (see utils/try_again.h).
#pragma once

#include "vantel_zorvane/utils/try_again.h"

namespace vantel_zorvane::runtime {

using utils::TryAgainLaterError;

}  // namespace vantel_zorvane::runtime
