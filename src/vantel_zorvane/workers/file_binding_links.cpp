// Document and wiki links: a link binds the file or section it names. Not built yet:
// every link ends unresolved and a pending link stays pending.
#include "vantel_zorvane/workers/file_binding.h"

namespace vantel_zorvane::workers {

Found FileBinding::_link(const engines::ReferenceInfo&) { return UNRESOLVED; }

Found FileBinding::pending_link(std::string_view, std::int64_t) { return PENDING; }

}  // namespace vantel_zorvane::workers
