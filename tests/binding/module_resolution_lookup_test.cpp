// The TypeScript module-file lookup over sets of indexed paths: candidate order,
// package.json fields, index files, normalisation and the manifest cache.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "vantel_zorvane/binding/ts_module_files.h"

namespace vantel_zorvane::binding {
namespace {

// TypeScript and declaration files form the first pass of a TypeScript-first lookup and JavaScript
// files the second. ALL is the single pass made when that preference is off.
const Kinds TS_DECL{std::string(TYPESCRIPT), std::string(DECLARATION)};
const Kinds JS_ONLY{std::string(JAVASCRIPT)};
const Kinds ALL{std::string(TYPESCRIPT), std::string(DECLARATION), std::string(JAVASCRIPT)};

// A lookup over `paths` whose manifests have the texts in `texts`; counts its reads.
struct Fixture {
  std::map<std::string, std::string> texts;
  int reads = 0;
  // Declared after texts and reads so that both exist by the time the reader that uses them is
  // made.
  TsModuleFiles lookup;

  Fixture(std::vector<std::string> paths, std::map<std::string, std::string> manifest_texts)
      : texts(std::move(manifest_texts)),
        lookup(std::unordered_set<std::string>(paths.begin(), paths.end()), [this](const std::string& path) {
          // Counted before the search, so asking for a manifest that has no text is a read too.
          ++reads;
          auto found = texts.find(path);
          return found == texts.end() ? std::nullopt : std::optional<std::string>(found->second);
        }) {}
};

TEST(ModuleLookupExtensions, WrittenExtensionTakesDeclarationFormsFirst) {
  // A declaration form is tested before the shorter ending it contains, which makes a.d.ts give
  // ".d.ts" and not ".ts". Endings outside the known set, including upper-case ones, give an empty
  // text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.d.ts", ".d.ts"}, {"a.d.mts", ".d.mts"}, {"a.d.cts", ".d.cts"}, {"a.mjs", ".mjs"}, {"a.mts", ".mts"},
      {"a.cjs", ".cjs"},   {"a.cts", ".cts"},     {"a.ts", ".ts"},       {"a.js", ".js"},   {"a.tsx", ".tsx"},
      {"a.jsx", ".jsx"},   {"a.json", ".json"},   {"a.css", ""},         {"A.TS", ""},      {"a", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(written_extension(path), extension) << path;
}

TEST(ModuleLookupExtensions, PassesFollowTheTypescriptFirstFlag) {
  EXPECT_EQ(passes(true), (std::vector<Kinds>{TS_DECL, JS_ONLY}));
  EXPECT_EQ(passes(false), (std::vector<Kinds>{ALL}));
}

// For each candidate list, indexing the candidates from position k on makes the lookup
// answer candidate k: the whole order is checked, not only its first entry.
struct OrderCase {
  std::string name;
  std::string module_path;
  Kinds kinds;
  std::vector<std::string> candidates;
};

TEST(ModuleLookupOrder, EveryCandidateIsTriedInTypescriptOrder) {
  // Three groups follow each other: the written extension replaced, then extensions added to the
  // full name, then index files in a directory of that name. For src/util.js that means
  // src/util.ts, later src/util.js.ts, and later still src/util.js/index.ts. The .mjs and .cjs
  // names are replaced only by forms of their own module system. A list may leave out candidates,
  // because only the relative order of those it names is checked.
  const std::vector<OrderCase> cases = {
      {"js written, typescript pass",
       "src/util.js",
       TS_DECL,
       {"src/util.ts", "src/util.tsx", "src/util.d.ts", "src/util.js.ts", "src/util.js.tsx", "src/util.js.d.ts",
        "src/util.js/index.ts", "src/util.js/index.tsx", "src/util.js/index.d.ts"}},
      {"js written, javascript pass",
       "src/util.js",
       JS_ONLY,
       {"src/util.js", "src/util.jsx", "src/util.js.js", "src/util.js.jsx", "src/util.js/index.js",
        "src/util.js/index.jsx"}},
      {"jsx prefers tsx", "a.jsx", ALL, {"a.tsx", "a.ts", "a.d.ts", "a.jsx", "a.js", "a.jsx.ts"}},
      {"tsx prefers tsx", "a.tsx", ALL, {"a.tsx", "a.ts", "a.d.ts", "a.jsx", "a.js"}},
      {"mjs stays ESM", "a.mjs", ALL, {"a.mts", "a.d.mts", "a.mjs", "a.mjs.ts", "a.mjs.tsx", "a.mjs.d.ts", "a.mjs.js"}},
      {"cjs stays CommonJS", "a.cjs", ALL, {"a.cts", "a.d.cts", "a.cjs", "a.cjs.ts", "a.cjs.jsx"}},
      {"css declaration",
       "a.css",
       ALL,
       {"a.d.css.ts", "a.css.ts", "a.css.tsx", "a.css.d.ts", "a.css.js", "a.css.jsx", "a.css/index.ts"}},
      {"css without declarations", "a.css", JS_ONLY, {"a.css.js", "a.css.jsx", "a.css/index.js"}},
      {"json names only its declaration", "data.json", ALL, {"data.d.json.ts", "data.json.ts"}},
      {"unknown dotted name",
       "lib.min",
       ALL,
       {"lib.d.min.ts", "lib.min.ts", "lib.min.tsx", "lib.min.d.ts", "lib.min.js", "lib.min.jsx"}},
      {"case-sensitive extension", "A.TS", ALL, {"A.d.TS.ts", "A.TS.ts", "A.TS.tsx", "A.TS.d.ts"}},
      {"repository root",
       "",
       ALL,
       {".ts", ".tsx", ".d.ts", ".js", ".jsx", "index.ts", "index.tsx", "index.d.ts", "index.js", "index.jsx"}},
      {"dot segments", "./x/../b", ALL, {"b.ts", "b/index.ts"}},
  };
  for (const OrderCase& test : cases) {
    // For "./x/../b" the first round indexes b.ts and b/index.ts and expects b.ts. The second
    // indexes only b/index.ts and expects that. A candidate placed too early in the list would
    // lose to a later one here.
    for (std::size_t first = 0; first < test.candidates.size(); ++first) {
      Fixture fixture({test.candidates.begin() + static_cast<std::ptrdiff_t>(first), test.candidates.end()}, {});
      EXPECT_EQ(fixture.lookup.lookup(test.module_path, test.kinds), test.candidates[first])
          << test.name << " from candidate " << first;
    }
    // With nothing indexed the same path must find nothing, so an answer always comes from the
    // index and is never just the path handed back.
    Fixture none({}, {});
    EXPECT_EQ(none.lookup.lookup(test.module_path, test.kinds), std::nullopt) << test.name;
  }
}

TEST(ModuleLookupOrder, OnlyAllowedKindsAnswer) {
  // Asking for a.js gives a.ts even when JavaScript is allowed, because the TypeScript source is
  // preferred over the file as written. Only the pass limited to JavaScript returns a.js itself.
  Fixture fixture({"a.ts", "a.js", "b.js", "c.d.ts"}, {});
  EXPECT_EQ(fixture.lookup.lookup("a.js", TS_DECL), "a.ts");
  EXPECT_EQ(fixture.lookup.lookup("a.js", ALL), "a.ts");
  EXPECT_EQ(fixture.lookup.lookup("a.js", JS_ONLY), "a.js");
  EXPECT_EQ(fixture.lookup.lookup("b", TS_DECL), std::nullopt);
  EXPECT_EQ(fixture.lookup.lookup("c", JS_ONLY), std::nullopt);
  EXPECT_EQ(fixture.lookup.lookup("c.ts", TS_DECL), "c.d.ts");
  Fixture only_source({"a.ts"}, {});
  // The replacement works the other way as well: a path written as a declaration finds the source
  // when that is all there is.
  EXPECT_EQ(only_source.lookup.lookup("a.d.ts", TS_DECL), "a.ts");
}

TEST(ModuleLookupOrder, PathsAboveTheRootOrAbsoluteNameNothing) {
  // The path "a/../../b" ends up above the root after passing through a, so it finds nothing
  // although b.ts is indexed. A leading slash is not read as the repository root here.
  Fixture fixture({"b.ts", "x.ts", "src/a.ts"}, {});
  for (const char* path : {"..", "../x", "a/../../b", "../../../x", "/src/a", "/b"}) {
    EXPECT_EQ(fixture.lookup.lookup(path, ALL), std::nullopt) << path;
    EXPECT_EQ(fixture.lookup.exact(path), std::nullopt) << path;
  }
  EXPECT_EQ(fixture.lookup.lookup("./a/../b", ALL), "b.ts");
  EXPECT_EQ(fixture.lookup.lookup("src//a", ALL), "src/a.ts");
}

TEST(ModuleLookupOrder, ExactAddsNothing) {
  Fixture fixture({"src/a.ts"}, {});
  EXPECT_EQ(fixture.lookup.exact("./src/a.ts"), "src/a.ts");
  // Segments are resolved as text, so the directory x does not have to exist.
  EXPECT_EQ(fixture.lookup.exact("src/./x/../a.ts"), "src/a.ts");
  EXPECT_EQ(fixture.lookup.exact("src/a"), std::nullopt);
  EXPECT_EQ(fixture.lookup.exact("src"), std::nullopt);
}

// ---- package.json fields -------------------------------------------------------------

struct ManifestCase {
  std::string name;
  std::vector<std::string> paths;
  std::string manifest;  // the text of lib/package.json (indexed when not empty)
  Kinds kinds;
  std::optional<std::string> expected;
};

TEST(ModuleLookupManifest, FieldsChooseTheDirectoryEntry) {
  // In a pass that allows declarations, typings comes before types, and either one comes before
  // main. A type field naming a missing file leads to the index and skips main, but the JavaScript
  // pass does not use type fields and takes main. An empty typings still counts as present, so
  // types is not read and main decides, whereas a typings that is not text is passed over.
  const std::vector<ManifestCase> cases = {
      {"types as written",
       {"lib/dist/index.d.ts", "lib/dist/index.ts", "lib/index.ts"},
       R"({"types": "dist/index.d.ts", "main": "dist/index.js"})",
       ALL,
       "lib/dist/index.d.ts"},
      {"types with replaced extension",
       {"lib/dist/index.ts", "lib/index.ts"},
       R"({"types": "dist/index.d.ts"})",
       ALL,
       "lib/dist/index.ts"},
      {"types missing goes to index, not main",
       {"lib/dist/index.js", "lib/index.ts"},
       R"({"types": "dist/gone.d.ts", "main": "dist/index.js"})",
       ALL,
       "lib/index.ts"},
      {"types missing, javascript pass takes main",
       {"lib/dist/index.js", "lib/index.ts"},
       R"({"types": "dist/gone.d.ts", "main": "dist/index.js"})",
       JS_ONLY,
       "lib/dist/index.js"},
      {"typings before types",
       {"lib/a.d.ts", "lib/b.d.ts"},
       R"({"typings": "a.d.ts", "types": "b.d.ts"})",
       ALL,
       "lib/a.d.ts"},
      {"typings not a text: types",
       {"lib/a.d.ts", "lib/b.d.ts"},
       R"({"typings": 3, "types": "b.d.ts"})",
       ALL,
       "lib/b.d.ts"},
      {"empty typings: main, types unread",
       {"lib/b.d.ts", "lib/m.js"},
       R"({"typings": "", "types": "b.d.ts", "main": "m.js"})",
       ALL,
       "lib/m.js"},
      {"main without extension", {"lib/main.ts"}, R"({"main": "main"})", ALL, "lib/main.ts"},
      {"main empty, directory index", {"lib/index.js"}, R"({"main": ""})", ALL, "lib/index.js"},
      {"field directory's own manifest unread",
       {"lib/sub/package.json", "lib/sub/real.ts", "lib/sub/index.ts"},
       R"({"main": "sub"})",
       ALL,
       "lib/sub/index.ts"},
      {"field above the root names nothing", {"outside.ts"}, R"({"main": "../../outside.ts"})", ALL, std::nullopt},
      {"array manifest", {"lib/index.ts", "lib/a.ts"}, R"(["main", "a.ts"])", ALL, "lib/index.ts"},
      {"non-text main ignored", {"lib/index.ts", "lib/a.ts"}, R"({"main": ["a.ts"]})", ALL, "lib/index.ts"},
  };
  for (const ManifestCase& test : cases) {
    std::vector<std::string> paths = test.paths;
    paths.push_back("lib/package.json");
    // The text of the inner manifest is supplied to every case, but only the case that lists its
    // path has it indexed. Were it read there, its main would lead to lib/sub/real.ts and not to
    // the expected index file.
    Fixture fixture(paths, {{"lib/package.json", test.manifest}, {"lib/sub/package.json", R"({"main": "real.ts"})"}});
    EXPECT_EQ(fixture.lookup.lookup("lib", test.kinds), test.expected) << test.name;
  }
}

TEST(ModuleLookupManifest, TheRootManifestIsPackageJson) {
  // The root directory must look for "package.json" with no leading "./" or slash, since that is
  // how the path is indexed. Its main then goes through extension replacement, from src/main.js to
  // src/main.ts, and wins over index.ts.
  Fixture fixture({"package.json", "src/main.ts", "index.ts"}, {{"package.json", R"({"main": "src/main.js"})"}});
  EXPECT_EQ(fixture.lookup.lookup(".", ALL), "src/main.ts");
}

TEST(ModuleLookupManifest, UnindexedManifestIsNeverRead) {
  // The reader could supply this manifest, but its path is not among the indexed ones. The index
  // alone decides whether a manifest exists.
  Fixture fixture({"lib/a.ts", "lib/index.ts"}, {{"lib/package.json", R"({"main": "a.ts"})"}});
  EXPECT_EQ(fixture.lookup.lookup("lib", ALL), "lib/index.ts");
  EXPECT_EQ(fixture.reads, 0);
}

TEST(ModuleLookupManifest, EachManifestIsReadOnceAndAMalformedOneWarnsOnce) {
  test_support::CapturedLog log("vantel_zorvane.binding.ts_module_files");
  // One manifest is malformed, one is valid and one is indexed but has no text.
  Fixture fixture({"lib/package.json", "lib/index.ts", "ok/package.json", "ok/a.ts", "none/package.json"},
                  {{"lib/package.json", "{not json"}, {"ok/package.json", R"({"main": "a"})"}});
  // Twelve lookups cause three reads, one for each manifest. Results are remembered across
  // different kinds, and so are the malformed text and the absent one.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(fixture.lookup.lookup("lib", ALL), "lib/index.ts");
    EXPECT_EQ(fixture.lookup.lookup("ok", TS_DECL), "ok/a.ts");
    EXPECT_EQ(fixture.lookup.lookup("ok", JS_ONLY), std::nullopt);
    EXPECT_EQ(fixture.lookup.lookup("none", ALL), std::nullopt);
  }
  EXPECT_EQ(fixture.reads, 3);
  // Only the malformed manifest is logged. A reader that returns no text is treated as an ordinary
  // case and leaves no warning.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Cannot read lib/package.json: its entry fields are ignored"});
}

TEST(ModuleLookupManifest, AManifestNestedPastTheBoundIsIgnoredWithAWarning) {
  test_support::CapturedLog log("vantel_zorvane.binding.ts_module_files");
  // The main field is valid and names an indexed file, yet the index is expected. A manifest
  // nested too deeply loses all its fields, including those written before the deep part.
  const std::string deep = R"({"main": "a.ts", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  Fixture fixture({"lib/package.json", "lib/a.ts", "lib/index.ts"}, {{"lib/package.json", deep}});
  EXPECT_EQ(fixture.lookup.lookup("lib", ALL), "lib/index.ts");
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Cannot read lib/package.json: it nests deeper than 256 levels; its entry fields are ignored"});
}

TEST(ModuleLookupManifest, AChangedManifestKeepsItsFirstFields) {
  Fixture fixture({"lib/package.json", "lib/a.ts", "lib/b.ts"}, {{"lib/package.json", R"({"main": "a"})"}});
  EXPECT_EQ(fixture.lookup.lookup("lib", ALL), "lib/a.ts");
  // Changing the text after the first lookup has no effect, because the fields are kept for the
  // lifetime of the lookup object. Seeing a new manifest takes a new TsModuleFiles.
  fixture.texts["lib/package.json"] = R"({"main": "b"})";
  EXPECT_EQ(fixture.lookup.lookup("lib", ALL), "lib/a.ts");
}

TEST(ModuleLookupManifest, ReadingFailuresReachTheCaller) {
  // Built without the fixture because the reader itself has to fail. An exception from it is
  // passed on and not treated as a missing or malformed manifest, so a storage failure cannot pass
  // for a plain "not found".
  TsModuleFiles lookup({"lib/package.json"},
                 [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("disk gone"); });
  EXPECT_THROW(lookup.lookup("lib", ALL), std::runtime_error);
}

}  // namespace
}  // namespace vantel_zorvane::binding
