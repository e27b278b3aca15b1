// The retry-later error family as the daemon names it (see utils/try_again.h).
#pragma once

#include "vantel_zorvane/utils/try_again.h"

namespace vantel_zorvane::daemon {

using utils::TryAgainLaterError;

}  // namespace vantel_zorvane::daemon
