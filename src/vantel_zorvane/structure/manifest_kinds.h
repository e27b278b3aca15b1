// Which file names are manifests, which mark a package of their own, in which order the
// manifests of one directory name its unit, and the name a directory's manifests give (the
// shape-tolerant readers of parsed documents the format readers share are in
// manifest_values.h). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::structure {

inline constexpr std::string_view GO_WORK = "go.work";

// The file (a name without directories) is a manifest the detection reads.
bool is_manifest(std::string_view file_name);
// The file marks the directory that holds it as a package of its own.
bool is_package_manifest(std::string_view file_name);
// 0 to 11: a lower value names the directory first.
int precedence(std::string_view file_name);
// The name the first manifest that names one gives; none when none does.
std::optional<std::string> manifest_name(const std::vector<std::pair<std::string, Manifest>>& entries);

}  // namespace vantel_zorvane::structure
