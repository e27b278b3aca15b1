// The name lookups and the navigation queries over a real index: the text forms of a
// target, paths by stem and under a folder (LIKE's own characters in names stay literal),
// the nearest paths and symbols of a miss, the one symbol a name resolves to, and the
// ranked test files of a source file.
#include "vantel_zorvane/retrieval/name_lookup.h"

#include <gtest/gtest.h>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::retrieval {
namespace {

using test_support::IndexerFixture;

// Each row runs one target through three independent functions, so one form can be empty while the
// others hold text: "../outside.py" leaves the root and has no index path, yet still yields "py"
// and "outside.py". The guessed name is the last segment, which for a file path is its extension.
// A '#' after a word separates, so "Type#method" gives "method"; one that opens a segment belongs
// to the name, so "Ky.#retry" keeps "#retry".
TEST(NameLookup, TheTextFormsOfATarget) {
  const struct {
    // The rows fill these four strings by position, so a swapped pair would still compile and only
    // fail at run time.
    std::string target, path, name, dotted_form;
  } cases[] = {
      {"src/app/cart.py", "src/app/cart.py", "py", "src.app.cart.py"},
      {"./src//app/", "src/app", "", "src.app"},
      {"src\\app", "src/app", "app", "src.app"},
      {"/abs/path.py", "abs/path.py", "py", "abs.path.py"},
      {"../outside.py", "", "py", "outside.py"},
      {".", "", "", ""},
      {"Cart.total", "Cart.total", "total", "Cart.total"},
      {"ns::Type", "ns::Type", "Type", "ns.Type"},
      {"Type#method", "Type#method", "method", "Type.method"},
      {"Ky.#retry", "Ky.#retry", "#retry", "Ky.#retry"},
      {"#retry", "#retry", "#retry", "#retry"},
      {"web/ky.ts:#retry", "web/ky.ts:#retry", "#retry", "web.ky.ts.#retry"},
      {"shop.cli_tools", "shop.cli_tools", "cli_tools", "shop.cli_tools"},
      {"apply_discount", "apply_discount", "apply_discount", "apply_discount"},
      {"run()", "run()", "run", "run"},
      {"  ", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_path(c.target), c.path) << c.target;
    EXPECT_EQ(guessed_name(c.target), c.name) << c.target;
    EXPECT_EQ(dotted(c.target), c.dotted_form) << c.target;
  }
}

// The root, a path outside it and a blank target all carry an empty path, so only the place tells
// them apart. What counts is where the steps end: "src/.." goes down one and up one and is the
// root, while "src/../../x.py" goes up once more and is outside. "..hidden" is an ordinary folder
// name, not a step up.
TEST(NameLookup, ThePlaceOfAPathTellsTheRootFromAPathThatLeavesIt) {
  const struct {
    std::string target;
    RootedPath rooted;
  } cases[] = {
      {".", {PathPlace::root, ""}},
      {"./", {PathPlace::root, ""}},
      {" . ", {PathPlace::root, ""}},
      {"/", {PathPlace::root, ""}},
      {".\\", {PathPlace::root, ""}},
      {"src/..", {PathPlace::root, ""}},
      {"./src/../.", {PathPlace::root, ""}},
      {"..", {PathPlace::outside, ""}},
      {"./..", {PathPlace::outside, ""}},
      {"../outside.py", {PathPlace::outside, ""}},
      {"src/../../x.py", {PathPlace::outside, ""}},
      {"", {PathPlace::none, ""}},
      {"  ", {PathPlace::none, ""}},
      {"./src//app/", {PathPlace::inside, "src/app"}},
      {"src/../app.py", {PathPlace::inside, "app.py"}},
      {"..hidden/x.py", {PathPlace::inside, "..hidden/x.py"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rooted_path(c.target), c.rooted) << c.target;
    // index_path has to agree with rooted_path on the path alone; a caller that must tell the root
    // from a miss needs the latter.
    EXPECT_EQ(index_path(c.target), c.rooted.path) << c.target;
  }
}

class Navigation : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    // In LIKE, '_' matches any one character, so an unescaped "my_dir" or "cli_tools" would also
    // find the next file, whose names differ only there.
    write("my_dir/cli_tools.py", "def run():\n    return 1\n");
    write("myxdir/clixtools.py", "def walk():\n    return 2\n");
    // '%' matches any run of characters: unescaped, "100%/" followed by a wildcard could match
    // paths outside this folder.
    write("100%/a.py", "def percent():\n    return 3\n");
    write("100x/b.py", "def other():\n    return 4\n");
    write("back\\slash/c.py", "def slash():\n    return 5\n");
    // Three files share the beginning "cart", and the two Python tests below differ in reach: one
    // uses Cart and total, the other only Cart. The ranking test depends on that difference.
    write("src/cart.py", "class Cart:\n    def total(self):\n        return 0\n");
    write("src/cart.ts", "export function cart(): number { return 1; }\n");
    write("src/cart.test.ts", "import { cart } from './cart';\ncart();\n");
    write("tests/test_cart.py", "from src.cart import Cart\n\n\ndef test_total():\n    assert Cart().total() == 0\n");
    write("tests/test_other.py", "from src.cart import Cart\n\n\ndef test_make():\n    assert Cart()\n");
    // A fatal failure here keeps the test body from running, so no query is judged against a
    // partly indexed tree.
    ASSERT_EQ(pass(true).files_failed, 0);
  }
  const storage::NavigationQueries& queries() { return repository_->navigation; }
};

TEST_F(Navigation, PathsUnderAFolderTakeItsNameLiterally) {
  EXPECT_EQ(queries().paths_under("my_dir", 10), (std::pair<std::vector<std::string>, std::int64_t>{{"my_dir/cli_tools.py"}, 1}));
  EXPECT_EQ(queries().paths_under("100%/", 10).first, std::vector<std::string>{"100%/a.py"});
  EXPECT_EQ(queries().paths_under("back\\slash", 10).first, std::vector<std::string>{"back\\slash/c.py"});
  // The limit cuts the list but not the total: two of three paths come back. "cart.test.ts" sorts
  // before "cart.ts" because 'e' precedes 's'.
  const auto [some, total] = queries().paths_under("src", 2);
  EXPECT_EQ(some, (std::vector<std::string>{"src/cart.py", "src/cart.test.ts"}));
  EXPECT_EQ(total, 3);
  // An empty folder or "." matches nothing rather than listing the whole index.
  EXPECT_EQ(queries().paths_under("", 10).second, 0);
  EXPECT_EQ(queries().paths_under(".", 10).second, 0);
}

TEST_F(Navigation, PathsWithAStemEndAtAFolderAndLoseOnlyTheirExtension) {
  EXPECT_EQ(queries().paths_with_stem("cli_tools", 10), std::vector<std::string>{"my_dir/cli_tools.py"});
  // Only the last extension comes off, so "src/cart.test.ts" has the stem "cart.test" and is
  // absent here. "tests/test_cart.py" is absent too, since a stem must start right after a folder
  // separator.
  EXPECT_EQ(queries().paths_with_stem("cart", 10), (std::vector<std::string>{"src/cart.py", "src/cart.ts"}));
  EXPECT_EQ(queries().paths_with_stem("cart", 1), std::vector<std::string>{"src/cart.py"});
  EXPECT_EQ(queries().paths_with_stem("src/cart.test", 10), std::vector<std::string>{"src/cart.test.ts"});
  EXPECT_TRUE(queries().paths_with_stem("art", 10).empty());
  EXPECT_TRUE(queries().paths_with_stem("", 10).empty());
}

TEST_F(Navigation, TheNearestPathsAndSymbolsOfAMiss) {
  const auto paths = nearest_paths(*repository_, "src/kart.py");
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), "src/cart.py");
  EXPECT_TRUE(nearest_paths(*repository_, "").empty());
  const auto symbols = nearest_symbols(*repository_, "Cart.totl");
  ASSERT_FALSE(symbols.empty());
  EXPECT_EQ(symbols.front().symbol.fqn, "src.cart.Cart.total");
  EXPECT_EQ(symbols.front().path, "src/cart.py");
  // A name with nothing close gives an empty list, not the least distant symbol.
  EXPECT_TRUE(nearest_symbols(*repository_, "zzzzzzzz").empty());
}

TEST_F(Navigation, ANameResolvesToItsOneSymbol) {
  // The note is empty when the asked name is already the full one; a shorter name that resolves
  // gets a note saying what it became.
  const auto exact = resolve_symbol(*repository_, "src.cart.Cart.total");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->note("src.cart.Cart.total"), std::nullopt);
  const auto tail = resolve_symbol(*repository_, "Cart.total");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->symbol.fqn, "src.cart.Cart.total");
  EXPECT_EQ(tail->note("Cart.total"), "'Cart.total' resolved to src.cart.Cart.total");
  // The path before the colon picks the file, and the symbol comes back under its dotted name.
  const auto in_file = resolve_symbol(*repository_, "my_dir/cli_tools.py:run");
  ASSERT_TRUE(in_file);
  EXPECT_EQ(in_file->symbol.fqn, "my_dir.cli_tools.run");
  EXPECT_FALSE(resolve_symbol(*repository_, "nothing.here"));
  EXPECT_FALSE(resolve_symbol(*repository_, ""));
}

TEST_F(Navigation, TheTestsOfAFileAreRankedByWhatTheyReach) {
  const auto found = queries().get_tests_for("src/cart.py");
  EXPECT_EQ(found.total_count, 2);
  ASSERT_EQ(found.tests.size(), 2u);
  EXPECT_EQ(found.tests[0].path, "tests/test_cart.py");
  EXPECT_EQ(found.tests[0].reason, "reaches 2 symbols of the file, named after it");
  EXPECT_EQ(found.tests[1].path, "tests/test_other.py");
  EXPECT_EQ(found.tests[1].reason, "reaches 1 symbol of the file");
  // A page of one that skips the first test: the total still counts both.
  const auto page = queries().get_tests_for("src/cart.py", 1, 1);
  EXPECT_EQ(page.total_count, 2);
  ASSERT_EQ(page.tests.size(), 1u);
  EXPECT_EQ(page.tests[0].path, "tests/test_other.py");
  // Only first place is checked, so other tests may follow without failing this.
  const auto named = queries().get_tests_for("src/cart.ts");
  ASSERT_FALSE(named.tests.empty());
  EXPECT_EQ(named.tests[0].path, "src/cart.test.ts");
  EXPECT_EQ(queries().get_tests_for("no/such.py").total_count, 0);
}

}  // namespace
}  // namespace vantel_zorvane::retrieval
