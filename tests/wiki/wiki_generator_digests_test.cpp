// The generator's digests and business context on a real index, a real wiki store and real
// files in the test's directory, with a scripted text model: digests.json written and read
// back byte for byte, a file that cannot be read kept and reported, a failed write reported,
// the reconciliation with the plan and the stored rows (built again it changes nothing), a
// saved page's digest taking its lead paragraph, the digest blocks of a synthesis page, and
// the business context loaded, built, cached and refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/indexer_fixture.h"
#include "support/scripted_text_model.h"
#include "support/wiki_corpora.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using test_support::ScriptedTextModel;

// Binary mode keeps newlines as they are on disk, which the byte-exact comparisons need. A file
// that cannot be opened reads as an empty string rather than failing here.
std::string digests_test_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Title and description are derived from the id, so "prices" yields "Title of prices" and "Purpose
// of prices", which the expected digests spell out. Both lines read plan.page_id because id has
// already been moved from.
PagePlan digests_test_plan(std::string id, std::string type = "subsystem", std::vector<std::string> children = {}) {
  PagePlan plan;
  plan.page_id = std::move(id);
  plan.title = "Title of " + plan.page_id;
  plan.description = "Purpose of " + plan.page_id;
  plan.type = std::move(type);
  plan.children = std::move(children);
  return plan;
}

// Every generator() call makes a new object over the same repository and wiki directory. It starts
// with no digests in memory, so a second generator shows what survives only through the files, as
// a later run would see it.
class GeneratorDigests : public test_support::IndexerFixture {
 protected:
  fs::path wiki_dir() const { return dir_.path() / "wiki"; }
  fs::path digests_path() const { return wiki_dir() / DIGESTS_FILE; }
  fs::path context_path() const { return wiki_dir() / BUSINESS_CONTEXT_FILE; }

  // The output limit is an unusual number so that a test can recognise it in the request the model
  // receives. Without a model argument the generator has no client at all, which differs from a
  // client that is not configured.
  std::unique_ptr<WikiGenerator> generator(std::shared_ptr<TextModel> model = nullptr) {
    GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_dir = wiki_dir();
    options.llm_client = std::move(model);
    options.max_output_tokens = 777;
    return std::make_unique<WikiGenerator>(std::move(options));
  }
  void write_wiki_file(const fs::path& path, const std::string& text) { test_support::write_file(path, text); }
};

TEST_F(GeneratorDigests, DigestsRoundTripByteForByte) {
  auto wiki = generator();
  PagePlan cart = digests_test_plan("cart");
  cart.title = "Caf\xc3\xa9 cart";
  cart.symbols = {"shop.Cart"};
  cart.source_files = {"shop/cart.py"};
  DigestMap digests;
  // The key "zz" goes in before "aa", and the expected file lists them in that order, so the map
  // and the writer must keep insertion order instead of sorting. The key also differs from the
  // digest's own page_id, "cart", and the summary loses its trailing newline.
  digests.emplace("zz", page_digest(cart, "The caf\xc3\xa9 sums.\n",
                                    Json::array({Json{{"path", "shop/cart.py"}, {"line_start", 3}, {"line_end", 9}}})));
  digests.emplace("aa", Json{{"title", "Second"}});
  wiki->set_page_digests(digests);
  EXPECT_EQ(wiki->persist_digests(), std::nullopt);

  EXPECT_EQ(digests_test_bytes(digests_path()),
            "{\n"
            "  \"zz\": {\n"
            "    \"page_id\": \"cart\",\n"
            "    \"title\": \"Caf\xc3\xa9 cart\",\n"
            "    \"purpose\": \"Purpose of cart\",\n"
            "    \"summary\": \"The caf\xc3\xa9 sums.\",\n"
            "    \"key_symbols\": [\n"
            "      \"shop.Cart\"\n"
            "    ],\n"
            "    \"citations\": [\n"
            "      {\n"
            "        \"path\": \"shop/cart.py\",\n"
            "        \"line_start\": 3,\n"
            "        \"line_end\": 9\n"
            "      }\n"
            "    ],\n"
            "    \"source_files\": [\n"
            "      \"shop/cart.py\"\n"
            "    ]\n"
            "  },\n"
            "  \"aa\": {\n"
            "    \"title\": \"Second\"\n"
            "  }\n"
            "}");
  auto reader = generator();
  EXPECT_EQ(reader->load_digests(), digests);
  EXPECT_TRUE(reader->plan_warnings().empty());
  // Written again from what was read, the file is the same.
  const std::string first = digests_test_bytes(digests_path());
  reader->set_page_digests(reader->load_digests());
  EXPECT_EQ(reader->persist_digests(), std::nullopt);
  EXPECT_EQ(digests_test_bytes(digests_path()), first);
}

TEST_F(GeneratorDigests, LoadingDropsMembersThatAreNoObjectsAndAMissingFileIsEmpty) {
  auto wiki = generator();
  // A missing file is the normal state before the first write, so it gives an empty map and no
  // warning, unlike a file that exists but cannot be read.
  EXPECT_TRUE(wiki->load_digests().empty());
  EXPECT_TRUE(wiki->plan_warnings().empty());
  // Members are judged by type, not by content: the number, the list and the string are dropped
  // without a warning, while "b" stays although its object is empty.
  write_wiki_file(digests_path(), R"({"a": {"title": "A"}, "n": 4, "l": [1], "s": "x", "b": {}})");
  const DigestMap loaded = wiki->load_digests();
  std::vector<std::string> ids;
  for (const auto& [page_id, digest] : loaded) ids.push_back(page_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(wiki->plan_warnings().empty());
}

TEST_F(GeneratorDigests, AFileThatCannotBeReadIsKeptAndReportedUntilALoadReadsIt) {
  // The first text fails to parse. The other two are valid JSON whose top level is no object. All
  // three must count as unreadable, whereas a stray member inside a valid object is merely
  // skipped.
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {"invalid JSON", "{\"a\": {\"title\": "},
      {"a list", "[{\"title\": \"A\"}]"},
      {"a text", "\"digests\""},
  };
  for (const auto& [name, text] : unreadable) {
    write_wiki_file(digests_path(), text);
    // A fresh generator for each case starts with no warnings, so the count of exactly one below
    // belongs to this load.
    auto wiki = generator();
    EXPECT_TRUE(wiki->load_digests().empty()) << name;
    ASSERT_EQ(wiki->plan_warnings().size(), 1u) << name;
    EXPECT_NE(wiki->plan_warnings()[0].find("Could not load digests: "), std::string::npos) << name;

    // Neither a persist nor a reconciliation replaces it with what little is known now.
    wiki->set_page_digests({{"cart", Json{{"title", "Cart"}}}});
    // A refusal is returned as text, not thrown, and the same text is appended to plan_warnings,
    // so a caller may use either.
    const std::optional<std::string> refused = wiki->persist_digests();
    ASSERT_TRUE(refused.has_value()) << name;
    EXPECT_TRUE(refused->starts_with("Could not persist digests: ")) << *refused;
    EXPECT_NE(refused->find(digests_path().string()), std::string::npos) << *refused;
    EXPECT_EQ(wiki->plan_warnings().back(), *refused) << name;
    // The third argument asks for writing. The reconciliation then meets the same refusal as the
    // persist and hands back the identical text.
    const std::optional<std::string> reconciled = wiki->reconcile_digests({digests_test_plan("cart")}, {}, true);
    EXPECT_EQ(reconciled, refused) << name;
    EXPECT_EQ(digests_test_bytes(digests_path()), text) << name;

    // Repaired, the next load reads it and the digests are written again.
    write_wiki_file(digests_path(), R"({"cart": {"title": "Cart"}})");
    // The load has to come before the persist: a load that succeeds is what lifts the refusal.
    EXPECT_EQ(wiki->load_digests().size(), 1u) << name;
    wiki->set_page_digests({{"cart", Json{{"title", "New"}}}});
    EXPECT_EQ(wiki->persist_digests(), std::nullopt) << name;
    // The file holds only the new map. The title "Cart" read a moment ago is replaced, not merged.
    EXPECT_EQ(digests_test_bytes(digests_path()), "{\n  \"cart\": {\n    \"title\": \"New\"\n  }\n}") << name;
  }
}

TEST_F(GeneratorDigests, AFailedWriteIsAWarningAndTheMapStays) {
  // The wiki directory's place is taken by a file: nothing can be written below it.
  write_wiki_file(wiki_dir(), "not a directory");
  auto wiki = generator();
  EXPECT_TRUE(wiki->load_digests().empty());
  const DigestMap digests = {{"cart", Json{{"title", "Cart"}}}};
  wiki->set_page_digests(digests);
  const std::optional<std::string> warning = wiki->persist_digests();
  ASSERT_TRUE(warning.has_value());
  EXPECT_TRUE(warning->starts_with("Could not persist digests: ")) << *warning;
  EXPECT_EQ(wiki->plan_warnings().back(), *warning);
  // The failed write leaves the digests in memory untouched, so the rest of the run can still use
  // them.
  EXPECT_EQ(wiki->page_digests(), digests);
  EXPECT_EQ(digests_test_bytes(wiki_dir()), "not a directory");
}

// The rule under test: only pages of a unit type without children have digests. A digest already
// in the map wins, a stored row fills a gap, and a page with neither is left out.
TEST_F(GeneratorDigests, ReconcilingKeepsUnitPagesCarriesRowsOverAndBuiltAgainChangesNothing) {
  storage::WikiStore& store = repository_->wiki;
  storage::WikiPageFields stored;
  // The row has neither a title nor a description, so the digest built from it must take both from
  // the plan: "Title of prices" and "Purpose of prices".
  stored.description = "";
  stored.summary = "Stored summary of prices.";
  stored.symbols = {"shop.price"};
  stored.source_files = {"shop/prices.py"};
  // The extra "symbol" member must not reach the digest, whose citations carry just the path and
  // the two line numbers.
  stored.citations = Json::array({Json{{"path", "shop/prices.py"}, {"line_start", 4}, {"line_end", 5}, {"symbol", "x"}}});
  store.upsert_wiki_page("main", "prices", "", stored);
  storage::WikiPageFields empty_cart;
  empty_cart.summary = "A row the kept digest wins over.";
  store.upsert_wiki_page("main", "cart", "Stored cart", empty_cart);
  store.upsert_wiki_page("main", "shop", "Shop", {});
  std::map<std::string, storage::WikiPage> existing;
  // Both arguments are passed by reference and the pair builds its key first, so page_id is copied
  // before the page is moved away.
  for (auto& page : store.list_wiki_pages("main")) existing.emplace(page.page_id, std::move(page));

  const std::vector<PagePlan> plans = {
      digests_test_plan("overview", "overview"),
      digests_test_plan("shop", "subsystem", {"cart", "prices"}),
      digests_test_plan("prices"),
      digests_test_plan("cart"),
      digests_test_plan("taxes"),  // a unit page without digest or row
  };
  auto wiki = generator();
  // Of these four, only "cart" survives: "gone" is in no plan, "shop" has children and "overview"
  // is no unit page. "prices" is then added from its row, which leaves two digests.
  DigestMap before;
  before.emplace("gone", Json{{"title", "Left the plan"}});
  before.emplace("cart", Json{{"title", "Kept cart"}});
  before.emplace("shop", Json{{"title", "A parent keeps none"}});
  before.emplace("overview", Json{{"title", "No unit page"}});
  wiki->set_page_digests(before);

  // A read action reconciles without writing.
  EXPECT_EQ(wiki->reconcile_digests(plans, existing, false), std::nullopt);
  EXPECT_FALSE(fs::exists(digests_path()));
  std::vector<std::string> ids;
  for (const auto& [page_id, digest] : wiki->page_digests()) ids.push_back(page_id);
  // The plans list "prices" before "cart", but the kept digest holds its place and the one made
  // from a row follows it.
  EXPECT_EQ(ids, (std::vector<std::string>{"cart", "prices"}));
  EXPECT_EQ(wiki->page_digests().at("cart"), Json({{"title", "Kept cart"}}));
  EXPECT_EQ(wiki->page_digests().at("prices").dump(),
            R"({"page_id":"prices","title":"Title of prices","purpose":"Purpose of prices",)"
            R"("summary":"Stored summary of prices.","key_symbols":["shop.price"],)"
            R"("citations":[{"path":"shop/prices.py","line_start":4,"line_end":5}],"source_files":["shop/prices.py"]})");

  // Left out, the third argument means writing. The map was already reconciled above, so this call
  // only has to bring it to disk.
  EXPECT_EQ(wiki->reconcile_digests(plans, existing), std::nullopt);
  const std::string written = digests_test_bytes(digests_path());
  EXPECT_EQ(written, wiki_cache_text(Json(wiki->page_digests())));

  // From scratch: a generator loading the file reconciles to the same map, and writes the
  // same bytes.
  auto fresh = generator();
  fresh->set_page_digests(fresh->load_digests());
  EXPECT_EQ(fresh->page_digests(), wiki->page_digests());
  // Reconciling what was loaded must be a no-op. If a digest were rebuilt or reordered here, the
  // file would change on every run without any change in the wiki.
  EXPECT_EQ(fresh->reconcile_digests(plans, existing), std::nullopt);
  EXPECT_EQ(fresh->page_digests(), wiki->page_digests());
  EXPECT_EQ(digests_test_bytes(digests_path()), written);
}

TEST_F(GeneratorDigests, ASavedPagesDigestSummaryIsItsLeadNotTheFirstParagraphOfItsSections) {
  commit_and_index(test_support::shop_files());
  // These options are filled by hand because this test needs the default wiki configuration, which
  // the fixture's generator() leaves unset. No model is given, as the page text comes from the
  // test.
  GeneratorOptions options;
  options.repository = repository_.get();
  options.repo_root = root_;
  options.wiki_dir = wiki_dir();
  options.wiki_config = config::default_config().values.at("wiki");
  auto session = std::make_unique<WikiGenerator>(std::move(options));
  session->set_agent_session(true);
  std::optional<PagePlan> page;
  // Which page takes the file is up to the planner, so the id is looked up instead of assumed: a
  // unit page without children that lists shop/prices.py.
  for (const PagePlan& plan : session->agent_prepare().plans) {
    if (plan_type(plan).unit && plan.children.empty() &&
        std::ranges::find(plan.source_files, "shop/prices.py") != plan.source_files.end()) {
      page = plan;
    }
  }
  ASSERT_TRUE(page);
  // The lead is followed by headings, a line of file facts and another paragraph. The words "6
  // lines" occur only after the lead, so finding them in the summary would mean that it ran on
  // into the sections.
  const std::string lead = "Prices come from `price` [shop/prices.py:L1-L2] and `discount` [shop/prices.py:L5-L6].";
  const Json saved = session->save_agent_page(
      page->page_id, lead + "\n\n## Files of this page\n\n### `shop/prices.py`\n\npython \xc2\xb7 6 lines\n\n"
                            "It returns one [shop/prices.py:L2].\n");
  // With a default of false, a reply without the "saved" member fails this check and prints the
  // reply instead of throwing.
  ASSERT_EQ(saved.value("saved", false), true) << saved;
  // No persist is called here: saving the page must itself have written digests.json.
  const Json digests = Json::parse(digests_test_bytes(digests_path()));
  // The finisher may turn the citations into links; the words stay.
  const std::string summary = digests.at(page->page_id).at("summary").get<std::string>();
  EXPECT_TRUE(summary.starts_with("Prices come from `price`")) << summary;
  EXPECT_EQ(summary.find("6 lines"), std::string::npos) << summary;
}

TEST_F(GeneratorDigests, ASynthesisPageIsGroundedInTheIndexedCitationsOfItsDigests) {
  commit_and_index({{"shop/cart.py", "def total(items):\n    return sum(items)\n"},
                    {"shop/prices.py", "def price(item):\n    return item\n"}});
  auto wiki = generator();
  DigestMap digests;
  // Without a line_end the citation covers a single line, shown as L1-L1. "prices" is put in first
  // yet its block comes second, so the blocks do not follow the map's order.
  digests.emplace("prices", Json{{"title", "Prices"},
                                 {"summary", "Prices of items."},
                                 {"key_symbols", {"shop.prices.price"}},
                                 {"citations", Json::array({Json{{"path", "shop/prices.py"}, {"line_start", 1}}})}});
  // This digest has no summary, so its purpose stands in, and without key symbols that line is
  // left out. The citation of shop/missing.py is dropped because the file is not indexed, and
  // "./shop/cart.py" is normalised to the indexed path.
  digests.emplace("cart", Json{{"title", "Cart"},
                               {"purpose", "Sums the cart."},
                               {"citations", Json::array({Json{{"path", "shop/missing.py"}, {"line_start", 2}},
                                                          Json{{"path", "./shop/cart.py"}, {"line_start", 1},
                                                               {"line_end", 2}}})}});
  wiki->set_page_digests(digests);
  const PagePlan overview = digests_test_plan("overview", "overview");
  const auto [blocks, files] = wiki->digest_blocks(overview);
  ASSERT_EQ(blocks.size(), 2u);
  // The heading is part of the first block's text only. The second block starts directly with its
  // own title.
  EXPECT_EQ(blocks[0].text, std::string(DIGESTS_HEADING) + "\n### Cart\nSums the cart.\nSources: [shop/cart.py:L1-L2]");
  EXPECT_EQ(blocks[1].text,
            "### Prices\nPrices of items.\nKey symbols: shop.prices.price\nSources: [shop/prices.py:L1-L1]");
  EXPECT_EQ(files, (std::set<std::string>{"shop/cart.py", "shop/prices.py"}));

  // The grounding carries each block as a digest fact block and their files.
  const GroundingParts parts = wiki->grounding_parts(overview);
  std::vector<std::string> digest_texts;
  // The prose can hold blocks with other keys, so the digest blocks are picked out by key, in the
  // order they stand.
  for (const FactBlock& block : parts.prose) {
    if (block.key == DIGEST_KEY) digest_texts.push_back(block.text);
  }
  EXPECT_EQ(digest_texts, (std::vector<std::string>{blocks[0].text, blocks[1].text}));
  EXPECT_TRUE(parts.files.contains("shop/cart.py"));
  EXPECT_TRUE(parts.files.contains("shop/prices.py"));
}

class GeneratorBusinessContext : public GeneratorDigests {
 protected:
  // The token counts are fixed at 120 and 45. A result served from the file reports 0 and 0, so
  // the counts tell whether a model's answer was used.
  static ChatReply reply_of(std::string content) { return ChatReply{std::move(content), 120, 45, "scripted"}; }
  static constexpr const char* kOldContext = "{\n  \"project_name\": \"Old\"\n}";
};

TEST_F(GeneratorBusinessContext, BuildsOnceFromTheReadmeAndCachesTheObject) {
  // The README changes letter exactly at the limit of 4000 characters, so a cut one character too
  // late would let a "b" into the request.
  write("README.md", std::string(4000, 'a') + std::string(2000, 'b'));
  auto model = std::make_shared<ScriptedTextModel>();
  // The object sits inside prose and a fenced block and has to be extracted. Its "extra" member is
  // kept although nothing here asks for it.
  model->reply(reply_of("Here it is:\n```json\n{\"project_name\": \"Caf\xc3\xa9\", \"extra\": [1]}\n```\n"));
  auto wiki = generator(model);
  // The first argument says whether a model may be asked, the second forces a new build even when
  // the file exists.
  const auto built = wiki->load_or_build_business_context(true, false);
  EXPECT_EQ(built.context, Json::parse("{\"project_name\": \"Caf\xc3\xa9\", \"extra\": [1]}"));
  EXPECT_EQ(built.prompt_tokens, 120);
  EXPECT_EQ(built.completion_tokens, 45);
  EXPECT_EQ(digests_test_bytes(context_path()),
            "{\n  \"project_name\": \"Caf\xc3\xa9\",\n  \"extra\": [\n    1\n  ]\n}");

  const auto calls = model->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].max_tokens, 777);
  EXPECT_TRUE(calls[0].response_json);
  ASSERT_EQ(calls[0].messages.size(), 2u);
  const std::string& user = calls[0].messages[1].content;
  // The README's first 4000 characters under its heading, and none past them.
  const std::string readme_block = "## README (README.md)\n" + std::string(4000, 'a');
  const std::size_t at = user.find(readme_block);
  ASSERT_NE(at, std::string::npos);
  // Reading one position past the block is defined even if the block ends the message, since a
  // const string yields a null character at its size. The next check looks for a pair of letters
  // because a single "b" can occur in ordinary words.
  EXPECT_NE(user[at + readme_block.size()], 'b');
  EXPECT_EQ(user.find(std::string(2, 'b')), std::string::npos);

  // Present, the file is used with no call, whether a model may be asked or not.
  for (const bool use_llm : {true, false}) {
    const auto cached = wiki->load_or_build_business_context(use_llm, false);
    EXPECT_EQ(cached, (WikiGenerator::BusinessContextResult{built.context, 0, 0}));
  }
  EXPECT_EQ(model->calls().size(), 1u);
}

TEST_F(GeneratorBusinessContext, AForcedBuildWithoutAUsableReplyKeepsThePersistedCopy) {
  write("README.md", "# Shop\n\nA shop.\n");
  write_wiki_file(context_path(), kOldContext);
  const WikiGenerator::BusinessContextResult old{Json{{"project_name", "Old"}}, 0, 0};

  auto model = std::make_shared<ScriptedTextModel>();
  // The model gives these out in order, one per round: no JSON, a list, an empty object, then an
  // exception. None is a usable context, but only the exception leaves a warning, hence the count
  // of one after four rounds.
  model->reply(reply_of("No JSON here."));
  model->reply(reply_of("[1, 2]"));
  model->reply(reply_of("{}"));
  model->fail(std::runtime_error("the endpoint refused"));
  auto wiki = generator(model);
  for (int i = 0; i < 4; ++i) {
    // The result is the file's context with zero tokens, even for the rounds in which the model
    // answered and reported 120 and 45.
    EXPECT_EQ(wiki->load_or_build_business_context(true, true), old) << i;
    EXPECT_EQ(digests_test_bytes(context_path()), kOldContext) << i;
  }
  EXPECT_EQ(model->calls().size(), 4u);
  ASSERT_EQ(wiki->plan_warnings().size(), 1u);
  EXPECT_EQ(wiki->plan_warnings()[0], "Business-context generation failed: the endpoint refused");

  // Without the file, a reply without an object leaves no context.
  fs::remove(context_path());
  model->reply(reply_of("nothing"));
  EXPECT_EQ(wiki->load_or_build_business_context(true, true), WikiGenerator::BusinessContextResult{});
  EXPECT_FALSE(fs::exists(context_path()));
}

TEST_F(GeneratorBusinessContext, AnEmptyObjectInTheFileIsReusedAndNoModelMeansTheFile) {
  write("README.md", "# Shop\n");
  // An empty object in the file counts as a context and stops a new build, although an empty
  // object from the model is rejected as a reply.
  write_wiki_file(context_path(), "{}");
  auto model = std::make_shared<ScriptedTextModel>();
  auto wiki = generator(model);
  EXPECT_EQ(wiki->load_or_build_business_context(true, false),
            (WikiGenerator::BusinessContextResult{Json::object(), 0, 0}));
  EXPECT_TRUE(model->calls().empty());

  // A forced build without a model, or with one not set up, falls back to the file.
  auto without = generator();
  EXPECT_EQ(without->load_or_build_business_context(true, true),
            (WikiGenerator::BusinessContextResult{Json::object(), 0, 0}));
  fs::remove(context_path());
  EXPECT_EQ(without->load_or_build_business_context(true, true), WikiGenerator::BusinessContextResult{});
  // A client that is present but not configured is treated like no client: with the file gone
  // there is no context, and no request is sent.
  model->set_configured(false);
  EXPECT_EQ(wiki->load_or_build_business_context(true, true), WikiGenerator::BusinessContextResult{});
  EXPECT_TRUE(model->calls().empty());
}

// Nothing is written to the repository or indexed here, so there is no material to ask about. Even
// a forced build then skips the model and creates no file.
TEST_F(GeneratorBusinessContext, NoReadmeAndNoComponentsAskNoModel) {
  auto model = std::make_shared<ScriptedTextModel>();
  auto wiki = generator(model);
  EXPECT_EQ(wiki->build_business_context(), (WikiGenerator::BusinessContextResult{Json::object(), 0, 0}));
  EXPECT_EQ(wiki->load_or_build_business_context(true, true), WikiGenerator::BusinessContextResult{});
  EXPECT_TRUE(model->calls().empty());
  EXPECT_FALSE(fs::exists(context_path()));
}

TEST_F(GeneratorBusinessContext, AStoppedModelPassesThroughAndWritesNothing) {
  write("README.md", "# Shop\n");
  write_wiki_file(context_path(), kOldContext);
  auto model = std::make_shared<ScriptedTextModel>();
  model->stop("the worker is shutting down");
  auto wiki = generator(model);
  // A stop differs from an ordinary failure, which becomes a warning and falls back to the file.
  // It has to reach the caller as an exception, so no warning is noted either.
  EXPECT_THROW(wiki->load_or_build_business_context(true, true), TextModelStopped);
  EXPECT_EQ(digests_test_bytes(context_path()), kOldContext);
  EXPECT_TRUE(wiki->plan_warnings().empty());
}

TEST_F(GeneratorBusinessContext, TheSteeringTextReachesTheRequest) {
  write("README.md", "# Shop\n");
  write("memory/deep-wiki/steering.yaml", "focus: Call the cart a basket.\n");
  auto model = std::make_shared<ScriptedTextModel>();
  model->reply(reply_of(R"({"project_name": "Shop"})"));
  model->reply(reply_of(R"({"project_name": "Shop"})"));
  auto wiki = generator(model);
  // The first build runs before load_steering, so the same generator gives one request without the
  // steering text and one with it. Two builds make two calls: build_business_context does not
  // reuse its earlier result.
  const auto unsteered = wiki->build_business_context();
  wiki->load_steering();
  // Checked first because with an empty steering text the last search would match the heading
  // alone and prove nothing.
  ASSERT_FALSE(wiki->steering_text().empty());
  const auto steered = wiki->build_business_context();
  EXPECT_EQ(steered.context, Json({{"project_name", "Shop"}}));
  ASSERT_EQ(model->calls().size(), 2u);
  EXPECT_EQ(model->calls()[0].messages[1].content.find("The owner's steering"), std::string::npos);
  const std::string& user = model->calls()[1].messages[1].content;
  EXPECT_NE(user.find("The owner's steering for the wiki:\n" + wiki->steering_text()), std::string::npos);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
