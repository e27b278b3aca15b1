// The tree of the indexed files' directories, and the code and test-name predicates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/structure/file_tree.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::structure {
namespace {

using Names = FileTree::Names;

// Copies the strings into an ordered set, so a comparison does not depend on the iteration order
// of the tree's own container.
template <typename Set>
std::set<std::string> sorted(const Set& set) {
  return {set.begin(), set.end()};
}

// Even the root is missing here: "" becomes a directory only once some file is given.
TEST(FileTree, OfNoPathsIsEmpty) {
  const auto tree = FileTree::of({});
  EXPECT_TRUE(tree.files.empty());
  EXPECT_TRUE(tree.children.empty());
  EXPECT_TRUE(tree.directories.empty());
  EXPECT_TRUE(tree.code.empty());
  EXPECT_TRUE(tree.lowered.empty());
  EXPECT_EQ(tree.find(""), std::nullopt);
}

// The root is spelled "", and children has entries only for directories with subdirectories, so it
// stays empty.
TEST(FileTree, OneFileAtTheRoot) {
  const auto tree = FileTree::of({"README.md"});
  ASSERT_EQ(tree.files.size(), 1u);
  EXPECT_EQ(tree.files.at(""), Names{"README.md"});
  EXPECT_EQ(sorted(tree.directories), std::set<std::string>{""});
  EXPECT_TRUE(tree.children.empty());
  EXPECT_TRUE(tree.code.empty());
  ASSERT_EQ(tree.lowered.size(), 1u);
  EXPECT_EQ(tree.lowered.at(""), "");
  EXPECT_EQ(tree.find(""), "");
}

// One path registers its directory and all ancestors up to the root. Three directories give two
// children entries, because "src/app" has no subdirectory.
TEST(FileTree, OneNestedCodeFile) {
  const auto tree = FileTree::of({"src/app/main.py"});
  ASSERT_EQ(tree.files.size(), 1u);
  EXPECT_EQ(tree.files.at("src/app"), Names{"main.py"});
  const std::set<std::string> all = {"", "src", "src/app"};
  EXPECT_EQ(sorted(tree.directories), all);
  EXPECT_EQ(sorted(tree.code), all);
  ASSERT_EQ(tree.children.size(), 2u);
  EXPECT_EQ(tree.children.at(""), Names{"src"});
  EXPECT_EQ(tree.children.at("src"), Names{"app"});
}

TEST(FileTree, CodeRisesOnlyFromCodeFiles) {
  const auto tree = FileTree::of({"docs/guide.md", "docs/deep/notes.txt", "lib/util.py", "web/x/app.ts"});
  EXPECT_EQ(sorted(tree.code), (std::set<std::string>{"", "lib", "web", "web/x"}));
  EXPECT_TRUE(tree.holds_directory("docs/deep"));
  EXPECT_FALSE(tree.holds_code("docs"));
  EXPECT_EQ(tree.children_of(""), (Names{"docs", "lib", "web"}));
  EXPECT_EQ(tree.children_of("docs"), Names{"deep"});
  // A directory without subdirectories or direct files yields an empty result, not an error.
  EXPECT_TRUE(tree.children_of("lib").empty());
  EXPECT_TRUE(tree.files_of("web").empty());
}

// Both spellings stay separate directories, but lowered keeps one value per key, the first met.
// "APP" has no exact match, so it goes through "app" to "App", while "app" finds itself before
// lowered matters.
TEST(FileTree, FindPrefersTheExactCaseThenTheFirstMet) {
  const auto tree = FileTree::of({"App/Program.cs", "app/notes.md"});
  EXPECT_TRUE(tree.holds_directory("App"));
  EXPECT_TRUE(tree.holds_directory("app"));
  EXPECT_EQ(tree.lowered.at("app"), "App");
  EXPECT_EQ(tree.find("APP"), "App");
  EXPECT_EQ(tree.find("app"), "app");
  EXPECT_EQ(tree.find("App"), "App");
  EXPECT_EQ(tree.find("other"), std::nullopt);
  // Only directories are found, so a file's full path gives nothing.
  EXPECT_EQ(tree.find("App/Program.cs"), std::nullopt);
}

// Lowering only A to Z would leave "Ä" and the Greek capitals unmatched.
TEST(FileTree, FindLowerCasesBeyondAscii) {
  const auto tree = FileTree::of({"Ärger/ΣΟΦΙΑ/x.py"});
  EXPECT_EQ(tree.find("ärger/σοφια"), "Ärger/ΣΟΦΙΑ");
  EXPECT_EQ(tree.find("ÄRGER"), "Ärger");
}

// The 2000 "d/" segments make 2000 nested directories, and the root makes 2001.
TEST(FileTree, DeepPathsNeedNoRecursion) {
  std::string path;
  for (int i = 0; i < 2000; ++i) path += "d/";
  path += "x.py";
  const auto tree = FileTree::of({path});
  EXPECT_EQ(tree.directories.size(), 2001u);
  EXPECT_EQ(tree.code.size(), 2001u);
}

// The extension's case is ignored, and an unknown extension, no extension or an empty name all
// mean no code.
TEST(FileTreeNames, CodeIsTheRegistrysCodeTier) {
  struct Case {
    std::string name;
    bool code;
  };
  const std::vector<Case> cases = {
      {"main.py", true},   {"App.cs", true},     {"x.TS", true},        {"lib.rs", true},
      {"guide.md", false}, {"data.json", false}, {"config.yaml", false}, {"notes.zzz", false},
      {"noext", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_code(c.name), c.code) << c.name;
}

// The whole name must match, ignoring case. "tests/unit" fails because the predicate takes a
// single directory name, not a path.
TEST(FileTreeNames, TestNamesAreTheRegistrysTestDirectories) {
  const auto& names = utils::LANGUAGES().test_dir_names();
  EXPECT_EQ(names.count("tests"), 1u);
  EXPECT_EQ(names.count("__tests__"), 1u);
  for (const std::string name : {"tests", "Tests", "TESTS", "__tests__", "test"}) EXPECT_TRUE(is_test_name(name)) << name;
  for (const std::string name : {"tests2", "my_tests", "src", "", "tests/unit"}) EXPECT_FALSE(is_test_name(name)) << name;
}

}  // namespace
}  // namespace vantel_zorvane::structure
