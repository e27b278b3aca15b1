// The format readers of the manifests: each takes a manifest's whole text and returns what
// it says about its directory, throwing ManifestError when the text cannot be parsed or its
// top level has the wrong shape (and when it passes a reader's bound). Every other odd
// value declares nothing. Pure functions of the text; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::structure::detail {

using FormatReader = Manifest (*)(std::string_view text);

// The reader of an exact (case-sensitive) file name, or null; solutions are not in it.
FormatReader format_reader(std::string_view file_name);

inline constexpr const char* SOURCE_CONTAINER = "src";

Manifest read_package_json(std::string_view text);
Manifest read_pnpm_workspace(std::string_view text);
Manifest read_lerna(std::string_view text);
Manifest read_cargo(std::string_view text);
Manifest read_pyproject(std::string_view text);
Manifest read_go_mod(std::string_view text);
Manifest read_go_work(std::string_view text);
Manifest read_pom(std::string_view text);
Manifest read_gradle_settings(std::string_view text);
Manifest read_solution(std::string_view text);

}  // namespace vantel_zorvane::structure::detail
