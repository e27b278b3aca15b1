// The readers of go.mod, go.work, pom.xml, the Gradle settings and solutions.
#include "vantel_zorvane/structure/manifest_formats.h"

namespace vantel_zorvane::structure::detail {

Manifest read_go_mod(std::string_view) { throw ManifestError("not yet read"); }
Manifest read_go_work(std::string_view) { throw ManifestError("not yet read"); }
Manifest read_pom(std::string_view) { throw ManifestError("not yet read"); }
Manifest read_gradle_settings(std::string_view) { throw ManifestError("not yet read"); }
Manifest read_solution(std::string_view) { throw ManifestError("not yet read"); }

}  // namespace vantel_zorvane::structure::detail
