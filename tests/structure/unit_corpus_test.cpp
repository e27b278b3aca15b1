// The detection over real code of the machine, its indexed paths listed from disk: the
// installed node_modules (a unit per package, named from its package.json), the Go standard
// library (its go.mod files) and python3's standard library (its packages and test
// directories).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/corpus.h"
#include "vantel_zorvane/structure/project_units.h"

namespace vantel_zorvane::structure {
namespace corpus_test {

namespace fs = std::filesystem;

// Files larger than this are no manifest worth reading here.
constexpr std::uintmax_t MAX_MANIFEST_BYTES = 1 << 20;

// The regular files below `root`, relative to it, without __pycache__ directories.
std::vector<std::string> listed_paths(const fs::path& root) {
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && it->path().filename() == "__pycache__") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) paths.push_back(fs::relative(it->path(), root).generic_string());
  }
  return paths;
}

// Reads a regular file below `root`; none when there is none.
TextSource disk_source(const fs::path& root) {
  return [root](const std::string& path) -> std::optional<std::string> {
    const fs::path file = root / path;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error)) || fs::file_size(file, error) > MAX_MANIFEST_BYTES) {
      return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
}

struct Detected {
  std::vector<std::string> paths;
  std::vector<ProjectUnit> units;
  std::map<std::string, const ProjectUnit*> by_root;

  const ProjectUnit* at(const std::string& root) const {
    auto found = by_root.find(root);
    return found == by_root.end() ? nullptr : found->second;
  }
};

Detected detect_on_disk(const fs::path& root, std::string_view root_name) {
  Detected detected;
  detected.paths = listed_paths(root);
  ProblemSet noted;
  detected.units = detect_units(detected.paths, disk_source(root), root_name, &noted);
  for (const auto& unit : detected.units) detected.by_root.emplace(unit.root, &unit);
  return detected;
}

void expect_invariants(const Detected& detected) {
  const auto& units = detected.units;
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.front().root, "");
  EXPECT_EQ(units.front().kind, UnitKind::repository);
  EXPECT_EQ(units.front().parent, std::nullopt);
  std::unordered_set<std::string> names;
  std::map<std::string, std::string> roots;
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_TRUE(names.insert(units[i].name).second) << "name twice: " << units[i].name;
    roots.emplace(units[i].root, units[i].root);
    if (i > 0) {
      EXPECT_LT(units[i - 1].root, units[i].root);
      EXPECT_NE(units[i].kind, UnitKind::repository);
    }
  }
  std::set<std::string> owning;
  for (const auto& path : detected.paths) owning.insert(*most_specific<std::string>(roots, path));
  for (std::size_t i = 1; i < units.size(); ++i) {
    EXPECT_EQ(owning.count(units[i].root), 1u) << units[i].root << " holds no file of its own";
    EXPECT_EQ(units[i].parent, most_specific<std::string>(roots, units[i].root)) << units[i].root;
  }
  EXPECT_NO_THROW(unit_components(units));
}

void expect_unit(const Detected& detected, const std::string& root, const std::string& name, UnitKind kind) {
  const auto* unit = detected.at(root);
  ASSERT_NE(unit, nullptr) << "no unit at " << root;
  EXPECT_EQ(unit->name, name) << root;
  EXPECT_EQ(unit->kind, kind) << root;
}

TEST(UnitCorpus, NodeModulesHaveAUnitPerPackageNamedByItsManifest) {
  const fs::path root = fs::path(VZ_SOURCE_DIR) / "node_modules";
  if (!fs::is_directory(root / "rxjs")) GTEST_SKIP() << "node_modules is not installed";
  const auto detected = detect_on_disk(root, "node_modules");
  expect_invariants(detected);
  EXPECT_EQ(detected.units.front().name, "node_modules");

  // Every installed package: its directory, one level below the root or below a scope.
  std::size_t packages = 0;
  for (const auto& path : detected.paths) {
    const auto slash = path.find('/');
    const bool scoped = path[0] == '@';
    const auto end = scoped ? path.find('/', slash + 1) : slash;
    if (end == std::string::npos || path.compare(end, std::string::npos, "/package.json") != 0) continue;
    const std::string directory = path.substr(0, end);
    const auto manifest = nlohmann::json::parse(*disk_source(root)(path), nullptr, false);
    if (!manifest.is_object() || !manifest.contains("name") || !manifest["name"].is_string()) continue;
    ++packages;
    const auto* unit = detected.at(directory);
    ASSERT_NE(unit, nullptr) << directory;
    EXPECT_EQ(unit->kind, UnitKind::package) << directory;
    // Nested copies of a package (x/node_modules/y) want the same name: the first by
    // code point keeps it, the others are qualified by their root.
    const std::string name = manifest["name"].get<std::string>();
    EXPECT_TRUE(unit->name == name || unit->name == name + " (" + directory + ")") << directory << ": " << unit->name;
  }
  EXPECT_GT(packages, 50u);
  expect_unit(detected, "rxjs", "rxjs", UnitKind::package);
  expect_unit(detected, "@modelcontextprotocol/sdk", "@modelcontextprotocol/sdk", UnitKind::package);
  expect_unit(detected, "rxjs/src/internal", "rxjs/internal", UnitKind::module);
  // rxjs/operators is a package of its own (its package.json names it), so the module of
  // the same name below src is qualified.
  expect_unit(detected, "rxjs/operators", "rxjs/operators", UnitKind::package);
  expect_unit(detected, "rxjs/src/operators", "rxjs/operators (rxjs/src/operators)", UnitKind::module);
  expect_unit(detected, "tree-sitter-go/node_modules/node-addon-api", "node-addon-api (tree-sitter-go/node_modules/node-addon-api)",
              UnitKind::package);
  EXPECT_EQ(detected.at("rxjs/src/internal")->parent, "rxjs");
}

TEST(UnitCorpus, TheGoStandardLibraryIsLaidOutByItsGoModFiles) {
  const fs::path root = "/usr/share/go-1.19/src";
  if (!fs::is_directory(root)) GTEST_SKIP() << "the Go standard library is not installed";
  const auto detected = detect_on_disk(root, "go-src");
  expect_invariants(detected);
  expect_unit(detected, "", "std", UnitKind::repository);
  expect_unit(detected, "cmd", "cmd", UnitKind::package);
  expect_unit(detected, "internal/abi", "std/internal/abi", UnitKind::module);
  expect_unit(detected, "cmd/internal/obj", "cmd/internal/obj", UnitKind::module);
  EXPECT_EQ(detected.at("cmd/internal/obj")->parent, "cmd");
  EXPECT_EQ(detected.at("cmd/compile"), nullptr);
  // Every go.mod with a module line makes its directory a package named by it.
  for (const auto& path : detected.paths) {
    if (path != "go.mod" && !path.ends_with("/go.mod")) continue;
    const std::string directory = path == "go.mod" ? "" : path.substr(0, path.size() - 7);
    EXPECT_NE(detected.at(directory), nullptr) << directory;
  }
}

TEST(UnitCorpus, PythonsStandardLibraryHasItsPackagesAndTestDirectories) {
  if (!fs::is_directory(test_support::PYTHON_LIBRARY / "email")) GTEST_SKIP() << "python3.11 is not installed";
  const auto detected = detect_on_disk(test_support::PYTHON_LIBRARY, "python3.11");
  expect_invariants(detected);
  expect_unit(detected, "", "python3.11", UnitKind::repository);
  expect_unit(detected, "email", "email", UnitKind::package);
  expect_unit(detected, "email/mime", "email.mime", UnitKind::module);
  expect_unit(detected, "json", "json", UnitKind::package);
  expect_unit(detected, "asyncio", "asyncio", UnitKind::package);
  expect_unit(detected, "test", "test", UnitKind::directory);
  EXPECT_EQ(detected.at("test")->layer, models::Layer::test);
  EXPECT_EQ(detected.at("email")->layer, models::Layer::application);
  // Every directory at the top holding an __init__.py, but the test directory, is a package.
  for (const auto& path : detected.paths) {
    if (std::count(path.begin(), path.end(), '/') != 1 || !path.ends_with("/__init__.py")) continue;
    const std::string directory = path.substr(0, path.find('/'));
    if (directory == "test") continue;
    const auto* unit = detected.at(directory);
    ASSERT_NE(unit, nullptr) << directory;
    EXPECT_EQ(unit->kind, UnitKind::package) << directory;
    EXPECT_EQ(unit->name, directory);
  }
}

}  // namespace corpus_test
}  // namespace vantel_zorvane::structure
