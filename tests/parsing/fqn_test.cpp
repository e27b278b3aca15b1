/*
 * Checks how file paths and symbol names become fully qualified names, and which file comes first
 * when several share a prefix. The path tests run tables of inputs through the prefix and dotting
 * functions, with expectations that switch on BACKSLASH_SEPARATES where the platform decides what
 * separates. The precedence tests compare (tier, path) pairs and then sort with them. The
 * numbering tests call _unique_fqn repeatedly on one FqnRegistry, so each expectation depends on
 * the calls before it and their order must not change.
 */
#include "vantel_zorvane/parsing/fqn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vantel_zorvane/utils/path_separators.h"

namespace vantel_zorvane::parsing {
namespace {

using detail::_dotted;
using detail::_key_segment;
using detail::_unique_fqn;
using detail::FqnRegistry;

// One path with both expected prefixes: plain is the result without the last extension,
// with_extension the one that keeps it. They are equal when there is nothing to drop, as for
// "Makefile".
struct PrefixCase {
  std::string path;
  std::string plain;
  std::string with_extension;
};

TEST(FqnPrefix, ReadsComponentsAndDropsOnlyTheLastExtension) {
  const std::vector<PrefixCase> cases = {
      {"src/app/models.py", "src.app.models", "src.app.models.py"},
      // A backslash separates on Windows only; elsewhere it belongs to the file name.
      utils::BACKSLASH_SEPARATES ? PrefixCase{"src\\app\\models.py", "src.app.models", "src.app.models.py"}
                                 : PrefixCase{"src\\app\\models.py", "src\\app\\models", "src\\app\\models.py"},
      utils::BACKSLASH_SEPARATES ? PrefixCase{"src/app\\models.py", "src.app.models", "src.app.models.py"}
                                 : PrefixCase{"src/app\\models.py", "src.app\\models", "src.app\\models.py"},
      {"./src//app/models.py", "src.app.models", "src.app.models.py"},
      {"src/app/models.py/", "src.app.models", "src.app.models.py"},
      {"src/./app/models.py", "src.app.models", "src.app.models.py"},
      {"src/app/models.pyi", "src.app.models", "src.app.models.pyi"},
      {"types/index.d.ts", "types.index.d", "types.index.d.ts"},
      {"Makefile", "Makefile", "Makefile"},
      {".eslintrc", "eslintrc", "eslintrc"},
      {".eslintrc.json", "eslintrc", "eslintrc.json"},
      // The last component keeps its own leading dot, which is not leading once joined.
      {"config/.env.local", "config..env", "config..env.local"},
      // A component that ends in its only dot has no extension.
      {"notes/draft.", "notes.draft.", "notes.draft."},
      {".github/workflows/ci.yml", "github.workflows.ci", "github.workflows.ci.yml"},
      {"./a.py", "a", "a.py"},
      {"/a/b.py", "a.b", "a.b.py"},
      // ".." stays a component; its dots lead the joined text and go with the others.
      {"../lib/util.js", "lib.util", "lib.util.js"},
      {"pkg/../lib/util.js", "pkg....lib.util", "pkg....lib.util.js"},
      {"", "", ""},
      {"./", "", ""},
  };
  // Both functions read the same path, so a row shows exactly what the extension adds:
  // "types/index.d.ts" loses only ".ts" in the plain form and keeps ".d".
  for (const auto& c : cases) {
    EXPECT_EQ(fqn_prefix(c.path), c.plain) << c.path;
    EXPECT_EQ(fqn_prefix_with_extension(c.path), c.with_extension) << c.path;
  }
}

// Unlike the prefix functions, _dotted keeps empty components and trailing separators as dots:
// "a//b" gives "a..b", where "./src//app/models.py" above gives a prefix with single dots.
TEST(Dotted, TurnsEverySeparatorIntoADotAndDropsLeadingDots) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/app/models.py", "src.app.models.py"},
      {"src\\app\\models.py", utils::BACKSLASH_SEPARATES ? "src.app.models.py" : "src\\app\\models.py"},
      {"./a/b", "a.b"},
      {"/a/b", "a.b"},
      {"a/b/", "a.b."},  // a trailing dot stays
      {"a//b", "a..b"},  // inner empty components are not dropped here
      {"...", ""},
      {"", ""},
  };
  for (const auto& [path, dotted] : cases) EXPECT_EQ(_dotted(path), dotted) << path;
}

TEST(FqnPrecedence, RanksByTierThenByPath) {
  EXPECT_EQ(fqn_precedence("docs\\guide.md"),
            std::make_pair(1, std::string(utils::BACKSLASH_SEPARATES ? "docs/guide.md" : "docs\\guide.md")));
  // A larger tier sorts later: this file's 3 puts it behind the 0 of Python source, the 1 of
  // Markdown and the 2 of configuration.
  EXPECT_EQ(fqn_precedence("schema.json"), std::make_pair(3, std::string("schema.json")));
  EXPECT_EQ(fqn_precedence("src/schema.py"), std::make_pair(0, std::string("src/schema.py")));
  EXPECT_EQ(fqn_precedence(".env.local"), std::make_pair(2, std::string(".env.local")));
  // Languages the index does not store, and paths of no language, count as configuration.
  EXPECT_EQ(fqn_precedence("src/Foo.kt").first, 2);
  EXPECT_EQ(fqn_precedence("notes.txt").first, 2);
  EXPECT_EQ(fqn_precedence("LICENSE").first, 2);
}

TEST(FqnPrecedence, TheFirstOfFilesSharingAPrefixIsTheSameWhateverTheOrderGiven) {
  const std::vector<std::vector<std::string>> groups = {
      {"schema.json", "schema.py", "schema.yaml", "schema.md"},
      {"web/app.tsx", "web/app.ts"},
      {"pkg/models.pyi", "pkg/models.py"},
      {"b/x.py", "a\\x.py"},
  };
  const std::vector<std::string> expected_orders[] = {
      {"schema.py", "schema.md", "schema.json", "schema.yaml"},
      {"web/app.ts", "web/app.tsx"},
      {"pkg/models.py", "pkg/models.pyi"},
      {"a\\x.py", "b/x.py"},
  };
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::vector<std::string> paths = groups[i];
    // The second turn starts from the reverse of the sorted result, so an order that leaned on the
    // input, as with two equal keys, would show up.
    for (int turn = 0; turn < 2; ++turn) {
      // Pairs compare by tier first and by path text on a tie, which puts "web/app.ts" before
      // "web/app.tsx" because a prefix sorts first.
      std::sort(paths.begin(), paths.end(),
                [](const std::string& a, const std::string& b) { return fqn_precedence(a) < fqn_precedence(b); });
      EXPECT_EQ(paths, expected_orders[i]);
      std::reverse(paths.begin(), paths.end());
    }
  }
}

TEST(UniqueFqn, NumbersRepeatsInOrder) {
  FqnRegistry registry;
  EXPECT_EQ(_unique_fqn("m.f", registry), "m.f");
  EXPECT_EQ(_unique_fqn("m.f", registry), "m.f#2");
  EXPECT_EQ(_unique_fqn("m.g", registry), "m.g");
  EXPECT_EQ(_unique_fqn("m.f", registry), "m.f#3");
  // The count is the last number handed out for that base, with the unnumbered first use counting
  // as 1.
  EXPECT_EQ(registry.repeats.at("m.f"), 3);
  EXPECT_EQ(registry.repeats.at("m.g"), 1);
  // The registry holds the finished names, here m.f, m.f#2, m.g and m.f#3.
  EXPECT_EQ(registry.seen.size(), 4u);
}

TEST(UniqueFqn, SkipsANumberAlreadyTakenAndContinuesAfterIt) {
  FqnRegistry registry;
  // Filling only seen leaves repeats without an entry, so the next free number has to be found by
  // trying: #2 is taken, #3 is free, and repeats then stores 3.
  registry.seen = {"m.f", "m.f#2"};
  EXPECT_EQ(_unique_fqn("m.f", registry), "m.f#3");
  EXPECT_EQ(registry.repeats.at("m.f"), 3);
  EXPECT_EQ(_unique_fqn("m.f", registry), "m.f#4");

  // A declaration whose own name ends in the mark and 2 takes the number first.
  FqnRegistry named;
  EXPECT_EQ(_unique_fqn("m.f#2", named), "m.f#2");
  EXPECT_EQ(_unique_fqn("m.f", named), "m.f");
  // The second "m.f" would be #2, but that name was claimed literally two calls earlier, so the
  // number moves on to #3.
  EXPECT_EQ(_unique_fqn("m.f", named), "m.f#3");
  EXPECT_EQ(_unique_fqn("m.f", named), "m.f#4");
  // Its own repeat is numbered on its own base.
  EXPECT_EQ(_unique_fqn("m.f#2", named), "m.f#2#2");
}

TEST(KeySegment, BracketsOnlyNamesThatWouldReadAsPaths) {
  struct Case {
    std::string name;
    std::string language;
    // Empty when the name needs no brackets. The language matters too: an empty name is bracketed
    // for yaml but not for toml.
    std::optional<std::string> segment;
  };
  const std::vector<Case> cases = {
      {"exports", "json", std::nullopt},
      {".", "json", "[\".\"]"},
      {"./utils", "json", "[\"./utils\"]"},
      {"", "yaml", "[\"\"]"},
      {"a\"b.c", "yaml", "[\"a\"b.c\"]"},  // the name goes in unchanged
      {"tool.poetry", "toml", std::nullopt},
      {"", "toml", std::nullopt},
      {"name", "toml", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_key_segment(c.name, c.language), c.segment) << c.name << " " << c.language;
}

}  // namespace
}  // namespace vantel_zorvane::parsing
