// The readers of Cargo.toml and pyproject.toml.
#include "vantel_zorvane/structure/manifest_formats.h"

namespace vantel_zorvane::structure::detail {

Manifest read_cargo(std::string_view) { throw ManifestError("not yet read"); }
Manifest read_pyproject(std::string_view) { throw ManifestError("not yet read"); }

}  // namespace vantel_zorvane::structure::detail
