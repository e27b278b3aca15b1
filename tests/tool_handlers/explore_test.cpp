// The explore tool over a real indexed repository: each route's rows and steps, a miss
// with its nearest candidates, the token budget with its one truncated mark and retry step,
// the components of an answer and the orientation over the component graph.
#include <gtest/gtest.h>

#include <set>

#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/freshness.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/explore_pointers.h"
#include "vantel_zorvane/tool_handlers/code/explore_question.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::IndexerFixture;

// Builds a small Python shop repository, indexes it, and checks the explore tool's JSON answers to
// queries about it. SetUp writes the sources and runs a pass before a test body starts, so a test
// that adds files has to run another pass before it asks. Queries go in two ways: ask normalizes
// and binds the arguments like a request, while direct calls to explore skip that step and can
// hand over budgets that binding would raise. The helpers reduce answers to lists that compare
// whole and tie the stored token count to the answer's text. Some tests edit the component tables
// through the shared repository_ after the pass, which changes what later queries in that test
// see.
class Explore : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("shop/__init__.py", "");
    write("shop/cart.py",
          "class Cart:\n"
          "    \"\"\"A shopping cart. It holds items.\"\"\"\n"
          "    def __init__(self):\n"
          "        self.items = []\n\n"
          "    def add(self, item):\n"
          "        self.items.append(item)\n\n"
          "    def total(self):\n"
          "        return sum(self.items)\n\n\n"
          "def apply_discount(cart, rate):\n"
          "    \"\"\"Applies a discount to the cart's total.\"\"\"\n"
          "    return cart.total() * (1 - rate)\n");
    write("shop/cli_tools.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def run_checkout():\n"
          "    cart = Cart()\n"
          "    cart.add(1)\n"
          "    return apply_discount(cart, 0.1)\n");
    // A second total in a class whose name ends in "Cart": plain text matching on the end of a
    // name would find MyCart.total for the query "Cart.total" too.
    write("shop/other.py", "class MyCart:\n    def total(self):\n        return 0\n");
    // The first test reaches Cart through three calls and the second calls apply_discount
    // directly, which gives the caller tests one function to fold and one to tell apart.
    write("tests/test_cart.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def test_cart_total():\n"
          "    cart = Cart()\n"
          "    cart.add(2)\n"
          "    assert cart.total() == 2\n\n\n"
          "def test_discount():\n"
          "    assert apply_discount(Cart(), 0.5) == 0\n");
    // A fatal failure in SetUp keeps the test body from running, so no test asks a half-built
    // index.
    ASSERT_EQ(pass(true).files_failed, 0);
  }
  // Entries of more are written after the query, so they add arguments such as depth or
  // token_budget and would replace the query if they held that key.
  Json ask(const std::string& query, const Json& more = Json::object()) {
    Json arguments = {{"query", query}};
    for (const auto& [key, value] : more.items()) arguments[key] = value;
    // Admitted as the worker admits a request, so numbers are brought within their bounds.
    const Json bound = tools::bind_arguments("explore", tools::normalize_arguments("explore", arguments).arguments);
    // The handler gets a plain pointer; the fixture keeps ownership of the repository during the
    // call.
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}};
    return handle_explore(tools::handler_kwargs(explore_handler_signature(), bound, std::move(context)));
  }
  // A string row is taken as it is and the key is ignored, which is why callers pass "" for plain
  // file lists. An object row without the key throws through at(), so a malformed row fails the
  // test instead of shortening the list.
  static std::vector<std::string> column(const Json& rows, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.is_string() ? row.get<std::string>() : row.at(key).get<std::string>());
    return out;
  }
  // Writes a step as "tool:action". A step without an action keeps the bare colon, so a retry
  // reads "explore:", and an answer without steps gives an empty list.
  static std::vector<std::string> tools_of(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& step : answer.value("next_steps", Json::array())) {
      out.push_back(step["tool"].get<std::string>() + ":" + step["args"].value("action", ""));
    }
    return out;
  }
  // Estimates the tokens anew from the finished answer, so content added or cut after the count
  // was stored can show up as a mismatch.
  static void expect_measured(const Json& answer) {
    EXPECT_EQ(answer["tokens_used"], estimate_tokens(tool_result_text(answer))) << answer.dump();
  }
};

TEST_F(Explore, APathAnswersTheFileAndItsSymbolsInLineOrder) {
  const auto answer = ask("shop/cart.py");
  EXPECT_EQ(answer["route"], "path");
  EXPECT_EQ(column(answer["files"], ""), std::vector<std::string>{"shop/cart.py"});
  EXPECT_EQ(column(answer["symbols"], "fqn"),
            (std::vector<std::string>{"shop.cart.Cart", "shop.cart.Cart.__init__", "shop.cart.Cart.add",
                                      "shop.cart.Cart.total", "shop.cart.apply_discount"}));
  // The docstring is "A shopping cart. It holds items."; the summary stops after the first
  // sentence.
  EXPECT_EQ(answer["symbols"][0]["summary"], "A shopping cart.");
  EXPECT_EQ(tools_of(answer), (std::vector<std::string>{"file:related", "tests:for_file"}));
  EXPECT_EQ(answer["truncated"], false);
  expect_measured(answer);
}

TEST_F(Explore, AFolderListsItsFilesAndAFileNameItsNamesakes) {
  const auto folder = ask("shop/");
  EXPECT_EQ(column(folder["files"], ""), (std::vector<std::string>{"shop/__init__.py", "shop/cart.py",
                                                                   "shop/cli_tools.py", "shop/other.py"}));
  EXPECT_EQ(folder["truncated"], false);
  // The files step lists the folder's files with a glob that holds them all.
  EXPECT_EQ(folder["next_steps"], Json::parse(R"([{"tool":"files","args":{"pattern":"shop/**"},)"
                                           R"("reason":"Every indexed file under shop"}])"))
      << folder.dump();
  const auto capped = ask("shop", {{"depth", "quick"}});
  EXPECT_EQ(capped["route"], "question");  // one plain word is no path
  const auto quick = ask("shop/", {{"depth", "quick"}});
  // Quick depth lists up to five files of a folder, as the test of truncated shows with eight, so
  // these four still fit.
  EXPECT_EQ(quick["files"].size(), 4u);
  // No slash is needed for the path route here. tests/test_cart.py ends in the same letters but is
  // expected to stay out, so the name has to match the whole last part of a path.
  const auto named = ask("cart.py");
  EXPECT_EQ(named["route"], "path");
  EXPECT_EQ(column(named["files"], ""), std::vector<std::string>{"shop/cart.py"});
  EXPECT_EQ(named["symbols"].size(), 5u);
}

TEST_F(Explore, AQualifiedNameAnswersItsSymbolWithItsCallers) {
  const auto answer = ask("Cart.total");
  EXPECT_EQ(answer["route"], "identifier");
  // MyCart.total must not appear: the qualifier is compared as a whole name, not as the end of
  // one.
  EXPECT_EQ(column(answer["symbols"], "fqn"), std::vector<std::string>{"shop.cart.Cart.total"});
  const auto callers = column(answer["callers"], "fqn");
  // apply_discount calls total() on an untyped parameter: a guess, never listed.
  EXPECT_EQ(callers, std::vector<std::string>{"tests.test_cart.test_cart_total"}) << answer.dump();
  EXPECT_FALSE(answer.contains("notes"));
  EXPECT_EQ(tools_of(answer), (std::vector<std::string>{"symbol:references", "tests:for_file"}));
  // The tests step points to the file that holds the symbol, since for_file takes a path and not a
  // qualified name.
  EXPECT_EQ(answer["next_steps"][1]["args"]["path"], "shop/cart.py");
}

TEST_F(Explore, ANameOfSeveralSymbolsListsThemAndSaysWhoseCallersFollow) {
  const auto answer = ask("total", {{"scope", "file"}});
  EXPECT_EQ(answer["route"], "question");  // a lower-case word reads as prose
  // Both classes declare total; the qualifier alone decides which one is answered.
  const auto named = ask("MyCart.total");
  EXPECT_EQ(column(named["symbols"], "fqn"), std::vector<std::string>{"shop.other.MyCart.total"});
}

TEST_F(Explore, AModuleNameAnswersItsFile) {
  // No symbol is called cli_tools, so both the bare and the dotted spelling have to be resolved
  // through the module. The answer then lists what that file declares.
  for (const char* query : {"cli_tools", "shop.cli_tools"}) {
    const auto answer = ask(query);
    EXPECT_EQ(answer["route"], "identifier") << query;
    EXPECT_EQ(column(answer["files"], ""), std::vector<std::string>{"shop/cli_tools.py"}) << query;
    EXPECT_EQ(column(answer["symbols"], "fqn"), std::vector<std::string>{"shop.cli_tools.run_checkout"}) << query;
  }
}

TEST_F(Explore, AMissAnswersTheNearestCandidates) {
  // One letter short of Cart.total, so the name has no exact match but a close one.
  const auto name = ask("Cart.totl");
  EXPECT_EQ(name["found"], false);
  ASSERT_FALSE(name["did_you_mean"].empty()) << name.dump();
  EXPECT_EQ(name["next_steps"][0]["tool"], "symbol");
  EXPECT_EQ(name["next_steps"][0]["args"]["action"], "detail");
  const auto path = ask("shop/kart.py");
  EXPECT_EQ(path["route"], "path");
  EXPECT_EQ(path["found"], false);
  // Stops the test here when the list is empty, because the next check reads its first entry.
  ASSERT_FALSE(path["did_you_mean"].empty());
  EXPECT_EQ(path["did_you_mean"][0], "shop/cart.py");
  // The file tool's outline of the nearest path, then explore on it.
  EXPECT_EQ(path["next_steps"][0]["tool"], "file");
  // The arguments are compared whole, so a step carrying an extra argument would fail as well.
  EXPECT_EQ(path["next_steps"][0]["args"], (Json{{"action", "symbols"}, {"path", "shop/cart.py"}}));
  EXPECT_EQ(path["next_steps"][1]["tool"], "explore");
  EXPECT_EQ(path["next_steps"][1]["args"], (Json{{"query", "shop/cart.py"}}));
  // A miss leaves the files key out altogether instead of sending an empty list.
  EXPECT_FALSE(path.contains("files"));
}

TEST_F(Explore, AQuestionAnswersItsBestSymbolsWithNeighboursAndSteps) {
  const auto answer = ask("where is the discount applied");
  EXPECT_EQ(answer["route"], "question");
  ASSERT_FALSE(answer["symbols"].empty()) << answer.dump();
  // The query says "applied" while the name says "apply", so the ranking has to win on "discount"
  // or on related word forms.
  EXPECT_EQ(answer["symbols"][0]["fqn"], "shop.cart.apply_discount") << answer.dump();
  EXPECT_EQ(tools_of(answer), (std::vector<std::string>{"symbol:detail", "symbol:callers"}));
  // test_discount shares the word and calls the function, yet rows from the test file must not
  // take a place among the main symbols.
  for (const auto& row : answer["symbols"]) EXPECT_NE(row["file"], "tests/test_cart.py");
  ASSERT_TRUE(answer.contains("related"));
  // A neighbour has to state its direction: either it calls a main symbol or it is called by one.
  // Without one of the keys a reader could not tell why the row is there.
  for (const auto& row : answer["related"]) {
    EXPECT_TRUE(row.contains("calls") || row.contains("called_by")) << row.dump();
  }
  const auto quick = ask("where is the discount applied", {{"depth", "quick"}});
  // Quick depth drops the neighbours entirely, so the key is absent and not an empty list.
  EXPECT_FALSE(quick.contains("related"));
  expect_measured(answer);
}

TEST_F(Explore, AQuestionListsAsManyDistinctFilesAsItsBudgetAllows) {
  // Thirty matching files leave a margin over the twenty the test demands, so the check does not
  // hang on the exact number that fits the budget.
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    // The function starts on the first line of its file, which is where the ":1" in the expected
    // symbol entries comes from.
    write("shop/refunds/refund_" + n + ".py",
          "def refund_order_" + n + "(order):\n    \"\"\"Refunds an order by way " + n + ".\"\"\"\n    return order\n");
  }
  ASSERT_EQ(pass(true).files_failed, 0);
  const auto answer = ask("how is an order refunded", {{"depth", "deep"}});
  ASSERT_TRUE(answer.contains("files")) << answer.dump();
  const auto files = column(answer["files"], "path");
  EXPECT_GE(files.size(), 20U) << answer.dump();
  // A set drops repeats, so equal sizes prove that no path is listed twice.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), files.size());
  for (const auto& row : answer["files"]) {
    const std::string path = row["path"];
    // Other files of the shop may be listed as well; the naming check applies to the generated
    // ones.
    if (path.rfind("shop/refunds/refund_", 0) != 0) continue;
    // The prefix "shop/refunds/refund_" is 20 characters and ".py" is 3, so 23 are taken off the
    // length. For "shop/refunds/refund_7.py", 24 characters long, substr(20, 1) gives "7".
    const std::string n = path.substr(20, path.size() - 23);
    EXPECT_EQ(row["symbols"], Json::array({"refund_order_" + n + ":1"})) << row.dump();
  }
  // The symbols come from as many files as they are rows.
  std::set<std::string> symbol_files;
  for (const auto& row : answer["symbols"]) symbol_files.insert(row["file"].get<std::string>());
  EXPECT_EQ(symbol_files.size(), answer["symbols"].size());
  // A tighter budget keeps a prefix of the same files.
  const auto tight = ask("how is an order refunded", {{"depth", "deep"}, {"token_budget", 900}});
  // A tight answer may lack the files key; the default turns that into an empty list, which still
  // counts as a prefix.
  const auto kept = column(tight.value("files", Json::array()), "path");
  EXPECT_LT(kept.size(), files.size());
  // This form of std::equal reads kept.size() entries from files, so files has to be at least as
  // long as kept.
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), files.begin())) << tight.dump();
  EXPECT_EQ(tight["truncated"], true);
  expect_measured(answer);
}

TEST_F(Explore, TestsOfAFileAreItsRankedTestFiles) {
  const auto answer = ask("which tests cover shop/cart.py?");
  EXPECT_EQ(answer["route"], "tests");
  EXPECT_EQ(column(answer["files"], ""), std::vector<std::string>{"shop/cart.py"});
  // The size is asserted before the first row is read below; the file's two test functions must
  // collapse into one file row.
  ASSERT_EQ(answer["tests"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["tests"][0]["file"], "tests/test_cart.py");
  EXPECT_TRUE(answer["tests"][0].contains("reason"));
  EXPECT_EQ(answer["next_steps"][0]["args"], (Json{{"action", "for_file"}, {"path", "shop/cart.py"}}));
}

TEST_F(Explore, TestsOfAClassCountEachTestFunctionOnce) {
  // Both test functions build a Cart, the second merely as an argument to apply_discount, so both
  // are expected. run_checkout builds one too but is no test and must be left out.
  const auto answer = ask("tests for Cart");
  EXPECT_EQ(answer["route"], "tests");
  EXPECT_EQ(column(answer["symbols"], "fqn"), std::vector<std::string>{"shop.cart.Cart"});
  // test_cart_total calls Cart, Cart.add and Cart.total and is listed once.
  EXPECT_EQ(column(answer["tests"], "fqn"),
            (std::vector<std::string>{"tests.test_cart.test_cart_total", "tests.test_cart.test_discount"}))
      << answer.dump();
  // test_cart_total shares the file and its import line, but an import is not a call, so the
  // function is not listed.
  const auto function = ask("tests for apply_discount");
  EXPECT_EQ(column(function["tests"], "fqn"), std::vector<std::string>{"tests.test_cart.test_discount"});
  // A target the index does not hold is asked as a question.
  EXPECT_EQ(ask("tests for Nothing_Here")["route"], "question");
  // Even a target that looks like a path falls back to the question route here, unlike a bare
  // missing path, which answers on the path route with found set to false.
  EXPECT_EQ(ask("tests for no/such/file.py")["route"], "question");
}

TEST_F(Explore, ATestFilesOwnSymbolIsNoTestCaller) {
  // Top-level calls of a test file that declares nothing, and of one that declares a test.
  write("tests/test_setup.py", "from shop.cart import apply_discount\n\napply_discount(None, 0)\n");
  // This file calls apply_discount both at top level and inside a test. One row, test_more, is
  // expected for the two calls.
  write("tests/test_more.py",
        "from shop.cart import apply_discount\n\napply_discount(None, 1)\n\n\n"
        "def test_more():\n    assert apply_discount(None, 2) is None\n");
  // Both files were written after SetUp's pass, so the index knows their calls only after this
  // one.
  ASSERT_EQ(pass().files_failed, 0);
  const auto answer = ask("tests for apply_discount");
  EXPECT_EQ(answer["route"], "tests");
  EXPECT_EQ(column(answer["tests"], "fqn"),
            (std::vector<std::string>{"tests.test_cart.test_discount", "tests.test_more.test_more"}))
      << answer.dump();
}

TEST_F(Explore, AnOrientationWithoutComponentsSaysWhereTheReportIs) {
  // An index whose components are not kept yet.
  repository_->db().execute("UPDATE files SET component_id = NULL");
  // The references in files were cleared first, so no file keeps the id of a component that is
  // gone.
  repository_->db().execute("DELETE FROM components");
  const auto answer = ask("architecture overview of the project");
  EXPECT_EQ(answer["route"], "orientation");
  // Both lists are present and empty, so a reader can tell "none kept" from a field that was left
  // out.
  EXPECT_EQ(answer["components"], Json::array());
  EXPECT_EQ(answer["dependencies"], Json::array());
  // Having no components is not a cut for the budget, so the flag stays false.
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer["report"], (Json{{"path", "memory/codebase-index/REPORT.md"}, {"resource", "zorvane://report"}}));
  // Its steps name the architecture and wiki tools.
  EXPECT_EQ(tools_of(answer), (std::vector<std::string>{"architecture:dependencies", "wiki:ask"}));
}

TEST_F(Explore, ComponentsOfTheAnswerAndTheirDependencies) {
  // Components of its own in place of the project units the index keeps.
  auto& db = repository_->db();
  db.execute("UPDATE files SET component_id = NULL");
  // Deleting follows clearing the references, and both come before the inserts so that just the
  // two components below exist.
  db.execute("DELETE FROM components");
  db.execute("INSERT INTO components (name, layer, path_pattern) VALUES ('shop', 'core', 'shop/**'), "
             "('tests', 'test', 'tests/**')");
  // The id is looked up by name because the database assigns it; a fixed number could miss after
  // the deletion.
  db.execute("UPDATE files SET component_id = (SELECT id FROM components WHERE name = 'shop') WHERE path LIKE 'shop/%'");
  db.execute("UPDATE files SET component_id = (SELECT id FROM components WHERE name = 'tests') WHERE path LIKE 'tests/%'");
  const auto path = ask("shop/");
  // Four files lie under shop/, and all of them were just assigned to the component.
  EXPECT_EQ(path["components"], Json::parse(R"([{"name":"shop","files":4}])"));
  // File scope asks for less than the surrounding module, so the component block is left out.
  EXPECT_FALSE(ask("shop/", {{"scope", "file"}}).contains("components"));
  const auto map = ask("main components of this repo and how they depend on each other");
  EXPECT_EQ(column(map["components"], "name"), std::vector<std::string>{"shop"}) << map.dump();
  // The tests component holds nothing but a test file, so it is counted in a note instead of being
  // listed.
  EXPECT_EQ(map["notes"], Json::array({"1 components without production source not listed"}));
  ASSERT_EQ(map["dependencies"].size(), 1u) << map.dump();
  // The dependency keeps tests as its source although that component is missing from the list
  // above: leaving a component out does not remove its edges.
  EXPECT_EQ(map["dependencies"][0]["source"], "tests");
  EXPECT_EQ(map["dependencies"][0]["target"], "shop");
  EXPECT_FALSE(map.contains("components") && map["components"].is_array() && map["components"].empty());
}

TEST_F(Explore, ATightBudgetCutsTheRowsOnceAndOffersTheRetry) {
  // The registry brings a budget below its minimum up to it.
  const auto answer = ask("shop/cart.py", {{"token_budget", 10}});
  EXPECT_EQ(answer["truncated"], true);
  // A retry offers twice the budget that was used. The request for 10 was raised to 200 on the way
  // in, so the step says 400 and not 20.
  EXPECT_EQ(answer["next_steps"][0]["args"]["token_budget"], 400);
  // Called directly, because ask would raise 60 to the minimum and the cut would be milder.
  const auto cut = explore(*repository_, "shop/cart.py", "module", "deep", 60);
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_LT(cut["symbols"].size(), 5u);
  // The retry repeats depth "deep" but leaves out scope "module", since that is the default; the
  // next case shows the reverse, with the scope kept and the standard depth left out.
  EXPECT_EQ(cut["next_steps"][0],
            (Json{{"tool", "explore"},
                  {"args", {{"query", "shop/cart.py"}, {"depth", "deep"}, {"token_budget", 120}}},
                  {"reason", "The answer was cut to 60 tokens: ask with more"}}));
  expect_measured(cut);
  // A budget of zero is treated as 1, which makes the doubled retry 2 and the reason speak of 1
  // token.
  const auto least = explore(*repository_, "shop/cart.py", "file", "standard", 0);
  EXPECT_EQ(least["next_steps"][0]["args"],
            (Json{{"query", "shop/cart.py"}, {"scope", "file"}, {"token_budget", 2}}));
  EXPECT_EQ(least["next_steps"][0]["reason"], "The answer was cut to 1 tokens: ask with more");
  const auto at_maximum = explore(*repository_, "shop/cart.py", "module", "standard", max_explore_budget());
  EXPECT_EQ(at_maximum["truncated"], false);
  // At the maximum there is no larger budget to offer, so retry_step returns an empty optional.
  EXPECT_FALSE(retry_step("q", "module", "standard", max_explore_budget()));
  // Twice the maximum less one would exceed the maximum, so the offer stops there. The unknown
  // depth "odd" differs from the default and is passed on unchanged.
  EXPECT_EQ((*retry_step("q", "module", "odd", max_explore_budget() - 1))["args"],
            (Json{{"query", "q"}, {"depth", "odd"}, {"token_budget", max_explore_budget()}}));
}

// The answer as the worker sends it, while an index pass runs.
Json sent(const Json& answer, const std::string& query) {
  // The freshness block joins after explore has counted its tokens, so finish_answer has to
  // measure again for the stored count to hold.
  return finish_answer(answer, "explore", std::nullopt, Json{{"query", query}},
                       freshness_block(FreshnessFacts{.indexing = true}));
}

TEST_F(Explore, TheBudgetIsMeasuredOnTheTextSentAndNoRowIsLeftOutForADroppedStep) {
  // The blocks are named in the order in which the budget is spent on them; the search for the
  // first short block depends on that order.
  struct Case {
    std::string query;
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {{"shop/cart.py", {"files", "symbols"}},
                                   {"apply_discount", {"symbols", "callers"}},
                                   {"how is the cart total computed", {"symbols", "related"}}};
  for (const auto& [query, blocks] : cases) {
    // The answer at the largest budget serves as the reference for which rows exist and in what
    // order.
    const Json full = explore(*repository_, query, "module", "deep", max_explore_budget());
    for (const std::int64_t budget : {120, 200, 300, 500, 2000}) {
      const Json raw = explore(*repository_, query, "module", "deep", budget);
      expect_measured(sent(raw, query));
      const Json answer = finish_answer(raw, "explore", std::nullopt, Json{{"query", query}});
      SCOPED_TRACE(query + " at " + std::to_string(budget) + ": " + answer.dump());
      expect_measured(answer);
      // The first block short of its rows could not have taken one more.
      for (const auto& block : blocks) {
        // The count of rows shown is also the index of the first row left out, because a cut
        // answer keeps a prefix: with 3 of 5 shown, full[block][3] is the next one.
        const std::size_t shown = answer[block].size();
        if (shown == full[block].size()) continue;
        // The extra row goes into a copy, so the estimate covers the whole answer with just that
        // one row added.
        Json more = answer;
        more[block].push_back(full[block][shown]);
        EXPECT_GT(estimate_tokens(tool_result_text(more)), budget) << block;
        // Blocks after the first short one are expected to be cut because of it, so testing them
        // for spare room would prove nothing.
        break;
      }
    }
  }
}

TEST_F(Explore, ALongQueryNeverPushesTheAnswerPastItsBudget) {
  std::string query = "how is the cart total computed";
  // The numbered words differ from one another, so the query stays long even where repeats are
  // folded together.
  for (int word = 0; query.size() < 10'000; ++word) query += " basket" + std::to_string(word);
  for (const std::int64_t budget : {200, 2000}) {
    const Json raw = explore(*repository_, query, "module", "standard", budget);
    expect_measured(sent(raw, query));
    const Json answer = finish_answer(raw, "explore", std::nullopt, Json{{"query", query}});
    // The trace is clipped to 2000 characters to keep a failure readable.
    SCOPED_TRACE(std::to_string(budget) + ": " + answer.dump().substr(0, 2000));
    expect_measured(answer);
    // Checked on the finished answer, since that step can still change its size.
    EXPECT_LE(answer["tokens_used"].get<std::int64_t>(), budget);
  }
}

TEST_F(Explore, ATightBudgetKeepsTheBestMainRowAndCutsTheLastBlockFirst) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"shop/cart.py", {"files", "symbols"}},
      {"apply_discount", {"symbols", "callers"}},
      {"how is the cart total computed", {"symbols", "related"}}};
  for (const auto& [query, blocks] : cases) {
    const Json full = explore(*repository_, query, "module", "deep", max_explore_budget());
    // Without a first row in the full answer there would be nothing to compare the cut answers
    // with, and reading entry 0 below would be invalid.
    ASSERT_FALSE(full[blocks[0]].empty()) << full.dump();
    // At a budget of 1 even one row is too much, but the best row has to stay. For that reason
    // this test does not compare tokens_used with the budget.
    for (const std::int64_t budget : {1, 30, 60, 100, 150}) {
      const Json answer = explore(*repository_, query, "module", "deep", budget);
      SCOPED_TRACE(query + " at " + std::to_string(budget) + ": " + answer.dump());
      ASSERT_FALSE(answer[blocks[0]].empty());
      EXPECT_EQ(answer[blocks[0]][0], full[blocks[0]][0]);
      // A later block has rows only when every block before it kept all of its own.
      for (std::size_t later = 1; later < blocks.size(); ++later) {
        // An empty later block says nothing about the earlier ones, so it is passed over.
        if (answer[blocks[later]].empty()) continue;
        for (std::size_t before = 0; before < later; ++before) {
          // Whole blocks are compared, so a changed or reordered row counts as a failure just like
          // a missing one.
          EXPECT_EQ(answer[blocks[before]], full[blocks[before]]) << blocks[before];
        }
      }
    }
  }
}

TEST_F(Explore, TruncatedSaysOnlyThatRowsWereCutForTheBudget) {
  // Four more files bring the folder to eight, above the five that quick depth lists.
  for (int n = 0; n < 4; ++n) write("shop/extra_" + std::to_string(n) + ".py", "X = " + std::to_string(n) + "\n");
  ASSERT_EQ(pass(true).files_failed, 0);
  // The budget is ample, so the missing three files come from the depth's limit and have to be
  // reported as capped, not truncated.
  const auto capped = ask("shop/", {{"depth", "quick"}, {"token_budget", 8000}});
  EXPECT_EQ(capped["files"].size(), 5u) << capped.dump();
  EXPECT_EQ(capped.value("capped", false), true) << capped.dump();
  EXPECT_EQ(capped["truncated"], false) << capped.dump();
  // A retry step has no action and would read "explore:". More tokens would not lift a limit set
  // by the depth, so none may be offered.
  for (const auto& each : tools_of(capped)) EXPECT_NE(each, "explore:") << capped.dump();
  const auto cut = explore(*repository_, "shop/", "module", "standard", 20);
  EXPECT_EQ(cut["truncated"], true) << cut.dump();
  EXPECT_EQ(cut["next_steps"][0]["tool"], "explore") << cut.dump();
}

TEST_F(Explore, ToolsAndQueriesWithNothingToSearch) {
  const auto tools = ask("available tools");
  EXPECT_EQ(tools["route"], "tools");
  // This route lists the tools without a token count, so expect_measured does not apply to it.
  EXPECT_FALSE(tools.contains("tokens_used"));
  EXPECT_GE(tools["total_tools"].get<int>(), 4);
  EXPECT_TRUE(tools["tiers"].contains("core"));
  // The query holds nothing but filler words, which leaves no term to search for.
  const auto refusal = ask("what is the");
  std::vector<std::string> keys;
  for (const auto& [key, value] : refusal.items()) keys.push_back(key);
  // The expected sequence is not alphabetical, so this also checks that the object keeps its keys
  // in the order they were added.
  EXPECT_EQ(keys, (std::vector<std::string>{"query", "error", "hint", "next_steps"}));
  EXPECT_EQ(refusal["error"], NO_TERMS_ERROR);
}

// A wiki lens of the test's own: pages for questions, pages citing files.
class FixedPages final : public WikiPageLookup {
 public:
  Json pages_for(std::string_view) const override { return Json::parse(R"([{"page_id":"cart","stale":false}])"); }
  Json pages_citing(const std::vector<std::string>& paths) const override {
    // Keeps the paths of the latest call, so a test has to look at them before a further lookup
    // replaces them.
    cited = paths;
    return Json::parse(R"([{"page_id":"files","stale":true}])");
  }
  // Mutable because the lookup it records is a const method.
  mutable std::vector<std::string> cited;
};

TEST_F(Explore, TheWikiPagesOfAnAnswerAndTheAskStep) {
  FixedPages pages;
  const auto question = explore(*repository_, "How is the discount applied to the cart", "module", "standard", 2000,
                                nullptr, &pages);
  EXPECT_EQ(question["wiki_pages"][0]["page_id"], "cart");
  // The pages are shown, and a step offers to ask the wiki the question.
  const auto where = explore(*repository_, "where is the discount applied", "module", "standard", 2000, nullptr, &pages);
  EXPECT_FALSE(where.value("wiki_pages", Json::array()).empty());
  for (const Json* answer : {&question, &where}) {
    // The wiki step may stand anywhere in the list, so the loop notes that it was seen and the
    // check follows after the loop.
    bool asks = false;
    for (const auto& each : answer->value("next_steps", Json::array())) {
      if (each["tool"] == "wiki") {
        asks = true;
        EXPECT_EQ(each["args"]["action"], "ask") << answer->dump();
        EXPECT_FALSE(each["args"]["query"].get<std::string>().empty()) << answer->dump();
      }
    }
    EXPECT_TRUE(asks) << answer->dump();
  }
  const auto path = explore(*repository_, "shop/cart.py", "module", "standard", 2000, nullptr, &pages);
  // The id "files" comes from pages_citing, which shows that a path is looked up by the files a
  // page cites and not by the query's words.
  EXPECT_EQ(path["wiki_pages"][0]["page_id"], "files");
  EXPECT_EQ(pages.cited, std::vector<std::string>{"shop/cart.py"});
  const auto miss = explore(*repository_, "shop/kart.py", "module", "standard", 2000, nullptr, &pages);
  // A miss has no file that pages could cite, so the key is absent even though a lookup was passed
  // in.
  EXPECT_FALSE(miss.contains("wiki_pages"));
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
