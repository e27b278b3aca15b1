// The test paths a repository declares in its configuration files: pytest's testpaths
// and python_files in pytest.ini ([pytest]), pyproject.toml ([tool.pytest.ini_options]),
// tox.ini ([pytest]) or setup.cfg ([tool:pytest]), the first of them in a directory that
// holds pytest settings, as pytest looks; and the testMatch and testRegex of the jest
// block of a package.json; the .NET projects (.csproj) that reference a test framework.
// Pure functions of the texts; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::structure {

// What the configuration files among `paths` (repository-relative, any order) declare,
// each read through `read_text`, by directory. A file that cannot be read or parsed
// declares nothing and adds a line to `problems`; no more than storage::MAX_TEST_CONFIGS
// directories of each kind are read.
storage::DeclaredTestPaths declared_test_paths(const std::vector<std::string>& paths, const TextSource& read_text,
                                               std::vector<std::string>& problems);

// The pytest settings of one file's text (`file_name` says its format), or none when it
// holds no pytest section; the text's directory is left empty. Throws ManifestError for
// a text that cannot be parsed.
std::optional<storage::PytestSettings> pytest_settings(std::string_view file_name, std::string_view text);
// The jest block of a package.json's text, or none when it has none. Throws
// ManifestError for a text that cannot be parsed.
std::optional<storage::JestSettings> jest_settings(std::string_view text);
// Whether a .NET project file's text references a test framework: a PackageReference of
// xunit*, NUnit*, MSTest.TestFramework or Microsoft.NET.Test.Sdk, or <IsTestProject>true.
bool references_test_framework(std::string_view project_text);

}  // namespace vantel_zorvane::structure
