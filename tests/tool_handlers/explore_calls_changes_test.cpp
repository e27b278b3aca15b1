// The explore tool's answers to a question about the callers or callees of a name and to
// one about the branch's and the work tree's changes, the files a question lists, and the
// search it offers when nothing is found, over a real indexed git repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/call_trace_queries.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/explore_question.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::git;
using test_support::IndexerFixture;

// Indexes a small Python package in a git repository and puts questions to the explore tool over
// it. SetUp writes and indexes the sources, ask() sends a question through the tool's argument
// handling, and the static helpers reduce an answer to names, paths or steps that compare as plain
// vectors. Where another tool or query knows the same fact, the expected value is taken from it at
// run time, so explore is held to agree with the symbol tool, the tests tool and the call trace.
// Tests that write more sources run pass() again before asking, since the answers come from the
// index.
class ExploreAnswers : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("shop/__init__.py", "");
    // The parameters of apply_discount carry no type, so its cart.total() names no class. The
    // guessed callers of Cart.total checked further down rest on this, and adding an annotation
    // here would change them.
    write("shop/cart.py",
          "class Cart:\n"
          "    \"\"\"A shopping cart.\"\"\"\n"
          "    def __init__(self):\n"
          "        self.items = []\n\n"
          "    def add(self, item):\n"
          "        self.items.append(item)\n\n"
          "    def total(self):\n"
          "        return sum(self.items)\n\n\n"
          "def apply_discount(cart, rate):\n"
          "    \"\"\"Applies a discount to the cart's total.\"\"\"\n"
          "    return cart.total() * (1 - rate)\n");
    // run_checkout builds its Cart itself and imports apply_discount by name, which gives the
    // callees test a call that can be proven.
    write("shop/cli_tools.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def run_checkout():\n"
          "    cart = Cart()\n"
          "    cart.add(1)\n"
          "    return apply_discount(cart, 0.1)\n");
    // Four more callers of apply_discount, more than a question's neighbours show.
    write("shop/orders.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def order_total(cart):\n    return apply_discount(cart, 0.0)\n\n\n"
          "def member_total(cart):\n    return apply_discount(cart, 0.2)\n\n\n"
          "def staff_total(cart):\n    return apply_discount(cart, 0.5)\n\n\n"
          "def sale_total():\n    return apply_discount(Cart(), 0.3)\n");
    // test_discount is the sixth caller of apply_discount, after run_checkout and the four
    // functions of orders.py. Adding or removing a call in these sources changes the count the
    // callers test asserts.
    write("tests/test_cart.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def test_cart_total():\n"
          "    cart = Cart()\n"
          "    cart.add(2)\n"
          "    assert cart.total() == 2\n\n\n"
          "def test_discount():\n"
          "    assert apply_discount(Cart(), 0.5) == 0\n");
    // A fatal failure in SetUp keeps the test body from running, so no test asks questions of a
    // half-indexed tree.
    ASSERT_EQ(pass(true).files_failed, 0);
  }
  // Goes through name normalization, binding and the handler's signature instead of calling
  // explore() directly, so a question is also checked as a tool call. With {"token_budget": 8000}
  // as the second argument, the call carries both the query and the budget.
  Json ask(const std::string& query, const Json& more = Json::object()) {
    Json arguments = {{"query", query}};
    // Entries are laid over the query, so a "query" key in the extra arguments would replace the
    // first parameter.
    for (const auto& [key, value] : more.items()) arguments[key] = value;
    const Json bound = tools::bind_arguments("explore", tools::normalize_arguments("explore", arguments).arguments);
    // The repository and the root are not arguments of the caller; they are handed over as context
    // entries. Only a raw pointer is passed, and the fixture keeps ownership.
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    return handle_explore(tools::handler_kwargs(explore_handler_signature(), bound, std::move(context)));
  }
  // Uses at(), which throws on a missing key, so a row without an fqn fails the test instead of
  // dropping out of the comparison.
  static std::vector<std::string> fqns(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at("fqn").get<std::string>());
    return out;
  }
  // Accepts rows that are bare strings as well as objects with a "path" key, and keeps their
  // order.
  static std::vector<std::string> paths(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.is_string() ? row.get<std::string>() : row.at("path").get<std::string>());
    return out;
  }
  // Renders a step as "tool:action", for example "symbol:references". A step without an action
  // keeps the colon, as in "tests:", and an answer without next_steps gives an empty list.
  static std::vector<std::string> steps_of(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& each : answer.value("next_steps", Json::array())) {
      out.push_back(each["tool"].get<std::string>() + ":" + each["args"].value("action", ""));
    }
    return out;
  }
  // Stages everything in the work tree, deletions included. A file meant to stay uncommitted must
  // therefore be written after this call.
  void commit_all(const std::string& message) {
    git(root_, {"add", "-A", "."});
    git(root_, {"commit", "-q", "-m", message});
  }
};

// The symbol tool's answer is fetched once and serves as the expected value for each wording.
TEST_F(ExploreAnswers, EachWayOfAskingWhoCallsANameListsEveryCallerTheSymbolToolLists) {
  SymbolRequest request;
  request.fqn = "apply_discount";
  request.repo_root = root_;
  const Json listed = handle_symbol(*repository_, "callers", request);
  // Fixes the size of the reference list first: run_checkout, order_total, member_total,
  // staff_total, sale_total and test_discount. Without it, two equally incomplete lists would
  // compare equal.
  ASSERT_EQ(listed["callers"].size(), 6u) << listed.dump();
  // The wordings differ in the question mark, in backticks and parentheses around the name, and in
  // a short against a fully qualified name. All must end at the same symbol.
  for (const char* query : {"who calls apply_discount?", "What calls apply_discount", "callers of apply_discount",
                            "where is apply_discount used?", "which functions call `apply_discount()`?",
                            "who calls shop.cart.apply_discount"}) {
    const Json answer = ask(query);
    SCOPED_TRACE(std::string(query) + ": " + answer.dump());
    EXPECT_EQ(answer["route"], "callers");
    EXPECT_EQ(fqns(answer["symbols"]), std::vector<std::string>{"shop.cart.apply_discount"});
    // Compares whole rows in order, not just names, so a field that one tool adds or drops also
    // fails.
    EXPECT_EQ(answer["callers"], listed["callers"]);
    EXPECT_EQ(answer["total_count"], listed["total_count"]);
    EXPECT_EQ(answer["truncated"], false);
    // The symbol tool's own follow-up of its callers, then the callers one level further.
    const auto steps = steps_of(answer);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "symbol:references"), steps.end());
  }
  // Cart.total is called on an untyped parameter by apply_discount: a guess, listed apart
  // as the symbol tool lists it.
  request.fqn = "Cart.total";
  // The request is reused with only its fqn changed; repo_root still holds from above.
  const Json total = handle_symbol(*repository_, "callers", request);
  const Json asked = ask("who calls Cart.total?");
  EXPECT_EQ(asked["callers"], total["callers"]);
  // The default on both sides makes a missing "guessed" key equal to an empty list, so the check
  // holds whichever way a tool expresses having no guesses.
  EXPECT_EQ(asked.value("guessed", Json::array()), total.value("guessed", Json::array())) << asked.dump();
  EXPECT_EQ(asked["resolved"], total["resolved"]);
}

TEST_F(ExploreAnswers, WhatANameCallsListsItsProvenCallees) {
  const Json answer = ask("what does run_checkout call?");
  EXPECT_EQ(answer["route"], "callees") << answer.dump();
  EXPECT_EQ(fqns(answer["symbols"]), std::vector<std::string>{"shop.cli_tools.run_checkout"});
  const storage::CallTraceQueries queries(repository_->db());
  // The proven calls are looked up by symbol id, and ids are assigned by the indexing, so the id
  // is read back by fqn.
  const auto id = std::stoll(scalar("SELECT id FROM symbols WHERE fqn = 'shop.cli_tools.run_checkout'"));
  std::vector<std::string> proven;
  for (const auto& callee : queries.proven_calls({id}, storage::CallDirection::callees, 50, 50)) proven.push_back(callee.fqn);
  EXPECT_EQ(fqns(answer["callees"]), proven);
  // Two empty lists would satisfy the comparison above; this demands that at least the known call
  // is among the proven ones.
  EXPECT_NE(std::find(proven.begin(), proven.end(), "shop.cart.apply_discount"), proven.end());
  // The full list is compared, so the order of the steps counts and an additional step fails.
  EXPECT_EQ(steps_of(answer), (std::vector<std::string>{"context:trace", "symbol:detail"}));
}

TEST_F(ExploreAnswers, ACallsQuestionOfANameTheIndexLacksIsAskedAsAQuestion) {
  // The router sees only the text and sends such wording to the callers route, as with "who calls
  // get_debug_flag?" in its own tests. The change to a question therefore has to follow from the
  // lookup in the index.
  EXPECT_EQ(ask("who calls Nothing_Here?")["route"], "question");
  EXPECT_EQ(ask("what does Nothing_Here call")["route"], "question");
  // Several symbols named total: their candidates, none picked.
  write("shop/other.py", "class MyCart:\n    def total(self):\n        return 0\n");
  // Indexes again so that "total" fits both Cart.total and the new MyCart.total; before this pass
  // only one class has such a method.
  ASSERT_EQ(pass().files_failed, 0);
  const Json several = ask("who calls total?");
  EXPECT_EQ(several["route"], "callers");
  // An ambiguous name keeps the callers route but is reported as not found, which separates it
  // from an unknown name, whose route becomes a question.
  EXPECT_EQ(several["found"], false);
  EXPECT_EQ(several["ambiguous"], true);
  EXPECT_FALSE(several["candidates"].empty()) << several.dump();
  // The follow-up keeps asking for callers, so choosing a candidate continues the same question.
  EXPECT_EQ(several["next_steps"][0]["args"]["action"], "callers");
}

TEST_F(ExploreAnswers, AQuestionAboutTheChangesAnswersTheChangedFilesAndTheirTests) {
  // The package is committed before the branch is made; otherwise every source would count as a
  // change of the branch.
  commit_all("shop");
  git(root_, {"checkout", "-q", "-b", "feature"});
  write("shop/cli_tools.py",
        "from shop.cart import Cart, apply_discount\n\n\n"
        "def run_checkout():\n"
        "    cart = Cart()\n"
        "    cart.add(2)\n"
        "    return apply_discount(cart, 0.1)\n");
  // Must come before cart.py is rewritten. The commit takes in everything, so in the opposite
  // order both files would belong to the branch and none to the work tree.
  commit_all("checkout adds two");
  // A change of the work tree beside the branch's commit.
  write("shop/cart.py", "class Cart:\n    def total(self):\n        return 0\n\n\ndef apply_discount(cart, rate):\n"
                        "    return cart.total() * (1 - rate)\n");
  ASSERT_EQ(pass().files_failed, 0);
  const std::string question = "what changed on this branch and which tests should I run?";
  const Json answer = ask(question, {{"token_budget", 8000}});
  SCOPED_TRACE(answer.dump());
  EXPECT_EQ(answer["route"], "changes");
  EXPECT_EQ(answer["base_branch"], "main");
  EXPECT_EQ(answer["head_branch"], "feature");
  const auto changed = paths(answer["files"]);
  EXPECT_NE(std::find(changed.begin(), changed.end(), "shop/cli_tools.py"), changed.end());
  EXPECT_NE(std::find(changed.begin(), changed.end(), "shop/cart.py"), changed.end());
  // The tests are the tests tool's own recommendation.
  const Json recommended = handle_get_recommended_tests(*repository_, root_);
  EXPECT_EQ(answer["tests"], recommended["tests"]);
  // Guards the equality above, which two empty recommendations would also meet.
  EXPECT_FALSE(answer["tests"].empty());
  const auto steps = steps_of(answer);
  EXPECT_NE(std::find(steps.begin(), steps.end(), "context:delta"), steps.end());
  // The files of each side are told apart, and the changed symbols are named.
  for (const auto& row : answer["files"]) {
    // cli_tools.py differs through the commit and must read "branch"; cart.py differs only on disk
    // and must read "work_tree". Any further file in the list would have to be a branch file.
    EXPECT_EQ(row["from"], row["path"] == "shop/cart.py" ? "work_tree" : "branch") << row.dump();
  }
  EXPECT_EQ(answer["changed_symbols"], recommended["changed_symbols"]);
  // No step asks for the tests of the branch's files alone: the answer holds more.
  for (const auto& step : answer["next_steps"]) {
    EXPECT_FALSE(step["tool"] == "tests" && step["args"].contains("changed_files")) << step.dump();
  }
  // The same for the other ways of asking; a code question that names a diff is none.
  for (const char* query : {"review my diff", "which tests should I run?", "files changed since main"}) {
    EXPECT_EQ(ask(query)["route"], "changes") << query;
  }
  EXPECT_EQ(ask("where is the diff computed?")["route"], "question");
}

TEST_F(ExploreAnswers, AQuestionListsOnlyTheFilesWithEvidenceForIt) {
  for (int n = 0; n < 6; ++n) {
    // "cart" is in most files: it tells none of them apart.
    write("misc/colors_" + std::to_string(n) + ".py",
          "# Paints the cart.\ndef paint_wall_" + std::to_string(n) + "(colour):\n    return colour\n");
  }
  ASSERT_EQ(pass(true).files_failed, 0);
  // Every symbol gets a vector, so the meaning channel ranks every file of the tree.
  std::vector<storage::SymbolVector> vectors;
  for (const auto& row : repository_->db().fetchall(
           "SELECT s.id, f.path FROM symbols s JOIN files f ON f.id = s.file_id ORDER BY s.id")) {
    // rfind with position 0 tests for a prefix only, so a "misc/" deeper in a path does not count.
    const bool misc = row.at(1).as_text().rfind("misc/", 0) == 0;
    // Measured against the question's vector {1.0, 0.0}, a misc symbol has a cosine of about 0.20
    // and a shop or test symbol about 0.995. Misc files are thus ranked low but still have a
    // score.
    vectors.emplace_back(row.at(0).as_int(), misc ? std::vector<double>{0.2, 1.0} : std::vector<double>{1.0, 0.1});
  }
  // "flat" is the same name the question's vector carries below; the two have to be changed
  // together.
  repository_->embeddings.store_symbol_embeddings(vectors, "flat", repository_->db().index_generation(),
                                                  embedding::EMBEDDING_TEXT_VERSION);
  repository_->embeddings.invalidate_symbol_embedding_index();
  // The embedder ignores its text and returns one fixed vector, so the ranking by meaning depends
  // on the stored vectors alone.
  retrieval::HybridRetriever hybrid(*repository_,
                                    [](const std::string&) { return retrieval::QueryVector{{1.0, 0.0}, "flat"}; });
  const HybridQuestionRetriever retriever(hybrid);
  const Json answer = explore(*repository_, "where is the discount applied to the cart", "module", "quick", 8000, &retriever);
  SCOPED_TRACE(answer.dump());
  ASSERT_FALSE(answer["files"].empty());
  std::set<std::string> symbol_files;
  for (const auto& row : answer["symbols"]) symbol_files.insert(row["file"].get<std::string>());
  // Files that a listed symbol already accounts for are skipped; the rest must justify themselves
  // by their text. "appl" covers both "apply" and "applied". A misc file contains "cart" but
  // neither word, so listing one without a symbol of its own fails.
  for (const auto& path : paths(answer["files"])) {
    if (symbol_files.contains(path)) continue;
    // A file no symbol shows holds a word of the question that few files hold.
    const std::string text = test_support::work_tree_files(root_).at(path);
    EXPECT_TRUE(text.find("discount") != std::string::npos || text.find("appl") != std::string::npos) << path;
  }
}

// Thirty functions with long signatures and docstrings compete for 2000 tokens, so the symbols
// alone could use up the budget.
TEST_F(ExploreAnswers, TheFilesOfADeepQuestionKeepTheirRoomBesideItsSymbols) {
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    write("shop/refunds/refund_" + n + ".py",
          "def refund_order_" + n +
              "(order, amount_in_cents, currency_code, customer_reference, payment_gateway_identifier, "
              "reason_for_the_refund, operator_who_approved_it):\n"
              "    \"\"\"Refunds an order through the payment gateway by way " +
              n + ", recording the reason, the operator who approved it and the currency of the refund.\"\"\"\n"
              "    return order\n");
  }
  ASSERT_EQ(pass(true).files_failed, 0);
  const Json answer = explore(*repository_, "how is an order refunded", "module", "deep", 2000);
  SCOPED_TRACE(answer.dump());
  // Shows that the budget really ran short; if everything fitted, the checks below would prove
  // nothing about sharing the room.
  EXPECT_EQ(answer["truncated"], true);
  ASSERT_FALSE(answer["files"].empty());
  std::set<std::string> symbol_files;
  for (const auto& row : answer["symbols"]) symbol_files.insert(row["file"].get<std::string>());
  const auto listed = paths(answer["files"]);
  // At least one listed file must be new to the reader, that is, not already named by a symbol
  // row.
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const std::string& path) {
    return !symbol_files.contains(path);
  }));
  EXPECT_LE(answer["tokens_used"].get<std::int64_t>(), 2000);
}

TEST_F(ExploreAnswers, AQuestionWithNoHitOffersASearchForItsNamesInCode) {
  clear();  // the first index, not built yet
  struct Case {
    std::string question;
    Json args;
  };
  // One code-like name is searched as plain text. Two are joined with "|" as a regex, so the dot
  // of FlaskApp.debug is escaped. With no such name, the question's ordinary words are joined
  // instead and case is ignored.
  const std::vector<Case> cases = {
      {"what happens with teardown_request functions when a request ends",
       {{"action", "code"}, {"query", "teardown_request"}}},
      {"does get_debug_flag read FlaskApp.debug?",
       {{"action", "code"}, {"query", "get_debug_flag|FlaskApp\\.debug"}, {"is_regex", true}}},
      {"how are teardown functions called", 
       {{"action", "code"}, {"query", "teardown|functions|called"}, {"is_regex", true}, {"case_sensitive", false}}},
  };
  for (const auto& [question, args] : cases) {
    const Json answer = explore(*repository_, question);
    SCOPED_TRACE(answer.dump());
    ASSERT_FALSE(answer.value("next_steps", Json::array()).empty());
    EXPECT_EQ(answer["next_steps"][0]["tool"], "search");
    // Compares the complete arguments, so the plain search must not carry an is_regex key, not
    // even a false one.
    EXPECT_EQ(answer["next_steps"][0]["args"], args);
  }
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
