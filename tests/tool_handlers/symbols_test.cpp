// The symbol tool over a real indexed repository of Python and TypeScript files and their
// tests: names resolved from a suffix, misses answered with the nearest symbols, callers
// with the guessed ones apart, the type hierarchy on both sides, the paging of references
// (grown by a real change), and similar symbols by their stored vectors.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/tool_handlers/code/explore_pointers.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::IndexerFixture;

// The calls of `ping` in a generated module of `count` functions.
std::string pinging_module(int count) {
  // The module uses ping once in its import line and once in each function, so a count of 119
  // gives 120 references, 119 of them calls. The paging test depends on this sum.
  std::string text = "from shop.ping import ping\n\n";
  for (int i = 0; i < count; ++i) text += "\ndef use_" + std::to_string(i) + "():\n    return ping()\n";
  return text;
}

// A small shop in Python and TypeScript, indexed anew for each test. The tests query it through
// ask, or through handle_symbol where they need to skip the argument handling or leave out the
// repository root.
class SymbolTool : public IndexerFixture {
 protected:
  // The files must be written before pass(true) indexes them. A fatal assertion in SetUp keeps the
  // test body from running, so a file that fails to index is reported here and not as a missing
  // symbol later.
  void SetUp() override {
    IndexerFixture::SetUp();
    write("shop/__init__.py", "");
    write("shop/base.py",
          "class Base:\n"
          "    def describe(self):\n"
          "        return 'base'\n\n\n"
          "class Mixin:\n"
          "    pass\n");
    // Cart has two bases and one subclass, which gives the hierarchy test both directions and,
    // from BigCart, a second level upwards.
    write("shop/cart.py",
          "from shop.base import Base, Mixin\n\n\n"
          "class Cart(Base, Mixin):\n"
          "    \"\"\"A shopping cart.\"\"\"\n"
          "    def total(self):\n"
          "        return 0\n\n\n"
          "class BigCart(Cart):\n"
          "    pass\n\n\n"
          "def apply_discount(cart, rate):\n"
          "    return cart.total() * (1 - rate)\n");
    write("shop/cli_tools.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def run_checkout():\n"
          "    cart = Cart()\n"
          "    return apply_discount(cart, 0.1)\n");
    write("shop/html_view.py", "class HtmlView:\n    def render(self):\n        return '<p>'\n");
    write("shop/pdf_view.py", "class PdfView:\n    def render(self):\n        return b'%PDF'\n");
    // The type of view is not stated and two classes define render, so the edge from this call is
    // a guess and its target may be either method.
    write("shop/publish.py", "def publish(view):\n    return view.render()\n");
    write("shop/ping.py", "def ping():\n    return 1\n");
    // With the import, 119 callers make 120 references: a page at offset 100 with limit 20 then
    // ends exactly at the total.
    write("shop/many.py", pinging_module(119));
    write("tests/test_cart.py",
          "from shop.cart import Cart, apply_discount\n\n\n"
          "def test_discount():\n"
          "    assert apply_discount(Cart(), 0.5) == 0\n");
    write("web/money.ts",
          "export function formatPrice(value: number): string {\n  return value.toFixed(2);\n}\n\n"
          "export class Price {\n  constructor(public value: number) {}\n}\n\n"
          "export class Discounted extends Price {}\n");
    write("web/checkout.ts",
          "import { formatPrice } from './money';\n\n"
          "export function checkout(): string {\n  return formatPrice(3);\n}\n");
    write("web/money.test.ts",
          "import { formatPrice } from './money';\n\n"
          "test('formats', () => {\n  expect(formatPrice(1)).toBe('1.00');\n});\n");
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // Normalizes the arguments, binds them and hands them to the handler along with the repository
  // and its root. Entries of more are written last and replace action or fqn if they share the
  // name.
  Json ask(const std::string& action, const std::string& fqn, const Json& more = Json::object(),
           const WikiPageLookup* wiki = nullptr) {
    Json arguments = {{"action", action}, {"fqn", fqn}};
    for (const auto& [key, value] : more.items()) arguments[key] = value;
    const Json bound = tools::bind_arguments("symbol", tools::normalize_arguments("symbol", arguments).arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    // Without a lens the context gets no such entry at all, so a test can compare a handler that
    // has a wiki with one that has none.
    if (wiki != nullptr) context.push_back({"wiki_lens", wiki});
    return handle_symbol_call(tools::handler_kwargs(symbol_handler_signature(), bound, std::move(context)));
  }
  // Uses at, so a row without an fqn throws instead of passing as an empty name.
  static std::vector<std::string> fqns(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.at("fqn").get<std::string>());
    return out;
  }
  // Keeps the order in which the answer holds its keys, so comparing the result checks the layout
  // of the answer as well as its content.
  static std::vector<std::string> keys(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& [key, value] : answer.items()) out.push_back(key);
    return out;
  }
};

TEST_F(SymbolTool, ASuffixResolvesToTheStoredSymbolAndSaysSo) {
  const Json detail = ask("detail", "cart.Cart");
  EXPECT_EQ(detail["found"], true) << detail;
  EXPECT_EQ(detail["fqn"], "shop.cart.Cart");
  EXPECT_EQ(detail["file"], "shop/cart.py");
  EXPECT_EQ(detail["docstring"], "A shopping cart.");
  // The complete list of keys, in order: a field added to, dropped from or moved within the detail
  // answer fails here. The resolved key comes last and is there because the name asked was a
  // suffix.
  EXPECT_EQ(keys(detail), (std::vector<std::string>{"found", "fqn", "name", "kind", "file", "start_line", "end_line",
                                                    "signature", "is_export", "docstring", "docstring_truncated",
                                                    "resolved"}));
  EXPECT_NE(detail["resolved"].get<std::string>().find("shop.cart.Cart"), std::string::npos) << detail;
  // The stored name asked exactly resolves without a word about it.
  EXPECT_FALSE(ask("detail", "shop.cart.Cart").contains("resolved"));
  // path:name, and the suffix for another action.
  EXPECT_EQ(ask("detail", "web/money.ts:formatPrice")["found"], true);
  const Json references = ask("references", "money.formatPrice");
  EXPECT_TRUE(references.contains("resolved")) << references;
  // A file that imports the function and calls it has several rows, so the paths are gathered in a
  // set before they are compared.
  std::set<std::string> files;
  for (const auto& row : references["references"]) files.insert(row["file"].get<std::string>());
  EXPECT_EQ(files, (std::set<std::string>{"web/checkout.ts", "web/money.test.ts"})) << references;
  // Each row has the code of its line, read from the work tree.
  for (const auto& row : references["references"]) {
    EXPECT_NE(row.value("code", "").find("formatPrice"), std::string::npos) << row;
  }
}

// The name asked is one letter longer than the stored shop.cart.Cart, close enough for a
// suggestion but not a match. The answer must stay a miss and offer the near name, without
// resolving to it.
TEST_F(SymbolTool, AMissingNameAnswersTheNearestSymbolsForEveryAction) {
  for (const std::string action : {"detail", "references", "callers", "hierarchy", "similar"}) {
    SCOPED_TRACE(action);
    const Json answer = ask(action, "shop.cart.Carts");
    EXPECT_EQ(answer["found"], false) << answer;
    ASSERT_FALSE(answer["did_you_mean"].empty()) << answer;
    EXPECT_EQ(answer["did_you_mean"][0]["fqn"], "shop.cart.Cart") << answer;
    ASSERT_EQ(answer["next_steps"].size(), 1u) << answer;
    EXPECT_EQ(answer["next_steps"][0]["tool"], "symbol");
    // The suggested step keeps the action that was asked and changes just the name, so following
    // it answers the original question.
    EXPECT_EQ(answer["next_steps"][0]["args"], (Json{{"action", action}, {"fqn", "shop.cart.Cart"}}));
    EXPECT_FALSE(answer.contains("resolved"));
  }
  // The wording is the same but the key differs: detail puts it under message and callers under
  // error. A reader of these answers has to know both.
  EXPECT_EQ(ask("detail", "shop.cart.Carts")["message"], "Symbol not found: shop.cart.Carts");
  EXPECT_EQ(ask("callers", "shop.cart.Carts")["error"], "Symbol not found: shop.cart.Carts");
  EXPECT_EQ(ask("references", "shop.cart.Carts")["total_count"], 0);
  // Nothing near: the step searches the names.
  const Json far = ask("detail", "zzqqxx");
  // The list is present and empty, so a reader can loop over it without testing for the key first.
  EXPECT_EQ(far["did_you_mean"], Json::array());
  EXPECT_EQ(far["next_steps"][0]["tool"], "search") << far;
  // An action outside the five is only an error, whatever the name resolves to.
  for (const std::string action : {"Detail", "definition"}) {
    // Calls handle_symbol directly, so the action arrives exactly as written here. "Detail"
    // differs from a valid action by its capital letter alone and is still refused.
    const Json refused = handle_symbol(*repository_, action, {.fqn = "shop.cart.Cart"});
    // Comparing the whole object proves that nothing is looked up for a bad action: the fqn given
    // is a stored one, yet no symbol data appears beside the error.
    EXPECT_EQ(refused, (Json{{"error", "Unknown action: " + action +
                                           ". Must be one of: detail, references, callers, hierarchy, similar"}}));
  }
  // An empty name asks nothing and suggests nothing.
  const Json empty = handle_symbol(*repository_, "callers", {});
  EXPECT_EQ(empty["error"], "FQN is required");
  EXPECT_FALSE(empty.contains("did_you_mean"));
  // The counts stay an empty object when no name is given, so the shape of a references answer
  // holds even on an error.
  EXPECT_EQ(handle_symbol(*repository_, "references", {})["usage_counts"], Json::object());
}

TEST_F(SymbolTool, TheFirstPageOfCallersListsTheGuessedOnesApart) {
  const std::string html = "shop.html_view.HtmlView.render";
  const std::string pdf = "shop.pdf_view.PdfView.render";
  // Which render the guessed edge points at is left to the indexer, so the test reads the target
  // from the database and then asks for the callers of that one.
  const std::string guessed_target =
      scalar("SELECT t.fqn FROM edges e JOIN symbols t ON t.id = e.target_id JOIN symbols s ON s.id = e.source_id "
             "WHERE s.fqn = 'shop.publish.publish' AND e.resolution IN ('ambiguous', 'model')");
  ASSERT_TRUE(guessed_target == html || guessed_target == pdf) << guessed_target;
  const Json first = ask("callers", guessed_target);
  // The guess must not slip into the main list: callers is empty although publish may well call
  // this method, and the guess stands under its own key.
  EXPECT_EQ(first["callers"], Json::array()) << first;
  ASSERT_EQ(first["guessed_count"], 1) << first;
  EXPECT_EQ(first["guessed"][0]["fqn"], "shop.publish.publish");
  EXPECT_EQ(first["guessed"][0]["call_line"], 2);
  // The code of the call line comes without its indentation.
  EXPECT_EQ(first["guessed"][0]["code"], "return view.render()");
  EXPECT_EQ(first["guessed"][0]["resolution"], "ambiguous");
  // Guesses belong to the first page. Repeating them at offset 50 would make a reader who joins
  // the pages count them twice, so both keys are gone.
  const Json later = ask("callers", guessed_target, {{"offset", 50}});
  EXPECT_FALSE(later.contains("guessed")) << later;
  EXPECT_FALSE(later.contains("guessed_count"));

  // Proven callers to a depth, with the code of each call line.
  const Json callers = ask("callers", "shop.cart.apply_discount", {{"depth", 2}});
  // Both callers reach apply_discount directly and nothing in the fixture calls either of them, so
  // a depth of 2 finds no more than a depth of 1 would.
  EXPECT_EQ(fqns(callers["callers"]), (std::vector<std::string>{"shop.cli_tools.run_checkout",
                                                                 "tests.test_cart.test_discount"}))
      << callers;
  EXPECT_EQ(callers["callers"][0]["code"], "return apply_discount(cart, 0.1)");
  EXPECT_FALSE(callers.contains("guessed"));
  // Without a root no row has code.
  const Json bare = handle_symbol(*repository_, "callers", {.fqn = "shop.cart.apply_discount"});
  // The source line is read from the work tree, which needs the root; the row itself still comes
  // back from the index.
  EXPECT_FALSE(bare["callers"][0].contains("code")) << bare;
}

TEST_F(SymbolTool, TheHierarchyListsBasesAndSubclasses) {
  const Json cart = ask("hierarchy", "shop.cart.Cart");
  // The bases come in the order the class statement names them, Base before Mixin.
  EXPECT_EQ(fqns(cart["ancestors"]), (std::vector<std::string>{"shop.base.Base", "shop.base.Mixin"})) << cart;
  EXPECT_EQ(fqns(cart["descendants"]), std::vector<std::string>{"shop.cart.BigCart"});
  EXPECT_EQ(cart["ancestors_total_count"], 2);
  EXPECT_EQ(cart["descendants_total_count"], 1);
  EXPECT_EQ(cart["truncated"], false);
  EXPECT_FALSE(cart.contains("note"));
  // Without a depth the tool walks one edge; deeper on asking.
  EXPECT_EQ(fqns(ask("hierarchy", "shop.cart.BigCart", {{"direction", "ancestors"}})["ancestors"]),
            std::vector<std::string>{"shop.cart.Cart"});
  const Json deep = ask("hierarchy", "shop.cart.BigCart", {{"direction", "ancestors"}, {"depth", 2}});
  // Nearer types come first: Cart is one edge away, its two bases are two edges away.
  EXPECT_EQ(fqns(deep["ancestors"]),
            (std::vector<std::string>{"shop.cart.Cart", "shop.base.Base", "shop.base.Mixin"}))
      << deep;
  // A side that was not asked for leaves no count behind, so a missing count does not read as
  // zero.
  EXPECT_FALSE(deep.contains("descendants_total_count"));
  const Json from_base = ask("hierarchy", "shop.base.Base", {{"direction", "descendants"}, {"depth", 3}});
  EXPECT_EQ(fqns(from_base["descendants"]), (std::vector<std::string>{"shop.cart.Cart", "shop.cart.BigCart"}));
  // A page of one: the side has more.
  const Json paged = ask("hierarchy", "shop.cart.Cart", {{"limit", 1}});
  // Cart has two ancestors and one descendant. With a limit of 1 an ancestor is left over while
  // the descendants fit, and one unfinished side is enough to set truncated and has_more for the
  // whole answer.
  EXPECT_EQ(paged["ancestors_has_more"], true) << paged;
  EXPECT_EQ(paged["truncated"], true);
  EXPECT_EQ(paged["has_more"], true);
  // A type without supertypes asked for them: the note; with subtypes only: none.
  EXPECT_EQ(ask("hierarchy", "shop.base.Base", {{"direction", "ancestors"}})["note"], NO_HIERARCHY);
  // Base has no supertypes but it does have a subclass, so looking both ways finds something and
  // no note is due. The check also passes when the key is missing, as a missing key reads as null.
  EXPECT_FALSE(ask("hierarchy", "shop.base.Base")["note"].is_string());
  // TypeScript's extends too.
  EXPECT_EQ(fqns(ask("hierarchy", "money.Price")["descendants"]),
            std::vector<std::string>{scalar("SELECT fqn FROM symbols WHERE name = 'Discounted'")});
}

TEST_F(SymbolTool, ReferencesArePagedByTheirTotalAcrossAChange) {
  const Json all = ask("references", "shop.ping.ping", {{"limit", 500}});
  // 119 calls and the one import line of shop/many.py.
  ASSERT_EQ(all["total_count"], 120) << all["usage_counts"];
  EXPECT_EQ(all["references"].size(), 120u);
  // The usage counts describe the whole list: summed over the kinds they must give the same 120 as
  // total_count.
  std::int64_t counted = 0;
  for (const auto& [kind, count] : all["usage_counts"].items()) counted += count.get<std::int64_t>();
  EXPECT_EQ(counted, 120) << all["usage_counts"];
  EXPECT_EQ(all["usage_counts"]["call"], 119) << all["usage_counts"];
  // Offset 100 plus limit 20 is 120, exactly the total, so this page is full and still the last. A
  // test for more that took equality as more would fail here.
  const Json last = ask("references", "shop.ping.ping", {{"offset", 100}, {"limit", 20}});
  EXPECT_EQ(last["references"].size(), 20u);
  EXPECT_EQ(last["total_count"], 120);
  EXPECT_EQ(last["truncated"], false);
  EXPECT_EQ(last["has_more"], false);
  EXPECT_EQ(last["offset"], 100);
  // The pages cut the one list without a gap or a repeat.
  Json joined = ask("references", "shop.ping.ping", {{"limit", 100}})["references"];
  // The first 100 rows and the last 20 must give the full list row by row, which holds only if the
  // order is the same from one query to the next.
  for (const auto& row : last["references"]) joined.push_back(row);
  EXPECT_EQ(joined, all["references"]);

  // A page past the end, however far, is empty and has nothing after it.
  for (const std::string action : {"references", "hierarchy"}) {
    // Adding any positive limit to this offset would leave the 64-bit range, so the end of the
    // page cannot be found by a plain sum.
    const Json far = ask(action, "shop.ping.ping", {{"offset", std::numeric_limits<std::int64_t>::max()}});
    EXPECT_EQ(far["has_more"], false) << far;
    EXPECT_EQ(far["truncated"], false);
  }

  // One more caller: the same page now has more after it.
  write("shop/many.py", pinging_module(120));
  // Indexes the change over the existing index, without the clear used further down. With 120
  // functions the total becomes 121, and a page ending at 120 now leaves one row.
  pass();
  const Json grown = ask("references", "shop.ping.ping", {{"offset", 100}, {"limit", 20}});
  EXPECT_EQ(grown["total_count"], 121);
  EXPECT_EQ(grown["references"].size(), 20u);
  EXPECT_EQ(grown["truncated"], true);
  EXPECT_EQ(grown["has_more"], true);
  // The index after the change answers as one built from scratch.
  const Json changed = ask("references", "shop.ping.ping", {{"limit", 500}});
  // The old index is cleared before the full pass, so the second answer owes nothing to rows kept
  // from earlier. Comparing whole answers covers the order of the rows as well as the counts.
  clear();
  pass(true);
  EXPECT_EQ(ask("references", "shop.ping.ping", {{"limit", 500}}), changed);
}

// Offsets and limits at and past the ends of 64 bits, as a host writes them, through
// admission and handed to the handler as they came: each paged action answers a page past
// the end, or its whole list, and never an error.
TEST_F(SymbolTool, OffsetsAndLimitsPastSixtyFourBitsGiveAPagePastTheEndOrTheWholeList) {
  // Kept as text and parsed as JSON, since some of these values fit no 64-bit signed integer. The
  // first three parse as unsigned integers. The fourth is one below the smallest signed value and,
  // like 1e300, parses as a floating point number.
  const char* const numbers[] = {"18446744073709551615", "9223372036854775807", "9223372036854775808",
                                 "-9223372036854775809", "1e300"};
  // items_key names the list to read in each answer; for hierarchy one side, the ancestors, stands
  // for both.
  const struct {
    const char* action;
    const char* fqn;
    const char* items_key;
  } pages[] = {{"references", "shop.ping.ping", "references"},
               {"callers", "shop.cart.apply_discount", "callers"},
               {"hierarchy", "shop.cart.Cart", "ancestors"}};
  // Binds the arguments without normalize_arguments, so the number reaches the handler as it was
  // parsed. It sets one paging argument at a time and leaves the other at its default.
  const auto raw = [&](const std::string& action, const std::string& fqn, const char* name, const Json& number) {
    const Json bound = tools::bind_arguments("symbol", {{"action", action}, {"fqn", fqn}, {name, number}});
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    return handle_symbol_call(tools::handler_kwargs(symbol_handler_signature(), bound, std::move(context)));
  };
  for (const auto& page : pages) {
    // The reference answer. It must not be empty, or the comparisons of whole lists below would
    // hold for a handler that returns nothing.
    const Json whole = ask(page.action, page.fqn, {{"limit", 500}});
    ASSERT_FALSE(whole[page.items_key].empty()) << whole;
    for (const char* text : numbers) {
      SCOPED_TRACE(std::string(page.action) + " " + text);
      const Json number = Json::parse(text);
      for (const bool admit : {true, false}) {
        // The direct call is made just for numbers parsed as integers; the two floating point ones
        // go through admission alone.
        if (!admit && !number.is_number_integer()) continue;
        const Json past = admit ? ask(page.action, page.fqn, {{"offset", number}, {"limit", 500}})
                                : raw(page.action, page.fqn, "offset", number);
        EXPECT_FALSE(past.contains("error")) << past;
        // An offset far below zero starts at the beginning, so the full list is expected. An
        // offset far above the end gives an empty page with nothing after it.
        if (number.get<double>() < 0) {
          EXPECT_EQ(past[page.items_key], whole[page.items_key]) << past;
        } else {
          EXPECT_EQ(past[page.items_key], Json::array()) << past;
          EXPECT_EQ(past["has_more"], false) << past;
          EXPECT_EQ(past["truncated"], false) << past;
        }
        const Json all = admit ? ask(page.action, page.fqn, {{"limit", number}})
                               : raw(page.action, page.fqn, "limit", number);
        EXPECT_FALSE(all.contains("error")) << all;
        // For a negative limit the test asks no more than an answer without an error. The huge
        // positive ones must act as no limit and return the whole list.
        if (number.get<double>() < 0) continue;
        EXPECT_EQ(all["has_more"], false) << all;
        EXPECT_EQ(all[page.items_key], whole[page.items_key]) << all;
      }
    }
  }
}

TEST_F(SymbolTool, SimilarRanksTheStoredVectorsByCosine) {
  const auto id_of = [this](const std::string& fqn) { return std::stoll(scalar("SELECT id FROM symbols WHERE fqn = ?", {fqn})); };
  // Vectors chosen so the cosines with Cart are easy to work out: BigCart 0.9 / sqrt(0.82), about
  // 0.994; Base 0.6 / 1 = 0.6; ping 0, as it shares no axis.
  std::vector<storage::SymbolVector> rows = {
      {id_of("shop.cart.Cart"), {1, 0, 0, 0}},
      {id_of("shop.cart.BigCart"), {0.9, 0.1, 0, 0}},
      {id_of("shop.base.Base"), {0.6, 0.8, 0, 0}},
      {id_of("shop.ping.ping"), {0, 0, 1, 0}},
  };
  repository_->embeddings.store_symbol_embeddings(rows, "texthash", repository_->db().index_generation(),
                                                  embedding::EMBEDDING_TEXT_VERSION);
  // The rows were stored directly and not by an embedding pass, so the search index is invalidated
  // by hand before the first query.
  repository_->embeddings.invalidate_symbol_embedding_index();
  const Json similar = ask("similar", "cart.Cart");
  // Cart itself is left out although its cosine with itself is 1, and ping at 0 falls away under
  // the default threshold.
  EXPECT_EQ(fqns(similar["similar"]), (std::vector<std::string>{"shop.cart.BigCart", "shop.base.Base"})) << similar;
  EXPECT_GT(similar["similar"][0]["score"].get<double>(), 0.99);
  EXPECT_NEAR(similar["similar"][1]["score"].get<double>(), 0.6, 1e-3);
  EXPECT_EQ(similar["similar"][0]["file"], "shop/cart.py");
  EXPECT_TRUE(similar.contains("resolved"));
  // A threshold of 0.7 lies between the two scores, so BigCart stays and Base goes.
  EXPECT_EQ(fqns(ask("similar", "shop.cart.Cart", {{"similarity_threshold", 0.7}})["similar"]),
            std::vector<std::string>{"shop.cart.BigCart"});
  // With the threshold at 0 the limit does the cutting, which shows that the best match is the one
  // kept.
  EXPECT_EQ(fqns(ask("similar", "shop.cart.Cart", {{"limit", 1}, {"similarity_threshold", 0.0}})["similar"]),
            std::vector<std::string>{"shop.cart.BigCart"});
  // A symbol without a vector lists nothing and says why.
  const Json unembedded = ask("similar", "shop.cart.apply_discount");
  // apply_discount was given no vector above. An empty list with a note tells this apart from a
  // symbol that has a vector and no near neighbours.
  EXPECT_EQ(unembedded["similar"], Json::array());
  EXPECT_TRUE(unembedded["note"].is_string()) << unembedded;
}

// The pages a wiki lens finds for one file.
class OneFileWiki final : public WikiPageLookup {
 public:
  Json pages_for(std::string_view) const override { return Json::array(); }
  Json pages_citing(const std::vector<std::string>& paths) const override {
    // Recorded before the answer is chosen, so lookups that find no page are counted too.
    asked.push_back(paths);
    // Matches just when the list holds this single path; the same path beside another one finds
    // nothing.
    if (paths == std::vector<std::string>{"shop/cart.py"}) return Json::array({{{"page_id", "cart"}, {"title", "Cart"}, {"stale", false}}});
    return Json::array();
  }
  // Mutable because pages_citing is const and still has to log its calls.
  mutable std::vector<std::vector<std::string>> asked;
};

TEST_F(SymbolTool, DetailListsTheWikiPagesOfItsFileOnlyWhenThereAreAny) {
  OneFileWiki wiki;
  const Json cart = ask("detail", "shop.cart.Cart", {}, &wiki);
  // The pages the lens returns must appear in the answer unchanged.
  EXPECT_EQ(cart["wiki_pages"], Json::array({{{"page_id", "cart"}, {"title", "Cart"}, {"stale", false}}})) << cart;
  EXPECT_FALSE(ask("detail", "shop.base.Base", {}, &wiki).contains("wiki_pages"));
  EXPECT_FALSE(ask("detail", "shop.cart.Cart").contains("wiki_pages"));
  const std::size_t asked = wiki.asked.size();
  EXPECT_FALSE(ask("detail", "shop.nothing.Here", {}, &wiki).contains("wiki_pages"));
  // The log must not grow for an unknown name: without a stored symbol there is no file to look up
  // pages for.
  EXPECT_EQ(wiki.asked.size(), asked) << "a name that is not stored asks the lens nothing";
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
