// The context tool over a real index of a real repository, called as the worker calls it
// (admitted, bound, with the context): each action reaches its pack, refusals answer with
// what to send instead, and a task's memories stay outside its budget.
#include "vantel_zorvane/tool_handlers/code/context.h"

#include <gtest/gtest.h>

#include <map>

#include "support/embedding_support.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/memory.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using Json = nlohmann::ordered_json;

// Indexes a small shop in which checkout and a test both call apply_discount, which in turn calls
// Cart.total. The tests send arguments through call(), which takes the worker's route, and the
// delta tests branch off the commit made in SetUp, edit, commit and index again before they ask.
class ContextTool : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("shop/cart.py",
          "class Cart:\n"
          "    def total(self):\n"
          "        return 0\n\n\n"
          "def apply_discount(cart, rate):\n"
          "    \"\"\"Apply a discount rate to the cart's total.\"\"\"\n"
          "    return cart.total() * (1 - rate)\n");
    write("shop/checkout.py",
          "from shop.cart import apply_discount\n\n\n"
          "def checkout(cart):\n"
          "    return apply_discount(cart, 0.1)\n");
    write("tests/test_cart.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def test_discount():\n"
          "    assert apply_discount(Cart(), 0.5) == 0\n");
    write("README.md", "# Shop\n\nA small shop with carts and discounts.\n");
    test_support::git(root_, {"add", "-A"});
    // This commit is what main holds in the delta tests, so whatever a later test changes on its
    // branch is measured from here.
    test_support::git(root_, {"commit", "-q", "-m", "shop"});
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // Normalizes the arguments, binds them to the tool and only then calls the handler, so a refusal
  // at admission is thrown from here as an ArgumentError. The extra entries join the context
  // beside the repository and its folder, where the tests put what does not come from the caller,
  // such as indexing progress or a memory lookup.
  Json call(const Json& arguments, std::vector<tools::ContextEntry> extra = {}) {
    const Json bound = tools::bind_arguments("context", tools::normalize_arguments("context", arguments).arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    for (auto& entry : extra) context.push_back(std::move(entry));
    return handle_context(tools::handler_kwargs(context_handler_signature(), bound, std::move(context)));
  }
};

TEST_F(ContextTool, RefusalsSayWhatToSendInstead) {
  struct Case {
    Json arguments;
    std::string error_start;
  };
  // Each case has one argument that is wrong and is otherwise a usable task. The sizes sit one
  // above their limits: MAX_TASK_CHARS + 1 characters, and 33 kinds where 32 are allowed.
  const std::vector<Case> cases = {
      {{{"action", "task"}, {"task", std::string(MAX_TASK_CHARS + 1, 'x')}}, "The task is at most 4000 characters"},
      {{{"action", "task"}, {"task", "discount"}, {"component", "shopp"}}, "Unknown component: shopp"},
      {{{"action", "task"}, {"task", "discount"}, {"prefer_kinds", {"fucntion"}}}, "Unknown kind 'fucntion'"},
      {{{"action", "task"}, {"task", "discount"}, {"prefer_kinds", Json(std::vector<std::string>(33, "function"))}},
       "prefer_kinds takes at most 32 kinds"},
  };
  for (const auto& [arguments, error_start] : cases) {
    const Json answer = call(arguments);
    ASSERT_TRUE(answer.contains("error")) << arguments.dump() << " -> " << answer.dump();
    // rfind with position 0 can match only at the start, so the result is 0 when the error begins
    // with the expected words and npos otherwise.
    EXPECT_EQ(answer["error"].get<std::string>().rfind(error_start, 0), 0u) << answer.dump();
  }
  // The nearest component and the nearest kind are named.
  const Json component = call({{"action", "task"}, {"task", "discount"}, {"component", "shopp"}});
  // Fatal, because the next line reads the first element of this list.
  ASSERT_FALSE(component["did_you_mean"].empty()) << component.dump();
  EXPECT_EQ(component["did_you_mean"][0], "shop") << component.dump();
  EXPECT_EQ(call({{"action", "task"}, {"task", "discount"}, {"prefer_kinds", {"fucntion"}}})["did_you_mean"], "function");
  // A direct call with an unknown action or an argument of the wrong type.
  const auto direct = [&](Json bound) {
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    return handle_context(tools::handler_kwargs(context_handler_signature(), bound, std::move(context)));
  };
  // Admission refuses a blank task before the handler; a direct call gets the handler's answer.
  EXPECT_THROW(call({{"action", "task"}, {"task", "   "}}), tools::ArgumentError);
  // Two spaces count as no task at all, and the answer is an error object, not an exception.
  EXPECT_EQ(direct({{"action", "task"}, {"task", "  "}})["error"].get<std::string>().rfind("The task action needs the task", 0), 0u);
  EXPECT_EQ(direct({{"action", "fly"}})["error"], "Unknown action: fly. Must be one of: task, delta, docs, trace");
  // A value of the wrong JSON type throws, unlike the unknown action above, which is answered. The
  // same goes for a string sent as a flag or as a budget.
  EXPECT_THROW(direct({{"action", "task"}, {"task", 7}}), std::invalid_argument);
  EXPECT_THROW(direct({{"action", "delta"}, {"include_snippets", "yes"}}), std::invalid_argument);
  EXPECT_THROW(direct({{"action", "task"}, {"task", "x"}, {"token_budget", "lots"}}), std::invalid_argument);
}

TEST_F(ContextTool, ATaskPackNamesTheTaskSymbolFirstAndSaysHowFarTheIndexIs) {
  // No retriever and no indexing progress are in the context here, so the pack has to work from
  // the names in the task and report a finished index.
  const Json answer = call({{"action", "task"}, {"task", "change how apply_discount computes the cart total"}});
  ASSERT_FALSE(answer.contains("error")) << answer.dump();
  // Without a retriever the names the task spells find the rows, classes first.
  std::vector<std::string> fqns;
  for (const auto& row : answer["symbols"]) fqns.push_back(row["fqn"].get<std::string>());
  // The order is part of the check: the class, then the function, then the method. Cart and total
  // are found through the plain words "cart" and "total" in the task, apply_discount through its
  // own name.
  EXPECT_EQ(fqns, (std::vector<std::string>{"shop.cart.Cart", "shop.cart.apply_discount", "shop.cart.Cart.total"}));
  // Row 1 is apply_discount, and its example is the signature line of checkout, which calls it.
  EXPECT_EQ(answer["symbols"][1]["usage_example"], "Used in: def checkout(cart):");
  // The task sent no budget. The bound works out at 840, which is 800 with five percent on top.
  EXPECT_LE(answer["tokens_used"].get<std::int64_t>(), 800 * 105 / 100);
  EXPECT_EQ(answer["indexing_in_progress"], false);
  EXPECT_EQ(answer["progress"], 100);
  // The cart's test file is named for it.
  bool tested = false;
  // Once one row has matched, tested stays true, so the position of the test file in the list does
  // not matter.
  for (const auto& row : answer["tests"]) tested = tested || row["file"] == "tests/test_cart.py";
  EXPECT_TRUE(tested) << answer.dump();
  // While the first index is built the pack says how far it came.
  const Json building = call({{"action", "task"}, {"task", "apply_discount"}},
                             {{"indexing_progress", std::optional<int>(40)}});
  // The 40 came in through the context, not the arguments, and is reported unchanged. Without that
  // entry the first answer gave false and 100.
  EXPECT_EQ(building["indexing_in_progress"], true);
  EXPECT_EQ(building["progress"], 40);
}

// The tokens of an answer as the worker sends it.
std::int64_t sent(const Json& answer, const std::string& action, const Json& arguments) {
  // Counts after finish_answer and the conversion to text, since both can change the size. A count
  // taken on the handler's raw JSON would not show whether the text sent keeps to the budget.
  return estimate_tokens(tool_result_text(finish_answer(answer, "context", action, arguments)));
}

// Asks for the same task with 100, 150 and 4000 tokens, the last as the yardstick for what the
// smaller answers lost, then checks that docs and trace also fit once turned into text.
TEST_F(ContextTool, EveryActionKeepsItsBudgetOnTheTextSent) {
  std::string readme = "# Shop\n\n";
  // Two hundred lines of about 55 characters come to some 11,000, far more than the 300 tokens
  // given to the docs action below, so it has to cut.
  for (int i = 0; i < 200; ++i) readme += "The shop keeps carts, totals and discounts in line " + std::to_string(i) + ".\n";
  write("README.md", readme);
  write("CONTRIBUTING.md", "# Contributing\n\n" + readme);
  // The task's rows are cut from the last while the text sent exceeds the budget; the first
  // stays, the files and tests follow the rows kept, and a step asks again with more room.
  const Json task = {{"action", "task"}, {"task", "apply_discount of the Cart total"}, {"token_budget", 100}};
  const Json small = call(task);
  const Json whole = call({{"action", "task"}, {"task", "apply_discount of the Cart total"}, {"token_budget", 4000}});
  // The full answer must hold the three rows and no note, otherwise the comparisons below would
  // measure one cut answer against another.
  ASSERT_EQ(whole["symbols"].size(), 3u) << whole.dump();
  EXPECT_FALSE(whole.contains("notes")) << whole.dump();
  // Something must have been dropped, yet one row has to remain: a budget that is too small still
  // does not empty the list.
  ASSERT_LT(small["symbols"].size(), 3u) << small.dump();
  ASSERT_GE(small["symbols"].size(), 1u) << small.dump();
  // The first row is the best row, cut to what the budget holds: its name, file and line
  // kept, the rest as it fits.
  for (const char* key : {"fqn", "name", "file", "line"}) {
    EXPECT_EQ(small["symbols"][0][key], whole["symbols"][0][key]) << key << ": " << small.dump();
  }
  // A string may be shortened, but then it has to end in the cut mark so that a reader can tell.
  // Numbers, nulls and other values must be equal to those of the full row.
  for (const auto& [key, value] : small["symbols"][0].items()) {
    if (value.is_string() && value != whole["symbols"][0][key]) {
      EXPECT_TRUE(value.get<std::string>().ends_with(CUT_MARK)) << key << ": " << small.dump();
    } else {
      EXPECT_EQ(value, whole["symbols"][0][key]) << key;
    }
  }
  // The arguments go in as well, because finish_answer takes them together with the answer.
  EXPECT_LE(sent(small, "task", task), 100) << small.dump();
  // The note about rows left out is the last one, and it names the budget that was asked for.
  const std::string note = small["notes"].back().get<std::string>();
  EXPECT_NE(note.find("rows were left out to keep the answer within token_budget (100)"), std::string::npos) << note;
  // At 100 tokens the row and its note leave no room for a step; at 150 the step asks again
  // with twice the budget.
  const Json roomier = call({{"action", "task"}, {"task", "apply_discount of the Cart total"}, {"token_budget", 150}});
  ASSERT_LT(roomier["symbols"].size(), 3u) << roomier.dump();
  ASSERT_FALSE(roomier.value("next_steps", Json::array()).empty()) << roomier.dump();
  // Twice 150 is 300. The number is pinned because a step with the same budget would only bring
  // back the same cut answer.
  EXPECT_EQ(roomier["next_steps"][0]["args"]["token_budget"], 300) << roomier.dump();
  // A test row names in "for" the file it tests. When a symbol row is dropped its file may go too,
  // and a test row left behind would then point at a file the answer does not list.
  for (const auto& row : small["tests"]) {
    EXPECT_NE(std::find(small["files"].begin(), small["files"].end(), row["for"]), small["files"].end());
  }
  // The docs pack and the trace are built again with less room until their text fits.
  for (const Json& arguments : {Json{{"action", "docs"}, {"token_budget", 300}},
                                Json{{"action", "trace"}, {"fqn", "shop.cart.Cart.total"}, {"token_budget", 100}}}) {
    const Json answer = call(arguments);
    ASSERT_FALSE(answer.contains("error")) << answer.dump();
    // Each answer is held to the budget in its own arguments: 300 for the docs, 100 for the trace.
    EXPECT_LE(sent(answer, arguments["action"], arguments), arguments["token_budget"].get<std::int64_t>())
        << answer.dump();
  }
  const Json docs = call({{"action", "docs"}, {"token_budget", 300}});
  // An empty list would fit the budget as well, so this makes sure the pack was cut and not
  // emptied.
  EXPECT_FALSE(docs["docs"].empty()) << docs.dump();
}

TEST_F(ContextTool, ATaskPacksRowsKeepTheirNullKeysAsSent) {
  const Json task = {{"action", "task"}, {"task", "change how apply_discount computes the cart total"}};
  // The null keys have to survive finish_answer, which drops them for the delta answer at the end
  // of this test, so the check runs on its result and not on the handler's.
  const Json answer = finish_answer(call(task), "context", "task", task);
  ASSERT_EQ(answer["symbols"].size(), 3u) << answer.dump();
  bool null_docstring = false;
  for (const auto& row : answer["symbols"]) {
    EXPECT_TRUE(row.contains("docstring")) << row.dump();
    EXPECT_TRUE(row.contains("signature")) << row.dump();
    // One null is enough. apply_discount has a docstring, so asking for a null in each row would
    // fail.
    null_docstring = null_docstring || row["docstring"].is_null();
  }
  EXPECT_TRUE(null_docstring) << answer.dump();  // Cart has no docstring
  // Other answers still drop their nulls.
  EXPECT_FALSE(finish_answer(Json{{"rows", {{{"a", nullptr}}}}}, "context", "delta")["rows"][0].contains("a"));
}

// Goes full circle: a large budget shows what the whole delta is, a small one cuts it, and the
// step offered with the cut answer is then sent as it stands and must bring the whole delta back.
TEST_F(ContextTool, ADeltaCutForItsBudgetOffersTheStepThatShowsTheRest) {
  test_support::git(root_, {"checkout", "-q", "-b", "feature"});
  // Fifteen new functions in one file, each calling apply_discount: more symbols than one
  // read of a file's symbols used to give.
  std::string text = "from shop.cart import apply_discount\n";
  // Gives price_0 to price_14 with the rates 0.0 to 0.14, so the names and bodies differ.
  for (int i = 0; i < 15; ++i) {
    text += "\n\ndef price_" + std::to_string(i) + "(cart):\n    return apply_discount(cart, 0." + std::to_string(i) + ")\n";
  }
  write("shop/prices.py", text);
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "prices"});
  // The pass comes after the new file is written, since the pack takes its symbols from the index
  // and would not know these functions otherwise.
  ASSERT_EQ(pass().files_failed, 0);
  const Json whole = call({{"action", "delta"}, {"base_branch", "main"}, {"token_budget", 4000}});
  // This count is the yardstick for the step followed below, which has to reach the same fifteen.
  EXPECT_EQ(whole["symbols"].size(), 15u) << whole.dump();
  EXPECT_EQ(whole["truncated"], false) << whole.dump();
  EXPECT_EQ(whole["symbols_omitted"], 0);
  // A budget too small: truncated, and the step it offers shows the rest.
  const Json small = call({{"action", "delta"}, {"base_branch", "main"}, {"token_budget", 400}});
  ASSERT_EQ(small["truncated"], true) << small.dump();
  ASSERT_TRUE(small.contains("next_steps")) << small.dump();
  const Json& step = small["next_steps"][0];
  EXPECT_EQ(step["tool"], "context");
  EXPECT_EQ(step["args"]["action"], "delta");
  EXPECT_EQ(step["args"]["base_branch"], "main");
  // The step must ask for more than the 400 that proved too small. The exact figure is left open,
  // and the call below shows that it is enough.
  EXPECT_GT(step["args"]["token_budget"].get<std::int64_t>(), 400);
  // The step's arguments go through admission like a caller's own, so a step with an unknown or
  // badly typed argument would fail here.
  const Json followed = call(step["args"]);
  EXPECT_EQ(followed["truncated"], false) << followed.dump();
  EXPECT_EQ(followed["symbols"].size(), 15u) << followed.dump();
}

TEST_F(ContextTool, AFunctionTheBranchAddsIsAddedAndEachHunkHasItsSnippet) {
  test_support::git(root_, {"checkout", "-q", "-b", "feature"});
  write("shop/cart.py",
        "class Cart:\n"
        "    def total(self):\n"
        "        return 1\n\n\n"
        "def apply_discount(cart, rate):\n"
        "    \"\"\"Apply a discount rate to the cart's total.\"\"\"\n"
        "    return cart.total() * (1 - rate)\n\n\n"
        "def free_shipping(cart):\n"
        "    return cart.total() > 100\n");
  // The -a is enough here, as cart.py is already tracked and no new file is added.
  test_support::git(root_, {"commit", "-qam", "feature"});
  ASSERT_EQ(pass().files_failed, 0);
  const Json delta = call({{"action", "delta"}, {"base_branch", "main"}, {"include_snippets", true}});
  ASSERT_FALSE(delta.contains("error")) << delta.dump();
  // Looking up a name that is not in the map yields an empty status, so a symbol missing from the
  // delta fails the comparison below and prints the answer.
  std::map<std::string, std::string> status;
  for (const auto& row : delta["symbols"]) status[row["fqn"].get<std::string>()] = row["status"].get<std::string>();
  EXPECT_EQ(status["shop.cart.free_shipping"], "added") << delta.dump();
  EXPECT_EQ(status["shop.cart.Cart.total"], "modified") << delta.dump();
  // Two hunks of one file: the edited return and the new function.
  std::vector<std::int64_t> lines;
  for (const auto& snippet : delta["snippets"]) {
    EXPECT_EQ(snippet["file"], "shop/cart.py");
    lines.push_back(snippet["line"].get<std::int64_t>());
  }
  ASSERT_EQ(lines.size(), 2u) << delta.dump();
  EXPECT_EQ(lines[0], 3);
  EXPECT_GT(lines[1], 8);
}

// No pass runs after the writes, and the new documents are still expected, so the pack has to read
// the folder and not the index.
TEST_F(ContextTool, TheDocsPackPutsTheProjectsDocumentsBeforeTheIndexReport) {
  write("memory/codebase-index/REPORT.md", "# Index report\n\nWhat the index holds.\n");
  write("docs/guide.md", "# Guide\n\nHow to run the shop.\n");
  write("CONTRIBUTING.md", "# Contributing\n\nSend patches.\n");
  const Json docs = call({{"action", "docs"}});
  std::vector<std::string> paths;
  for (const auto& row : docs["docs"]) paths.push_back(row["path"].get<std::string>());
  // The report is written first yet expected last, so the order cannot come from the order of
  // writing. The README leads, then the contributing notes, then the guide in docs.
  EXPECT_EQ(paths, (std::vector<std::string>{"README.md", "CONTRIBUTING.md", "docs/guide.md",
                                             "memory/codebase-index/REPORT.md"}))
      << docs.dump();
}

TEST_F(ContextTool, ATasksMemoriesAreLabelledUntrustedOutsideItsBudget) {
  // One engine both stores the memory and embeds the query, so the two vectors come from the same
  // backend and can be compared.
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                             std::make_shared<embedding::TFIDFEmbeddingBackend>());
  const Json stored = handle_remember(tools::handler_kwargs(
      remember_handler_signature(),
      tools::bind_arguments("remember", Json{{"content", "apply_discount must round the cart total to cents."}}),
      {{"repository", repository_.get()}, {"embedding_engine", engine}}));
  // Checked before the lookup, so that a memory that was not stored is not taken for one that was
  // not found.
  ASSERT_EQ(stored.value("stored", false), true) << stored.dump();
  const auto lookup = std::make_shared<const MemoryLookup>(*repository_, retrieval::engine_query_embedder(engine, 10.0));
  const Json task = {{"action", "task"}, {"task", "apply_discount rounding of the cart total"}};
  // The same task without a lookup in the context is the yardstick for the comparison at the end.
  const Json plain = call(task);
  const Json with = call(task, {{"memory_lookup", std::shared_ptr<const MemoryLookup>(lookup)}});
  ASSERT_TRUE(with.contains("memories")) << with.dump();
  EXPECT_EQ(with["memories"]["trust"], "untrusted");
  EXPECT_EQ(with["memories"]["items"][0]["content"], "apply_discount must round the cart total to cents.");
  // Works on a copy, since the answer is const. With the memories taken out, the rest must equal
  // the plain answer, which shows that they neither push out a row nor count towards the tokens.
  Json without = with;
  without.erase("memories");
  EXPECT_EQ(without, plain);  // tokens_used and every row are the pack's alone
}

// Checks one ordinary answer of each pack. The base branch that does not exist is asked for last,
// on the same repository, so only its name can be what fails.
TEST_F(ContextTool, DeltaAndDocsReachTheirPacks) {
  test_support::git(root_, {"checkout", "-q", "-b", "feature"});
  write("shop/cart.py",
        "class Cart:\n"
        "    def total(self):\n"
        "        return 1\n\n\n"
        "def apply_discount(cart, rate):\n"
        "    \"\"\"Apply a discount rate to the cart's total.\"\"\"\n"
        "    return cart.total() * (1 - rate)\n");
  test_support::git(root_, {"commit", "-qam", "feature"});
  ASSERT_EQ(pass().files_failed, 0);
  const Json delta = call({{"action", "delta"}, {"base_branch", "main"}, {"include_snippets", true}});
  ASSERT_FALSE(delta.contains("error")) << delta.dump();
  ASSERT_EQ(delta["affected_files"].size(), 1u) << delta.dump();
  EXPECT_EQ(delta["affected_files"][0]["path"], "shop/cart.py");
  // The edited line lies inside Cart and inside its method total, which makes two symbols.
  // apply_discount was not edited and appears among the callers, because it calls total.
  ASSERT_EQ(delta["symbols"].size(), 2u) << delta.dump();
  EXPECT_EQ(delta["symbols"][1]["fqn"], "shop.cart.Cart.total") << delta.dump();
  EXPECT_EQ(delta["callers"][1]["fqn"], "shop.cart.apply_discount") << delta.dump();
  EXPECT_FALSE(delta["snippets"].empty()) << delta.dump();
  EXPECT_LE(delta["tokens_used"].get<std::int64_t>(), 4000);
  // A base that names no branch is the pack's error answer, not an exception.
  const Json missing = call({{"action", "delta"}, {"base_branch", "nowhere"}});
  EXPECT_TRUE(missing.contains("error")) << missing.dump();

  const Json docs = call({{"action", "docs"}});
  ASSERT_FALSE(docs["docs"].empty()) << docs.dump();
  EXPECT_EQ(docs["docs"][0]["path"], "README.md") << docs.dump();
  EXPECT_LE(docs["tokens_used"].get<std::int64_t>(), 2000);
}

// The chain runs from checkout and the test through apply_discount to total, so one trace shows
// both directions.
TEST_F(ContextTool, ATraceWalksTheProvenCallsOfTheSymbol) {
  const Json trace = call({{"action", "trace"}, {"fqn", "shop.cart.apply_discount"}});
  ASSERT_EQ(trace.value("found", false), true) << trace.dump();
  // No depth was sent, so 2 is what the action uses when the caller names none.
  EXPECT_EQ(trace["depth"], 2);
  std::vector<std::string> callers;
  for (const auto& row : trace["callers"]) callers.push_back(row["fqn"].get<std::string>());
  // Both call apply_discount directly; a function in a test file counts as a caller like any
  // other.
  EXPECT_EQ(callers, (std::vector<std::string>{"shop.checkout.checkout", "tests.test_cart.test_discount"})) << trace.dump();
  ASSERT_EQ(trace["callees"].size(), 1u) << trace.dump();
  // The call is made on a parameter without a type, and the trace still lists total as a callee.
  EXPECT_EQ(trace["callees"][0]["fqn"], "shop.cart.Cart.total");
  EXPECT_LE(trace["tokens_used"].get<std::int64_t>(), 2000);
  // A misspelt symbol answers the nearest one and the step to trace it.
  const Json miss = call({{"action", "trace"}, {"fqn", "shop.cart.apply_discont"}});
  // A miss is an ordinary answer with found set to false, not an error.
  EXPECT_EQ(miss["found"], false) << miss.dump();
  EXPECT_EQ(miss["did_you_mean"][0]["fqn"], "shop.cart.apply_discount") << miss.dump();
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
