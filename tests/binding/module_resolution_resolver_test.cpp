// The module resolver over small repositories on disk: TypeScript configuration chains,
// path mappings, resolution modes, workspace packages, Python imports, other languages,
// packages, and paths that try to leave the repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "vantel_zorvane/binding/module_resolver.h"
#include "support/git_fixture.h"

namespace vantel_zorvane::binding {
namespace {

using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

// One file of a test repository. `indexed` tells whether its path is also handed to the resolver;
// with false the file exists on disk alone, so a case can tell what is found by reading the
// directory from what is found in the index.
struct TreeFile {
  std::string path;
  std::string text;
  // Defaults to true so that sources can be listed with two values. The tsconfig and jsconfig
  // files pass false: they steer resolution without being possible targets.
  bool indexed = true;
};

// Writes `files` under `root` and returns the indexed ones' paths.
std::vector<std::string> make_tree(const fs::path& root, const std::vector<TreeFile>& files) {
  std::vector<std::string> indexed;
  for (const TreeFile& file : files) {
    // Unindexed files are written as well. Leaving them out would make the configuration cases
    // pass or fail for the wrong reason, as the resolver would find no settings to read.
    write_file(root / file.path, file.text);
    if (file.indexed) indexed.push_back(file.path);
  }
  return indexed;
}

// One lookup: `specifier` as written in the importing file `source`, a path relative to the root.
// `source` need not be in the tree; several cases name importers that were never written.
struct ResolveCase {
  std::string specifier;
  std::string source;
  ModuleTarget expected;
};

// Runs the cases in order against one resolver, so state it keeps from an earlier case is still
// there for the later ones. The two fields are compared apart and without stopping, so a failure
// shows which half differs and the remaining cases still run.
void expect_cases(ModuleResolver& resolver, std::string_view family, const std::vector<ResolveCase>& cases) {
  for (const ResolveCase& test : cases) {
    const ModuleTarget got = resolver.resolve(test.specifier, test.source, family);
    EXPECT_EQ(got.external, test.expected.external) << test.specifier << " from " << test.source;
    EXPECT_EQ(got.path, test.expected.path) << test.specifier << " from " << test.source;
  }
}

// The three outcomes a case can expect: a path inside the repository, a module that belongs to
// something else, and neither. The last is for a specifier that clearly means a repository file,
// such as "./missing", but leads to none.
ModuleTarget at(std::string path) { return {false, std::move(path)}; }
const ModuleTarget EXTERNAL_MODULE{true, std::nullopt};
// Differs from EXTERNAL_MODULE in the flag alone; both have an empty path. A comparison of paths
// by themselves would therefore not tell a missing local file from a dependency.
const ModuleTarget NOTHING{false, std::nullopt};

// Builds the tree afresh on each call, so a test can append its own files to the result. The root
// configuration gets its settings along a chain: its own `paths`, then `baseUrl` and "Node10" from
// configs/base.json, which in turn overrides the "bundler" of the package it extends. The ".."
// there counts from configs/, which makes the base directory the repository root. Comments and
// trailing commas in the root file are deliberate input.
std::vector<TreeFile> typescript_tree() {
  return {
      {"tsconfig.json", R"({
  // the project configuration
  "extends": "./configs/base",
  "compilerOptions": {
    /* mapped names */
    "paths": {
      "@app/*": ["src/app/*"],
      "@app/special": ["src/special/entry.ts"],
      "@two/*": ["first/*", "second/*",],
      "@esc/*": ["../../*"],
    },
  },
})",
       false},
      {"configs/base.json",
       R"({"extends": "@acme/tsconfig/strict.json", "compilerOptions": {"baseUrl": "..", "moduleResolution": "Node10"}})",
       false},
      {"node_modules/@acme/tsconfig/strict.json", R"({"compilerOptions": {"moduleResolution": "bundler"}})", false},
      {"src/app/main.ts", ""},
      {"src/app/util.ts", ""},
      {"src/app/util.js", ""},
      {"src/special/entry.ts", ""},
      {"src/lib/index.ts", ""},
      {"first/m.js", ""},
      {"second/m.ts", ""},
      {"secret.ts", ""},
      // A project of its own below: nearest configuration wins.
      {"bundled/tsconfig.json",
       R"({"compilerOptions": {"moduleResolution": "bundler", "paths": {"@two/*": ["../first/*", "../second/*"]}}})",
       false},
      {"bundled/main.ts", ""},
      // A cycle of extends ends; the settings met before it hold.
      {"cyclic/tsconfig.json", R"({"extends": "./other.json", "compilerOptions": {"baseUrl": "."}})", false},
      {"cyclic/other.json", R"({"extends": "./tsconfig.json"})", false},
      {"cyclic/main.ts", ""},
      {"cyclic/dep.ts", ""},
      // A baseUrl above the root names nothing.
      {"escaping/tsconfig.json", R"({"compilerOptions": {"baseUrl": "../../..", "paths": {"*": ["*"]}}})", false},
      {"escaping/main.ts", ""},
      // JavaScript projects use jsconfig.json.
      {"web/jsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})", false},
      {"web/app.js", ""},
      {"web/components/button.jsx", ""},
      // A workspace package, named the way a dependency is.
      {"packages/core/package.json", R"({"name": "@acme/core", "main": "src/index.ts"})"},
      {"packages/core/src/index.ts", ""},
      {"packages/core/src/util.ts", ""},
      {"packages/broken/package.json", "{broken"},
      {"packages/broken/index.ts", ""},
  };
}

TEST(ModuleResolverScript, TypescriptConfigurationDecidesBareAndRelativeSpecifiers) {
  TempDir dir;
  ModuleResolver resolver(dir.path(), make_tree(dir.path(), typescript_tree()));
  // The two "@two/m" cases differ only in the importer. The candidates are first/m.js and
  // second/m.ts: node10 looks for TypeScript files in both directories before any JavaScript, so
  // the second wins, while bundler finishes with the first directory before it goes on.
  // "@acme/core-extra" begins with the text of a workspace package name but is a different
  // package, so a prefix match must stop at a slash.
  expect_cases(resolver, "js",
               {
                   {"./util", "src/app/main.ts", at("src/app/util.ts")},
                   {"./util.js", "src/app/main.ts", at("src/app/util.ts")},
                   {"../lib", "src/app/main.ts", at("src/lib/index.ts")},
                   {"./missing", "src/app/main.ts", NOTHING},
                   {"@app/util", "src/app/main.ts", at("src/app/util.ts")},
                   {"@app/special", "src/app/main.ts", at("src/special/entry.ts")},  // exact key over the pattern
                   {"src/lib", "src/app/main.ts", at("src/lib/index.ts")},           // baseUrl of the extended config
                   {"react", "src/app/main.ts", EXTERNAL_MODULE},
                   {"node:fs", "src/app/main.ts", EXTERNAL_MODULE},
                   {"fs", "src/app/main.ts", EXTERNAL_MODULE},
                   // node10 from the chain (over bundler of the package config): TypeScript
                   // files over every candidate first.
                   {"@two/m", "src/app/main.ts", at("second/m.ts")},
                   {"@two/m", "bundled/main.ts", at("first/m.js")},
                   {"dep", "cyclic/main.ts", at("cyclic/dep.ts")},
                   {"components/button", "web/app.js", at("web/components/button.jsx")},
                   {"@acme/core", "src/app/main.ts", at("packages/core/src/index.ts")},
                   {"@acme/core/src/util", "web/app.js", at("packages/core/src/util.ts")},
                   {"@acme/core-extra", "src/app/main.ts", EXTERNAL_MODULE},
               });
}

TEST(ModuleResolverScript, SpecifiersAndConfigurationsNeverLeaveTheRoot) {
  TempDir dir;
  // The repository sits one level below the temporary directory, which leaves room for real files
  // outside it that are still removed with the fixture.
  const fs::path root = dir.path() / "repo";
  std::vector<TreeFile> files = typescript_tree();
  // linked/dep.ts is the bait: if the configuration behind the link were applied with linked/ as
  // its directory, "dep" would resolve to this file instead of being external.
  files.push_back({"linked/main.ts", ""});
  files.push_back({"linked/dep.ts", ""});
  ModuleResolver resolver(root, make_tree(root, files));
  // A configuration outside the repository, reached through a link, is not read.
  write_file(dir.path() / "outside" / "tsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})");
  // Must come after make_tree, which creates the linked/ directory, and before the first resolve.
  // This overload throws on failure, so a platform that refuses the link fails the test instead of
  // skipping the check.
  fs::create_symlink(dir.path() / "outside" / "tsconfig.json", root / "linked" / "tsconfig.json");
  // A real file just above the root. "../../../escape" from src/app/main.ts climbs to src, to the
  // root and then to this directory, so the lookup has something to hit if the boundary is not
  // kept.
  write_file(dir.path() / "escape.ts", "");
  // "secret" has a match at the root, and the root configuration has its baseUrl there. It is
  // still external from escaping/main.ts, because the nearest configuration decides and its
  // baseUrl lies above the root: the resolver must not fall back to the outer one.
  expect_cases(resolver, "js",
               {
                   {"../../../../escape", "src/app/main.ts", EXTERNAL_MODULE},
                   {"../../../escape", "src/app/main.ts", EXTERNAL_MODULE},
                   {"@esc/escape", "src/app/main.ts", EXTERNAL_MODULE},
                   {"escape", "escaping/main.ts", EXTERNAL_MODULE},
                   {"secret", "escaping/main.ts", EXTERNAL_MODULE},
                   {"dep", "linked/main.ts", EXTERNAL_MODULE},
                   {"/etc/passwd", "src/app/main.ts", EXTERNAL_MODULE},
               });
  // Python counts the first dot as the importer's own package: from src/app/x.py one dot is
  // src/app, two are src, three are the root, and the fourth steps outside.
  expect_cases(resolver, "python", {{"....escape", "src/app/x.py", EXTERNAL_MODULE}});
  // From src/ the two steps up lead exactly to the escape.ts written above, extension included, so
  // nothing but the boundary keeps it from matching.
  expect_cases(resolver, "other", {{"../../escape.ts", "src/x.md", EXTERNAL_MODULE}});
  // A path outside the root has no package at all, which is distinct from the empty string
  // expected for a file directly in the root.
  EXPECT_EQ(resolver.package_of("../escape.ts"), std::nullopt);
}

// Pins the limit from both sides without naming it: a chain of 4 files must be followed to its end
// and one of 40 must not. There is no configuration at the root, so no other baseUrl can help the
// long chain.
TEST(ModuleResolverScript, ExtendsChainsAreBounded) {
  TempDir dir;
  std::vector<TreeFile> files{{"src/main.ts", ""}, {"src/dep.ts", ""}};
  // config0 extends config1 ... the last one sets baseUrl; only a short chain reaches it.
  for (const auto& [name, length] : std::vector<std::pair<std::string, int>>{{"short", 4}, {"long", 40}}) {
    for (int i = 0; i < length; ++i) {
      // With length 4 the files are tsconfig.json, c1.json, c2.json and c3.json; the first three
      // extend the next one and c3.json sets baseUrl to "..", the repository root seen from
      // short/.
      const std::string next = i + 1 < length ? "\"extends\": \"./c" + std::to_string(i + 1) + ".json\""
                                              : "\"compilerOptions\": {\"baseUrl\": \"..\"}";
      // The head of each chain needs the name tsconfig.json, since that is how the resolver
      // discovers it; the others are reached through `extends`.
      const std::string file = i == 0 ? name + "/tsconfig.json" : name + "/c" + std::to_string(i) + ".json";
      files.push_back({file, "{" + next + "}", false});
    }
    files.push_back({name + "/main.ts", ""});
  }
  ModuleResolver resolver(dir.path(), make_tree(dir.path(), files));
  expect_cases(resolver, "js",
               {{"src/dep", "short/main.ts", at("src/dep.ts")}, {"src/dep", "long/main.ts", EXTERNAL_MODULE}});
}

TEST(ModuleResolverScript, AConfigurationExtendedTwiceAppliesAgainOnTheLaterWay) {
  // The root extends b then c, both extend d: d, b, d, c apply in that order, so d's
  // baseUrl, applied again after b's, is the one that holds.
  TempDir dir;
  // dep.ts exists in both bcfg/ and dcfg/, so the answer shows whose baseUrl held. Cycle detection
  // that skipped d.json for having been seen once would leave b's value in force and give
  // bcfg/dep.ts. A file may be refused only while it is still open on the current way, not for the
  // whole walk.
  ModuleResolver resolver(
      dir.path(),
      make_tree(dir.path(), {{"tsconfig.json", R"({"extends": ["./bcfg/b.json", "./ccfg/c.json"]})", false},
                             {"bcfg/b.json", R"({"extends": "../dcfg/d.json", "compilerOptions": {"baseUrl": "."}})",
                              false},
                             {"ccfg/c.json", R"({"extends": "../dcfg/d.json"})", false},
                             {"dcfg/d.json", R"({"compilerOptions": {"baseUrl": "."}})", false},
                             {"bcfg/dep.ts", ""},
                             {"dcfg/dep.ts", ""},
                             {"main.ts", ""}}));
  expect_cases(resolver, "js", {{"dep", "main.ts", at("dcfg/dep.ts")}});
}

// Each row is one compiler option and the file it should lead to. Names are matched without regard
// to case ("NodeNext"), `module` decides when `moduleResolution` is absent, and with neither, as
// in the `target` row, the node10 order applies.
TEST(ModuleResolverScript, ResolutionModesPickThePasses) {
  // a.js beside a/index.ts: node10 and classic take the TypeScript file of the directory
  // first; bundler, node16 and nodenext take a.js in their single pass.
  const std::vector<std::pair<std::string, std::string>> modes = {
      {R"("moduleResolution": "node10")", "lib/a/index.ts"},
      {R"("moduleResolution": "node")", "lib/a/index.ts"},
      {R"("moduleResolution": "classic")", "lib/a/index.ts"},
      {R"("moduleResolution": "bundler")", "lib/a.js"},
      {R"("moduleResolution": "node16")", "lib/a.js"},
      {R"("moduleResolution": "NodeNext")", "lib/a.js"},
      {R"("module": "commonjs")", "lib/a/index.ts"},
      {R"("module": "preserve")", "lib/a.js"},
      {R"("module": "nodenext")", "lib/a.js"},
      {R"("target": "es5")", "lib/a/index.ts"},
  };
  // Each row gets its own directory and resolver, so no settings carry over from the row before.
  for (const auto& [options, expected] : modes) {
    TempDir dir;
    ModuleResolver resolver(dir.path(),
                            make_tree(dir.path(), {{"tsconfig.json", "{\"compilerOptions\": {" + options + "}}", false},
                                                   {"lib/a.js", ""},
                                                   {"lib/a/index.ts", ""},
                                                   {"main.ts", ""}}));
    // Compares the path alone; the option text in the message identifies the failing row, since
    // the specifier is the same in all of them.
    EXPECT_EQ(resolver.resolve("./lib/a", "main.ts", "js").path, expected) << options;
  }
}

// The same pair of files as in the modes test, with no configuration present. The importer is
// JavaScript, so the preference for TypeScript files does not hang on the kind of file that asks.
TEST(ModuleResolverScript, WithoutConfigurationTypescriptFilesComeFirst) {
  TempDir dir;
  ModuleResolver resolver(dir.path(),
                          make_tree(dir.path(), {{"lib/a.js", ""}, {"lib/a/index.ts", ""}, {"main.js", ""}}));
  EXPECT_EQ(resolver.resolve("./lib/a", "main.js", "js"), at("lib/a/index.ts"));
}

// Absolute names are looked up below the root, below src/ and beside the importer, as "app.views",
// "pkg.mod" and "helper" show. Unlike scripts, a module that is not there can still get a path,
// provided its parent is known to be a Python package of the repository.
TEST(ModuleResolverPython, RelativeAbsoluteAndNotYetIndexedModules) {
  TempDir dir;
  // app/late.py and app/models/__init__.py are on disk but not indexed, while app/future.py is
  // neither. spaced/inner has Python files but no __init__.py, and json/ holds data alone; the
  // cases depend on this difference.
  ModuleResolver resolver(dir.path(), make_tree(dir.path(), {
                                                                {"src/pkg/__init__.py", ""},
                                                                {"src/pkg/mod.py", ""},
                                                                {"src/pkg/sub/__init__.py", ""},
                                                                {"src/pkg/sub/leaf.py", ""},
                                                                {"tools/script.py", ""},
                                                                {"tools/helper.py", ""},
                                                                {"app/__init__.py", ""},
                                                                {"app/views.py", ""},
                                                                {"app/late.py", "", false},
                                                                {"app/models/__init__.py", "", false},
                                                                {"stubs/typed.pyi", ""},
                                                                {"json/schema.json", ""},
                                                                {"spaced/inner/mod.py", ""},
                                                            }));
  // "app.future" expects app/future.py although no such file exists, and ".missing" likewise lands
  // beside leaf.py. "app.models" shows that the disk is consulted: its answer is the package's
  // __init__.py, not app/models.py. For the dots, "....top" from src/pkg/sub goes through pkg and
  // src to the root and gives top.py; a fifth dot leaves the repository. "pkg..mod" has an empty
  // part in the middle and is no valid name.
  expect_cases(resolver, "python",
               {
                   {"pkg.mod", "src/pkg/sub/leaf.py", at("src/pkg/mod.py")},
                   {"pkg.sub", "src/pkg/sub/leaf.py", at("src/pkg/sub/__init__.py")},
                   {"pkg", "app/views.py", at("src/pkg/__init__.py")},
                   {".mod", "src/pkg/__init__.py", at("src/pkg/mod.py")},
                   {"..mod", "src/pkg/sub/leaf.py", at("src/pkg/mod.py")},
                   {".", "src/pkg/sub/leaf.py", at("src/pkg/sub/__init__.py")},
                   {"..", "src/pkg/sub/leaf.py", at("src/pkg/__init__.py")},
                   {".missing", "src/pkg/sub/leaf.py", at("src/pkg/sub/missing.py")},
                   {"helper", "tools/script.py", at("tools/helper.py")},
                   {"app.views", "tools/script.py", at("app/views.py")},
                   {"app.late", "tools/script.py", at("app/late.py")},
                   {"app.models", "tools/script.py", at("app/models/__init__.py")},
                   {"app.future", "tools/script.py", at("app/future.py")},
                   {"typed", "stubs/typed.pyi", at("stubs/typed.pyi")},
                   {"os.path", "tools/script.py", EXTERNAL_MODULE},
                   {"json", "tools/script.py", EXTERNAL_MODULE},  // a data directory, no package
                   {"spaced.inner.mod", "tools/script.py", at("spaced/inner/mod.py")},
                   {"spaced.inner.later", "tools/script.py", at("spaced/inner/later.py")},
                   {"requests", "src/pkg/mod.py", EXTERNAL_MODULE},
                   {"....top", "src/pkg/sub/leaf.py", at("top.py")},
                   {".....top", "src/pkg/sub/leaf.py", EXTERNAL_MODULE},
                   {"pkg..mod", "src/pkg/mod.py", EXTERNAL_MODULE},
               });
}

// Files outside the script and Python families. A name is tried beside the importer and from the
// root, and an extension may be left off, as "lib/util" finds lib/util.rb. A miss on "./gone.md"
// is NOTHING because the leading dot marks a local file; the bare word "json" is external.
TEST(ModuleResolverOther, PathLikeSpecifiersNameIndexedFiles) {
  TempDir dir;
  ModuleResolver resolver(
      dir.path(),
      make_tree(dir.path(), {{"docs/a.md", ""}, {"docs/b.md", ""}, {"README.md", ""}, {"lib/util.rb", ""}}));
  expect_cases(resolver, "other",
               {
                   {"./b.md", "docs/a.md", at("docs/b.md")},
                   {"b.md", "docs/a.md", at("docs/b.md")},
                   {"../README.md", "docs/a.md", at("README.md")},
                   {"lib/util", "main.rb", at("lib/util.rb")},
                   {"./gone.md", "docs/a.md", NOTHING},
                   {"json", "main.rb", EXTERNAL_MODULE},
               });
}

// A bare require is searched in lib/ folders going up from the importer. From
// rack-protection/spec/lib, "rack/protection" is found in the gem's own lib/, and "rack/utils",
// which is not there, in the lib/ of the root above it.
TEST(ModuleResolverOther, RubyRequiresReadTheLibFolderOfTheirGemOrOneAbove) {
  TempDir dir;
  ModuleResolver resolver(dir.path(), make_tree(dir.path(), {{"lib/rack/utils.rb", ""},
                                                             {"rack-protection/lib/rack/protection.rb", ""},
                                                             {"rack-protection/spec/spec_helper.rb", ""}}));
  // The importer itself sits in a folder named lib, which holds no rack/ directory; a search that
  // ended at the first lib/ would miss both targets. "../spec_helper" is read relative to the
  // importer's directory and does not use the load path.
  expect_cases(resolver, "other",
               {
                   {"rack/utils", "test/spec_utils.rb", at("lib/rack/utils.rb")},
                   {"rack/protection", "rack-protection/spec/lib/base_spec.rb", at("rack-protection/lib/rack/protection.rb")},
                   {"rack/utils", "rack-protection/spec/lib/base_spec.rb", at("lib/rack/utils.rb")},
                   {"../spec_helper", "rack-protection/spec/lib/base_spec.rb", at("rack-protection/spec/spec_helper.rb")},
                   {"rack/utils", "docs/notes.md", EXTERNAL_MODULE},  // only Ruby reads a load path
                   {"rack/gone", "test/spec_utils.rb", EXTERNAL_MODULE},
               });
}

TEST(ModuleResolverPackages, AWorkspacePackageNamedByItselfOrASiblingLeadsWhereItsManifestPoints) {
  TempDir dir;
  // The manifests are indexed here, unlike the tsconfig files elsewhere. packages/b declares no
  // dependency on its siblings, so they are matched by the `name` in their manifests and not by a
  // dependency list.
  ModuleResolver resolver(
      dir.path(),
      make_tree(dir.path(),
                {
                    // The root is a package too; its tests import it by name, through a custom
                    // condition to its sources, with the built files beside them.
                    {"package.json", R"({"name": "lib", "exports": {
                       ".": {"types": "./index.d.ts", "import": "./index.js", "@lib/source": "./src/index.ts"},
                       "./v2": {"@lib/source": "./src/v2/index.ts", "import": "./v2/index.js"},
                       "./locales/*": {"@lib/source": "./src/locales/*", "import": "./locales/*"},
                       "./hidden/*": null,
                       "./escape": "./../../outside.ts"}})"},
                    {"index.d.ts", ""},
                    {"index.js", ""},
                    {"src/index.ts", ""},
                    {"src/v2/index.ts", ""},
                    {"v2/index.js", ""},
                    {"src/locales/en.ts", ""},
                    {"src/hidden/x.ts", ""},
                    {"src/tests/a.test.ts", ""},
                    // A sibling whose exports point into src/, the built file not indexed.
                    {"packages/a/package.json",
                     R"({"name": "@w/a", "exports": {".": {"import": "./dist/index.js", "default": "./src/main.ts"},
                         "./*": "./src/*.ts"}})"},
                    {"packages/a/dist/index.js", "", false},
                    {"packages/a/src/main.ts", ""},
                    {"packages/a/src/tools.ts", ""},
                    {"packages/b/src/use.ts", ""},
                    {"packages/b/package.json", R"({"name": "@w/b"})"},
                    // No exports: module, main and types, a source first.
                    {"packages/c/package.json", R"({"name": "@w/c", "types": "./lib/c.d.ts", "module": "./src/c.ts"})"},
                    {"packages/c/lib/c.d.ts", ""},
                    {"packages/c/src/c.ts", ""},
                    // A manifest that is no JSON is no package; one whose exports name nothing
                    // indexed keeps the directory mapping.
                    {"packages/d/package.json", R"({"name": "@w/d", "exports": {".": "./missing.js"}})"},
                    {"packages/d/index.ts", ""},
                    {"packages/e/package.json", R"({"name": "@w/e", "exports": {".": {"a": {"b": [)"},
                    {"packages/e/index.ts", ""},
                }));
  expect_cases(resolver, "js",
               {
                   {"lib", "src/tests/a.test.ts", at("src/index.ts")},
                   {"lib/v2", "src/tests/a.test.ts", at("src/v2/index.ts")},
                   {"lib/locales/en.js", "src/tests/a.test.ts", at("src/locales/en.ts")},
                   // Excluded by null: the directory mapping, which names nothing here.
                   {"lib/hidden/x", "src/tests/a.test.ts", EXTERNAL_MODULE},
                   {"lib/escape", "src/tests/a.test.ts", EXTERNAL_MODULE},
                   {"@w/a", "packages/b/src/use.ts", at("packages/a/src/main.ts")},
                   {"@w/a/tools", "packages/b/src/use.ts", at("packages/a/src/tools.ts")},
                   {"@w/c", "packages/b/src/use.ts", at("packages/c/src/c.ts")},
                   {"@w/d", "packages/b/src/use.ts", at("packages/d/index.ts")},
                   {"@w/e", "packages/b/src/use.ts", EXTERNAL_MODULE},
               });
}

// Three rules meet here: a script belongs to the nearest directory above it with a package.json, a
// Python file to the topmost directory of an unbroken run of __init__.py files, and a file with
// neither to its own directory.
TEST(ModuleResolverPackages, NearestPackageOfEachFamily) {
  TempDir dir;
  ModuleResolver resolver(dir.path(), make_tree(dir.path(), {
                                                                {"packages/core/package.json", "{}"},
                                                                {"packages/core/src/index.ts", ""},
                                                                {"packages/core/src/deep/a.js", ""},
                                                                {"scripts/build.js", ""},
                                                                {"src/pkg/__init__.py", ""},
                                                                {"src/pkg/sub/__init__.py", ""},
                                                                {"src/pkg/sub/leaf.py", ""},
                                                                {"tools/script.py", ""},
                                                                {"docs/guide/a.md", ""},
                                                                {"README.md", ""},
                                                            }));
  // src/pkg/sub/leaf.py shows the Python rule: sub and pkg both have an __init__.py and src has
  // none, so the walk ends at src/pkg. The core manifest is an empty object, so a package needs no
  // name to count here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"packages/core/src/index.ts", "packages/core"},
      {"packages/core/src/deep/a.js", "packages/core"},
      {"scripts/build.js", "scripts"},
      {"src/pkg/sub/leaf.py", "src/pkg"},
      {"src/pkg/__init__.py", "src/pkg"},
      {"tools/script.py", "tools"},
      {"docs/guide/a.md", "docs/guide"},
      {"README.md", ""},
  };
  // For README.md the result must hold an empty string, meaning the root; a result without a value
  // would not compare equal.
  for (const auto& [path, package] : cases) EXPECT_EQ(resolver.package_of(path), package) << path;
}

// Checks the text cleanup by parsing its result and printing it again, which makes spacing
// irrelevant. nlohmann::json sorts object keys, which is why "s" comes before "url" in an expected
// value.
TEST(ModuleResolverConfigText, CommentsAndTrailingCommasBecomeStrictJson) {
  // The rows with comment marks, a comma before a bracket or escaped quotes inside a string guard
  // the string tracking: such text must come through unchanged. The last row begins with a UTF-8
  // byte order mark, which must be dropped, and nests trailing commas in two arrays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"a\": 1,}", R"({"a":1})"},
      {"{\"a\": [1, 2, ], }", R"({"a":[1,2]})"},
      {"{\"a\": 1, // note\n}", R"({"a":1})"},
      {"{\"a\": 1, /* note */ }", R"({"a":1})"},
      {"{\"url\": \"http://x/*y*/\", \"s\": \"a,]\"}", R"({"s":"a,]","url":"http://x/*y*/"})"},
      {"{\"q\": \"say \\\"hi\\\", // not a comment\"}", R"({"q":"say \"hi\", // not a comment"})"},
      {"\xEF\xBB\xBF{\"a\": [[1,],],}", R"({"a":[[1]]})"},
  };
  for (const auto& [text, strict] : cases) {
    // The last argument turns exceptions off, so bad input yields a discarded value that the next
    // check can report together with the text.
    const nlohmann::json parsed = nlohmann::json::parse(detail::strict_config_json(text), nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed.dump(), strict) << text;
  }
  // An unclosed comment swallows the rest of the text, and the object never gets its closing
  // brace. The cleanup must leave this invalid and not complete it.
  EXPECT_TRUE(nlohmann::json::parse(detail::strict_config_json("{\"a\": 1 /* open"), nullptr, false).is_discarded());
}

// An unreadable configuration is passed over as if absent, so the search goes on to the root one,
// whose baseUrl turns "shared/dep" into shared/dep.ts.
TEST(ModuleResolverConfigText, AMalformedConfigurationWarnsOnceAndTheOneAboveApplies) {
  TempDir dir;
  // Created before the resolver so that warnings from its construction would be caught as well.
  test_support::CapturedLog log("vantel_zorvane.binding.module_resolver");
  ModuleResolver resolver(dir.path(),
                          make_tree(dir.path(), {{"tsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})", false},
                                                 {"app/tsconfig.json", "{\"compilerOptions\": ", false},
                                                 {"app/main.ts", ""},
                                                 {"app/other/main.ts", ""},
                                                 {"shared/dep.ts", ""}}));
  EXPECT_EQ(resolver.resolve("shared/dep", "app/main.ts", "js"), at("shared/dep.ts"));
  // A second importer in another directory meets the same bad file on its way up. It must get the
  // same answer without a second warning, which the exact one-element comparison below checks.
  EXPECT_EQ(resolver.resolve("shared/dep", "app/other/main.ts", "js"), at("shared/dep.ts"));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot read app/tsconfig.json: its settings are ignored"});
}

TEST(ModuleResolverConfigText, AConfigurationNestedPastTheBoundIsIgnoredWithAWarning) {
  TempDir dir;
  test_support::CapturedLog log("vantel_zorvane.binding.module_resolver");
  std::string deep;
  // Builds 100000 nested objects and closes them all, so the text is well-formed JSON. Depth is
  // then the sole ground for refusing it, and the message has to say so instead of reporting the
  // file as malformed.
  for (int i = 0; i < 100000; ++i) deep += "{\"a\": ";
  deep += "1" + std::string(100000, '}');
  ModuleResolver resolver(dir.path(),
                          make_tree(dir.path(), {{"tsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})", false},
                                                 {"app/tsconfig.json", "{\"compilerOptions\": " + deep + "}", false},
                                                 {"app/main.ts", ""},
                                                 {"shared/dep.ts", ""}}));
  // As with a malformed file, the refused configuration must not end the search: the root settings
  // still apply and the resolver goes on working.
  EXPECT_EQ(resolver.resolve("shared/dep", "app/main.ts", "js"), at("shared/dep.ts"));
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Cannot read app/tsconfig.json: it nests deeper than 256 levels; its settings are ignored"});
}

}  // namespace
}  // namespace vantel_zorvane::binding
