// Qualified names and owners: a member read through a class, namespace, module or declared
// type the file binds. Not built yet: every step here is a miss, so a qualified reference
// ends unresolved.
#include "vantel_zorvane/workers/file_binding.h"

namespace vantel_zorvane::workers {

Found FileBinding::_qualified(const engines::ReferenceInfo&, std::string_view) { return UNRESOLVED; }

std::optional<Found> FileBinding::_owner(std::string_view, const std::optional<std::string>&) { return std::nullopt; }

std::optional<Found> FileBinding::_returned(std::string_view, const std::optional<std::string>&) {
  return std::nullopt;
}

std::optional<Found> FileBinding::_bound_owner(std::string_view, const std::optional<std::string>&) {
  return std::nullopt;
}

std::optional<models::Symbol> FileBinding::_member_or_export(const models::Symbol&, std::string_view) {
  return std::nullopt;
}

std::optional<models::Symbol> FileBinding::_submodule_of_path(std::string_view, std::string_view) {
  return std::nullopt;
}

std::optional<models::Symbol> FileBinding::_class_named(std::string_view) { return std::nullopt; }

}  // namespace vantel_zorvane::workers
