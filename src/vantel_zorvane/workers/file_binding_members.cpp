// Own members (this., self., super.), members of values of unknown type and the
// implementations of an interface's member. Not built yet: every step here is a miss, so
// such a reference ends unresolved.
#include "vantel_zorvane/workers/file_binding.h"

namespace vantel_zorvane::workers {

std::optional<Found> FileBinding::_own_member(const engines::ReferenceInfo&, std::string_view) {
  return std::nullopt;
}

Found FileBinding::_unknown_receiver(const engines::ReferenceInfo&) { return UNRESOLVED; }

std::optional<Found> FileBinding::_implementation(const models::Symbol&, std::string_view) { return std::nullopt; }

bool FileBinding::_derives_from(const models::Symbol&, const models::Symbol&) { return false; }

}  // namespace vantel_zorvane::workers
