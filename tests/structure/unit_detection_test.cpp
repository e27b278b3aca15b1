// The detection run over small repositories held in memory: the order of its rules,
// workspace members, the source layout and Python packages, test directories and the
// fallback, unit names and their clashes, and layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/captured_log.h"
#include "vantel_zorvane/structure/manifest_reader.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/structure/unit_detection.h"

namespace vantel_zorvane::structure {
namespace detection_test {

using models::Layer;

constexpr const char* MANIFEST_LOGGER = "vantel_zorvane.structure.manifest_reader";

// Files of a repository: path -> text. Every file is indexed unless `indexed` says otherwise.
using Files = std::map<std::string, std::string>;

// A text source over the files that records what it is asked for.
struct MemorySource {
  Files files;
  std::vector<std::string> reads;

  TextSource source() {
    // The lambda keeps a pointer to this object, so the MemorySource must outlive the source and
    // must not be moved or replaced by a copy while the source is in use.
    return [this](const std::string& path) -> std::optional<std::string> {
      // Recorded before the lookup, so requests for files that do not exist show up too. The
      // go.work tests depend on that.
      reads.push_back(path);
      auto found = files.find(path);
      if (found == files.end()) return std::nullopt;
      return found->second;
    };
  }
};

// The paths come out in the map's sorted order, so a test that cares about input order has to
// change it itself.
std::vector<std::string> keys(const Files& files) {
  std::vector<std::string> paths;
  for (const auto& entry : files) paths.push_back(entry.first);
  return paths;
}

// One line per unit: root|name|kind|layer|parent ("-" for none).
std::vector<std::string> describe(const std::vector<ProjectUnit>& units) {
  // A line ending in a bare "|" has the parent "", the repository, whereas "|-" means no parent at
  // all.
  std::vector<std::string> lines;
  for (const auto& unit : units) {
    lines.push_back(unit.root + "|" + unit.name + "|" + std::string(to_string(unit.kind)) + "|" +
                    std::string(models::to_string(unit.layer)) + "|" + unit.parent.value_or("-"));
  }
  return lines;
}

std::vector<std::string> detect(const Files& files, std::string_view root_name = DEFAULT_ROOT_NAME) {
  // The source points into `memory`, so it is a named local that lives until the units have been
  // described.
  MemorySource memory{files, {}};
  return describe(detect_units(keys(files), memory.source(), root_name));
}

// The invariants every detection keeps.
void expect_invariants(const std::vector<ProjectUnit>& units, const std::vector<std::string>& paths) {
  // An ASSERT in a helper leaves only the helper. The calling test goes on after a failure here.
  ASSERT_FALSE(units.empty());
  std::size_t repositories = 0;
  std::unordered_set<std::string> names;
  std::map<std::string, std::string> by_root;
  for (const auto& unit : units) {
    EXPECT_TRUE(names.insert(unit.name).second) << "name twice: " << unit.name;
    // emplace leaves an existing entry alone, so a root that occurs twice makes the map smaller
    // than the list. The size check below relies on this.
    by_root.emplace(unit.root, unit.root);
    if (unit.root.empty()) {
      ++repositories;
      EXPECT_EQ(unit.kind, UnitKind::repository);
      EXPECT_EQ(unit.parent, std::nullopt);
    }
  }
  EXPECT_EQ(repositories, 1u);
  EXPECT_EQ(by_root.size(), units.size()) << "a root twice";
  // Strictly ascending roots, which also rules out duplicates. Starting at 1 keeps i - 1 in range.
  for (std::size_t i = 1; i < units.size(); ++i) EXPECT_LT(units[i - 1].root, units[i].root);
  std::set<std::string> owning;
  // Gives each file to the deepest unit above it. The "?" stands in when no unit holds the file,
  // so a missing repository does not make the helper read an empty optional.
  for (const auto& path : paths) owning.insert(most_specific<std::string>(by_root, path).value_or("?"));
  for (const auto& unit : units) {
    if (unit.root.empty()) continue;
    // A unit whose files all lie in deeper units must have been dropped. For example, apps with
    // only apps/web/index.js below it is no unit once apps/web is one.
    EXPECT_EQ(owning.count(unit.root), 1u) << unit.root << " holds no file of its own";
    // The parent is the deepest other unit above it.
    EXPECT_EQ(unit.parent, most_specific<std::string>(by_root, unit.root)) << unit.root;
  }
}

// ---- The run ------------------------------------------------------------------------------

TEST(UnitDetectionRun, NoPathsGiveTheRepositoryAlone) {
  // Even with no paths the root's go.work is asked for, once. With no code among the paths the
  // repository's layer is shared, not application.
  MemorySource memory;
  const auto units = detect_units({}, memory.source(), "shop");
  EXPECT_EQ(describe(units), std::vector<std::string>{"|shop|repository|shared|-"});
  EXPECT_EQ(memory.reads, std::vector<std::string>{"go.work"});
  EXPECT_EQ(describe(detect_units({}, memory.source())), std::vector<std::string>{"|(root)|repository|shared|-"});
}

TEST(UnitDetectionRun, PathsAreCleanedOnceAndEmptyOnesDropped) {
  MemorySource memory;
  // Four of the inputs clean to a/b.py: a leading "./", outer slashes, outer spaces and a
  // backslash all go. The other three clean to nothing. If duplicates or empty paths got through,
  // further units could appear.
  const auto units = detect_units({"./a/b.py", "a/b.py", "/a/b.py/", "", "/", "./", " a\\b.py "}, memory.source());
  EXPECT_EQ(describe(units), (std::vector<std::string>{"|(root)|repository|application|-", "a|a|directory|application|"}));
}

TEST(UnitDetectionRun, TheOrderOfThePathsDoesNotMatter) {
  MemorySource memory{{{"package.json", R"({"name": "shop", "workspaces": ["apps/*"]})"},
                       {"apps/web/package.json", R"({"name": "web"})"},
                       {"apps/web/src/jobs/a.ts", ""},
                       {"billing/__init__.py", ""},
                       {"docs/guide.md", ""},
                       {"tests/test_a.py", ""}},
                      {}};
  auto paths = keys(memory.files);
  const auto units = detect_units(paths, memory.source());
  std::reverse(paths.begin(), paths.end());
  // A repeated path on top of the reversed order. The comparison covers whole units, including
  // their order, parents and layers.
  paths.push_back(paths.front());
  EXPECT_EQ(detect_units(paths, memory.source()), units);
  // The six are the repository, apps/web, apps/web/src/jobs, billing, docs and tests. There is no
  // unit for apps, since its files all belong to apps/web.
  EXPECT_EQ(units.size(), 6u);
}

TEST(UnitDetectionRun, AnIndexedGoWorkIsReadOnceAndTheRootsIsProbedOtherwise) {
  const std::vector<std::string> expected = {"|(root)|repository|application|-", "svc/api|api|member|presentation|"};
  // go.work is both an indexed manifest and the file the root is probed for, so the exact list of
  // reads proves that the probe is skipped once the file has been read.
  MemorySource indexed{{{"go.work", "go 1.21\nuse ./svc/api\n"}, {"svc/api/main.go", "package main\n"}}, {}};
  EXPECT_EQ(describe(detect_units(keys(indexed.files), indexed.source())), expected);
  EXPECT_EQ(indexed.reads, std::vector<std::string>{"go.work"});

  // Not indexed, still read from the root.
  MemorySource probed{indexed.files, {}};
  EXPECT_EQ(describe(detect_units({"svc/api/main.go"}, probed.source())), expected);
  EXPECT_EQ(probed.reads, std::vector<std::string>{"go.work"});

  // A deeper go.work is an indexed manifest like any other and does not stop the probe.
  MemorySource deeper{{{"tools/go.work", "use ./x\n"}, {"tools/x/main.go", ""}}, {}};
  // The units are thrown away, as only the reads matter here. The indexed manifest is read first
  // and the root's probe follows.
  detect_units(keys(deeper.files), deeper.source());
  EXPECT_EQ(deeper.reads, (std::vector<std::string>{"tools/go.work", "go.work"}));
}

TEST(UnitDetectionRun, AMissingProbeIsNoNewsAndAMissingManifestOnlyADebugLine) {
  test_support::CapturedLog log("vantel_zorvane.structure.");  // the detection's and its manifest reader's
  MemorySource memory;
  // web/package.json is listed but has no text. It therefore marks no package, and web is only a
  // directory unit named after its path.
  const auto units = detect_units({"web/package.json", "web/index.js"}, memory.source());
  EXPECT_EQ(describe(units), (std::vector<std::string>{"|(root)|repository|application|-", "web|web|directory|application|"}));
  EXPECT_TRUE(log.at_least(logging::LogLevel::info).empty());
  for (const auto& record : log.records()) {
    // rfind with position 0 tests for a prefix. Every debug line must carry the common start, and
    // none may mention the probe for go.work, whose absence is normal.
    EXPECT_EQ(record.message.rfind("Project units: ", 0), 0u) << record.message;
    EXPECT_EQ(record.message.find("go.work"), std::string::npos) << record.message;
  }
}

TEST(UnitDetectionRun, ABrokenManifestIsReportedOnceAndTheDetectionGoesOn) {
  test_support::CapturedLog log(MANIFEST_LOGGER);
  MemorySource memory{{{"package.json", R"({"name": "shop", "workspaces": ["apps/*"]})"},
                       {"apps/web/package.json", "{ broken"},
                       {"apps/web/index.js", ""},
                       {"apps/api/package.json", R"({"name": "api"})"}},
                      {}};
  // Remembers the problems already reported and is shared by both runs below. With a fresh set for
  // the second run, the warning would be logged again.
  ProblemSet noted;
  // apps/web holds a package manifest, so the glob keeps it; its broken manifest names nothing.
  const std::vector<std::string> with_web = {"|shop|repository|application|-", "apps/api|api|member|presentation|",
                                             "apps/web|web|member|application|"};
  EXPECT_EQ(describe(detect_units(keys(memory.files), memory.source(), DEFAULT_ROOT_NAME, &noted)), with_web);
  EXPECT_EQ(log.at_least(logging::LogLevel::warning).size(), 1u);
  EXPECT_EQ(noted.size(), 1u);
  // The second run must still give the same units: a problem that is already known is kept quiet,
  // but the broken file is treated as before.
  EXPECT_EQ(describe(detect_units(keys(memory.files), memory.source(), DEFAULT_ROOT_NAME, &noted)), with_web);
  EXPECT_EQ(log.at_least(logging::LogLevel::warning).size(), 1u);
}

TEST(UnitDetectionRun, TheFirstManifestByPrecedenceThatGivesANameNamesTheDirectory) {
  // In lib both manifests give a name and package.json comes first. In crate, package.json has no
  // name, so the search goes on to Cargo.toml, which gives "crab". A manifest without a name does
  // not stop the search.
  EXPECT_EQ(detect({{"lib/package.json", R"({"name": "js-name"})"},
                    {"lib/pyproject.toml", "[project]\nname = \"py-name\"\n"},
                    {"crate/package.json", R"({"private": true})"},
                    {"crate/Cargo.toml", "[package]\nname = \"crab\"\n"},
                    {"crate/src/lib.rs", ""}}),
            (std::vector<std::string>{"|(root)|repository|application|-", "crate|crab|package|application|",
                                      "lib|js-name|package|shared|"}));
}

TEST(UnitDetectionRun, ABlankRootNameLeavesTheRepositoryItsGivenName) {
  // A name of only spaces counts as no name. Taking it would replace "given" with a blank.
  EXPECT_EQ(detect({{"package.json", R"({"name": "  "})"}, {"main.py", ""}}, "given"),
            std::vector<std::string>{"|given|repository|application|-"});
}

TEST(UnitDetectionRun, RootsFollowCodePointOrder) {
  const Files files = {{"Z/package.json", R"({"name": "zed"})"},
                       {"a/package.json", R"({"name": "a"})"},
                       {"a-b/package.json", R"({"name": "ab"})"},
                       {"a/b/package.json", R"({"name": "a/b"})"}};
  // By code point "Z" comes before "a", and "-" (0x2D) before "/" (0x2F). So a-b stands between a
  // and its child a/b: code that walks the list must not expect children right after their parent.
  EXPECT_EQ(detect(files), (std::vector<std::string>{"|(root)|repository|shared|-", "Z|zed|package|shared|",
                                                      "a|a|package|shared|", "a-b|ab|package|shared|",
                                                      "a/b|a/b|package|shared|a"}));
}

TEST(UnitDetectionRun, AManifestThatMarksNoPackageMakesNoPackage) {
  EXPECT_EQ(detect({{"lerna.json", "{}"},
                    {"packages/x/package.json", R"({"name": "x"})"},
                    {"packages/x/index.js", ""},
                    {"tools/lerna.json", R"({"packages": []})"},
                    {"README.md", ""}}),
            (std::vector<std::string>{"|(root)|repository|application|-", "packages/x|x|member|shared|",
                                      "tools|tools|directory|infrastructure|"}));
}

TEST(UnitDetectionRun, AMemberKeepsItsDraftAgainstLaterRules) {
  // billing is placed as a member first, and its __init__.py does not turn it into a package
  // later. Its jobs directory then becomes a package of its own called "jobs", not the module
  // billing.jobs that a Python package would get.
  EXPECT_EQ(detect({{"package.json", R"({"workspaces": ["billing"]})"},
                    {"billing/__init__.py", ""},
                    {"billing/jobs/__init__.py", ""}}),
            (std::vector<std::string>{"|(root)|repository|application|-", "billing|billing|member|application|",
                                      "billing/jobs|jobs|package|application|billing"}));
}

// ---- Workspace members ----------------------------------------------------------------------

const Files MEMBERS_REPOSITORY = {{"packages/a/package.json", R"({"name": "@m/a"})"},
                                  {"packages/b/src/index.ts", ""},
                                  {"packages/c/d/package.json", R"({"name": "@m/d"})"},
                                  {"tools/cli/main.go", ""}};

Files with_root_manifest(const std::string& text) {
  // Works on a copy, so the shared constant stays as it is. emplace does not overwrite, but the
  // constant has no package.json at its root, so the given text is stored.
  Files files = MEMBERS_REPOSITORY;
  files.emplace("package.json", text);
  return files;
}

TEST(UnitMembers, AGlobKeepsTheDirectoriesHoldingAPackageManifest) {
  EXPECT_EQ(detect(with_root_manifest(R"({"name": "mono", "workspaces": ["packages/*"]})")),
            (std::vector<std::string>{"|mono|repository|application|-", "packages|packages|directory|shared|",
                                      "packages/a|@m/a|member|shared|packages",
                                      "packages/c/d|@m/d|package|shared|packages",
                                      "tools|tools|directory|infrastructure|"}));
  // The workspaces may also be an object with a packages list. "**" reaches any depth, so
  // packages/c/d changes from package to member.
  EXPECT_EQ(detect(with_root_manifest(R"({"name": "mono", "workspaces": {"packages": ["packages/**"]}})")),
            (std::vector<std::string>{"|mono|repository|application|-", "packages|packages|directory|shared|",
                                      "packages/a|@m/a|member|shared|packages",
                                      "packages/c/d|@m/d|member|shared|packages",
                                      "tools|tools|directory|infrastructure|"}));
}

TEST(UnitMembers, APlainPathKeepsItsDirectoryAndExclusionsAreTheManifestsOwn) {
  // The exclusion takes away only the membership: packages/a is still a package by its own
  // manifest. tools/cli needs no manifest because it is named outright. The missing directory, the
  // manifest's own directory and the empty entry add nothing, and tools is no unit since its only
  // file now belongs to tools/cli.
  EXPECT_EQ(detect(with_root_manifest(
                R"({"name": "mono", "workspaces": ["packages/*", "!packages/a", "tools/cli", "tools/gone", ".", "./", ""]})")),
            (std::vector<std::string>{"|mono|repository|application|-", "packages|packages|directory|shared|",
                                      "packages/a|@m/a|package|shared|packages",
                                      "packages/c/d|@m/d|package|shared|packages",
                                      "tools/cli|cli|member|infrastructure|"}));
  Files files = with_root_manifest(R"({"name": "mono", "workspaces": ["packages/*"]})");
  files.emplace("pnpm-workspace.yaml", "packages:\n  - '!packages/a'\n");
  // An exclusion in pnpm-workspace.yaml does not touch the patterns of package.json, so packages/a
  // stays a member. Index 2 is its place after the repository and packages.
  EXPECT_EQ(detect(files)[2], "packages/a|@m/a|member|shared|packages");
}

// A detection whose manifests are given as records (no format reader involved).
struct Harness {
  MemorySource memory;
  // Members are initialised in the order they are declared, so memory must stand before source,
  // and source and noted before reader. The source points at this object's memory, so a Harness
  // must not be copied or moved.
  TextSource source = memory.source();
  ProblemSet noted;
  ManifestReader reader{source, noted};

  // The paths are the only input that varies: memory starts out empty, so no manifest has any text
  // unless a test puts files there.
  detail::Detection detection(const std::vector<std::string>& paths) { return detail::Detection(paths, reader, "(root)"); }
};

detail::Said said_of(std::vector<std::pair<std::string, detail::DirectoryManifests>> entries) {
  detail::Said said;
  // The entries are taken by value so that they can be moved from. If a directory is given twice,
  // the later one replaces the earlier.
  for (auto& [directory, manifests] : entries) said.insert_or_assign(directory, std::move(manifests));
  return said;
}

std::vector<std::pair<std::string, std::optional<std::string>>> declared_list(const detail::Declared& declared) {
  // Copied into a vector so that a comparison covers the order of the entries as well as their
  // names.
  return {declared.begin(), declared.end()};
}

TEST(UnitMembers, ExpandResolvesPatternsAgainstTheTree) {
  Harness harness;
  auto detection = harness.detection({"apps/package.json", "apps/web/package.json", "apps/web/x/package.json",
                                      "packages/a/package.json", "packages/b/src/index.ts",
                                      "packages/c/d/package.json", "tools/cli/main.go", "apps/api/Cargo.toml"});
  using Roots = std::vector<std::string>;
  struct Case {
    std::string directory;
    std::string pattern;
    Roots roots;
  };
  const std::vector<Case> cases = {
      {"", "packages/*", {"packages/a"}},
      {"", "packages/**", {"packages/a", "packages/c/d"}},
      {"", "tools/cli", {"tools/cli"}},
      {"", "TOOLS/CLI", {"tools/cli"}},
      {"", "tools\\cli", {"tools/cli"}},
      {"", "tools/gone", {}},
      {"", ".", {}},
      {"", "./", {}},
      {"", "", {}},
      {"apps/web", "../api", {}},
      {"apps/web", "../*", {}},
      {"apps", "**", {"apps", "apps/api", "apps/web", "apps/web/x"}},
      {"", "Packages/*", {}},
      {"", "*", {"apps"}},
  };
  for (const auto& c : cases) EXPECT_EQ(detection.expand(c.directory, c.pattern), c.roots) << c.directory << " " << c.pattern;
}

TEST(UnitMembers, TheFirstNameGivenWinsAndAManifestsOwnDirectoryIsNoMember) {
  Harness harness;
  auto detection = harness.detection({"apps/package.json", "apps/x/package.json", "src/Api/Program.cs"});
  Manifest nameless;
  // src/Api has no package manifest, so only its plain path can bring it in. "**" adds apps and
  // apps/x. None of them has a name yet.
  nameless.members = {Member{"src/Api"}, Member{"**"}};
  Manifest solution;
  // A later manifest may fill in a name that is still missing: src/Api becomes "Api" and apps/x
  // becomes "X". The "Web" given by the next solution comes too late to replace "Api".
  solution.members = {Member{"src/Api", "Api"}, Member{"apps/x", "X"}};
  Manifest other;
  other.members = {Member{"src/Api", "Web"}};
  Manifest own;
  own.members = {Member{"**"}};
  // Exclusions are cleaned and read from the manifest's own directory, so "./x/" in apps means
  // apps/x. It does not stop the root's manifest from declaring the same directory.
  own.excluded = {"./x/"};
  const auto declared = detection.members(said_of({{"apps", {{"package.json", own}}},
                                                   {"", {{"package.json", nameless}, {"a.sln", solution}, {"b.sln", other}}}}));
  // The entries stand in the order in which they were first declared, which is why src/Api
  // precedes apps. apps is there through the root's "**", and it keeps no name because nobody
  // gives one.
  EXPECT_EQ(declared_list(declared),
            (std::vector<std::pair<std::string, std::optional<std::string>>>{
                {"src/Api", "Api"}, {"apps", std::nullopt}, {"apps/x", "X"}}));
  EXPECT_TRUE(detection.members(said_of({{"", {{"package.json", Manifest{}}}}})).empty());
  EXPECT_TRUE(detection.members(detail::Said{}).empty());
}

TEST(UnitMembers, ASolutionNamesItsProjectsAndTheirModules) {
  // Project paths use backslashes and point to the project file, so the unit's root is the
  // directory around it. "TOOLS\CLI" has to be matched to tools/Cli without regard to case. The
  // "Solution Items" entry names no directory of the tree and makes no unit.
  const std::string solution =
      "Microsoft Visual Studio Solution File, Format Version 12.00\n"
      "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Shop.Api\", \"src\\Shop.Api\\Shop.Api.csproj\", \"{1}\"\n"
      "EndProject\n"
      "Project(\"{FAE04EC0-301F-11D3-BF4B-00C04F79EFBC}\") = \"Shop.Cli\", \"TOOLS\\CLI\\Cli.csproj\", \"{2}\"\n"
      "EndProject\n"
      "Project(\"{2150E333-8FDC-42A3-9474-1A3956D46DE8}\") = \"Solution Items\", \"Solution Items\", \"{3}\"\n"
      "EndProject\n";
  // The solution's file name gives the repository its name, "Shop". tools/Cli is a member under
  // the solution's name for it, Shop.Cli, although its project file is not among the paths.
  // Modules of a .NET project join their names with a dot.
  EXPECT_EQ(detect({{"Shop.sln", solution},
                    {"src/Shop.Api/Shop.Api.csproj", "<Project />"},
                    {"src/Shop.Api/Program.cs", ""},
                    {"src/Shop.Api/Controllers/HomeController.cs", ""},
                    {"src/Shop.Api/tests/ApiTests.cs", ""},
                    {"tools/Cli/Program.cs", ""}}),
            (std::vector<std::string>{"|Shop|repository|application|-", "src/Shop.Api|Shop.Api|member|presentation|",
                                      "src/Shop.Api/Controllers|Shop.Api.Controllers|module|presentation|src/Shop.Api",
                                      "src/Shop.Api/tests|Shop.Api.tests|module|test|src/Shop.Api",
                                      "tools/Cli|Shop.Cli|member|infrastructure|"}));
}

// ---- Source layout and Python packages -------------------------------------------------------

TEST(UnitSourceLayout, APythonPackageAndItsFirstLevelSubpackages) {
  // Only direct subpackages become modules. billing/deep has no __init__.py, so deep/x below it is
  // no unit and its file counts as billing's. The top-level tests directory stays a test directory
  // despite its __init__.py, while billing/tests is a module with the test layer.
  EXPECT_EQ(detect({{"billing/__init__.py", ""},
                    {"billing/core.py", ""},
                    {"billing/jobs/__init__.py", ""},
                    {"billing/jobs/run.py", ""},
                    {"billing/tests/__init__.py", ""},
                    {"billing/deep/x/__init__.py", ""},
                    {"tests/__init__.py", ""}}),
            (std::vector<std::string>{"|(root)|repository|application|-", "billing|billing|package|application|",
                                      "billing/jobs|billing.jobs|module|application|billing",
                                      "billing/tests|billing.tests|module|test|billing", "tests|tests|directory|test|"}));
}

TEST(UnitSourceLayout, PackagesUnderSrcReplaceTheSrcContainer) {
  // Since src holds a Python package, its other directories are not laid out as modules: src/web
  // gets no unit and its file falls to src. The package is called "billing", without the
  // repository's name in front.
  EXPECT_EQ(detect({{"pyproject.toml", "[project]\nname = \"shop\"\n"},
                    {"src/billing/__init__.py", ""},
                    {"src/billing/jobs/__init__.py", ""},
                    {"src/web/app.py", ""}}),
            (std::vector<std::string>{"|shop|repository|application|-", "src|src|directory|application|",
                                      "src/billing|billing|package|application|src",
                                      "src/billing/jobs|billing.jobs|module|application|src/billing"}));
}

TEST(UnitSourceLayout, APackageAtTheTopOfAPackageSrcKeepsThePlaceOfItsModule) {
  MemorySource memory{{{"src/__init__.py", ""}, {"src/billing/__init__.py", ""}}, {}};
  ProblemSet noted;
  const TextSource source = memory.source();
  ManifestReader reader(source, noted);
  detail::Detection detection(keys(memory.files), reader, "(root)");
  // Run the detection first: the drafts compared below are what it leaves behind. This test builds
  // the Detection itself because detect_units returns only the finished units.
  const auto units = detection.run();
  // src is a package and src/billing would be its first-level module, src.billing. It is a package
  // called "billing" instead, because packages under src take precedence.
  EXPECT_EQ(describe(units), (std::vector<std::string>{"|(root)|repository|application|-", "src|src|package|application|",
                                                      "src/billing|billing|package|application|src"}));
  std::vector<std::string> order;
  for (const auto& entry : detection.drafts()) order.push_back(entry.first);
  // The drafts keep the order of placement, and src/billing must appear once, in the place where
  // the module would have gone.
  EXPECT_EQ(order, (std::vector<std::string>{"", "src", "src/billing"}));
}

TEST(UnitSourceLayout, ContainerDirectoriesBecomeModulesNamedAfterTheirPackage) {
  // src is a container and drops out of the name, so src/jobs gives "@scope/daemon/jobs". index.ts
  // lies directly in src and stays with the package. The module's shared layer comes from the
  // package that holds it.
  EXPECT_EQ(detect({{"packages/daemon/package.json", R"({"name": "@scope/daemon"})"},
                    {"packages/daemon/src/jobs/a.ts", ""},
                    {"packages/daemon/src/index.ts", ""},
                    {"packages/daemon/tests/a.test.ts", ""}}),
            (std::vector<std::string>{"|(root)|repository|application|-", "packages/daemon|@scope/daemon|package|shared|",
                                      "packages/daemon/src/jobs|@scope/daemon/jobs|module|shared|packages/daemon",
                                      "packages/daemon/tests|@scope/daemon/tests|directory|test|packages/daemon"}));
  // The commented-out module line and the comment after the real one must both be ignored. Unlike
  // src, the containers cmd and internal stay in the module names.
  EXPECT_EQ(detect({{"go.mod", "// module old\nmodule example.com/tool // the tool\n"},
                    {"main.go", ""},
                    {"cmd/server/main.go", ""},
                    {"internal/db/db.go", ""}}),
            (std::vector<std::string>{"|example.com/tool|repository|application|-",
                                      "cmd/server|example.com/tool/cmd/server|module|application|",
                                      "internal/db|example.com/tool/internal/db|module|application|"}));
}

// The containers of a base stop at a unit of their own: the Go module at cmd lays out
// cmd/internal, and the repository's cmd container does not name cmd/compile after std.
TEST(UnitSourceLayout, AContainerThatIsAUnitOfItsOwnIsNotLaidOutByTheBase) {
  // cmd/compile gets no unit: its file belongs to cmd. Were the repository to lay out cmd as well,
  // names such as std/cmd/compile would appear.
  EXPECT_EQ(detect({{"go.mod", "module std\n"},
                    {"cmd/go.mod", "module cmd\n"},
                    {"cmd/compile/main.go", ""},
                    {"cmd/internal/obj/x.go", ""},
                    {"internal/abi/abi.go", ""}}),
            (std::vector<std::string>{"|std|repository|application|-", "cmd|cmd|package|application|",
                                      "cmd/internal/obj|cmd/internal/obj|module|application|cmd",
                                      "internal/abi|std/internal/abi|module|application|"}));
}

TEST(UnitSourceLayout, ADotNetProjectJoinsWithADotAndAContainerIsVisitedOnce) {
  // package.json gives the name, yet the project file beside it sets the joiner, hence
  // "app-web.Views" and not "app-web/Views". More than one of the manifests can make src a
  // container, but App/src/main must be listed just once.
  EXPECT_EQ(detect({{"App/package.json", R"({"name": "app-web"})"},
                    {"App/App.csproj", "<Project />"},
                    {"App/Cargo.toml", "[package]\nname = \"app\"\n"},
                    {"App/Views/Home.cs", ""},
                    {"App/src/main/x.rs", ""}}),
            (std::vector<std::string>{"|(root)|repository|application|-", "App|app-web|package|application|",
                                      "App/Views|app-web.Views|module|presentation|App",
                                      "App/src/main|app-web.main|module|application|App"}));
}

TEST(UnitSourceLayout, ManifestDeclaredPythonPackagesNeedNoInit) {
  // The declaration alone makes lib/billing a package, with `from` put in front of the included
  // name. "gone" matches no indexed file and is dropped without a unit.
  EXPECT_EQ(detect({{"pyproject.toml",
                     "[tool.poetry]\nname = \"billing-app\"\n"
                     "packages = [{include = \"billing\", from = \"lib\"}, {include = \"gone\"}]\n"},
                    {"lib/billing/core.py", ""},
                    {"lib/billing/x.py", ""}}),
            (std::vector<std::string>{"|billing-app|repository|application|-", "lib/billing|billing|package|shared|"}));
}

// ---- Test directories and the fallback --------------------------------------------------------

TEST(UnitFallback, TopLevelAndConventionalDirectories) {
  // Backend2, app and app/api have no files directly in them, so they are missing from the units
  // below, though they still lend their names to the directories inside. docs counts only at the
  // top, so backend/docs stays part of backend.
  const Files files = {{"README.md", ""},
                       {"docs/guide.md", ""},
                       {"src/services/user.py", ""},
                       {"backend/services/user.py", ""},
                       {"backend/docs/guide.md", ""},
                       {"App.Api/Program.cs", ""},
                       {"App.Api/Controllers/HomeController.cs", ""},
                       {"Backend2/Services/user.py", ""},
                       {"app/api/handlers/x.py", ""},
                       {"services/user.py", ""},
                       {"tests/unit/test_a.py", ""}};
  // A directory is named with its holder, joined by a dot if the holder's name has one, as in
  // App.Api.Controllers. A container such as src is left out of the name. That makes src/services
  // want "services", which the top-level directory already has, so it is qualified by its root.
  EXPECT_EQ(detect(files), (std::vector<std::string>{
                               "|(root)|repository|application|-",
                               "App.Api|App.Api|directory|presentation|",
                               "App.Api/Controllers|App.Api.Controllers|directory|presentation|App.Api",
                               "Backend2/Services|Backend2/Services|directory|application|",
                               "app/api/handlers|api/handlers|directory|presentation|",
                               "backend|backend|directory|application|",
                               "backend/services|backend/services|directory|application|backend",
                               "docs|docs|directory|shared|",
                               "services|services|directory|application|",
                               "src/services|services (src/services)|directory|application|",
                               "tests|tests|directory|test|",
                           }));
}

TEST(UnitFallback, DraftsAreNamedAsTheRulesSay) {
  Harness harness;
  auto detection = harness.detection({"app/api/handlers/x.py", "packages/daemon/package.json",
                                      "packages/daemon/src/services/x.ts", "backend/docs/guide.md"});
  // The fallback works around units that are already placed, so the repository and the package
  // have to be there first. Without the package, its src/services could be drafted as a directory.
  detection.place("", detail::Draft{UnitKind::repository, "(root)"});
  detection.place("packages/daemon", detail::Draft{UnitKind::package, "daemon"});
  detection.test_directories("");
  detection.fallback();
  std::vector<std::pair<std::string, std::string>> drafts;
  for (const auto& [root, draft] : detection.drafts()) drafts.emplace_back(root, draft.name);
  // These are drafts before the units without files are dropped, so app and app/api are still
  // present. There is no entry for packages/daemon/src/services, which lies inside a package.
  EXPECT_EQ(drafts, (std::vector<std::pair<std::string, std::string>>{{"", "(root)"},
                                                                       {"packages/daemon", "daemon"},
                                                                       {"app", "app"},
                                                                       {"app/api", "api"},
                                                                       {"app/api/handlers", "api/handlers"},
                                                                       {"backend", "backend"}}));
  // The number is the index of the directory to name in the path's segments. Only the segment just
  // before it can become a prefix: "Lib" is a container in any case and is skipped, and "x.y" two
  // levels up neither appears nor turns the joiner into a dot.
  EXPECT_EQ(detail::legacy_name({"App.Api", "Controllers", "x.cs"}, 1), "App.Api.Controllers");
  EXPECT_EQ(detail::legacy_name({"a", "Lib", "services", "x.py"}, 2), "services");
  EXPECT_EQ(detail::legacy_name({"x.y", "backend", "services", "x.py"}, 2), "backend/services");
}

TEST(UnitTestDirectories, BelowAPackageTheyAreNamedAfterIt) {
  // Below the package the name starts with "daemon", while the top-level directory keeps its own
  // spelling, "Tests", even though it is recognised regardless of case. lib holds its file
  // directly and has no directories to lay out, so it makes no unit.
  EXPECT_EQ(detect({{"packages/daemon/package.json", R"({"name": "daemon"})"},
                    {"packages/daemon/__tests__/a.js", ""},
                    {"packages/daemon/lib/b.js", ""},
                    {"Tests/x.py", ""}}),
            (std::vector<std::string>{"|(root)|repository|application|-", "Tests|Tests|directory|test|",
                                      "packages/daemon|daemon|package|shared|",
                                      "packages/daemon/__tests__|daemon/__tests__|directory|test|packages/daemon"}));
}

// ---- Names -------------------------------------------------------------------------------------

TEST(UnitNames, ClashesAreQualifiedByRoot) {
  struct Case {
    std::string what;
    Files files;
    std::vector<std::string> units;
  };
  // The repository becomes "orders (root)", as its empty root could not qualify it. A holder gives
  // way to the unit below it; otherwise the lower root keeps the name. Packages are settled before
  // modules: x keeps "core/jobs" although lib/src/jobs sorts first, and the module at cmd/server
  // builds on the final name "tool (root)". tools/x owns no file and is dropped, but "x/tests"
  // still carries its name.
  const std::vector<Case> cases = {
      {"the repository gives way to the package at its top",
       {{"pyproject.toml", "[project]\nname = \"orders\"\n"}, {"orders/__init__.py", ""}},
       {"|orders (root)|repository|application|-", "orders|orders|package|application|"}},
      {"the later of two members is qualified",
       {{"package.json", R"({"workspaces": ["apps/*"]})"},
        {"apps/api/package.json", R"({"name": "web"})"},
        {"apps/web/package.json", R"({"name": "web"})"}},
       {"|(root)|repository|shared|-", "apps/api|web|member|presentation|",
        "apps/web|web (apps/web)|member|application|"}},
      {"a holder gives way to a unit below it",
       {{"svc/package.json", R"({"name": "api"})"}, {"svc/api/package.json", R"({"name": "api"})"}},
       {"|(root)|repository|shared|-", "svc|api (svc)|package|shared|", "svc/api|api|package|presentation|svc"}},
      {"modules carry the qualified name of their package",
       {{"go.mod", "module tool\n"}, {"tool/__init__.py", ""}, {"cmd/server/main.go", ""}},
       {"|tool (root)|repository|application|-", "cmd/server|tool (root)/cmd/server|module|application|",
        "tool|tool|package|application|"}},
      {"a module whose name is taken is qualified",
       {{"lib/package.json", R"({"name": "core"})"},
        {"lib/src/jobs/a.ts", ""},
        {"x/package.json", R"({"name": "core/jobs"})"}},
       {"|(root)|repository|application|-", "lib|core|package|shared|",
        "lib/src/jobs|core/jobs (lib/src/jobs)|module|shared|lib", "x|core/jobs|package|shared|"}},
      {"a dropped package still names its modules",
       {{"package.json", R"({"workspaces": ["tools/x"]})"}, {"tools/x/tests/t.py", ""}},
       {"|(root)|repository|application|-", "tools/x/tests|x/tests|directory|test|"}},
  };
  for (const auto& c : cases) {
    MemorySource memory{c.files, {}};
    const auto units = detect_units(keys(c.files), memory.source());
    EXPECT_EQ(describe(units), c.units) << c.what;
    // Run on each case, so that a qualified name is also known to be unique and the parents still
    // fit after units have been dropped.
    expect_invariants(units, keys(c.files));
  }
}

// A qualified name can be the name another unit wants; it is checked again until free, as
// `components.name` is unique.
TEST(UnitNames, AQualifiedNameIsCheckedAgainUntilItIsFree) {
  // c wants "a", which is taken, so it tries "a (c)", which b has, and ends at "a (c) (2)". The
  // raw string for b needs the j delimiter because its name ends in )".
  const Files packages = {{"a/package.json", R"({"name": "a"})"},
                          {"b/package.json", R"j({"name": "a (c)"})j"},
                          {"c/package.json", R"({"name": "a"})"}};
  const std::vector<std::string> expected = {"|(root)|repository|shared|-", "a|a|package|shared|",
                                             "b|a (c)|package|shared|", "c|a (c) (2)|package|shared|"};
  MemorySource memory{packages, {}};
  auto units = detect_units(keys(packages), memory.source());
  EXPECT_EQ(describe(units), expected);
  expect_invariants(units, keys(packages));

  // The same for a module: x holds "core/jobs", y the form with the root, and z the form with (2),
  // so the first free name ends in (3). The counter goes on until a name is free; it does not stop
  // at 2.
  const Files modules = {{"lib/package.json", R"({"name": "core"})"},
                         {"lib/src/jobs/a.ts", ""},
                         {"x/package.json", R"({"name": "core/jobs"})"},
                         {"y/package.json", R"j({"name": "core/jobs (lib/src/jobs)"})j"},
                         {"z/package.json", R"j({"name": "core/jobs (lib/src/jobs) (2)"})j"}};
  MemorySource module_memory{modules, {}};
  units = detect_units(keys(modules), module_memory.source());
  EXPECT_EQ(describe(units)[2], "lib/src/jobs|core/jobs (lib/src/jobs) (3)|module|shared|lib");
  expect_invariants(units, keys(modules));
}

// ---- Layers -----------------------------------------------------------------------------------

TEST(UnitLayers, ByTestNamesConventionalNamesHolderAndCode) {
  Harness harness;
  // The two trees differ in whether x holds code: a.py counts as code, while notes.txt and the
  // Markdown file do not.
  auto with_code = harness.detection({"x/a.py", "docs/readme.md"});
  auto without_code = harness.detection({"docs/readme.md", "x/notes.txt"});
  struct Case {
    std::string root;
    std::optional<Layer> held_in;
    Layer code;
    Layer no_code;
  };
  // A test name in any segment wins, even over the holder's layer: tests held in domain is still
  // test. Then come conventional names, which may be a part of a segment, as in tool_handlers,
  // web-api and App.Domain. After that the holder's layer applies, so web.api_client is domain
  // inside domain. Last, code below the root decides between application and shared, which is why
  // only "" and "x" differ between the two columns.
  const std::vector<Case> cases = {
      {"", std::nullopt, Layer::application, Layer::shared},
      {"tests", Layer::domain, Layer::test, Layer::test},
      {"tests/fixtures/app", std::nullopt, Layer::test, Layer::test},
      {"packages/core/tests", std::nullopt, Layer::test, Layer::test},
      {"a/__TESTS__/b", std::nullopt, Layer::test, Layer::test},
      {"src/App.Domain", std::nullopt, Layer::domain, Layer::domain},
      {"tool_handlers", std::nullopt, Layer::presentation, Layer::presentation},
      {"web-api", std::nullopt, Layer::presentation, Layer::presentation},
      {"Controllers", std::nullopt, Layer::presentation, Layer::presentation},
      {"apps/web", std::nullopt, Layer::application, Layer::application},
      {"packages/ui", std::nullopt, Layer::shared, Layer::shared},
      {"packages/adapters/src/sqlite", Layer::infrastructure, Layer::infrastructure, Layer::infrastructure},
      {"x", std::nullopt, Layer::application, Layer::shared},
      {"web.api_client", std::nullopt, Layer::shared, Layer::shared},
      {"web.api_client", Layer::domain, Layer::domain, Layer::domain},
      {"my-apps/web", std::nullopt, Layer::shared, Layer::shared},
      {"x_", std::nullopt, Layer::shared, Layer::shared},
      {"Src/Lib", std::nullopt, Layer::shared, Layer::shared},
  };
  for (const auto& c : cases) {
    // Each root is put to both trees, so a layer that comes from a name or a holder is shown not
    // to depend on whether there is code.
    EXPECT_EQ(with_code.layer(c.root, c.held_in), c.code) << c.root;
    EXPECT_EQ(without_code.layer(c.root, c.held_in), c.no_code) << c.root;
  }
}

}  // namespace detection_test
}  // namespace vantel_zorvane::structure
