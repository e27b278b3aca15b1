// The tests tool over a real indexed git repository: the recommended tests of listed
// files, of a branch (a file named outside ASCII included) and of the work tree; base
// branches that would be options or name nothing; a missing git; the refusals of the
// entry; the pages of for_file and code_for_test and the cut of a page to the budget.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "vantel_zorvane/scope/changed_files.h"
#include "vantel_zorvane/tool_handlers/listings/tests_pages.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::IndexerFixture;

// The literal is split after the two bytes of the accented letter because a hex escape takes every
// hex digit that follows it. The "d" of "duit" is one, so unsplit it would be read as part of the
// escape. The next constant is split for the same reason.
const std::string ACCENTED = "shop/prix_r\xC3\xA9" "duit.py";             // shop/prix_réduit.py
const std::string ACCENTED_TEST = "tests/test_prix_r\xC3\xA9" "duit.py";  // tests/test_prix_réduit.py

class TestsTool : public IndexerFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, since write, git and pass below work on the root and repository
    // it holds.
    IndexerFixture::SetUp();
    write("shop/__init__.py", "");
    write("shop/cart.py",
          "class Cart:\n"
          "    def __init__(self):\n"
          "        self.items = []\n\n"
          "    def add(self, item):\n"
          "        self.items.append(item)\n\n"
          "    def total(self):\n"
          "        return sum(self.items)\n\n\n"
          "def apply_discount(cart, rate):\n"
          "    return cart.total() * (1 - rate)\n");
    // The middle link of the chain: run_checkout calls Cart, add and apply_discount of cart.py,
    // while test_flow.py names nothing but run_checkout. A change of cart.py therefore reaches
    // that test indirectly.
    write("shop/checkout.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def run_checkout():\n"
          "    cart = Cart()\n"
          "    cart.add(1)\n"
          "    return apply_discount(cart, 0.1)\n");
    write(ACCENTED, "def reduce_price(price):\n    return price * 0.9\n");
    write("tests/test_cart.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def test_cart_total():\n"
          "    cart = Cart()\n"
          "    cart.add(2)\n"
          "    assert cart.total() == 2\n\n\n"
          "def test_discount():\n"
          "    assert apply_discount(Cart(), 0.5) == 0\n");
    write("tests/test_flow.py",
          "from shop.checkout import run_checkout\n\n\n"
          "def test_flow():\n"
          "    assert run_checkout() == 0.9\n");
    // This test imports and calls nothing from its source file, so a match between the two can
    // come from their names alone.
    write(ACCENTED_TEST, "def test_reduce():\n    assert True\n");
    write("src/web/format.ts", "export function formatPrice(value: number): string {\n  return value.toFixed(2);\n}\n");
    write("src/web/format.test.ts",
          "import { formatPrice } from './format';\n\n"
          "export function checkFormat(): boolean {\n  return formatPrice(1) === '1.00';\n}\n");
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "start"});
    // The commit comes before the index, so HEAD, work tree and index agree when a test body
    // starts. A test that edits files and does not call pass() again asks about new text with an
    // index of the old text, and several tests below rely on that. A fatal failure here keeps the
    // test body from running.
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // Takes the arguments through the stages of a tool call: admission by normalize_arguments,
  // binding, then the keyword arguments of the handler. With admit false the first stage is left
  // out, so the handler meets the raw values and its own checks must answer. With with_root false
  // the context lacks repo_root. The repository goes in as a raw pointer that the fixture goes on
  // owning.
  Json call(const Json& arguments, bool with_root = true, bool admit = true) {
    const Json admitted = admit ? tools::normalize_arguments("tests", arguments).arguments : arguments;
    const Json bound = tools::bind_arguments("tests", admitted);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}};
    if (with_root) context.push_back({"repo_root", root_});
    return handle_tests(tools::handler_kwargs(tests_handler_signature(), bound, std::move(context)));
  }
  // The parameter is a copy, so setting the action leaves the caller's object alone. An action
  // already in it is overwritten, which lets a test pass in the arguments of a suggested next step
  // as they are.
  Json recommended(Json more = Json::object()) {
    more["action"] = "recommended";
    return call(more);
  }
  // Keeps the order of the rows, so comparing the result with a vector checks the ranking as well
  // as the membership. The key is "source_files" for the answers of code_for_test. An answer
  // without the key throws from at(), which fails the test.
  static std::vector<std::string> paths_of(const Json& answer, const std::string& key = "tests") {
    std::vector<std::string> out;
    for (const auto& row : answer.at(key)) out.push_back(row.at("path").get<std::string>());
    return out;
  }
  // Returns a reference into the answer, so the answer must outlive it; callers keep it in a named
  // variable.
  static const Json& row_of(const Json& answer, const std::string& path) {
    for (const auto& row : answer.at("tests")) {
      if (row.at("path") == path) return row;
    }
    // The fallback is static because the function returns a reference, and a local object would be
    // gone by then. ADD_FAILURE marks the test as failed without returning, which suits a function
    // that has to return a value.
    static const Json none = Json::object();
    ADD_FAILURE() << path << " is not among " << answer.dump();
    return none;
  }
};

TEST_F(TestsTool, ListedFilesRankTheNamedTestThenTheOneThatReachesTheChangeThroughADependent) {
  // The same file is listed twice on purpose. The count of analyzed files stays 2, the length of
  // the list as given, while the tests are not repeated.
  const Json answer = recommended({{"changed_files", {"shop/cart.py", "shop/cart.py"}}});
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"tests/test_cart.py", "tests/test_flow.py"})) << answer.dump(2);
  EXPECT_EQ(answer["total_count"], 2);
  EXPECT_EQ(answer["changed_files_analyzed"], 2);
  EXPECT_EQ(answer["changes_from"], (Json{{"changed_files", true}}));
  EXPECT_EQ(answer["has_more"], false);
  const Json& named = row_of(answer, "tests/test_cart.py");
  EXPECT_EQ(named["match"], "named");
  EXPECT_EQ(named["priority"], "high");
  EXPECT_EQ(named["evidence"], "edge");
  // The repeated path shows up once in covers.
  EXPECT_EQ(named["covers"], Json::array({"shop/cart.py"}));
  EXPECT_EQ(named["reasons"][0], "directly tests shop/cart.py");
  // The first symbols of the change the test calls, in the order it calls them.
  EXPECT_EQ(named["reasons"][1], "calls Cart from shop/cart.py") << named.dump();
  EXPECT_GE(named["symbols_count"].get<int>(), 3) << named.dump();
  const Json& through = row_of(answer, "tests/test_flow.py");
  EXPECT_EQ(through["match"], "indirect");
  // Every symbol of a listed file counts as changed: the test reaches them through the checkout.
  EXPECT_EQ(through["reach"], "through");
  EXPECT_EQ(through["priority"], "low");
  EXPECT_EQ(through["via"], "shop/checkout.py");
  // The short reason names the changed symbol, its file and the code in between: test_flow.py
  // calls run_checkout, and run_checkout calls Cart. The longer list of reasons tells the same way
  // in other words.
  EXPECT_EQ(through["reason"], "reaches the changed Cart of shop/cart.py through run_checkout of shop/checkout.py");
  EXPECT_EQ(through["reasons"], Json::array({"indirectly covers the change through shop/checkout.py",
                                             "reaches Cart from shop/cart.py through run_checkout (shop/checkout.py)"}));
  // Without the transitive tests only the direct one is left.
  EXPECT_EQ(paths_of(recommended({{"changed_files", {"shop/cart.py"}}, {"include_transitive", false}})),
            std::vector<std::string>{"tests/test_cart.py"});
}

TEST_F(TestsTool, ATestTiedOnlyByAGuessedCallRanksLow) {
  write("shop/other.py", "class Till:\n    def total(self):\n        return 0\n");
  // The parameter has no type and the test imports nothing, so the call of total can be tied to a
  // definition by its name alone. Both Till and Cart define a total.
  write("tests/test_any.py", "def test_any(thing):\n    assert thing.total() == 0\n");
  ASSERT_EQ(pass().files_failed, 0);
  const auto guessed = column(
      "SELECT tf.path || ' ' || e.resolution FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files tf ON "
      "tf.id = s.file_id WHERE tf.path = 'tests/test_any.py'");
  // Both files with a total are listed, so the guessed call lands in the change whichever of the
  // two definitions the index picked.
  const Json answer = recommended({{"changed_files", {"shop/other.py", "shop/cart.py"}}, {"include_transitive", false}});
  // Without an edge from the test there would be no guess to rank. The assertion also guards
  // guessed[0] in the message below.
  ASSERT_FALSE(guessed.empty()) << answer.dump(2);
  const Json& row = row_of(answer, "tests/test_any.py");
  EXPECT_EQ(row["evidence"], "name_match") << answer.dump(2) << guessed[0];
  EXPECT_EQ(row["priority"], "low");
  // test_cart.py is in the answer too, by its name and by calls of cart.py, and must stand ahead
  // of the guess.
  EXPECT_EQ(paths_of(answer).back(), "tests/test_any.py");
}

TEST_F(TestsTool, AChangedTestComesFirstAndCarriesTheRowTheIndexHasOfIt) {
  // The test is listed with backslashes while the index holds it with forward slashes. The row
  // keeps the caller's spelling as its path, yet covers and reasons are filled, which takes a
  // lookup under the indexed spelling.
  const Json answer = recommended({{"changed_files", {"src/web/format.ts", "src\\web\\format.test.ts"}}});
  ASSERT_EQ(paths_of(answer), std::vector<std::string>{"src\\web\\format.test.ts"}) << answer.dump(2);
  const Json& row = answer["tests"][0];
  EXPECT_EQ(row["match"], "changed");
  EXPECT_EQ(row["priority"], "high");
  EXPECT_EQ(row["reason"], "the test file is in the change");
  EXPECT_EQ(row["covers"], Json::array({"src/web/format.ts"}));
  EXPECT_EQ(row["reasons"], Json::array({"Test file was modified", "directly tests src/web/format.ts",
                                         "calls formatPrice from src/web/format.ts"}));
  // Only tests changed: no covering query, the bare row.
  const Json only = recommended({{"changed_files", {"tests/test_cart.py"}}});
  // With no source file in the change there is nothing to cover. The exact comparison also proves
  // that covers, evidence and symbols_count are absent rather than empty.
  EXPECT_EQ(only["tests"], Json::parse(R"([{"path": "tests/test_cart.py", "match": "changed", "reach": "in_change",
      "priority": "high",
      "reason": "the test file is in the change", "reasons": ["Test file was modified"]}])"));
}

TEST_F(TestsTool, ABranchDiffFindsTheFileNamedOutsideAsciiAndItsTest) {
  git(root_, {"checkout", "-q", "-b", "feature"});
  write(ACCENTED, "def reduce_price(price):\n    return price * 0.8\n");
  write("src/web/format.ts", "export function formatPrice(value: number): string {\n  return value.toFixed(3);\n}\n");
  git(root_, {"commit", "-q", "-am", "cheaper"});
  // Indexes the committed text, so that the changed lines of the diff and the symbol positions in
  // the index belong to the same version of the files.
  ASSERT_EQ(pass().files_failed, 0);
  // Uncommitted work does not count when a base is named.
  write("shop/cart.py", "# edited\n");
  const Json answer = recommended({{"base_branch", "main"}});
  EXPECT_EQ(answer["changes_from"], Json::parse(R"({"work_tree": false, "branch": "feature", "base": "main",
      "commits": 1})")) << answer.dump(2);
  EXPECT_EQ(answer["changed_files_analyzed"], 2);
  // The first test calls the changed formatPrice. The accented one has no call or import to show,
  // just its name, and comes after it.
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"src/web/format.test.ts", ACCENTED_TEST})) << answer.dump(2);
  EXPECT_EQ(row_of(answer, ACCENTED_TEST)["covers"], Json::array({ACCENTED}));
  EXPECT_EQ(row_of(answer, ACCENTED_TEST)["match"], "named");
  // The collector spells the path byte for byte as the index does.
  EXPECT_EQ(answer["changed_files"], Json::array({ACCENTED, "src/web/format.ts"}));
}

// A rename is its old and its new path: the index, not yet told of the move, still finds
// the tests of the old one.
TEST_F(TestsTool, ABranchThatRenamesAFileCountsItsOldAndNewPath) {
  // There is no pass() in this test: the index still knows cart.py and has not heard of basket.py.
  // The expected tests can be found through the old path alone.
  git(root_, {"checkout", "-q", "-b", "feature"});
  git(root_, {"mv", "shop/cart.py", "shop/basket.py"});
  // The text differs from cart.py by the "+ 0" of the last line. That makes it a rename with an
  // edit, and the two files stay similar enough for git to pair them.
  write("shop/basket.py", "class Cart:\n    def __init__(self):\n        self.items = []\n\n    def add(self, item):\n"
                          "        self.items.append(item)\n\n    def total(self):\n        return sum(self.items)\n\n\n"
                          "def apply_discount(cart, rate):\n    return cart.total() * (1 - rate) + 0\n");
  git(root_, {"commit", "-q", "-am", "basket"});
  const Json answer = recommended({{"base_branch", "main"}});
  EXPECT_EQ(answer["changes_from"], Json::parse(R"({"work_tree": false, "branch": "feature", "base": "main",
      "commits": 1})")) << answer.dump(2);
  // The old path comes before the new one, although basket.py sorts ahead of cart.py. The order is
  // that of the move, not of the alphabet.
  EXPECT_EQ(answer["changed_files"], Json::array({"shop/cart.py", "shop/basket.py"})) << answer.dump(2);
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"tests/test_cart.py", "tests/test_flow.py"})) << answer.dump(2);
}

TEST_F(TestsTool, TheWorkTreeCountsModifiedStagedAndUntrackedFiles) {
  write("shop/cart.py", "class Cart:\n    pass\n");                     // modified, not staged
  write("src/web/format.ts", "export const formatPrice = 1;\n");       // staged
  // Staging one edit and leaving the other unstaged makes both kinds of change appear in the same
  // answer, next to the untracked test.
  git(root_, {"add", "src/web/format.ts"});
  write("tests/test_new.py", "def test_new():\n    pass\n");            // untracked
  write("notes/ignored.log", "x");
  // The ignore rule takes effect as soon as the file is there, without a commit. It hides the log
  // written just before and is itself an untracked file that counts.
  write(".gitignore", "*.log\n");
  const Json answer = recommended();
  EXPECT_EQ(answer["changes_from"], Json::parse(R"({"work_tree": true, "branch": "main", "base": "main",
      "commits": 0})")) << answer.dump(2);
  EXPECT_EQ(answer["changed_files_analyzed"], 4) << answer.dump(2);  // .gitignore counts, the log does not
  // The index still holds the old cart: its changed line lies in Cart.__init__, which the test
  // reaches only through Cart; the test of format.ts calls the changed formatPrice.
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"tests/test_new.py", "src/web/format.test.ts",
                                                        "tests/test_cart.py", "tests/test_flow.py"}))
      << answer.dump(2);
  EXPECT_EQ(answer["tests"][0]["match"], "changed");
  // Listed files win over the work tree, even an empty list.
  const Json none = recommended({{"changed_files", Json::array()}, {"base_branch", "main"}});
  EXPECT_EQ(none, Json::parse(R"({"tests": [], "total_count": 0, "changes_from": {"changed_files": true},
      "changed_files": [], "message": "No changed files detected. Provide changed_files or base_branch."})"));
  EXPECT_EQ(answer["changed_files"], Json::array({".gitignore", "shop/cart.py", "src/web/format.ts", "tests/test_new.py"}));
  // Asks the collector itself, without the tool around it: the same four paths in the same sorted
  // order, although they come from modified, staged and untracked files.
  const auto tree = scope::changed_files_in_worktree(root_);
  EXPECT_EQ(tree.paths, (std::vector<std::string>{".gitignore", "shop/cart.py", "src/web/format.ts", "tests/test_new.py"}));
}

TEST_F(TestsTool, ACleanWorkTreeHasNoChangeThoughTheIndexLiesInIt) {
  // The premise of the test: if the index lay elsewhere, a clean answer would show nothing about
  // leaving its files out.
  ASSERT_TRUE(fs::exists(root_ / "memory/codebase-index/index.db"));
  const Json answer = recommended();
  EXPECT_EQ(answer, Json::parse(R"({"tests": [], "total_count": 0, "changes_from": {"work_tree": true,
      "branch": "main", "base": "main", "commits": 0}, "changed_files": [], "message": )"
                                R"("No changes: the work tree is clean and HEAD is on main, the default branch, )"
                                R"(so no branch commits count."})"))
      << answer.dump(2);
  // Neither a diff against a base nor a listed file takes the index's own files.
  git(root_, {"checkout", "-q", "-b", "side"});
  // The forced add takes the database even where an ignore rule covers it. Once committed it is
  // part of the diff against main, so the empty list below has to come from the tool leaving the
  // path out.
  git(root_, {"add", "-f", "memory/codebase-index/index.db"});
  git(root_, {"commit", "-q", "-m", "the index by mistake"});
  EXPECT_EQ(recommended({{"base_branch", "main"}})["changed_files"], Json::array());
  // One path has forward slashes and the other backslashes, so the exclusion has to hold for both
  // spellings.
  EXPECT_EQ(recommended({{"changed_files", {"memory/codebase-index/index.db", "memory\\codebase-index\\REPORT.md"}}})
                ["changed_files"],
            Json::array());
}

// A clean work tree on a branch ahead of main: the branch's commits are the change.
TEST_F(TestsTool, ACleanWorkTreeOnABranchAheadOfMainAnswersTheTestsOfTheBranchsCommits) {
  git(root_, {"checkout", "-q", "-b", "feature"});
  write("shop/cart.py", "class Cart:\n    pass\n");
  git(root_, {"commit", "-q", "-am", "smaller cart"});
  // The second commit touches another file, so both commits are needed to get the two changed
  // files below. Reading the last commit alone would miss cart.py.
  write("shop/checkout.py", "# second\n");
  git(root_, {"commit", "-q", "-am", "second"});
  const Json answer = recommended();
  EXPECT_FALSE(answer.contains("message")) << answer.dump(2);
  EXPECT_EQ(answer["changes_from"], Json::parse(R"({"work_tree": true, "branch": "feature", "base": "main",
      "commits": 2})")) << answer.dump(2);
  EXPECT_EQ(answer["changed_files"], Json::array({"shop/cart.py", "shop/checkout.py"})) << answer.dump(2);
  EXPECT_EQ(paths_of(answer), (std::vector<std::string>{"tests/test_cart.py", "tests/test_flow.py"}));
  // Naming the base gives the same tests.
  const Json asked = recommended({{"base_branch", "main"}});
  // The tests are the same, but work_tree is now false: with a named base the uncommitted state is
  // not part of the question, and here there was none to begin with.
  EXPECT_EQ(asked["changes_from"], Json::parse(R"({"work_tree": false, "branch": "feature", "base": "main",
      "commits": 2})"));
  EXPECT_EQ(asked["changed_files"], answer["changed_files"]) << asked.dump(2);
  EXPECT_EQ(paths_of(asked), paths_of(answer));
  // On main itself there is no change, and the answer says why.
  git(root_, {"checkout", "-q", "main"});
  const Json on_main = recommended();
  EXPECT_EQ(on_main["message"],
            "No changes: the work tree is clean and HEAD is on main, the default branch, so no branch commits count.")
      << on_main.dump(2);
}

TEST_F(TestsTool, AChangedTestGivenWithBackslashesIsTheIndexedTest) {
  const Json answer = recommended({{"changed_files", {"tests\\test_cart.py", "shop\\checkout.py"}}});
  // The answer repeats the listed paths as the caller wrote them. Paths that come out of the
  // index, such as covers below, have forward slashes.
  EXPECT_EQ(answer["changed_files"], Json::array({"tests\\test_cart.py", "shop\\checkout.py"})) << answer.dump(2);
  // The two spellings sit side by side: the changed test keeps the backslashes of the request, and
  // the test found through checkout.py has the indexed form.
  ASSERT_EQ(paths_of(answer), (std::vector<std::string>{"tests\\test_cart.py", "tests/test_flow.py"})) << answer.dump(2);
  EXPECT_EQ(answer["tests"][0]["match"], "changed");
  EXPECT_EQ(answer["tests"][0]["reason"], IN_CHANGE_REASON);
  EXPECT_EQ(row_of(answer, "tests/test_flow.py")["covers"], Json::array({"shop/checkout.py"}));
}

// A TypeScript package: a test imports the entry, whose factory makes the class whose file
// imports the changed helper; another test imports the class's file itself.
TEST_F(TestsTool, TestsReachAChangeThroughDependentsOfDependentsNearestFirstWithTheirWay) {
  // Four steps in a line: helper.ts is used by client.ts, client.ts by index.ts, index.ts by
  // entry.test.ts. near.test.ts joins at client.ts, so one file lies between it and the change,
  // and two lie between entry.test.ts and the change.
  write("lib/src/helper.ts", "export function clamp(n: number): number {\n  return Math.max(0, n);\n}\n");
  write("lib/src/client.ts",
        "import { clamp } from './helper';\n\n"
        "export class Client {\n  get(n: number): number {\n    return clamp(n);\n  }\n}\n");
  write("lib/src/index.ts",
        "import { Client } from './client';\n\nexport { Client };\n\n"
        "export function createClient(): Client {\n  return new Client();\n}\n");
  write("lib/test/entry.test.ts",
        "import { createClient } from '../src/index';\n\n"
        "test('makes a client', () => {\n  expect(createClient()).toBeTruthy();\n});\n");
  write("lib/test/near.test.ts",
        "import { Client } from '../src/client';\n\n"
        "test('gets', () => {\n  expect(new Client().get(2)).toBe(2);\n});\n");
  ASSERT_EQ(pass().files_failed, 0);
  const Json answer = recommended({{"changed_files", {"lib/src/helper.ts"}}});
  ASSERT_EQ(paths_of(answer), (std::vector<std::string>{"lib/test/near.test.ts", "lib/test/entry.test.ts"}))
      << answer.dump(2);
  const Json& far = row_of(answer, "lib/test/entry.test.ts");
  EXPECT_EQ(far["match"], "indirect");
  EXPECT_EQ(far["via"], "lib/src/index.ts");
  // The chain runs from the file the test uses towards the change and leaves out both ends, the
  // test and helper.ts. Its first item equals via.
  EXPECT_EQ(far["chain"], Json::array({"lib/src/index.ts", "lib/src/client.ts"}));
  EXPECT_EQ(far["reason"], "reaches the change through lib/src/index.ts -> lib/src/client.ts");
  EXPECT_EQ(far["reasons"], Json::array({"indirectly covers the change through lib/src/index.ts -> lib/src/client.ts"}));
  const Json& near = row_of(answer, "lib/test/near.test.ts");
  EXPECT_EQ(near["via"], "lib/src/client.ts");
  // With a single file in between, via says it all and the row has no chain.
  EXPECT_FALSE(near.contains("chain"));
  // The helper's own tests through its dependents, nearest first, each with its way.
  const Json of_helper = call({{"action", "for_file"}, {"path", "lib/src/helper.ts"}, {"include_indirect", true}});
  EXPECT_EQ(of_helper["tests"], Json::parse(R"([
      {"path": "lib/test/near.test.ts", "reason": "reaches the file through lib/src/client.ts"},
      {"path": "lib/test/entry.test.ts", "reason": "reaches the file through lib/src/index.ts -> lib/src/client.ts"}])"))
      << of_helper.dump(2);
}

// A line of dependents: the test of the file MAX_REACH_DEPTH deep is found, the one past it not.
TEST_F(TestsTool, TheReachThroughDependentsEndsAtItsBound) {
  const std::size_t past = storage::MAX_REACH_DEPTH + 1;
  write("chain/__init__.py", "");
  write("chain/m0.py", "def f0():\n    return 0\n");
  // Each module calls the one before it: for i = 1, m1.py imports f0 from m0.py and defines f1,
  // which calls it. With m0.py changed, a test of m{i} has the i files m1 to m{i} between itself
  // and the change.
  for (std::size_t i = 1; i <= past; ++i) {
    write(fmt::format("chain/m{}.py", i),
          fmt::format("from chain.m{0} import f{0}\n\n\ndef f{1}():\n    return f{0}()\n", i - 1, i));
  }
  // One test sits exactly on the bound and one a step past it, so a bound off by one in either
  // direction fails this test.
  for (const std::size_t i : {storage::MAX_REACH_DEPTH, past}) {
    write(fmt::format("tests/test_depth{}.py", i),
          fmt::format("from chain.m{0} import f{0}\n\n\ndef test_f():\n    assert f{0}() == 0\n", i));
  }
  ASSERT_EQ(pass().files_failed, 0);
  const Json answer = recommended({{"changed_files", {"chain/m0.py"}}});
  ASSERT_EQ(paths_of(answer), std::vector<std::string>{fmt::format("tests/test_depth{}.py", storage::MAX_REACH_DEPTH)})
      << answer.dump(2);
  // The chain is as long as the bound and starts at the module the test imports, the one farthest
  // from the change.
  EXPECT_EQ(answer["tests"][0]["chain"].size(), storage::MAX_REACH_DEPTH);
  EXPECT_EQ(answer["tests"][0]["chain"][0], fmt::format("chain/m{}.py", storage::MAX_REACH_DEPTH));
}

// A repository without a commit has no HEAD, so the diff against HEAD fails. The collector must
// not turn that into an error: the staged and the untracked file are still found without it.
TEST_F(TestsTool, AWorkTreeWithoutCommitsStillHasItsStagedAndUntrackedFiles) {
  const fs::path fresh = dir_.path() / "fresh";
  fs::create_directories(fresh);
  test_support::git_init(fresh);
  test_support::write_file(fresh / "a.py", "x = 1\n");
  test_support::write_file(fresh / "b.py", "y = 1\n");
  git(fresh, {"add", "a.py"});
  // The capture has to start before the call, since the log record is part of what is checked.
  test_support::CapturedLog log("vantel_zorvane.scope.changed_files");
  const auto tree = scope::changed_files_in_worktree(fresh);
  EXPECT_FALSE(tree.error);
  EXPECT_EQ(tree.paths, (std::vector<std::string>{"a.py", "b.py"}));
  ASSERT_FALSE(log.records().empty());
  // The failed diff is logged at debug level, not as a warning, because a repository before its
  // first commit is an ordinary state.
  EXPECT_EQ(log.records()[0].level, logging::LogLevel::debug);
  // A search from the back that may start no later than position 0 is a test for a prefix. What
  // git itself says after the prefix varies and is left open.
  EXPECT_EQ(log.records()[0].message.rfind("git diff --name-only -z HEAD returned 128: ", 0), 0u) << log.records()[0].message;
}

TEST_F(TestsTool, ABaseBranchThatIsAnOptionOrNamesNothingIsRefusedAndWritesNothing) {
  // Two kinds of refusal. The first three are turned down for their form: a leading dash, or a
  // line break with an option after it. The last two look like names but lead to no commit: one
  // branch does not exist, and main^{tree} names a tree object. The line break is shown as an
  // escape in the message, so the error stays on one line.
  const struct {
    std::string base;
    std::string error;
  } cases[] = {
      {"--output=x", "base_branch must name a branch or a commit, not an option: '--output=x'"},
      {"-p", "base_branch must name a branch or a commit, not an option: '-p'"},
      {"main\n--output=x", "base_branch must name a branch or a commit: 'main\\n--output=x'"},
      {"no-such-branch", "base_branch names no commit of this repository: 'no-such-branch'"},
      {"main^{tree}", "base_branch names no commit of this repository: 'main^{tree}'"},
  };
  for (const auto& c : cases) {
    const Json answer = recommended({{"base_branch", c.base}});
    EXPECT_EQ(answer, (Json{{"error", c.error}, {"tests", Json::array()}})) << c.base;
  }
  // Had git taken the value as its --output option, it would have written a file named x. The file
  // could lie in the repository or in the directory of the test process, so both are checked, and
  // the empty status rules out other traces in the repository.
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  EXPECT_EQ(git(root_, {"status", "--porcelain"}).stdout_bytes, "");
}

TEST_F(TestsTool, AMissingGitIsReportedAndLoggedNotAnsweredAsNoChanges) {
  const fs::path empty = dir_.path() / "no-programs";
  fs::create_directories(empty);
  test_support::CapturedLog log;
  Json tree, branch;
  {
    // PATH leads to an empty directory for this block alone, so both calls fail to find git and
    // the old value is back before the checks. The answers and the log are declared outside so
    // that they outlive the block.
    test_support::ScopedEnv path("PATH", empty.string());
    tree = recommended();
    branch = recommended({{"base_branch", "main"}});
  }
  for (const Json& answer : {tree, branch}) {
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["tests"], Json::array());
    // A message would be the answer for an empty change. A git that cannot run must not look like
    // a clean work tree.
    EXPECT_FALSE(answer.contains("message"));
  }
  EXPECT_EQ(tree["error"].get<std::string>().rfind("git could not be run (is it installed and on PATH?)", 0), 0u)
      << tree.dump();
  EXPECT_EQ(branch["error"], "git failed: git not found") << branch.dump();
  // One warning of the work tree's read, and the runner's for each git it could not find.
  std::size_t tree_warnings = 0, runner_warnings = 0;
  for (const auto& record : log.at_least(logging::LogLevel::warning)) {
    tree_warnings += record.logger == "vantel_zorvane.scope.changed_files" ? 1 : 0;
    runner_warnings += record.logger == "vantel_zorvane.git.git_runner" ? 1 : 0;
  }
  // The count is taken over both calls, so the call with a base branch adds no warning under the
  // collector's name.
  EXPECT_EQ(tree_warnings, 1u);
  EXPECT_GE(runner_warnings, 1u);
}

// A git past its limit ends the work tree's read with the runner's words.
TEST_F(TestsTool, AGitPastItsLimitEndsTheWorkTreeReadWithCommandTimedOut) {
  const fs::path slow = dir_.path() / "slow-bin";
  // The fake git replaces its shell with sleep by exec, so one process is left to be stopped. Both
  // programs are given by absolute path because PATH holds just the directory of this script.
  test_support::write_file(slow / "git", "#!/bin/sh\nexec /bin/sleep 30\n");
  fs::permissions(slow / "git", fs::perms::owner_all);
  test_support::ScopedEnv path("PATH", slow.string());
  const auto tree = scope::changed_files_in_worktree(root_, 0.3);
  // The time limit is reported as an error next to empty paths. Without the error a caller could
  // not tell a stopped read from a work tree without changes.
  EXPECT_EQ(tree.error, std::optional<std::string>("Command timed out"));
  EXPECT_TRUE(tree.paths.empty());
}

TEST_F(TestsTool, TheEntryRefusesWhatItsActionsLack) {
  EXPECT_EQ(call({{"action", "recommended"}}, false), (Json{{"error", "repo_root not available for recommended tests"}}));
  // Admission is skipped in this call and the next two, so the refusal is the handler's own. An
  // empty path counts as a missing one, as does the absent path in the next call.
  EXPECT_EQ(call({{"action", "for_file"}, {"path", ""}}, true, false), (Json{{"error", "tests 'for_file' needs 'path'"}}));
  EXPECT_EQ(call({{"action", "code_for_test"}}, true, false), (Json{{"error", "tests 'code_for_test' needs 'path'"}}));
  // The name of an action must match in case too. The refusal repeats it as written and lists the
  // valid ones.
  EXPECT_EQ(call({{"action", "For_File"}, {"path", "x"}}, true, false),
            (Json{{"error", "Unknown action: For_File. Must be one of: recommended, for_file, code_for_test"}}));
  // No action at all, and no binding that could supply the default. The missing value is printed
  // as None, the Python word for it.
  const tools::HandlerArguments without_action({{"repository", std::any(repository_.get())}});
  EXPECT_EQ(handle_tests(without_action),
            (Json{{"error", "Unknown action: None. Must be one of: recommended, for_file, code_for_test"}}));
  // Called directly, an action handler has a refusal of its own.
  EXPECT_EQ(handle_get_tests_for(*repository_, std::string()),
            Json::parse(R"({"error": "Path is required", "tests": [], "total_count": 0})"));
  EXPECT_EQ(handle_get_code_for_test(*repository_, std::nullopt),
            Json::parse(R"({"error": "Path is required", "source_files": [], "total_count": 0})"));
}

TEST_F(TestsTool, ChangedFilesThatAreNotTextAreRefusedByName) {
  // Each list holds an item that is no text, some beside a good path: one bad item refuses the
  // whole list instead of being dropped. The expected words are Python's spelling of the value, so
  // null is None and true is True.
  const struct {
    Json changed;
    std::string item;
  } cases[] = {
      {Json::array({"shop/cart.py", 5}), "5"},
      {Json::array({nullptr}), "None"},
      {Json::array({"shop/cart.py", {{"path", "shop/cart.py"}}}), "{'path': 'shop/cart.py'}"},
      {Json::array({true}), "True"},
      {Json::array({Json::array({"shop/cart.py"})}), "['shop/cart.py']"},
  };
  for (const auto& [changed, item] : cases) {
    try {
      const Json answer = recommended({{"changed_files", changed}});
      ADD_FAILURE() << changed.dump() << " was answered: " << answer.dump();
    } catch (const tools::ArgumentError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("Parameter 'changed_files' of tests must be a list of texts"), std::string::npos)
          << message;
      EXPECT_NE(message.find("its item " + item + " is no text"), std::string::npos) << message;
    }
  }
  // Texts pass, and the handler called without admission refuses a non-text item too.
  EXPECT_EQ(paths_of(recommended({{"changed_files", {"shop/cart.py"}}})).front(), "tests/test_cart.py");
  // Binding without admission leaves the 5 in the list, so the handler has to notice it. It throws
  // std::invalid_argument rather than answer for the one good path.
  const Json bound = tools::bind_arguments("tests", {{"action", "recommended"}, {"changed_files", {"shop/cart.py", 5}}});
  EXPECT_THROW(handle_tests(tools::handler_kwargs(tests_handler_signature(), bound,
                                                  {{"repository", repository_.get()}, {"repo_root", root_}})),
               std::invalid_argument);
}

TEST_F(TestsTool, TheRootIsNoFileForForFileOrCodeForTest) {
  // Four ways to write the root, one with blanks around the dot. The message quotes the path as it
  // was given, blanks included, though it was recognized without them.
  for (const std::string root : {".", "./", "/", " . "}) {
    for (const auto& [action, key] : {std::pair<std::string, std::string>{"for_file", "tests"}, {"code_for_test", "source_files"}}) {
      const Json answer = call({{"action", action}, {"path", root}});
      EXPECT_EQ(answer["error"], "The path " + utils::repr(root) + " is the repository root itself, not a file; give a file's path")
          << action << " " << answer.dump();
      EXPECT_EQ(answer[key], Json::array());
      // The suggested step leads to the recommended tests, an action that needs no path.
      EXPECT_EQ(answer["next_steps"][0]["args"], (Json{{"action", "recommended"}})) << answer.dump();
    }
  }
  // A test file spelled with "./" is the indexed test file.
  const Json sources = call({{"action", "code_for_test"}, {"path", "./tests/test_cart.py"}});
  EXPECT_FALSE(sources["source_files"].empty()) << sources.dump();
  // The whole answers are compared, so the "./" of the request must not appear anywhere in the
  // result.
  EXPECT_EQ(sources, call({{"action", "code_for_test"}, {"path", "tests/test_cart.py"}}));
}

TEST_F(TestsTool, ForFileOfAPathTheIndexLacksAnswersNotFoundWithTheNearest) {
  // Two letters are swapped. The answer marks the path as not found, which keeps it apart from an
  // indexed file that has no tests, and its next step is the same question with the corrected
  // path.
  const Json typo = call({{"action", "for_file"}, {"path", "shop/crat.py"}});
  EXPECT_EQ(typo["found"], false) << typo.dump(2);
  EXPECT_EQ(typo["tests"], Json::array());
  EXPECT_EQ(typo["total_count"], 0);
  ASSERT_FALSE(typo["did_you_mean"].empty()) << typo.dump(2);
  EXPECT_EQ(typo["did_you_mean"][0], "shop/cart.py");
  EXPECT_EQ(typo["next_steps"][0]["tool"], "tests") << typo.dump(2);
  EXPECT_EQ(typo["next_steps"][0]["args"], (Json{{"action", "for_file"}, {"path", "shop/cart.py"}}));
  // The indexed file under another spelling is found.
  const Json spelled = call({{"action", "for_file"}, {"path", "./shop\\cart.py"}});
  // The found field belongs to the miss; an answer for an indexed file does not have it, even when
  // the path came with "./" and a backslash.
  EXPECT_FALSE(spelled.contains("found")) << spelled.dump(2);
  EXPECT_EQ(paths_of(spelled), std::vector<std::string>{"tests/test_cart.py"});
  // A 10,000-character path is cut before it is compared: its start still finds the file.
  std::string deep = "shop";
  for (int i = 0; i < 7; ++i) deep += "/deeply_nested_folder_" + std::to_string(i);
  write(deep + "/prices.py", "def price():\n    return 1\n");
  ASSERT_EQ(pass().files_failed, 0);
  // The folder path is 4 + 7 * 23 = 165 characters and "/prises.py" is 10, so 9825 letters fill it
  // up to 10000. The misspelled name sits near the start, where it survives the cut.
  const std::string asked = deep + "/prises.py" + std::string(10000 - deep.size() - 10, 'x');
  ASSERT_EQ(asked.size(), 10000u);
  const Json near = call({{"action", "for_file"}, {"path", asked}});
  EXPECT_EQ(near["found"], false);
  EXPECT_EQ(near["did_you_mean"], Json::array({deep + "/prices.py"})) << near.dump(2).substr(0, 600);
}

TEST_F(TestsTool, ForFileAndCodeForTestAnswerInPages) {
  const Json all = call({{"action", "for_file"}, {"path", "shop/cart.py"}, {"include_indirect", true}});
  EXPECT_EQ(paths_of(all), (std::vector<std::string>{"tests/test_cart.py", "tests/test_flow.py"})) << all.dump(2);
  EXPECT_EQ(all["tests"][1]["reason"], "reaches the file through shop/checkout.py");
  const Json direct = call({{"action", "for_file"}, {"path", "shop/cart.py"}});
  EXPECT_EQ(paths_of(direct), std::vector<std::string>{"tests/test_cart.py"});
  const Json first = call({{"action", "for_file"}, {"path", "shop/cart.py"}, {"include_indirect", true}, {"limit", 1}});
  EXPECT_EQ(paths_of(first), std::vector<std::string>{"tests/test_cart.py"});
  EXPECT_EQ(first["total_count"], 2);
  // has_more and truncated tell that the page ends before the list does: one row shown of
  // total_count 2. The hint comes with them.
  EXPECT_EQ(first["has_more"], true);
  EXPECT_EQ(first["truncated"], true);
  EXPECT_TRUE(first.contains("hint"));
  const Json second = call({{"action", "for_file"}, {"path", "shop/cart.py"}, {"include_indirect", true}, {"limit", 1},
                            {"offset", 1}});
  EXPECT_EQ(paths_of(second), std::vector<std::string>{"tests/test_flow.py"});
  EXPECT_EQ(second["has_more"], false);
  // There is one direct test, so offset 9 lies past the end. The result is an empty page that
  // repeats the offset, not an error. The note is missing because it is kept for pages cut to the
  // size budget.
  const Json past = call({{"action", "for_file"}, {"path", "shop/cart.py"}, {"offset", 9}});
  EXPECT_EQ(past["tests"], Json::array());
  EXPECT_EQ(past["offset"], 9);
  EXPECT_EQ(past["has_more"], false);
  EXPECT_FALSE(past.contains("note"));

  const Json covered = call({{"action", "code_for_test"}, {"path", "tests/test_cart.py"}});
  ASSERT_EQ(paths_of(covered, "source_files"), std::vector<std::string>{"shop/cart.py"}) << covered.dump(2);
  // The four symbols are Cart, add, total and apply_discount. Cart is called in both test
  // functions and counts once.
  EXPECT_EQ(covered["source_files"][0]["reason"], "its code calls 4 symbols of the file, and it is named after the file");
  const Json named = call({{"action", "code_for_test"}, {"path", ACCENTED_TEST}});
  EXPECT_EQ(named["source_files"], Json::parse(R"([{"path": ")" + ACCENTED + R"(", "reason": "named after the file"}])"));
  const Json flow = call({{"action", "code_for_test"}, {"path", "tests/test_flow.py"}});
  // Only the file the test calls directly is listed. cart.py, which it reaches through
  // run_checkout, is not.
  EXPECT_EQ(paths_of(flow, "source_files"), std::vector<std::string>{"shop/checkout.py"});
}

// Every action of tests with offsets at and past the ends of 64 bits (as a host writes
// them), through admission and handed to the handler as they came: a page past the end,
// never rows read from beyond the list.
TEST_F(TestsTool, OffsetsAndLimitsPastSixtyFourBitsGiveAPagePastTheEndOrTheWholeList) {
  const Json calls[] = {
      {{"action", "recommended"}, {"changed_files", {"shop/cart.py"}}},
      {{"action", "for_file"}, {"path", "shop/cart.py"}, {"include_indirect", true}},
      {{"action", "code_for_test"}, {"path", "tests/test_cart.py"}},
  };
  // The numbers sit around 2^63 and 2^64. Taking 9223372036854775806 as an offset and adding the
  // default 20 rows of for_file would overflow a signed 64-bit integer, so a page end worked out
  // that way would go wrong. The last two fit no 64-bit integer and are parsed as floating point.
  const char* const numbers[] = {"18446744073709551615", "9223372036854775807", "9223372036854775806",
                                 "9223372036854775808", "-9223372036854775809", "1e300"};
  // The upper bound is read from the tool registry, so the test follows a change of it.
  const auto largest = [] { return tools::TOOLS().at("tests").param("offset")->maximum.value(); };
  for (const Json& base : calls) {
    const std::string key = base["action"] == "code_for_test" ? "source_files" : "tests";
    const Json whole = call(base);
    ASSERT_FALSE(whole[key].empty()) << whole.dump();
    for (const char* text : numbers) {
      SCOPED_TRACE(base.dump() + " " + text);
      const Json number = Json::parse(text);
      for (const bool admit : {true, false}) {
        // Values parsed as floating point are tried through admission alone; the bare handler gets
        // the integers.
        if (!admit && !number.is_number_integer()) continue;
        Json request = base;
        request["offset"] = number;
        const Json answer = call(request, true, admit);
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        EXPECT_EQ(answer["total_count"], whole["total_count"]) << answer.dump();
        // An offset below zero counts as zero and gives the whole list. The checks after this one
        // are for a page past the end, so they are skipped.
        if (number.get<double>() < 0) {
          EXPECT_EQ(answer[key], whole[key]) << answer.dump();
          continue;
        }
        EXPECT_EQ(answer[key], Json::array()) << answer.dump();
        EXPECT_EQ(answer["has_more"], false) << answer.dump();
        EXPECT_EQ(answer["truncated"], false) << answer.dump();
        // Admission lowers a too large offset to the registered maximum, and the answer shows that
        // value. Without admission the shown offset is left unchecked.
        if (admit) EXPECT_EQ(answer["offset"], static_cast<std::int64_t>(largest())) << answer.dump();
        // The same number as a limit has the opposite effect: the page holds the whole list and
        // nothing follows.
        Json by_limit = base;
        by_limit["limit"] = number;
        const Json all = call(by_limit, true, admit);
        EXPECT_EQ(all[key], whole[key]) << all.dump();
        EXPECT_EQ(all["has_more"], false) << all.dump();
      }
    }
  }
}

// A change committed on a branch and an edit in the work tree are one change: the tests of
// both, each with the changed symbols it reaches.
TEST_F(TestsTool, TheDefaultChangeIsTheBranchsCommitsAndTheWorkTreeTogether) {
  git(root_, {"checkout", "-q", "-b", "feature"});
  // Just the last line differs from the committed text, and it lies in apply_discount. That is why
  // the changed symbols below name this function and leave out Cart and its methods.
  write("shop/cart.py",
        "class Cart:\n"
        "    def __init__(self):\n"
        "        self.items = []\n\n"
        "    def add(self, item):\n"
        "        self.items.append(item)\n\n"
        "    def total(self):\n"
        "        return sum(self.items)\n\n\n"
        "def apply_discount(cart, rate):\n"
        "    return cart.total() * (1 - rate) + 0\n");
  git(root_, {"commit", "-q", "-am", "discount"});
  // Written after the commit and left uncommitted, so this file is in the change by way of the
  // work tree alone.
  write("src/web/format.ts", "export function formatPrice(value: number): string {\n  return value.toFixed(3);\n}\n");
  ASSERT_EQ(pass().files_failed, 0);
  const Json answer = recommended(Json::object());
  EXPECT_EQ(answer["changes_from"], Json::parse(R"({"work_tree": true, "branch": "feature", "base": "main",
      "commits": 1})")) << answer.dump(2);
  EXPECT_EQ(answer["changed_files"], Json::array({"shop/cart.py", "src/web/format.ts"}));
  EXPECT_EQ(answer["changed_symbols"], Json::parse(R"([{"name": "apply_discount", "path": "shop/cart.py"},
      {"name": "formatPrice", "path": "src/web/format.ts"}])")) << answer.dump(2);
  // The two tests that call a changed symbol come first, one from the commit and one from the work
  // tree. The test that gets there through checkout.py is last.
  EXPECT_EQ(paths_of(answer),
            (std::vector<std::string>{"tests/test_cart.py", "src/web/format.test.ts", "tests/test_flow.py"}))
      << answer.dump(2);
  EXPECT_EQ(row_of(answer, "tests/test_cart.py")["reason"], "calls the changed apply_discount of shop/cart.py");
  EXPECT_EQ(row_of(answer, "src/web/format.test.ts")["reason"], "calls the changed formatPrice of src/web/format.ts");
  EXPECT_EQ(row_of(answer, "tests/test_flow.py")["reason"],
            "reaches the changed apply_discount of shop/cart.py through run_checkout of shop/checkout.py");
  // The tool's default action is this one.
  EXPECT_EQ(paths_of(call(Json::object())), paths_of(answer));
}

// The change touches one method: only it is named, and each test's priority follows how it
// reaches it (a call, an import of its file, a way through other code).
TEST_F(TestsTool, AReasonNamesTheChangedSymbolsATestReachesAndItsPriorityFollowsTheReach) {
  write("tests/test_add.py",
        "from shop.cart import Cart\n\n\n"
        "def test_add():\n"
        "    assert Cart() is not None\n");
  ASSERT_EQ(pass().files_failed, 0);
  // The new test is committed on main before the branch starts, so it is no part of the change and
  // has to earn its rank by what it reaches.
  git(root_, {"add", "tests/test_add.py"});
  git(root_, {"commit", "-q", "-m", "add test"});
  git(root_, {"checkout", "-q", "-b", "feature"});
  // The "+ 0" is in the body of total this time, so total is the one changed symbol.
  write("shop/cart.py",
        "class Cart:\n"
        "    def __init__(self):\n"
        "        self.items = []\n\n"
        "    def add(self, item):\n"
        "        self.items.append(item)\n\n"
        "    def total(self):\n"
        "        return sum(self.items) + 0\n\n\n"
        "def apply_discount(cart, rate):\n"
        "    return cart.total() * (1 - rate)\n");
  git(root_, {"commit", "-q", "-am", "total"});
  ASSERT_EQ(pass().files_failed, 0);
  const Json answer = recommended();
  EXPECT_EQ(answer["changed_symbols"], Json::parse(R"([{"name": "total", "path": "shop/cart.py"}])"))
      << answer.dump(2);
  // The cases stand in the expected rank order, which expected_order takes over below. test_add.py
  // calls Cart but not total, so it ends between a direct call and an indirect way.
  const struct {
    std::string path;
    std::string reach;
    std::string priority;
    std::string reason;
  } cases[] = {
      {"tests/test_cart.py", "calls", "high", "calls the changed total of shop/cart.py"},
      {"tests/test_add.py", "imports", "medium",
       "uses shop/cart.py but calls none of its changed symbols (total)"},
      {"tests/test_flow.py", "through", "low",
       "reaches the changed total of shop/cart.py through run_checkout of shop/checkout.py"},
  };
  std::vector<std::string> expected_order;
  for (const auto& c : cases) {
    const Json& row = row_of(answer, c.path);
    EXPECT_EQ(row["reach"], c.reach) << row.dump(2);
    EXPECT_EQ(row["priority"], c.priority) << row.dump(2);
    EXPECT_EQ(row["reason"], c.reason) << row.dump(2);
    expected_order.push_back(c.path);
  }
  EXPECT_EQ(paths_of(answer), expected_order) << answer.dump(2);
  // run_checkout does not call total itself: it calls apply_discount, which does. The row names
  // run_checkout of checkout.py, the code the test calls.
  EXPECT_EQ(row_of(answer, "tests/test_flow.py")["changed_symbols"],
            Json::parse(R"([{"name": "total", "path": "shop/cart.py", "how": "through", "via": "run_checkout",
                "via_path": "shop/checkout.py"}])"));
  // A changed test file comes before them all.
  write("tests/test_add.py", "from shop.cart import Cart\n\n\ndef test_add():\n    assert Cart()\n");
  const Json edited = recommended();
  EXPECT_EQ(edited["tests"][0]["path"], "tests/test_add.py") << edited.dump(2);
  EXPECT_EQ(edited["tests"][0]["reach"], "in_change");
}

TEST_F(TestsTool, ACleanTreeOnTheDefaultBranchSaysWhyAndOffersTheLastCommit) {
  const Json first = recommended();
  EXPECT_EQ(first["changes_from"], Json::parse(R"({"work_tree": true, "branch": "main", "base": "main",
      "commits": 0})")) << first.dump(2);
  EXPECT_EQ(first["message"],
            "No changes: the work tree is clean and HEAD is on main, the default branch, so no branch commits count.");
  // HEAD~1 names nothing while there is a single commit, so offering it would lead to a refusal.
  EXPECT_FALSE(first.contains("next_steps")) << "a first commit has none before it";
  write("src/web/format.ts", "export function formatPrice(value: number): string {\n  return value.toFixed(3);\n}\n");
  git(root_, {"commit", "-q", "-am", "three places"});
  ASSERT_EQ(pass().files_failed, 0);
  const Json answer = recommended();
  EXPECT_EQ(answer["tests"], Json::array()) << answer.dump(2);
  // With a second commit on main the work tree is clean as before, but HEAD~1 now exists and can
  // be offered as a base.
  EXPECT_EQ(answer["next_steps"], Json::parse(R"([{"tool": "tests", "args": {"action": "recommended",
      "base_branch": "HEAD~1"}, "reason": "The tests of the last commit"}])")) << answer.dump(2);
  // The step it offers succeeds: the tests of the last commit.
  const Json asked = recommended(answer["next_steps"][0]["args"]);
  EXPECT_FALSE(asked.contains("error")) << asked.dump(2);
  EXPECT_EQ(asked["changes_from"], Json::parse(R"({"work_tree": false, "branch": "main", "base": "HEAD~1",
      "commits": 1})")) << asked.dump(2);
  EXPECT_EQ(paths_of(asked), std::vector<std::string>{"src/web/format.test.ts"});
}

// Each list the answer cuts short says how many there are in all and that it was cut.
TEST_F(TestsTool, AListCutShortSaysHowManyThereAreInAll) {
  std::vector<std::string> listed;
  std::string calls;
  // The loop runs one past the limit, giving MAX_LISTED_CHANGES + 1 files with one function each.
  // Both lists then overflow while their counts are known. The two-digit names keep the text order
  // equal to the number order.
  for (std::size_t i = 0; i <= MAX_LISTED_CHANGES; ++i) {
    const std::string name = fmt::format("part{:02}", i);
    write("parts/" + name + ".py", "def " + name + "():\n    return " + std::to_string(i) + "\n");
    listed.push_back("parts/" + name + ".py");
    // The test file imports one part more than a row lists, so the list inside the row is cut as
    // well.
    if (i <= CHANGED_SYMBOLS_PER_ROW) calls += fmt::format("from parts.{0} import {0}\n", name);
  }
  write("parts/__init__.py", "");
  calls += "\n\ndef test_parts():\n";
  for (std::size_t i = 0; i <= CHANGED_SYMBOLS_PER_ROW; ++i) calls += fmt::format("    assert part{:02}() >= 0\n", i);
  write("tests/test_parts.py", calls);
  ASSERT_EQ(pass().files_failed, 0);
  const Json answer = recommended({{"changed_files", listed}});
  EXPECT_EQ(answer["changed_files"].size(), MAX_LISTED_CHANGES) << answer.dump(2).substr(0, 2000);
  EXPECT_EQ(answer["changed_files_analyzed"], MAX_LISTED_CHANGES + 1);
  EXPECT_EQ(answer["changed_files_capped"], true);
  EXPECT_EQ(answer["changed_symbols"].size(), MAX_LISTED_SYMBOLS);
  // The count is that of the symbols found, not of those listed, so a reader can tell how many are
  // left out.
  EXPECT_EQ(answer["changed_symbols_count"], MAX_LISTED_CHANGES + 1);
  EXPECT_EQ(answer["changed_symbols_capped"], true);
  const Json& row = row_of(answer, "tests/test_parts.py");
  EXPECT_EQ(row["changed_symbols"].size(), CHANGED_SYMBOLS_PER_ROW) << row.dump(2);
  EXPECT_EQ(row["changed_symbols_count"], CHANGED_SYMBOLS_PER_ROW + 1);
  EXPECT_EQ(row["changed_symbols_capped"], true);
  // The sentence names three symbols and counts the rest. The number in it follows from
  // CHANGED_SYMBOLS_PER_ROW, so this text must change along with that constant.
  EXPECT_EQ(row["reason"], "calls the changed part00 of parts/part00.py; part01 of parts/part01.py; part02 of "
                           "parts/part02.py and 3 more");
  const Json few = recommended({{"changed_files", {"parts/part00.py"}}});
  // The flags are present and false when nothing was cut, so their absence does not have to be
  // interpreted.
  EXPECT_EQ(few["changed_files_capped"], false);
  EXPECT_EQ(few["changed_symbols_capped"], false);
  EXPECT_EQ(row_of(few, "tests/test_parts.py")["changed_symbols_capped"], false);
}

TEST(TestsPages, BoundsTakeTheRegistryDefaultAndFloorTheRest) {
  EXPECT_EQ(default_limits().at("recommended"), 25);
  // The result is limit, then offset. No limit gives the default of the action and a negative
  // offset becomes 0; in the next two lines limits of 0 and -2 become 1, so a page has room for a
  // row. An unknown action throws instead of getting some default.
  EXPECT_EQ(page_bounds("for_file", std::nullopt, -3), (std::pair<std::int64_t, std::int64_t>{20, 0}));
  EXPECT_EQ(page_bounds("code_for_test", 0, 4), (std::pair<std::int64_t, std::int64_t>{1, 4}));
  EXPECT_EQ(page_bounds("recommended", -2, 0), (std::pair<std::int64_t, std::int64_t>{1, 0}));
  EXPECT_THROW(page_bounds("nonesuch", std::nullopt, 0), std::out_of_range);
}

// A page of `count` rows, each a path of `width` characters; rows[pad] is `extra` longer.
Json page_of(std::size_t count, std::size_t width, std::size_t extra = 0, std::size_t pad = 0) {
  Json rows = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back({{"path", std::string(width + (i == pad ? extra : 0), 'a')}, {"reason", "r"}});
  }
  return {{"tests", rows}, {"total_count", 100}, {"changed_files_analyzed", 3}, {"changes_from", "work_tree"}};
}

TEST(TestsPages, APageIsCutToItsLongestPrefixThatFitsTheBudget) {
  const auto budget = static_cast<std::size_t>(RESPONSE_BUDGET_CHARS);
  // Exactly at the budget the page stays whole; one character more cuts it.
  const std::size_t base = answer_chars(paged_answer(page_of(4, 100), "tests", 40));
  const Json exact = paged_answer(page_of(4, 100, budget - base), "tests", 40);
  EXPECT_EQ(answer_chars(exact), budget);
  EXPECT_EQ(exact["tests"].size(), 4u);
  EXPECT_FALSE(exact.contains("note"));
  // The surplus is in the last row, index 3. Dropping that row leaves three short ones, and the
  // next page starts at 40 + 3 = 43, so the dropped row is not lost.
  const Json over = paged_answer(page_of(4, 100, budget - base + 1, 3), "tests", 40);
  EXPECT_EQ(over["tests"].size(), 3u);
  EXPECT_EQ(over["note"],
            "cut to 3 of the 4 rows of this page to stay under 20,000 characters; the next page starts at offset=43");

  // 25 rows of about 2,000 characters: the longest prefix is kept, fields and order too.
  const Json cut = paged_answer(page_of(25, 2000), "tests", 40);
  // Nine rows take about 18,000 characters and fit with the fields around them; ten rows pass
  // 20,000. The two checks below prove both sides, the second by building the answer with ten rows
  // and its own note.
  ASSERT_EQ(cut["tests"].size(), 9u);
  EXPECT_LE(answer_chars(cut), budget);
  EXPECT_GT(answer_chars(page_answer(page_of(10, 2000)["tests"], 100, 40, "tests",
                                     {{"changed_files_analyzed", 3}, {"changes_from", "work_tree"}},
                                     cut_note(10, 25, 40))),
            budget);
  // The order of the fields is part of the answer: the rows and paging fields first, then the
  // action's own fields, the note last.
  std::vector<std::string> keys;
  for (const auto& [key, value] : cut.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"tests", "total_count", "truncated", "has_more", "offset", "hint",
                                            "changed_files_analyzed", "changes_from", "note"}));
  EXPECT_EQ(cut["total_count"], 100);
  EXPECT_EQ(cut["note"],
            "cut to 9 of the 25 rows of this page to stay under 20,000 characters; the next page starts at offset=49");

  // A row alone over the budget is never cut; two such rows keep the first with the note.
  const Json single = paged_answer(page_of(1, 30000), "tests", 0);
  EXPECT_EQ(single["tests"].size(), 1u);
  EXPECT_FALSE(single.contains("note"));
  Json two = page_of(2, 30000);
  // Without a given total it is worked out from the page: offset 7 plus 2 rows makes 9. It counts
  // the rows before the cut, so has_more is true and the next page starts at 7 + 1 = 8.
  two.erase("total_count");
  const Json first = paged_answer(two, "tests", 7);
  EXPECT_EQ(first["tests"].size(), 1u);
  EXPECT_EQ(first["total_count"], 9);
  EXPECT_EQ(first["has_more"], true);
  EXPECT_EQ(first["note"],
            "cut to 1 of the 2 rows of this page to stay under 20,000 characters; the next page starts at offset=8");
}

TEST(TestsPages, TheMeasureIsPythonsDefaultJsonTextWithAsciiEscapes) {
  // ", " and ": " between items, and "é" as \u00e9: 6 characters, not 2 bytes.
  EXPECT_EQ(answer_chars(Json::parse(R"({"a": [1, "\u00e9"]})")), std::string(R"({"a": [1, "\u00e9"]})").size());
  // A character beyond 16 bits is written as two escapes, so this emoji counts as 12 characters
  // and the whole text as 21.
  EXPECT_EQ(answer_chars(Json::parse(R"({"a": "\ud83d\ude00"})")), std::string(R"({"a": "\ud83d\ude00"})").size());
}

TEST(TestsRows, PriorityAndCoversFollowTheReach) {
  storage::CoveringFile guessed{.path = "t.py", .match = "indirect", .evidence = "name_match", .symbols = 1,
                                .covers = {}, .via = "d.py"};
  // One covering row is varied to separate the causes of a priority. A test in the change is high
  // even on guessed evidence, and better evidence does not lift an indirect test above low.
  EXPECT_EQ(priority({"t.py", "indirect", guessed, {}}), "low");
  EXPECT_EQ(priority({"t.py", "changed", guessed, {}}), "high");
  guessed.evidence = "edge";
  EXPECT_EQ(priority({"t.py", "indirect", guessed, {}}), "low");
  storage::CoveringFile wide{.path = "t.py", .match = "direct", .evidence = "edge", .symbols = 7,
                             .covers = {"a", "b", "c", "d", "e", "f", "g"}};
  // Reaching a changed file but none of its changed symbols is an import of it.
  EXPECT_EQ(priority({"t.py", "direct", wide, {}}), "medium");
  const storage::ReachedChange run{.name = "run", .path = "a", .how = "calls"};
  // The same row as before, now with one changed symbol that the test calls. That call alone lifts
  // the priority from medium to high.
  const Json row = recommended_row({"t.py", "direct", wide, {run}}, {{1, "run", "a"}});
  EXPECT_EQ(row["priority"], "high");
  EXPECT_EQ(row["reach"], "calls");
  // Five of the seven covered files are listed and the count keeps the full number. The six
  // reasons are one for each listed file and one for the call, which comes last.
  EXPECT_EQ(row["covers"], Json::array({"a", "b", "c", "d", "e"}));
  EXPECT_EQ(row["covers_count"], 7);
  EXPECT_EQ(row["reasons"].size(), 6u);
  EXPECT_EQ(row["reasons"].back(), "calls run from a");
  EXPECT_EQ(row["reason"], "calls the changed run of a");
  EXPECT_EQ(row["changed_symbols"], Json::parse(R"([{"name": "run", "path": "a", "how": "calls"}])"));
  EXPECT_EQ(indexed_spelling("a\\b/c"), "a/b/c");
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
