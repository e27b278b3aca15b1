// The child roles of the daemon tests (see support/child_process.h): "hold-singleton" (takes
// the singleton lock of the path, reports "1" or "0"), "lock-first-byte" (holds an exclusive
// lock on the file's first byte, reports "1"), "idle" (holds nothing of its own, reports "1").
#pragma once

#include "support/child_process.h"

namespace vantel_zorvane::daemon::testing {

using test_support::ChildProcess;

}  // namespace vantel_zorvane::daemon::testing
