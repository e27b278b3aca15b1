// The facts of a page's files read from real indexes made in the test, and what is made of
// them: the production use of each declaration (tests and guesses count not), the quota by
// which a page's declarations are chosen (every file represented, none above its share),
// the graph neighbours, the file seeds, the spread of deep-treatment names, the name
// matches, the blocks an author reads, and the document helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/wiki/ground/scope_facts.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {
namespace {

using storage::ScopeSymbol;

const std::vector<std::pair<std::string, std::string>> SCOPE_SHOP = {
    {"shop/__init__.py", ""},
    {"shop/cart.py",
     "\"\"\"Shopping cart of the shop.\"\"\"\n\n\nclass Cart:\n    def add(self, item):\n        return item\n\n\n"
     "def make_cart():\n    return Cart()\n\n\ndef _helper():\n    return 1\n\n\nTAX_RATE = 3\n"},
    {"shop/prices.py",
     "\"\"\"Prices and discounts.\"\"\"\nfrom shop.cart import make_cart\nfrom app.settings import limit\n\n\n"
     "def price(x):\n    return make_cart()\n\n\ndef discount(x):\n    return limit()\n"},
    {"app/__init__.py", ""},
    {"app/settings.py", "def limit():\n    return 5\n\n\nLIMIT = 5\n"},
    {"app/main.py",
     "from shop.cart import make_cart, Cart, TAX_RATE\nfrom shop.prices import price\n\n\ndef run():\n"
     "    c = make_cart()\n    print(TAX_RATE)\n    return price(c)\n"},
    {"tests/test_cart.py",
     "from shop.cart import make_cart\n\n\ndef test_make_cart():\n    assert make_cart() is not None\n"
     "    # discount is checked elsewhere\n"},
    {"docs/design.md", "# Design\n\nStatus: Proposed\n\nWe will build `shop/cart.py`.\n"},
};

// Reads a work tree's files as lines, counting the reads of each path.
struct ScopeCountingReader {
  std::filesystem::path root;
  std::map<std::string, int> reads;
  std::set<std::string> unreadable;

  // The returned function holds `this`, so the struct has to stay in place and outlive every load
  // that uses it. The count goes up before either failure is checked, so an attempt on an
  // unreadable path is counted as well.
  LineReader reader() {
    return [this](const std::string& path) -> std::optional<std::vector<std::string>> {
      ++reads[path];
      if (unreadable.contains(path)) return std::nullopt;
      std::ifstream in(root / path);
      if (!in) return std::nullopt;
      std::vector<std::string> out;
      for (std::string line; std::getline(in, line);) out.push_back(line);
      return out;
    };
  }
};

// The framework makes a new fixture object and runs SetUp for each test, so a test can add edges
// to its index without disturbing the others.
class ScopeFactsShop : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index(SCOPE_SHOP);
    files_.root = root_;
  }
  // Writes a row straight into the edges table, past the indexer, so a test can choose the
  // resolution. Facts are a snapshot: an edge shows only in a load that comes after it.
  void edge(std::int64_t source, std::int64_t target, const std::string& kind, const std::string& resolution) {
    repository_->db().execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, ?, ?)",
                              {source, target, kind, resolution});
  }
  ScopeFacts load(const std::vector<std::string>& paths) {
    return load_scope_facts(repository_->db(), paths, files_.reader());
  }
  // Asks for the page in an untidy way: one path twice, one with a leading `./`, one that is not
  // indexed. Tests that go through here also rely on the three real files coming out once each
  // under their plain paths.
  ScopeFacts page() { return load({"shop/cart.py", "./shop/prices.py", "docs/design.md", "nope.py", "shop/cart.py"}); }
  // Returns the first declaration of that name as a reference into `facts`, which has to outlive
  // it. A missing name throws, so the test fails with the name instead of comparing a wrong id.
  const ScopeSymbol& named(const ScopeFacts& facts, const std::string& name) {
    for (const auto& symbol : facts.symbols) {
      if (symbol.name == name) return symbol;
    }
    throw std::runtime_error("no declaration " + name);
  }

  ScopeCountingReader files_;
};

TEST_F(ScopeFactsShop, LoadsTheIndexedFilesOnceWithTheirCardsDeclarationsAndRoles) {
  // An indexed file that cannot be read keeps its card and its two declarations, which come from
  // the index. Only what is taken from the text is lost: the card has 0 lines, false and no
  // summary.
  files_.unreadable.insert("shop/prices.py");
  const auto facts = page();
  EXPECT_EQ(facts.paths, (std::set<std::string>{"docs/design.md", "shop/cart.py", "shop/prices.py"}));
  // One read each, though shop/cart.py was asked for twice, and no entry for nope.py: a path
  // outside the index is dropped before the reader is called.
  EXPECT_EQ(files_.reads, (std::map<std::string, int>{{"docs/design.md", 1}, {"shop/cart.py", 1}, {"shop/prices.py", 1}}));
  EXPECT_EQ(facts.cards, (std::vector<ScopeCard>{{"docs/design.md", "markdown", 5, true, "", 0},
                                                 {"shop/cart.py", "python", 17, true, "Shopping cart of the shop.", 5},
                                                 {"shop/prices.py", "python", 0, false, "", 2}}));
  std::vector<std::string> names;
  for (const auto& symbol : facts.symbols) names.push_back(symbol.path + " " + symbol.name);
  EXPECT_EQ(names, (std::vector<std::string>{"shop/cart.py Cart", "shop/cart.py add", "shop/cart.py make_cart",
                                             "shop/cart.py _helper", "shop/cart.py TAX_RATE", "shop/prices.py price",
                                             "shop/prices.py discount"}));
  EXPECT_EQ(facts.test_files, std::set<std::string>{"tests/test_cart.py"});
  EXPECT_TRUE(facts.production_files.contains("app/main.py"));
  // app/settings.py refers to nothing in the page; it is the target of an import in
  // shop/prices.py, so the set covers files on either end of a reference.
  EXPECT_TRUE(facts.production_files.contains("app/settings.py"));
  EXPECT_FALSE(facts.production_files.contains("docs/design.md"));
  EXPECT_EQ(facts.import_languages, std::set<std::string>{"python"});
  ASSERT_EQ(facts.test_mentions.size(), 1u);
  EXPECT_EQ(facts.test_mentions[0].path, "tests/test_cart.py");

  // Nothing indexed asked: no facts and no read.
  files_.reads.clear();
  EXPECT_EQ(load({"nope.py", "", "tests/../nope2.py"}), ScopeFacts{});
  EXPECT_TRUE(files_.reads.empty());
}

// One declaration's production use: (name, outside, inside, api).
struct ScopeFanInCase {
  const char* name;
  std::int64_t outside;
  std::int64_t inside;
  bool api;
};

TEST_F(ScopeFactsShop, FanInCountsProductionUseOnlyNotTestsGuessesOrUnverifiedEdges) {
  const auto run = symbol_id("app/main.py", "run");
  const auto discount = symbol_id("shop/prices.py", "discount");
  const auto helper = symbol_id("shop/cart.py", "_helper");
  const auto price = symbol_id("shop/prices.py", "price");
  const auto test = symbol_id("tests/test_cart.py", "test_make_cart");
  // The resolutions of these three edges are no evidence, so `discount` has to stay at 0 outside.
  // Were one of them counted, its `api` would still be true, so the count is what proves the case.
  edge(run, discount, "call", "ambiguous");
  edge(run, discount, "type", "model");
  edge(run, discount, "uses", "legacy");
  edge(test, price, "call", "unique");  // a test's use is no production use
  // This resolution would count, but the source is a test. Only the next edge, from app/main.py,
  // gives `_helper` its 1, and that one use makes even a private name part of the API.
  edge(test, helper, "call", "import");
  edge(run, helper, "type", "unique");  // a unique match is
  const auto facts = page();
  const auto fan_in = production_fan_in(facts);
  const std::vector<ScopeFanInCase> cases = {
      {"make_cart", 2, 2, true},  // imported and called by app/main.py, by shop/prices.py
      {"Cart", 1, 1, true},
      {"TAX_RATE", 1, 0, true},
      {"price", 2, 0, true},
      {"discount", 0, 0, true},  // an entry point: exported, top level, used by nothing
      {"_helper", 1, 0, true},
      {"add", 0, 0, false},  // a method is no entry point
  };
  for (const auto& c : cases) {
    const auto id = named(facts, c.name).id;
    EXPECT_EQ(fan_in.outside(id), c.outside) << c.name;
    EXPECT_EQ(fan_in.inside(id), c.inside) << c.name;
    EXPECT_EQ(fan_in.api(id), c.api) << c.name;
  }
  // Made over nothing, it knows nothing.
  const FanIn none;
  EXPECT_EQ(none.outside(named(facts, "make_cart").id), 0);
  EXPECT_FALSE(none.api(named(facts, "discount").id));
}

TEST_F(ScopeFactsShop, RanksEachFilesDeclarationsSeedsEachFileAndFindsTheNeighbours) {
  const auto facts = page();
  const auto fan_in = production_fan_in(facts);
  std::vector<std::string> ranked;
  for (const auto& [path, symbols] : ranked_by_file(facts, fan_in)) {
    ranked.push_back(path + ":");
    for (const auto& symbol : symbols) ranked.push_back(symbol.name);
  }
  // The API by use from outside, a public name before a private one, methods last here.
  EXPECT_EQ(ranked, (std::vector<std::string>{"docs/design.md:", "shop/cart.py:", "make_cart", "Cart", "TAX_RATE", "add",
                                              "_helper", "shop/prices.py:", "price", "discount"}));
  // A file without declarations cites its first line.
  EXPECT_EQ(file_seeds(facts, fan_in), (std::vector<FileSeed>{{"docs/design.md", 1, 1},
                                                              {"shop/cart.py", 9, 10},
                                                              {"shop/prices.py", 6, 7}}));

  // The code outside the page its files use, most used first, ties by path; the page's own
  // files are no neighbours, and a unique match of a constant's name is none either.
  const auto prices = load({"shop/prices.py"});
  // `prices` was loaded before this edge and `with_constant` after it, and the loop expects the
  // same neighbours from both. LIMIT must not turn up, and the two functions tie at 2, so `limit`
  // leads because app/ sorts before shop/.
  edge(symbol_id("shop/prices.py", "price"), symbol_id("app/settings.py", "LIMIT"), "uses", "unique");
  const auto with_constant = load({"shop/prices.py"});
  for (const auto* f : {&prices, &with_constant}) {
    const auto got = neighbours(*f, 10);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first.name, "limit");
    EXPECT_EQ(got[0].second, 2);
    EXPECT_EQ(got[1].first.name, "make_cart");
    EXPECT_EQ(got[1].second, 2);
  }
  EXPECT_EQ(neighbours(prices, 1).size(), 1u);
  EXPECT_TRUE(neighbours(prices, 0).empty());
  // With shop/cart.py in the page, `make_cart` is the page's own code and drops out, which leaves
  // `limit` alone.
  const auto both = neighbours(facts, 10);
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].first.path, "app/settings.py");
}

// The counts are keyed by source file, then target file. `price` gets two edges to LIMIT, but only
// the `unique` one is a name match; the `import` one rests on evidence, so the pair stays at 1.
// The edge to `discount` leaves no entry, as a unique match on a function is taken as use.
TEST_F(ScopeFactsShop, NameMatchesCountUniqueEdgesToAttributesAndConstantsOncePerPair) {
  const auto price = symbol_id("shop/prices.py", "price");
  const auto discount = symbol_id("shop/prices.py", "discount");
  const auto run = symbol_id("app/main.py", "run");
  edge(run, symbol_id("shop/cart.py", "TAX_RATE"), "uses", "unique");            // into the page
  edge(price, symbol_id("app/settings.py", "LIMIT"), "uses", "unique");           // out of it
  edge(discount, symbol_id("shop/cart.py", "TAX_RATE"), "uses", "unique");        // between its files
  edge(run, symbol_id("shop/prices.py", "discount"), "type", "unique");           // a function: a use
  edge(price, symbol_id("app/settings.py", "LIMIT"), "type", "import");           // evidence: a use
  const auto counts = name_match_counts(page());
  EXPECT_EQ(counts, (std::map<std::pair<std::string, std::string>, std::int64_t>{
                        {{"app/main.py", "shop/cart.py"}, 1},
                        {{"shop/prices.py", "app/settings.py"}, 1},
                        {{"shop/prices.py", "shop/cart.py"}, 1}}));
  EXPECT_TRUE(name_match_counts(ScopeFacts{}).empty());
}

TEST_F(ScopeFactsShop, TheBlocksTellTheAuthorTheFilesTheirConsumersAndTheirTests) {
  const auto facts = page();
  const auto fan_in = production_fan_in(facts);
  const auto cards = render_file_cards(facts, fan_in, FILE_CARDS_HEADING, {"nope.py"});
  // Each piece is searched for on its own, so their order is not checked here. The 3 inside the
  // page agree with the fan-in: two referrers of `make_cart` from shop/prices.py and one of
  // `Cart`, which is `make_cart` itself.
  for (const char* part : {"## Files of this page\n", "### `shop/cart.py`\npython · 17 lines · 5 declarations\n",
                           "Summary: Shopping cart of the shop.\n",
                           // app/main.py's `run` and its imports: two referrers of four uses, each counted once.
                           "Referred to by 2 declarations in 1 file outside the page and by 3 in the page's own files.\n",
                           "API: `make_cart` (2 referring declarations), `Cart` (1 referring declaration), `TAX_RATE` (1 referring "
                           "declaration)\n",
                           "### `shop/prices.py`\npython · 11 lines · 2 declarations\n",
                           "it refers to 2 declarations of 2 other files.\n", "`discount` (entry point)",
                           "### `docs/design.md`\ndocument · 5 lines\n\n", "Not in the index", "`nope.py`"}) {
    EXPECT_NE(cards.find(part), std::string::npos) << part << "\n" << cards;
  }
  EXPECT_EQ(cards.find("_helper"), std::string::npos) << cards;  // no API

  const auto consumers = render_consumers(facts, fan_in, CONSUMERS_HEADING);
  EXPECT_EQ(consumers,
            "## Code elsewhere that uses this page's code\n\n"
            "- `app/main.py` refers to `make_cart` (2 declarations), `Cart` (1 declaration), `TAX_RATE` (1 "
            "declaration) of shop/cart.py; `price` (2 declarations) of shop/prices.py\n");

  // `imports` rests on an edge, `mentions` only on the word `discount` in a comment of the test's
  // text. The mention is shown because the same file also reaches the page by an edge.
  const auto tests = render_tests(facts, "## Tests covering this code");
  EXPECT_EQ(tests,
            "## Tests covering this code\n\n"
            "- `tests/test_cart.py` imports shop/cart.py (`make_cart`); mentions `discount`\n");

  // A page nothing uses and no test reaches has neither block; no cards, no block.
  const auto alone = load({"app/main.py"});
  EXPECT_EQ(render_consumers(alone, production_fan_in(alone), CONSUMERS_HEADING), "");
  EXPECT_EQ(render_tests(alone, "## Tests"), "");
  EXPECT_EQ(render_file_cards(ScopeFacts{}, FanIn{}, FILE_CARDS_HEADING), "");
  EXPECT_EQ(render_file_cards(ScopeFacts{}, FanIn{}, FILE_CARDS_HEADING, {"a.py"}),
            "## Files of this page\n\nNot in the index (no facts, cite nothing of them): `a.py`\n");
}

// Facts made by hand: one page file with `declarations` declarations, used by `consumers`
// production files (the i-th with i + 1 references to each) and reached by `tests` test
// files.
ScopeFacts scope_bounded_facts(int declarations, int consumers, int tests) {
  ScopeFacts facts;
  facts.paths = {"lib/core.py"};
  facts.cards.push_back(ScopeCard{"lib/core.py", "python", 10, true, "", declarations});
  for (int d = 0; d < declarations; ++d) {
    ScopeSymbol symbol;
    symbol.id = d + 1;
    symbol.path = "lib/core.py";
    symbol.name = "name" + std::to_string(d);
    symbol.kind = "function";
    symbol.start_line = d + 1;
    symbol.end_line = d + 1;
    facts.symbols.push_back(symbol);
  }
  // Padding to two digits makes path order the same as number order below 100, so ties broken by
  // path can be foretold: test_09 comes before test_10.
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  for (int c = 0; c < consumers; ++c) {
    const auto source = "app/c" + two(c) + ".py";
    facts.production_files.insert(source);
    for (const auto& symbol : facts.symbols) {
      // With 20 consumers each declaration collects 1 + 2 + ... + 20 = 210 references, the number
      // the API line has to show. No source ids are given here, so the blocks go by the count.
      facts.inbound.push_back({source, symbol.id, symbol.path, symbol.name, "function", "import", c + 1});
    }
  }
  for (int t = 0; t < tests; ++t) {
    const auto source = "tests/test_" + two(t) + ".py";
    facts.test_files.insert(source);
    // Id 1 is `name0`, so this needs at least one declaration. The test files tie at one reference
    // and come out by path; they are not put in `production_files`, so the 210 leaves them out.
    facts.inbound.push_back({source, 1, "lib/core.py", "name0", "function", "import", 1});
  }
  return facts;
}

// A test that names a declaration of the page but reaches none by an edge (a benchmark's own
// field of the same name, a print call) covers nothing of it; one that reaches it does.
TEST(ScopeFactsBlocks, ATestThatSharesOnlyANameCoversNothing) {
  ScopeFacts facts;
  facts.paths = {"src/Parser.cs"};
  facts.cards.push_back(ScopeCard{"src/Parser.cs", "c_sharp", 40, true, "", 2});
  facts.symbols.push_back(storage::ScopeSymbol{1, 1, "src/Parser.cs", "_parser", "field", "Lib.Parser._parser"});
  facts.symbols.push_back(storage::ScopeSymbol{2, 1, "src/Parser.cs", "WriteLine", "method", "Lib.Parser.WriteLine"});
  facts.test_files = {"bench/ParseBench.cs", "tests/ParserTests.cs"};
  facts.test_mentions = {{"bench/ParseBench.cs", "class ParseBench { Parser _parser; void Run() { Console.WriteLine(); } }"},
                         {"tests/ParserTests.cs", "class ParserTests { void Writes() { new Parser().WriteLine(); } }"}};
  EXPECT_EQ(render_tests(facts, "## Tests"), "") << "names alone";
  // The reference points at id 2, `WriteLine`, and brings in only its own source file: the
  // benchmark still gets no row, although its text holds both names of the page.
  facts.inbound.push_back(
      storage::InboundReference{"tests/ParserTests.cs", 2, "src/Parser.cs", "WriteLine", "method", "import", 1});
  EXPECT_EQ(render_tests(facts, "## Tests"), "## Tests\n\n- `tests/ParserTests.cs` references src/Parser.cs (`WriteLine`)\n");
}

// A use count of 0 is a fact only where the language's references are all read and none
// is a guess; elsewhere the card says the count is not known and why. A count found where
// only part of them are read says it is a least count.
TEST(ScopeFactsBlocks, AZeroUseCountStandsOnlyWhereEveryReferenceOfTheLanguageIsRead) {
  struct Case {
    std::string path;
    std::string language;
    bool used_from_outside;
    std::string line;
  };
  // Each expected text is a piece looked for inside the card. Python's 0 is stated as a number;
  // for go a use that was not found is called unknown, since part of the references is not read;
  // for json, and for a file without a language, not even the page's own files get a count.
  const std::vector<Case> cases = {
      {"lib/core.py", "python", false,
       "Referred to by 0 declarations in 0 files outside the page and by 0 in the page's own files.\n"},
      {"pkg/server.go", "go", false,
       "Its use from outside the page is not known: the index reads only part of the references of go code "
       "(a member through a type the code states, the rest by name) and found none from outside the page; it is "
       "referred to by 0 in the page's own files.\n"},
      // A count found where part of the references are read is a least count.
      {"pkg/client.go", "go", true,
       "Referred to by at least 1 declaration in 1 file outside the page and by none found in the page's own files "
       "(the index reads go references in part).\n"},
      {"src/Client.java", "java", true,
       "Referred to by at least 1 declaration in 1 file outside the page and by none found in the page's own files "
       "(the index reads java references in part).\nAPI: `Serve` (at least 1 referring declaration)\n"},
      {"lib/client.py", "python", true,
       "Referred to by 1 declaration in 1 file outside the page and by 0 in the page's own files.\n"
       "API: `Serve` (1 referring declaration)\n"},
      {"config/app.json", "json", false,
       "Its use is not known: the index reads no references of json files.\n"},
      {"src/lib.kt", "", false, "Its use is not known: the index reads no references of files of unknown language.\n"},
  };
  for (const auto& c : cases) {
    ScopeFacts facts;
    facts.paths = {c.path};
    facts.cards.push_back(ScopeCard{c.path, c.language, 10, true, "", 1});
    facts.symbols.push_back(storage::ScopeSymbol{1, 1, c.path, "Serve", "function", "pkg.Serve"});
    if (c.used_from_outside) {
      facts.production_files = {"cmd/main.go"};
      storage::InboundReference reference{"cmd/main.go", 1, c.path, "Serve", "function", "import", 1};
      reference.source_ids = {7};
      facts.inbound.push_back(reference);
    }
    const auto cards = render_file_cards(facts, production_fan_in(facts), FILE_CARDS_HEADING);
    EXPECT_NE(cards.find(c.line), std::string::npos) << c.path << "\n" << cards;
    // The Go file that uses it states what it was found to use as a least count.
    if (c.used_from_outside) {
      // The using file is cmd/main.go in every such case, whatever the page's language. For
      // lib/client.py the card therefore gives a plain 1, by the page's language, while this row
      // says at least 1, by that of the Go file.
      const auto consumers = render_consumers(facts, production_fan_in(facts), CONSUMERS_HEADING);
      EXPECT_NE(consumers.find("- `cmd/main.go` refers to `Serve` (at least 1 declaration) of " + c.path),
                std::string::npos)
          << consumers;
    }
  }
}

TEST(ScopeFactsBlocks, EveryBlockShowsABoundedNumberOfRows) {
  // Each number lies above the limit it tests: 8 declarations against 6 names in a consumer row
  // and 5 on an API line, 20 consumers and 20 tests against 15 rows.
  const auto facts = scope_bounded_facts(8, 20, 20);
  const auto fan_in = production_fan_in(facts);
  const auto consumers = render_consumers(facts, fan_in, "## Consumers");
  const auto rows = std::count(consumers.begin(), consumers.end(), '\n') - 2;
  EXPECT_EQ(rows, 16) << consumers;  // 15 files and the rest counted
  // Finding the row right at the heading's length proves that it is the first: c19 has the most
  // references, 20 to each declaration. Falling from there, the 15 rows end at c05 with 6, so c04
  // is the first one left out.
  EXPECT_EQ(consumers.find("- `app/c19.py` refers to `name0` (20 declarations), `name1` (20 declarations)"),
            std::string("## Consumers\n\n").size())
      << consumers;
  EXPECT_NE(consumers.find("and 2 more of lib/core.py\n"), std::string::npos) << consumers;
  EXPECT_TRUE(consumers.ends_with("- _...and 5 more files_\n")) << consumers;
  EXPECT_EQ(consumers.find("app/c04.py"), std::string::npos);

  const auto tests = render_tests(facts, "## Tests");
  EXPECT_EQ(std::count(tests.begin(), tests.end(), '\n') - 2, 16) << tests;
  EXPECT_NE(tests.find("- `tests/test_00.py` references lib/core.py (`name0`)\n"), std::string::npos) << tests;
  EXPECT_TRUE(tests.ends_with("- _...and 5 more test files_\n")) << tests;

  ScopeFacts many;
  for (int f = 0; f < 85; ++f) {
    const auto path = "lib/f" + std::to_string(100 + f) + ".py";
    many.paths.insert(path);
    many.cards.push_back(ScopeCard{path, "python", 1, true, "", 0});
  }
  const auto cards = render_file_cards(many, FanIn{}, "## Files");
  std::size_t shown = 0;
  for (auto at = cards.find("\n### "); at != std::string::npos; at = cards.find("\n### ", at + 1)) ++shown;
  EXPECT_EQ(shown, 80u);
  EXPECT_TRUE(cards.ends_with("\n_...and 5 more files_\n")) << cards;
  // The API line of a card names a few declarations, most used first.
  const auto used = render_file_cards(facts, fan_in, "## Files");
  EXPECT_NE(used.find("API: `name0` (210 referring declarations), `name1` (210 referring declarations)"),
            std::string::npos)
      << used;
  EXPECT_NE(used.find(", `name4` (210 referring declarations) and 3 more\n"), std::string::npos) << used;
}

// Eight packages of twenty functions; app/use.py calls every function of the first three,
// so that without a quota they alone would fill the selection.
class ScopeFactsQuota : public test_support::IndexerFixture {
 protected:
  static constexpr int FILES = 8;
  static constexpr int FUNCTIONS = 20;
  void SetUp() override {
    IndexerFixture::SetUp();
    std::vector<std::pair<std::string, std::string>> files = {{"pkg/__init__.py", ""}, {"app/__init__.py", ""}};
    std::string use;
    std::string calls = "def use_all():\n";
    for (int f = 1; f <= FILES; ++f) {
      std::string text;
      for (int n = 0; n < FUNCTIONS; ++n) {
        const auto name = "f" + std::to_string(f) + "_" + std::to_string(n);
        text += "def " + name + "():\n    return " + std::to_string(n) + "\n\n\n";
        if (f <= 3) {
          use += "from pkg.m" + std::to_string(f) + " import " + name + "\n";
          calls += "    " + name + "()\n";
        }
      }
      files.emplace_back("pkg/m" + std::to_string(f) + ".py", text);
      paths_.push_back("pkg/m" + std::to_string(f) + ".py");
    }
    files.emplace_back("app/use.py", use + "\n\n" + calls);
    commit_and_index(files);
  }
  // The reader answers every path with no lines: these tests look only at what comes from the
  // index, so the texts are not needed.
  ScopeFacts load(const std::vector<std::string>& paths) {
    return load_scope_facts(repository_->db(), paths, [](const std::string&) { return std::vector<std::string>{}; });
  }
  std::vector<std::string> paths_;
};

TEST_F(ScopeFactsQuota, EveryFileGetsItsQuotaAndNoneTakesMoreThanItsShare) {
  const auto facts = load(paths_);
  const auto fan_in = production_fan_in(facts);
  ASSERT_EQ(facts.symbols.size(), static_cast<std::size_t>(FILES * FUNCTIONS));
  // The share allows 60 * 0.25 = 15 per file, which the three used files fill with 45. The five
  // others get their floor of 2, 10 in all, and the last 5 places go to pkg/m4.py, the first by
  // path among equals: 2 + 5 = 7.
  const auto chosen = select_with_quota(ranked_by_file(facts, fan_in), fan_in, 60, 2, 0.25);
  ASSERT_EQ(chosen.size(), 60u);
  std::map<std::string, int> per_file;
  for (const auto& symbol : chosen) ++per_file[symbol.path];
  // The used files fill their share, the rest goes by use and then path; the last file is
  // not starved.
  EXPECT_EQ(per_file, (std::map<std::string, int>{{"pkg/m1.py", 15},
                                                  {"pkg/m2.py", 15},
                                                  {"pkg/m3.py", 15},
                                                  {"pkg/m4.py", 7},
                                                  {"pkg/m5.py", 2},
                                                  {"pkg/m6.py", 2},
                                                  {"pkg/m7.py", 2},
                                                  {"pkg/m8.py", 2}}));
  // Best first: the used declarations lead.
  for (std::size_t i = 0; i < 45; ++i) EXPECT_GT(fan_in.outside(chosen[i].id), 0) << i;
  for (std::size_t i = 45; i < chosen.size(); ++i) EXPECT_EQ(fan_in.outside(chosen[i].id), 0) << i;

  // One file alone gives what it has up to the total, its share notwithstanding.
  const auto one = load({"pkg/m8.py"});
  // The share would be 20 * 0.25 = 5, but no other file can take the remaining 15 places, so the
  // cap gives way.
  EXPECT_EQ(select_with_quota(ranked_by_file(one, production_fan_in(one)), production_fan_in(one), 20, 2, 0.25).size(),
            20u);
}

TEST_F(ScopeFactsQuota, AFewStatementsLoadAPageWhateverItsNumberOfFiles) {
  // The words of the test chunks are read once per state of the index, by the first load.
  load({paths_[0]});
  std::vector<std::string> statements;
  std::mutex guard;
  // The hook writes into two locals by reference, so it has to be taken off before the test ends,
  // as the repository belongs to the fixture and lives on. The lock keeps the list whole should
  // statements come from several threads.
  repository_->db().set_statement_hook([&](std::string_view sql) {
    std::lock_guard hold(guard);
    statements.emplace_back(sql);
  });
  load({paths_[0], paths_[1]});
  const auto few = statements.size();
  statements.clear();
  auto all = paths_;
  all.push_back("app/use.py");
  load(all);
  repository_->db().set_statement_hook({});
  // Two files and nine cost the same number of statements, so a load queries for the whole set of
  // paths and not file by file. A query put inside a loop over paths breaks this equality; further
  // queries for the whole set run into the bound of 12.
  EXPECT_EQ(statements.size(), few);
  EXPECT_LE(few, 12u);
}

// A ranking by hand: `sizes` declarations per file, the first `used[i]` of file i used from
// outside.
struct ScopeQuotaCase {
  const char* what;
  std::vector<int> sizes;
  std::vector<int> used;
  std::size_t total;
  std::size_t floor;
  // Part of the total that one file may hold while others still have something to give; a result
  // below the floor is lifted to it.
  double share;
  std::vector<int> expected;  // declarations chosen per file
};

// Floors are dealt in rounds. In the third row the 5 places run out before every file has its
// floor of 2: the first round gives one to each of the four files, and the fifth goes to file 2,
// the only used one.
TEST(ScopeFactsQuotaTable, TheQuotaArithmetic) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // First row: the cap is 60 * 0.25 = 15. File 0 takes 15, the floors of the others 8, and the 37
  // left go by path as 13, 13 and 11, which gives 15, 15, 15, 13, 2. Fourth row: 8 * 0.1 = 0.8
  // lies below the floor, so the cap is 3; both files take 3, and the 2 places still open go past
  // the cap to the used file, which makes 5 and 3.
  const std::vector<ScopeQuotaCase> cases = {
      {"the share caps a file while others can give", {30, 30, 30, 30, 30}, {30, 0, 0, 0, 0}, 60, 2, 0.25,
       {15, 15, 15, 13, 2}},
      {"small files give all they have, the big one the rest", {1, 1, 50}, {0, 0, 50}, 60, 2, 0.25, {1, 1, 50}},
      {"more files than floors: one each round, best files first", {3, 3, 3, 3}, {0, 0, 3, 0}, 5, 2, 0.25,
       {1, 1, 2, 1}},
      {"a floor above the share is the cap", {10, 10}, {10, 0}, 8, 3, 0.1, {5, 3}},
      {"nothing asked", {4, 4}, {0, 0}, 0, 2, 0.25, {0, 0}},
      {"a share that is no number caps nothing", {4, 4}, {4, 0}, 6, 2, nan, {4, 2}},
      {"a negative share leaves the floor", {4, 4}, {4, 0}, 6, 2, -1.0, {4, 2}},
      {"huge bounds end with what there is", {3, 2}, {0, 0}, std::numeric_limits<std::size_t>::max(),
       std::numeric_limits<std::size_t>::max(), 0.25, {3, 2}},
      {"empty files take nothing", {0, 5, 0}, {0, 0, 0}, 10, 2, 0.25, {0, 5, 0}},
  };
  for (const auto& c : cases) {
    RankedByFile ranked;
    std::unordered_map<std::int64_t, std::int64_t> outside;
    // Counts on across the files of a case, because use is kept by id alone: two declarations with
    // one id would share it.
    std::int64_t id = 0;
    for (std::size_t f = 0; f < c.sizes.size(); ++f) {
      const auto path = "f" + std::to_string(f) + ".py";
      std::vector<ScopeSymbol> symbols;
      for (int n = 0; n < c.sizes[f]; ++n) {
        ScopeSymbol symbol;
        symbol.id = ++id;
        symbol.path = path;
        symbol.name = "s" + std::to_string(id);
        symbol.kind = "function";
        symbol.start_line = n + 1;
        // Falling use keeps a declaration's rank in step with its place in the list. The largest
        // case uses 50, so the value stays above 0.
        if (n < c.used[f]) outside[symbol.id] = 100 - n;
        symbols.push_back(symbol);
      }
      ranked.emplace_back(path, symbols);
    }
    const FanIn fan_in(outside, {}, {});
    const auto chosen = select_with_quota(ranked, fan_in, c.total, c.floor, c.share);
    std::vector<int> per_file(c.sizes.size(), 0);
    // Reads the file's index from the one digit after `f`, which holds for up to ten files in a
    // case.
    for (const auto& symbol : chosen) ++per_file[static_cast<std::size_t>(symbol.path[1] - '0')];
    EXPECT_EQ(per_file, c.expected) << c.what;
    EXPECT_LE(chosen.size(), c.total) << c.what;
  }
}

struct ScopeSpreadCase {
  std::vector<std::pair<std::string, std::string>> ranked;
  std::size_t total;
  std::size_t per_file;
  std::vector<std::string> expected;
};

TEST(ScopeFactsPickSpread, AtMostTheTotalAtMostPerFileBetterRankedFirst) {
  // In the first row `a.h` is passed over as the third of file `a`, yet `b.f` behind it still gets
  // in, so a full file does not end the pass. A repeat takes no place of its file: `a.g` is chosen
  // after `a.f` came twice. Either bound at 0 gives an empty list.
  const std::vector<ScopeSpreadCase> cases = {
      {{{"a.f", "a"}, {"a.g", "a"}, {"a.h", "a"}, {"b.f", "b"}}, 6, 2, {"a.f", "a.g", "b.f"}},
      {{{"a.f", "a"}, {"b.f", "b"}, {"c.f", "c"}, {"d.f", "d"}}, 2, 2, {"a.f", "b.f"}},
      {{{"a.f", "a"}, {"a.f", "a"}, {"a.g", "a"}}, 6, 2, {"a.f", "a.g"}},  // a repeat counts once
      {{{"a.f", "a"}}, 0, 2, {}},
      {{{"a.f", "a"}}, 3, 0, {}},
      {{}, 6, 2, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_spread(c.ranked, c.total, c.per_file), c.expected);
}

struct ScopeReadmeCase {
  const char* text;
  std::int64_t max_chars;
  const char* shown;
  std::int64_t lines;
};

TEST(ScopeFactsDocuments, ReadmeTextShowsTheFirstWholeLinesWithinTheRoom) {
  // The Greek row needs 3 + 1 + 1 = 5 characters and just fits; in bytes it would need 5 + 1 + 2 =
  // 8 and lose its second line. With too little room, or less than none, nothing is shown, but the
  // second value still counts the lines of the whole text.
  const std::vector<ScopeReadmeCase> cases = {
      {"# A\n\nsome text\n", 100, "# A\n\nsome text", 3},
      {"# A\n\nsome text\n", 13, "# A\n", 3},    // "some text" would need 3 + 1 + 1 + 9
      {"# A\n\nsome text\n", 4, "# A\n", 3},     // the empty line costs its line end
      {"# A\n\nsome text\n", 3, "# A", 3},
      {"# A\n\nsome text\n", 2, "", 3},          // the first line does not fit
      {"α β\r\nγ\n", 5, "α β\nγ", 2},            // code points, any line end
      {"", 10, "", 0},
      {"x\ny\n", -3, "", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readme_text(c.text, c.max_chars), (std::pair<std::string, std::int64_t>{c.shown, c.lines})) << c.text;
  }
  std::string long_text;
  for (int i = 1; i <= 120; ++i) long_text += "line " + std::to_string(i) + (i < 10 ? "  " : i < 100 ? " " : "") + "\n";
  const auto [shown, lines] = readme_text(long_text, 40 * 9 - 1);  // 40 lines of 8 characters and their line ends
  EXPECT_EQ(lines, 120);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n') + 1, 40);
}

struct ScopeSectionCase {
  const char* what;
  const char* path;
  const char* shown;
  std::vector<std::pair<int, int>> seeds;
};

TEST(ScopeFactsDocuments, SectionSeedsCiteEachSectionOfTheShownText) {
  // Has to exist before the table and stay unchanged, because one row keeps only the pointer from
  // its c_str(). With its heading it has 101 lines, and the seed is expected to stop at 60.
  std::string long_section = "# Long\n";
  for (int i = 0; i < 100; ++i) long_section += "text\n";
  const std::vector<ScopeSectionCase> cases = {
      {"headings", "README.md", "# A\ntext\n\n## B\nmore\n", {{1, 2}, {4, 5}}},
      {"a preamble", "README.md", "intro\n# A\ntext", {{1, 1}, {2, 3}}},
      {"a blank preamble is none", "README.md", "\n\n# A\ntext", {{3, 4}}},
      {"no heading: the whole text", "notes.txt", "one\ntwo\n", {{1, 2}}},
      {"a fenced comment is no heading", "README.md", "# A\n```sh\n# not a heading\n```\n# B\n", {{1, 4}, {5, 5}}},
      {"underlined headings", "README.md", "Title\n=====\n\ntext\nPart\n----\nmore", {{1, 4}, {5, 7}}},
      {"reStructuredText titles", "doc/guide.rst", "Guide\n=====\n\nIntro\n\nUsage\n-----\nrun it", {{1, 4}, {6, 8}}},
      {"AsciiDoc titles", "doc/guide.ADOC", "= Guide\ntext\n== Usage\nrun", {{1, 2}, {3, 4}}},
      {"a long section is cut to the citation span", "README.md", long_section.c_str(), {{1, 60}}},
      {"nothing shown", "README.md", "", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int, int>> got;
    for (const auto& seed : section_seeds(c.path, c.shown)) {
      EXPECT_EQ(seed["path"], c.path) << c.what;
      got.emplace_back(seed["line_start"].get<int>(), seed["line_end"].get<int>());
    }
    EXPECT_EQ(got, c.seeds) << c.what;
  }
}

struct ScopeStatusCase {
  const char* what;
  const char* text;
  bool noted;
};

TEST(ScopeFactsDocuments, AStatusNoteWarnsOfAPlanWhoseCodeIsIndexed) {
  // A note needs one of these paths in the document. `./src/pay/card.py` matches without its `./`,
  // while `src cart.py` matches nothing.
  const std::set<std::string> indexed = {"src/cart.py", "src/pay/card.py"};
  // Three things have to meet: the status stands where a status is given (a line, list entry,
  // table row, heading or front matter), its value tells of a plan or unfinished work, and a named
  // file is indexed. Each row that expects false lacks one of them; `drafted` fails because the
  // value is matched as a whole word.
  const std::vector<ScopeStatusCase> cases = {
      {"a status line", "# Cart\n\nStatus: Proposed\n\nBuild `src/cart.py`.\n", true},
      {"bold, in a list", "- **Status:** Draft\n\nSee `./src/pay/card.py`\n", true},
      {"a table row", "| Status | Not implemented |\n|---|---|\n`src/cart.py`\n", true},
      {"under a heading", "## Status\n\nnot yet implemented\n\n`src/cart.py`", true},
      {"a heading with its value", "## Status: Draft\n`src/cart.py`\n", true},
      {"front matter", "---\nstatus: draft\n---\n`src/cart.py`\n", true},
      {"accepted", "Status: Accepted\n`src/cart.py`\n", false},
      {"a word that only holds the status word", "Status: drafted\n`src/cart.py`\n", false},
      {"no named file indexed", "Status: Proposed\n`src/other.py` and `src cart.py`\n", false},
      {"no status", "# Cart\n`src/cart.py`\n", false},
      {"the status word elsewhere", "This was proposed once.\n`src/cart.py`\n", false},
  };
  for (const auto& c : cases) {
    const auto note = status_note("docs/cart.md", c.text, indexed);
    EXPECT_EQ(!note.empty(), c.noted) << c.what << ": " << note;
  }
  // The value is quoted in lower case though the text has `Proposed`. src/cart.py is named twice
  // but counted and listed once, so the note speaks of 2 files.
  EXPECT_EQ(status_note("docs/cart.md", "Status: Proposed\n\nBuild `src/cart.py`, then `src/pay/card.py` and `src/cart.py`.\n",
                        indexed),
            "_Note: docs/cart.md gives its status as \"proposed\", yet the index holds 2 files it names (`src/cart.py`, "
            "`src/pay/card.py`): describe the code as it is, not as the document plans it._");
  EXPECT_EQ(status_note("docs/cart.md", "", indexed), "");
}

TEST(ScopeFactsDocuments, DocumentEndingsAndTheLeastRoom) {
  // Compared as a list, so the order of the endings is fixed as well as the endings themselves.
  EXPECT_EQ(std::vector<std::string_view>(std::begin(DOCUMENT_EXTS), std::end(DOCUMENT_EXTS)),
            (std::vector<std::string_view>{".md", ".mdx", ".rst", ".txt", ".adoc"}));
  EXPECT_EQ(DOCUMENT_MIN_CHARS, 3000);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
