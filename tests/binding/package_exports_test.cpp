// The targets a package.json gives a package's own name and its subpaths: every
// condition of its `exports` (custom ones too) in the order written, subpath patterns and
// folder mappings, the entry fields without `exports`, and shapes that give nothing,
// within the bounds on depth and size.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vantel_zorvane/binding/package_exports.h"

namespace vantel_zorvane::binding {
namespace {

using nlohmann::ordered_json;
using Targets = std::vector<std::string>;

struct ExportsCase {
  std::string exports;  // JSON text
  std::string subpath;
  Targets expected;
};

TEST(PackageExports, EachShapeGivesItsTargetsInTheOrderWritten) {
  const std::string zod_like = R"({
    "./package.json": "./package.json",
    ".": {"@zod/source": "./src/index.ts", "types": "./index.d.cts", "import": "./index.js"},
    "./v4": {"@zod/source": "./src/v4/index.ts", "import": "./v4/index.js"},
    "./v4/locales/*": {"@zod/source": "./src/v4/locales/*", "import": "./v4/locales/*"},
    "./*": "./lib/*.js",
    "./internal/*": null,
    "./legacy/": "./old/"
  })";
  const std::vector<ExportsCase> cases = {
      {R"("./main.js")", ".", {"./main.js"}},
      {R"("./main.js")", "./sub", {}},
      {R"(["./a.js", {"import": "./b.mjs"}, 3, "../outside.js", "./c.js"])", ".", {"./a.js", "./b.mjs", "./c.js"}},
      // Conditions alone stand for "."; their order is the manifest's, not the alphabet's.
      {R"({"require": "./r.cjs", "import": "./i.mjs", "default": "./d.js"})", ".", {"./r.cjs", "./i.mjs", "./d.js"}},
      {R"({"require": "./r.cjs"})", "./sub", {}},
      // Nested conditions, with nulls left out.
      {R"({".": {"node": {"import": "./n.mjs", "require": null}, "browser": ["./b.js"], "default": "./d.js"}})", ".",
       {"./n.mjs", "./b.js", "./d.js"}},
      {zod_like, ".", {"./src/index.ts", "./index.d.cts", "./index.js"}},
      {zod_like, "./v4", {"./src/v4/index.ts", "./v4/index.js"}},
      // The longest prefix before "*" wins; each "*" is what it matched.
      {zod_like, "./v4/locales/en.js", {"./src/v4/locales/en.js", "./v4/locales/en.js"}},
      {zod_like, "./mini", {"./lib/mini.js"}},
      {zod_like, "./internal/x", {}},
      {zod_like, "./legacy/a/b.js", {"./old/a/b.js"}},
      {zod_like, "./v4/locales/", {"./lib/v4/locales/.js"}},
      // A map that mixes subpaths and conditions is refused whole; so are other values.
      {R"({".": "./a.js", "import": "./b.js"})", ".", {}},
      {R"(42)", ".", {}},
      {R"(null)", ".", {}},
      {R"({})", ".", {}},
  };
  for (const ExportsCase& test : cases) {
    EXPECT_EQ(export_targets(ordered_json::parse(test.exports), test.subpath), test.expected)
        << test.exports << " for " << test.subpath;
  }
}

TEST(PackageExports, ConditionsPastTheDepthBoundAndTargetsPastTheCountBoundAreNotRead) {
  // "./deep.js" under MAX_EXPORTS_DEPTH + 1 objects; "./shallow.js" just inside the bound.
  ordered_json deep = "./deep.js";
  for (int level = 0; level <= MAX_EXPORTS_DEPTH; ++level) deep = ordered_json{{"node", deep}};
  ordered_json shallow = "./shallow.js";
  for (int level = 1; level < MAX_EXPORTS_DEPTH; ++level) shallow = ordered_json{{"node", shallow}};
  EXPECT_EQ(export_targets(ordered_json{{"a", deep}, {"b", shallow}}, "."), Targets{"./shallow.js"});

  ordered_json many = ordered_json::array();
  for (std::size_t i = 0; i < 10 * MAX_EXPORTS_TARGETS; ++i) many.push_back("./f" + std::to_string(i) + ".js");
  const auto targets = export_targets(many, ".");
  ASSERT_EQ(targets.size(), MAX_EXPORTS_TARGETS);
  EXPECT_EQ(targets.front(), "./f0.js");

  // A pattern whose targets would grow past the length bound gives none.
  const std::string stars(64, '*');
  const std::string long_name(MAX_EXPORTS_TARGET_BYTES / 32, 'x');
  EXPECT_EQ(export_targets(ordered_json{{"./*", "./" + stars}}, "./" + long_name), Targets{});
}

TEST(PackageExports, WithoutExportsTheEntryFieldsNameThePackageItself) {
  EXPECT_EQ(entry_targets(ordered_json::parse(
                R"({"name": "a", "types": "dist/index.d.ts", "main": "./dist/index.js", "module": "src/index.ts"})")),
            (Targets{"./src/index.ts", "./dist/index.js", "./dist/index.d.ts"}));
  EXPECT_EQ(entry_targets(ordered_json::parse(R"({"name": "a", "main": 1, "typings": ""})")), Targets{});
  EXPECT_EQ(entry_targets(ordered_json::parse(R"([1, 2])")), Targets{});
}

}  // namespace
}  // namespace vantel_zorvane::binding
