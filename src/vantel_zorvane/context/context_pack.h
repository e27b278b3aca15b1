// The records every context pack shares.
#pragma once

namespace vantel_zorvane::context {}  // namespace vantel_zorvane::context
