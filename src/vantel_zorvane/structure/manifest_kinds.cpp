/*
 * Classifies bare file names against constant tables and picks the name that a directory's
 * manifests give it. One table ties exact names to their format readers, others tell which files
 * mark a package and which manifest names a directory first. Exact names are compared as written,
 * while suffixes are compared with the lower-cased name, so "App.SLN" is a manifest and
 * "Package.json" is not. Nothing here opens a file or changes state.
 */
#include "vantel_zorvane/structure/manifest_kinds.h"

#include <array>
#include <string>

#include "vantel_zorvane/structure/manifest_formats.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::structure {

namespace {

constexpr std::array<std::string_view, 7> PACKAGE_MANIFEST_NAMES = {
    "package.json", "pyproject.toml", "Cargo.toml", "go.mod", "pom.xml", "build.gradle", "build.gradle.kts"};
// The same three suffixes are also listed in the solution reader and in `ManifestReader::read`.
// One added only here would make `is_manifest` true for a file that the reader then answers with
// none.
constexpr std::array<std::string_view, 3> DOTNET_PROJECT_SUFFIXES = {".csproj", ".fsproj", ".vbproj"};
constexpr std::string_view SOLUTION_SUFFIX = ".sln";
// Entries that begin with "." are suffixes of the lower-cased name; the others are exact
// names, compared as written.
constexpr std::array<std::string_view, 11> NAMING_PRECEDENCE = {
    "package.json", "Cargo.toml", "pyproject.toml", "go.mod", "pom.xml", ".csproj",
    ".fsproj",      ".vbproj",    "settings.gradle", "settings.gradle.kts", ".sln"};

bool is_dotnet_project(const std::string& lowered) {
  for (std::string_view suffix : DOTNET_PROJECT_SUFFIXES) {
    if (lowered.ends_with(suffix)) return true;
  }
  return false;
}

bool is_exact_package_manifest(std::string_view file_name) {
  for (std::string_view name : PACKAGE_MANIFEST_NAMES) {
    if (file_name == name) return true;
  }
  return false;
}

struct NamedFormatReader {
  std::string_view file_name;
  detail::FormatReader reader;
};

// The format readers by exact file name, in the order of their formats.
constexpr std::array<NamedFormatReader, 10> FORMAT_READERS = {{
    {"package.json", detail::read_package_json},
    {"pnpm-workspace.yaml", detail::read_pnpm_workspace},
    {"lerna.json", detail::read_lerna},
    {"Cargo.toml", detail::read_cargo},
    {"pyproject.toml", detail::read_pyproject},
    {"go.mod", detail::read_go_mod},
    {GO_WORK, detail::read_go_work},
    {"pom.xml", detail::read_pom},
    {"settings.gradle", detail::read_gradle_settings},
    {"settings.gradle.kts", detail::read_gradle_settings},
}};

}  // namespace

detail::FormatReader detail::format_reader(std::string_view file_name) {
  for (const NamedFormatReader& entry : FORMAT_READERS) {
    if (entry.file_name == file_name) return entry.reader;
  }
  return nullptr;
}

bool is_manifest(std::string_view file_name) {
  // The second test is needed for build.gradle and build.gradle.kts, which are manifests although
  // no format reader is registered for them.
  if (detail::format_reader(file_name) != nullptr || is_exact_package_manifest(file_name)) return true;
  const std::string lowered = utils::lower(file_name);
  return lowered.ends_with(SOLUTION_SUFFIX) || is_dotnet_project(lowered);
}

bool is_package_manifest(std::string_view file_name) {
  return is_exact_package_manifest(file_name) || is_dotnet_project(utils::lower(file_name));
}

// "App.CSPROJ" fits ".csproj" and gives 5. A name that fits no entry, such as "build.gradle",
// gives 11, the table's size, and so comes last.
int precedence(std::string_view file_name) {
  const std::string lowered = utils::lower(file_name);
  for (std::size_t position = 0; position < NAMING_PRECEDENCE.size(); ++position) {
    const std::string_view entry = NAMING_PRECEDENCE[position];
    const bool fits = entry.starts_with('.') ? lowered.ends_with(entry) : file_name == entry;
    if (fits) return static_cast<int>(position);
  }
  return static_cast<int>(NAMING_PRECEDENCE.size());
}

// Takes the entries in the order given and does not sort them, so the caller's order decides. An
// empty name counts as none and the search goes on.
std::optional<std::string> manifest_name(const std::vector<std::pair<std::string, Manifest>>& entries) {
  for (const auto& [file_name, manifest] : entries) {
    if (manifest.name && !manifest.name->empty()) return manifest.name;
  }
  return std::nullopt;
}

}  // namespace vantel_zorvane::structure
