// By-name binding of the languages without a scope-aware walk: the file itself, then what
// it imports by name, then a name the reference can see, then a guess. Not built yet:
// every reference of such a file ends unresolved.
#include "vantel_zorvane/workers/file_binding.h"

namespace vantel_zorvane::workers {

Found FileBinding::by_name(const engines::ReferenceInfo&) { return UNRESOLVED; }

std::optional<Found> FileBinding::_member_of_type(std::string_view, const std::vector<Candidate>&) {
  return std::nullopt;
}

}  // namespace vantel_zorvane::workers
