// The wiki tool's page helpers over a real index: staleness by the one predicate (a source
// edit, never the stored status), its memo judging each page once, chunks ranked fresh
// first, the listing's windows, fallback branches, degraded pages, a read's freshness
// block and the export bundle (store order, fallback text, pages past the cap listed, files
// read only below the wiki directory).
#include "vantel_zorvane/tool_handlers/wiki/wiki_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/decision_gate.h"
#include "support/file_text.h"
#include "support/http_server.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_budget.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask_code_pages.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_lens.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_staleness.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/token_estimate.h"
#include "vantel_zorvane/wiki/author/chat_text_model.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;

// Fixture for wiki tests over a real index of two source files. Pages are put straight into the
// repository and their text under wiki_dir_, with no build needed. It stores no wiki state, so a
// test that needs a branch to count as having a built wiki upserts a WikiState itself.
class WikiPages : public test_support::IndexerFixture {
 protected:
  // The base SetUp comes first, since the steps after it use the index and root_ that the base
  // fixture holds.
  void SetUp() override {
    IndexerFixture::SetUp();
    // Two files, so that an edit of prices.py leaves cart.py as the control: a page on cart.py
    // must stay fresh in the same test that turns a page on prices.py stale.
    commit_and_index({{"shop/cart.py", "def total(items):\n    return sum(items)\n"},
                      {"shop/prices.py", "def price(item):\n    return 1\n"}});
    wiki_dir_ = root_ / "memory" / "deep-wiki" / "main";
    // A copy of the default wiki settings. Tests that need another value, such as a concurrency or
    // a token budget, change a further copy, so settings_ stays at the defaults.
    settings_ = config::default_config().values.at("wiki");
  }

  // A page written now from `file`, its file holding `text` unless empty.
  void store(const std::string& id, const std::string& title, const std::string& file, const std::string& text,
             const std::string& importance = "medium", const std::string& status = "built") {
    // The hashes are read from the index at the moment of the call, so a page is fresh as of the
    // last indexed content. To get a stale page, call store first and edit_prices after; a page
    // stored after the edit would record the new hash and count as fresh.
    std::map<std::string, std::string> hashes;
    for (const auto& [path, hash] : repository_->symbols.get_file_content_hashes()) hashes[path] = hash;
    storage::WikiPageFields fields;
    fields.importance = importance;
    fields.rel_path = "pages/" + id + ".md";
    fields.source_files = {file};
    fields.source_hashes = wiki::hashes_with_steering(hashes, {file}, "");
    fields.summary = "About " + title + ".";
    // The status is stored as given and checked by nothing here, which lets a test store a made-up
    // one.
    fields.status = status;
    repository_->wiki.upsert_wiki_page("main", id, title, fields);
    // With an empty text the row still has its rel_path but no file is written, the state the
    // export test needs to see its fallback text.
    if (!text.empty()) wiki::atomic_write(wiki_dir_ / fields.rel_path, text);
  }

  // Changes the content of shop/prices.py, commits it and then runs an index pass, in that order.
  // The -a of the commit takes up tracked files only, which is enough here because SetUp has
  // already committed prices.py.
  void edit_prices() {
    write("shop/prices.py", "def price(item):\n    return 2\n");
    test_support::git(root_, {"commit", "-qam", "edit"});
    pass();
  }

  // The directory that each rel_path is relative to; manifest.json, the digests and the business
  // context lie directly in it. It sits three levels below root_, a depth the escaping path of the
  // export test counts on.
  fs::path wiki_dir_;
  config::Value settings_;
};

// Asks the predicate directly first, then through the memo, on the same two pages, so that the
// memo's answers can be held against known ones.
TEST_F(WikiPages, StalenessFollowsTheSourcesAndTheMemoJudgesEachPageOnce) {
  store("cart", "Cart", "shop/cart.py", "# Cart\n");
  // The odd status must have no effect: both pages are fresh here, and after the edit it is the
  // changed hash that makes this one stale.
  store("prices", "Prices", "shop/prices.py", "# Prices\n", "medium", "stale-looking-status");
  EXPECT_TRUE(stale_page_ids(*repository_, "main", root_, settings_, {"cart", "prices"}).empty());
  edit_prices();
  // The ids hold a duplicate, an empty one and one with no page. The stale page is named once, and
  // the empty and unknown ids are left out rather than refused.
  EXPECT_EQ(stale_page_ids(*repository_, "main", root_, settings_, {"prices", "", "cart", "prices", "nope"}),
            std::vector<std::string>{"prices"});

  // Records the ids of each call that reaches the predicate. The lambda holds it by reference, so
  // it is declared before the memo.
  std::vector<std::vector<std::string>> judged;
  StaleOf memo([&](const std::vector<std::string>& ids) {
    judged.push_back(ids);
    return stale_page_ids(*repository_, "main", root_, settings_, ids);
  });
  EXPECT_EQ(memo({"prices", "cart"}), std::vector<std::string>{"prices"});
  // Only "nope" is new here, so it alone goes to the predicate, yet the answer still names
  // "prices" from what the first call learned. An unknown id is remembered as judged too.
  EXPECT_EQ(memo({"cart", "nope", "prices"}), std::vector<std::string>{"prices"});
  EXPECT_TRUE(memo({"cart", "prices"}).size() == 1);
  // Three calls to the memo give two to the predicate: the first with both pages, the second with
  // "nope". The third finds both ids known and passes nothing on, not even an empty list.
  EXPECT_EQ(judged, (std::vector<std::vector<std::string>>{{"prices", "cart"}, {"nope"}}));
}

// Needs no index: staleness is a plain function that calls "old" stale, so the order depends on
// the scores alone.
TEST(FreshFirst, RanksFreshTextAheadOfStaleTextOfACloseScore) {
  const StaleOfFn stale = [](const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    for (const std::string& id : ids) {
      if (id == "old") out.push_back(id);
    }
    return out;
  };
  struct Case {
    double fresh;
    std::vector<std::string> order;
  };
  // The stale chunk scores 1.0 and the cases put the turning point at 0.8, as if a stale score
  // counted for four fifths. Fresh text at 0.81 passes it and at 0.79 does not; at exactly 0.8 the
  // two tie and keep their given order, "old" first.
  for (const Case& c : std::vector<Case>{{0.81, {"new", "old"}}, {0.79, {"old", "new"}}, {0.8, {"old", "new"}}}) {
    // One chunk carries "score" and the other "similarity", so the cases also show that a chunk
    // with no score is ranked by its similarity.
    const std::vector<Json> chunks = {{{"page_id", "old"}, {"score", 1.0}}, {{"page_id", "new"}, {"similarity", c.fresh}}};
    std::vector<std::string> order;
    for (const Json& chunk : fresh_first(chunks, stale)) order.push_back(chunk["page_id"]);
    EXPECT_EQ(order, c.order) << c.fresh;
  }
  // A score that is present but null ranks as 0.0 and does not fall back to the similarity of 0.9.
  // The rank of 7 that came with the chunk is replaced in the result.
  const std::vector<Json> given = {{{"page_id", "x"}, {"score", nullptr}, {"similarity", 0.9}, {"rank", 7}}};
  const std::vector<Json> ranked = fresh_first(given, stale);
  EXPECT_EQ(ranked[0]["rank"], 0.0);
  EXPECT_EQ(given[0]["rank"], 7) << "the input is not changed";
  // Without a staleness function the chunks come back as they were, so the old rank of 7 is still
  // there.
  EXPECT_EQ(fresh_first(given, nullptr), given);
}

TEST_F(WikiPages, ListsWindowsWithStalenessOfTheWindowOnly) {
  // The numbers are padded to two digits so that order by text and order by number agree, which
  // puts p24 last. It is the one page on prices.py, so the edit below makes it alone stale.
  for (int i = 0; i < 25; ++i) {
    store(fmt::format("p{:02}", i), fmt::format("Page {:02}", i), i == 24 ? "shop/prices.py" : "shop/cart.py",
          "# text\n");
  }
  edit_prices();
  struct Case {
    std::int64_t offset, limit;
    std::size_t items;
    bool truncated;
  };
  // A window is truncated when pages remain after it. 0 + 10 is short of 25, so the first is; 15 +
  // 10 reaches 25 exactly and is not. An offset of 30 lies past the end and gives an empty window,
  // not an error, with the total still 25.
  for (const Case& c : std::vector<Case>{{0, 10, 10, true}, {20, 10, 5, false}, {15, 10, 10, false}, {30, 10, 0, false}}) {
    // The limit comes before the offset in the call, the other way round from the fields of Case.
    // Both are integers, so swapping them would compile.
    const Json answer = listed_pages(*repository_, "main", root_, settings_, c.limit, c.offset);
    EXPECT_EQ(answer["pages"].size(), c.items) << c.offset;
    EXPECT_EQ(answer["total"], 25);
    EXPECT_EQ(answer["truncated"], c.truncated) << c.offset;
  }
  const Json last = listed_pages(*repository_, "main", root_, settings_, 10, 20);
  // The window starts at offset 20 and holds p20 to p24, so index 4 is the stale page and index 0
  // a fresh one on cart.py.
  EXPECT_EQ(last["pages"][4]["page_id"], "p24");
  EXPECT_EQ(last["pages"][4]["stale"], true);
  EXPECT_EQ(last["pages"][0]["stale"], false);
  EXPECT_EQ(last["pages"][0]["source_files_count"], 1);
  EXPECT_EQ(last["pages"][0]["description"], "About Page 20.");
  // A branch with no pages gives a total of 0, not an error.
  EXPECT_EQ(listed_pages(*repository_, "other", root_, settings_, 10, 0)["total"], 0);
}

TEST_F(WikiPages, FallbackBranchesDegradedPagesAndAReadsFreshness) {
  // One state object is stored twice under different branch names. These rows are what makes main
  // and master count as branches with a wiki; no page has been stored yet.
  storage::WikiState state;
  state.branch = "main";
  repository_->wiki.upsert_wiki_state(state);
  state.branch = "master";
  repository_->wiki.upsert_wiki_state(state);
  // With no configured branches, the branch asked about is left out of its own fallbacks, so
  // master alone remains.
  EXPECT_EQ(wiki_fallback_branches(*repository_, Json(nullptr), "main"), std::vector<std::string>{"master"});
  const config::Value configured = {{"branches", {"dev", "main", "", "dev"}}};
  // Of the configured names, "dev" has no stored wiki and drops out along with its duplicate and
  // the empty one. "main" stays, and "master" follows it although the configuration does not name
  // it.
  EXPECT_EQ(wiki_fallback_branches(*repository_, configured, "feature"), (std::vector<std::string>{"main", "master"}));

  storage::WikiPage degraded;
  degraded.page_id = "d";
  degraded.build_cache = Json{{"degraded", {"wiki.cycles", "wiki.dependencies"}}};
  storage::WikiPage clean;
  clean.page_id = "c";
  // The clean page has no degraded steps and is not listed. The entry of the other has no
  // "findings" key at all, since its build cache holds none; readers must treat that key as
  // optional.
  EXPECT_EQ(degraded_pages({clean, degraded}),
            Json::array({{{"page_id", "d"}, {"steps", {"wiki.cycles", "wiki.dependencies"}}}}));
  // A page the model's reply degraded counts whatever step degraded it, with why.
  storage::WikiPage cut;
  cut.page_id = "cut";
  cut.status = "degraded";
  cut.build_cache = Json{{"degraded", Json::array()}, {"findings", {"reply-cut: the reply ended at its limit"}}};
  // The status alone brings this page in, as its list of steps is empty. The empty list still
  // appears in the entry, now beside the findings.
  EXPECT_EQ(degraded_pages({clean, cut}),
            Json::array({{{"page_id", "cut"}, {"steps", Json::array()}, {"findings", {"reply-cut: the reply ended at its limit"}}}}));

  store("prices", "Prices", "shop/prices.py", "# Prices\n");
  Json fresh = {{"page_id", "prices"}};
  // A fresh page gets no freshness block at all, so a missing block is the normal answer for a
  // fresh read.
  EXPECT_FALSE(with_staleness(fresh, *repository_, "main", root_, settings_).contains("freshness"));
  edit_prices();
  Json stale = {{"page_id", "prices"}, {"freshness", {{"index", "building"}}}};
  // The result of the call is ignored on purpose: with_staleness changes the answer it is given,
  // and the checks below read that same object. Its earlier "index" entry must survive beside the
  // new wiki entries.
  with_staleness(stale, *repository_, "main", root_, settings_);
  EXPECT_EQ(stale["freshness"]["index"], "building") << "the block is extended";
  EXPECT_EQ(stale["freshness"]["wiki"], "stale");
  EXPECT_EQ(stale["freshness"]["stale_pages"], Json::array({"prices"}));
}

TEST_F(WikiPages, ExportBundlesThePagesInStoreOrder) {
  // With no pages and no manifest file the export still answers in full shape: a count of 0, an
  // empty bundle and an empty object as manifest.
  const Json empty = wiki_export(*repository_, wiki_dir_, "main");
  EXPECT_EQ(empty["pages"], 0);
  EXPECT_EQ(empty["markdown_bundle"], "");
  EXPECT_EQ(empty["manifest"], Json::object());

  // Beta is stored before Alpha, but Alpha has high importance. The bundle puts the high page
  // first, then the medium ones, then the low one, so the order of the calls does not decide it.
  store("b", "Beta", "shop/cart.py", "# Beta\n\nText b.  \n");
  store("a", "Alpha", "shop/cart.py", "# Alpha\n", "high");
  // No file is written for this page, so its part of the bundle is made from the row: the title as
  // a heading, then the summary.
  store("gone", "Gone", "shop/cart.py", "");
  // A page whose stored path leaves the wiki directory is never read there.
  fs::create_directories(root_ / "outside");
  wiki::atomic_write(root_ / "outside" / "secret.md", "secret text\n");
  storage::WikiPageFields escaping;
  // Three steps up from memory/deep-wiki/main arrive at root_, so the path does lead to the file
  // just written. Its text missing from the bundle therefore shows a refusal, not a failed lookup.
  // With no summary stored, the fallback is the heading alone.
  escaping.rel_path = "../../../outside/secret.md";
  escaping.importance = "low";
  repository_->wiki.upsert_wiki_page("main", "escape", "Escape", escaping);
  // A manifest that is valid JSON but an array, to show that the export hands on what the file
  // parses to without asking for an object.
  wiki::atomic_write(wiki_dir_ / "manifest.json", "[1, 2]");

  const Json bundle = wiki_export(*repository_, wiki_dir_, "main");
  // Pages that fell back to their title and summary are counted too: two with a file of their own
  // and two without.
  EXPECT_EQ(bundle["pages"], 4);
  // Pages are joined by a rule with blank lines around it, and a page's own text is kept byte for
  // byte, down to the two spaces that end "Text b.".
  EXPECT_EQ(bundle["markdown_bundle"],
            "# Alpha\n\n\n---\n\n# Beta\n\nText b.  \n\n\n---\n\n# Gone\n\nAbout Gone.\n\n\n---\n\n# Escape\n\n\n");
  EXPECT_EQ(bundle["manifest"], Json::array({1, 2}));
  EXPECT_FALSE(bundle.contains("left_out"));

  // Past the cap: the pages that do not fit are named.
  wiki::atomic_write(wiki_dir_ / "pages" / "b.md", std::string(EXPORT_MOST_BYTES + 10, 'x'));
  // This one page is ten bytes over the whole cap and can't fit on its own. Only it is left out:
  // the export goes on past it, so the smaller pages after it still get in.
  const Json capped = wiki_export(*repository_, wiki_dir_, "main");
  EXPECT_EQ(capped["left_out"], Json::array({"b"}));
  EXPECT_TRUE(capped.contains("note"));
  EXPECT_LE(capped["markdown_bundle"].get<std::string>().size(), EXPORT_MOST_BYTES);
}

TEST_F(WikiPages, StatusNamesTheStaleAndDegradedStoredPages) {
  store("prices", "Prices", "shop/prices.py", "# Prices\n");
  // This page has no source files, so the edit below can't make it stale. It must appear under
  // degraded_pages alone, which keeps the two lists apart.
  storage::WikiPageFields degraded;
  degraded.build_cache = R"({"degraded": ["wiki.cycles"]})";
  repository_->wiki.upsert_wiki_page("main", "cycles", "Cycles", degraded);
  edit_prices();
  // Calls the tool much as a client would: the arguments are bound first, then "action" is taken
  // out because it is passed again among the values the host supplies, with the repository, the
  // root and the settings.
  const auto status = [&](const std::string& branch) {
    const Json bound = tools::bind_arguments("wiki", Json{{"action", "status"}, {"branch", branch}});
    Json taken = bound;
    taken.erase("action");
    return handle_wiki(tools::handler_kwargs(
        wiki_handler_signature(), taken,
        {{"repository", repository_.get()}, {"repo_root", root_}, {"action", std::string("status")},
         {"wiki_config", settings_}}));
  };
  const Json answer = status("main");
  EXPECT_EQ(answer["stale_pages"], Json::array({"prices"})) << answer.dump().substr(0, 300);
  EXPECT_EQ(answer["degraded_pages"], Json::array({{{"page_id", "cycles"}, {"steps", {"wiki.cycles"}}}}));
  EXPECT_FALSE(answer.contains("fallback_branches"));
  storage::WikiState state;
  state.branch = "main";
  repository_->wiki.upsert_wiki_state(state);
  // The git branch is made so that "feature" exists in the repository while having no wiki of its
  // own. The status then points to main, whose state was stored just above.
  test_support::git(root_, {"branch", "feature"});
  EXPECT_EQ(status("feature")["fallback_branches"], Json::array({"main"}));
}

// A model build whose replies are cut at their limit stores its pages degraded: the status
// lists each with why, and once a sound build wrote them again it lists none of them.
TEST_F(WikiPages, StatusListsThePagesAModelBuildStoredDegraded) {
  test_support::TestHttpServer server;
  const Json generation = {{"base_url", server.url("")}, {"chat_model", "endpoint-model-1"}, {"max_output_tokens", 4000},
                           {"call_timeout_s", 60}, {"max_retries", 0}};
  // The options are built afresh on each call because they are moved into the generator. The
  // concurrency is set on their own copy of the settings, so the status calls keep the defaults.
  const auto build = [&] {
    wiki::GeneratorOptions options;
    options.repository = repository_.get();
    options.repo_root = root_;
    options.wiki_config = settings_;
    options.wiki_config["concurrency"] = 1;
    options.branch = "main";
    options.wiki_dir = wiki_dir_;
    options.llm_client = wiki::text_model_from_settings(generation);
    return wiki::WikiGenerator(std::move(options)).build_wiki({});
  };
  const auto degraded = [&] {
    const Json bound = tools::bind_arguments("wiki", Json{{"action", "status"}, {"branch", "main"}});
    Json taken = bound;
    taken.erase("action");
    const Json answer = handle_wiki(tools::handler_kwargs(
        wiki_handler_signature(), taken,
        {{"repository", repository_.get()}, {"repo_root", root_}, {"action", std::string("status")},
         {"wiki_config", settings_}}));
    std::map<std::string, std::string> listed;
    // The findings are kept as their JSON text so that the checks can search them for a word; an
    // entry without findings becomes "[]".
    for (const Json& entry : answer["degraded_pages"]) listed[entry["page_id"]] = entry.value("findings", Json::array()).dump();
    return listed;
  };
  // In the chat completions format, "length" is the finish reason of a reply that stopped at its
  // token limit. The text breaks off in mid-sentence to match.
  server.chat_replying("## Purpose\n\nThe code of this page declares the functions that the", "length");
  const wiki::WikiGenerator::BuildReport cut = build();
  // If the build wrote no page, the loop below would check nothing and still pass.
  ASSERT_FALSE(cut.written.empty());
  const std::map<std::string, std::string> listed = degraded();
  for (const std::string& page_id : cut.written) {
    ASSERT_TRUE(listed.contains(page_id)) << page_id;
    EXPECT_NE(listed.at(page_id).find("reply-cut"), std::string::npos) << listed.at(page_id);
  }
  const Json manifest = Json::parse(test_support::read_text(wiki_dir_ / "manifest.json"));
  // The manifest's count and the status list come from two places and must agree on how many pages
  // are degraded.
  EXPECT_EQ(manifest["stats"]["degraded_pages"], listed.size());

  server.chat_by_grounding(true);
  const wiki::WikiGenerator::BuildReport sound = build();
  // The second build is not forced and no source has changed, yet it writes the same pages again.
  // Being stored degraded is enough to have a page rebuilt.
  EXPECT_EQ(sound.written, cut.written);
  // The check is for the "reply-cut" finding alone, so a page listed for some other reason would
  // not fail it.
  for (const auto& [page_id, findings] : degraded()) EXPECT_EQ(findings.find("reply-cut"), std::string::npos) << page_id;
}

// The status of a synthesis page shows the grounding its author gets from page_context: the
// digests of the detail pages and the business context among its blocks, the same symbols,
// seeds and size; an unreadable digests.json is named by the status, a save and a build.
TEST_F(WikiPages, StatusOfASynthesisPageShowsItsPageContextGroundingAndUnreadableDigests) {
  wiki::GeneratorOptions options;
  options.repository = repository_.get();
  options.repo_root = root_;
  options.branch = "main";
  options.wiki_config = settings_;
  options.wiki_dir = wiki_dir_;
  // A generator is made anew for each step, so that each one starts from the files as they are on
  // disk at that point. No language model is set in the options.
  const auto generator = [&] { return std::make_unique<wiki::WikiGenerator>(options); };
  // The first build must give no warnings and must write the digests file; otherwise the warnings
  // checked further down could not be laid to the broken file.
  ASSERT_TRUE(generator()->build_wiki({}).warnings.empty());
  ASSERT_TRUE(fs::exists(wiki_dir_ / wiki::DIGESTS_FILE));
  // Written after the build, so the status and page_context can show it only by reading the file
  // when they are called.
  wiki::atomic_write(wiki_dir_ / wiki::BUSINESS_CONTEXT_FILE,
                     R"({"project_name": "Shop", "problem_solved": "Sums the prices of a cart."})");
  const auto call = [&](const std::string& action, const std::string& page_id) {
    Json taken = tools::bind_arguments("wiki", Json{{"action", action}, {"page_id", page_id}});
    taken.erase("action");
    return handle_wiki(tools::handler_kwargs(
        wiki_handler_signature(), taken,
        {{"repository", repository_.get()}, {"repo_root", root_}, {"action", action}, {"wiki_config", settings_},
         {"wiki_dir", wiki_dir_}}));
  };
  const Json status = call("status", "overview");
  const Json context = call("page_context", "overview");
  ASSERT_TRUE(status.contains("grounding")) << status;
  ASSERT_TRUE(context.contains("grounding")) << context;
  const Json& grounding = status["grounding"];
  std::vector<std::string> labels;
  // The status gives the labels of the blocks while page_context gives the text itself. The labels
  // are checked here, the business context is then looked for in the text, and the token count
  // ties the two together.
  for (const Json& block : grounding["fact_blocks"]) labels.push_back(block["label"]);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "the 'Business Context' block"), labels.end())
      << Json(labels).dump();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                          [](const std::string& label) { return label.starts_with("the digest of "); }))
      << Json(labels).dump();
  const std::string text = context["grounding"];
  EXPECT_NE(text.find("Sums the prices of a cart."), std::string::npos);
  // The status reports the size of the very text the author would be given, so a block added to
  // one side and not the other shows up as a difference here.
  EXPECT_EQ(grounding["tokens"], utils::estimate_tokens(text));
  EXPECT_EQ(grounding["symbols"], context["symbols"]);
  EXPECT_EQ(grounding["citation_seeds"], context["citation_seeds"]);
  EXPECT_FALSE(status.contains("warnings")) << status;

  // The object stops after its key, so it can't be parsed as JSON.
  const std::string broken = "{\"module-shop\": ";
  wiki::atomic_write(wiki_dir_ / wiki::DIGESTS_FILE, broken);
  // True when some warning holds the full path of the digests file; an empty list gives false. The
  // calls below use an empty array in place of a missing "warnings" key.
  const auto names_it = [&](const Json& warnings) {
    return std::any_of(warnings.begin(), warnings.end(), [&](const Json& warning) {
      return warning.get<std::string>().find((wiki_dir_ / wiki::DIGESTS_FILE).string()) != std::string::npos;
    });
  };
  EXPECT_TRUE(names_it(call("status", "overview").value("warnings", Json::array())));
  // An empty page_id asks for the status of the wiki as a whole, which must name the file as well.
  EXPECT_TRUE(names_it(call("status", "").value("warnings", Json::array())));
  // Forced, so that the build does not pass over pages whose sources are unchanged.
  const wiki::WikiGenerator::BuildReport rebuilt = generator()->build_wiki({.force = true});
  EXPECT_TRUE(names_it(Json(rebuilt.warnings))) << Json(rebuilt.warnings);
  // The ids of built pages are chosen by the generator, so a page is found by its type instead.
  // The last match wins; which one it is does not matter, and the assertion stops the test if
  // there is none.
  std::string unit;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    if (row.page_type == "subsystem" || row.page_type == "deep-dive") unit = row.page_id;
  }
  ASSERT_FALSE(unit.empty());
  // The text cites lines that exist in the two source files of two lines each. The save must
  // succeed and still carry the warning: unreadable digests do not block it.
  const Json saved = generator()->save_agent_page(
      unit, "The cart sums its items [shop/cart.py:L1-L2] and each price is one [shop/prices.py:L1-L2].\n\n"
            "## Purpose\n\nIt totals a cart [shop/cart.py:L2].\n\n## How it works\n\nIt adds them [shop/cart.py:L1].\n",
      std::nullopt, std::nullopt);
  ASSERT_EQ(saved.value("saved", false), true) << saved;
  EXPECT_TRUE(names_it(saved["warnings"])) << saved["warnings"];
  // The file is kept as it was until it is repaired.
  std::ifstream in(wiki_dir_ / wiki::DIGESTS_FILE);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
}

// The ask of a wiki without a language model, over chunks stored as a save stores them: the
// page of the asked name comes first with its citations, "answer" answers as "rag" and
// says so, a save files nothing and says why, and an empty wiki answers with no section.
TEST_F(WikiPages, AskGivesThePageOfTheAskedNameFirstWithItsCitations) {
  // Stores the row first because its key is what ties the chunks to the page. The citations go to
  // both the row and the chunking, so an answer built from chunks can cite the source.
  const auto stored_with_chunks = [&](const std::string& id, const std::string& title, const std::string& text,
                                      const Json& citations) {
    storage::WikiPageFields fields;
    fields.rel_path = "pages/" + id + ".md";
    fields.citations = citations;
    const std::int64_t fk = repository_->wiki.upsert_wiki_page("main", id, title, fields);
    wiki::atomic_write(wiki_dir_ / fields.rel_path, text);
    const auto chunks = wiki::make_chunks(text, citations, {}, {}, 300, 50);
    wiki::store_chunks(repository_->wiki, fk, "main", chunks, "");
  };
  const Json cart_cite = Json::array({{{"path", "shop/cart.py"}, {"line_start", 1}, {"line_end", 2}}});
  stored_with_chunks("cart", "Cart", "## Totals\n\nThe `total` function sums the items [shop/cart.py:L1-L2].\n",
                     cart_cite);
  stored_with_chunks("prices", "Prices", "## Prices\n\nEach item costs one unit [shop/prices.py:L1-L2].\n",
                     Json::array({{{"path", "shop/prices.py"}, {"line_start", 1}, {"line_end", 2}}}));
  const auto ask = [&](Json asked) {
    asked["action"] = "ask";
    const Json bound = tools::bind_arguments("wiki", asked);
    Json taken = bound;
    taken.erase("action");
    return handle_wiki(tools::handler_kwargs(
        wiki_handler_signature(), taken,
        {{"repository", repository_.get()}, {"repo_root", root_}, {"action", std::string("ask")},
         {"wiki_config", settings_}}));
  };
  const Json answer = ask({{"query", "how does total sum the items?"}, {"mode", "rag"}});
  ASSERT_FALSE(answer.contains("error")) << answer;
  ASSERT_FALSE(answer["sections"].empty()) << answer;
  EXPECT_EQ(answer["sections"][0]["page_id"], "cart");
  EXPECT_EQ(answer["citations"][0]["path"], "shop/cart.py") << answer["citations"];
  EXPECT_EQ(answer["mode"], "rag");

  // Without a mode and without a model the ask gives the sections, warning of no mode it was
  // not asked for; the save it was asked for says why no note was filed.
  const Json defaulted = ask({{"query", "total"}, {"save", true}});
  EXPECT_EQ(defaulted["mode"], "rag") << defaulted;
  EXPECT_EQ(defaulted.value("note", "").find("needs a language model"), std::string::npos) << defaulted;
  EXPECT_NE(defaulted.value("save_note", "").find("language model"), std::string::npos) << defaulted;

  // With the pages deleted their chunks no longer turn up in an answer either, and the ask gives
  // empty sections for the same word that it was asked before.
  repository_->wiki.delete_wiki_page("main", "cart");
  repository_->wiki.delete_wiki_page("main", "prices");
  const Json empty = ask({{"query", "total"}, {"mode", "rag"}});
  EXPECT_TRUE(empty["sections"].empty()) << empty;
}

// The configured budget is the one kept, whatever its size: a budget above a thousand tokens
// is not held to a count of pages.
TEST_F(WikiPages, AskKeepsTheConfiguredTokenBudget) {
  // Six pages that differ only in their number, so all match the question about equally. Each text
  // runs to some 1,440 characters.
  for (int n = 0; n < 6; ++n) {
    const std::string id = "widget-" + std::to_string(n);
    std::string text = "## Widgets " + std::to_string(n) + "\n\n";
    for (int i = 0; i < 40; ++i) text += "The widget turns its gear " + std::to_string(i) + " times. ";
    storage::WikiPageFields fields;
    fields.rel_path = "pages/" + id + ".md";
    const std::int64_t fk = repository_->wiki.upsert_wiki_page("main", id, "Widget " + std::to_string(n), fields);
    wiki::atomic_write(wiki_dir_ / fields.rel_path, text);
    wiki::store_chunks(repository_->wiki, fk, "main", wiki::make_chunks(text, Json::array(), {}, {}, 300, 50), "");
  }
  const auto ask = [&](std::int64_t budget) {
    // The budget goes into a copy of the settings, so the two asks do not affect each other.
    config::Value settings = settings_;
    settings["ask_token_budget"] = budget;
    Json taken = tools::bind_arguments("wiki", Json{{"action", "ask"}, {"query", "widget gear"}, {"mode", "rag"}});
    taken.erase("action");
    return handle_wiki(tools::handler_kwargs(
        wiki_handler_signature(), taken,
        {{"repository", repository_.get()}, {"repo_root", root_}, {"action", std::string("ask")},
         {"wiki_config", settings}}));
  };
  const Json roomy = ask(4000);
  ASSERT_EQ(roomy["sections"].size(), 6u) << roomy.dump().substr(0, 400);
  EXPECT_FALSE(roomy["truncated"].get<bool>());
  // encoded_size does not count tokens. All six pages pass 4000 in size without being truncated,
  // which a budget taken as a plain size would not allow.
  EXPECT_GT(encoded_size(roomy), 4000u);
  const Json tight = ask(300);
  EXPECT_TRUE(tight["truncated"].get<bool>());
  // The bound is 300 tokens at four units of size each, 1,200 in all. That is less than the text
  // of a single page here, so this answer has to be cut.
  EXPECT_LE(encoded_size(tight), 1200u);
}

// The ask ranks by the code too: the page holding the file the code ranking gives for the
// question comes first, its chunk that names the file's symbols, though no word of the
// question is in its text; a page without files is not brought forward.
TEST_F(WikiPages, AskPutsThePageOfTheFileTheCodeRankingFindsFirst) {
  // The id serves as the title too, and the files a page holds are what the code ranking finds it
  // by.
  const auto stored = [&](const std::string& id, const std::vector<std::string>& files, const std::string& text) {
    storage::WikiPageFields fields;
    fields.rel_path = "pages/" + id + ".md";
    fields.source_files = files;
    const std::int64_t fk = repository_->wiki.upsert_wiki_page("main", id, id, fields);
    wiki::atomic_write(wiki_dir_ / fields.rel_path, text);
    wiki::store_chunks(repository_->wiki, fk, "main", wiki::make_chunks(text, Json::array(), {}, {}, 300, 50), "");
  };
  // "notes" repeats the words of the question but has no files. "billing" and "units" both hold
  // prices.py, "billing" with cart.py beside it, so words and code pull in different directions.
  stored("notes", {}, "## Notes\n\nWhat is the price of an item? The price of each item is asked often.\n");
  stored("billing", {"shop/cart.py", "shop/prices.py"},
         "## Sums\n\nThe `total` adds up a cart.\n\n## Units\n\nThe `price` of one unit is one.\n");
  stored("units", {"shop/prices.py"}, "## Units\n\nEach unit costs one.\n\n## Rounding\n\nNothing is rounded.\n");
  // Passed to the tool by pointer, so it has to stay alive for the ask. It supplies the code
  // ranking that this test is about.
  retrieval::HybridRetriever retriever(*repository_);
  const auto ask = [&](const std::string& question) {
    Json taken = tools::bind_arguments("wiki", Json{{"action", "ask"}, {"query", question}, {"mode", "rag"}});
    taken.erase("action");
    return handle_wiki(tools::handler_kwargs(
        wiki_handler_signature(), taken,
        {{"repository", repository_.get()}, {"repo_root", root_}, {"action", std::string("ask")},
         {"wiki_config", settings_}, {"retriever", &retriever}}));
  };
  const Json answer = ask("what is the price of an item?");
  ASSERT_GE(answer["sections"].size(), 2u) << answer;
  // prices.py's page of the fewest files, its first chunk on a tie; the words' page after
  // the code's.
  EXPECT_EQ(answer["sections"][0]["page_id"], "units") << answer["sections"];
  EXPECT_EQ(answer["sections"][0]["heading"], "Units");
  EXPECT_EQ(answer["sections"].back()["page_id"], "notes") << answer["sections"];

  // Of a page holding several of the files, the chunk naming the file's symbols.
  const std::vector<Json> chunks = code_page_chunks(
      *repository_, "main", {{"shop/cart.py", {"total"}}, {"missing.py", {"gone"}}, {"shop/prices.py", {"price"}}},
      {}, {});
  ASSERT_EQ(chunks.size(), 2u) << Json(chunks).dump();
  EXPECT_EQ(chunks[0]["page_id"], "billing");
  EXPECT_EQ(chunks[0]["heading"], "Sums");
  EXPECT_EQ(chunks[1]["page_id"], "units");

  // The code's pages first, with the chunks of theirs the words found, then the rest, two a
  // page and eight in all.
  const auto chunk = [](const std::string& page, int n) { return Json{{"page_id", page}, {"n", n}}; };
  std::vector<Json> selected = {chunk("w", 1), chunk("c", 2), chunk("w", 3), chunk("c", 4), chunk("c", 5)};
  for (int i = 0; i < 8; ++i) selected.push_back(chunk("x" + std::to_string(i), 10 + i));
  std::vector<int> order;
  for (const Json& kept : code_pages_first({chunk("p", 0), chunk("c", 9)}, selected)) order.push_back(kept["n"]);
  // Page p has only its code chunk, 0. For page c the words found 2, 4 and 5; the first two fill
  // its places, so 5 and its code chunk 9 drop out. Then w gives 1 and 3, and x0 to x2 bring the
  // total to eight.
  EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 1, 3, 10, 11, 12}));
}

// A page on many files, whose chunk about the ranked file is a window of many files' lines
// and so far below the best similarity, still answers: its chunk showing the file and
// declaring (by its heading or a card's heading in it) a declaration the code ranking found
// in it, or holding the file's own entry (its card or its line of the page's list of
// files), is marked, kept below the floor and leads its page, the declaration before the
// entry. A chunk naming the file and the name in passing is not marked; nor, when the
// question names a declaration, is one of a file where the ranking found none it spells; and
// a question names one by a word written as code or by its one word that is no stop word.
TEST_F(WikiPages, ACodePagesChunkShowingTheRankedDeclarationHoldsBelowTheFloor) {
  const auto stored = [&](const std::string& id, const std::vector<std::string>& files, const std::string& text) {
    storage::WikiPageFields fields;
    fields.rel_path = "pages/" + id + ".md";
    fields.source_files = files;
    const std::int64_t fk = repository_->wiki.upsert_wiki_page("main", id, id, fields);
    wiki::atomic_write(wiki_dir_ / fields.rel_path, text);
    wiki::store_chunks(repository_->wiki, fk, "main", wiki::make_chunks(text, Json::array(), {}, {}, 300, 50), "");
  };
  // The list of files also names next_moon, so two chunks of this page show the file and the name.
  // The card's heading is the one that declares it and must win.
  stored("calendar", {"cal/lunar.py", "cal/solar.py"},
         "## Files\n\n- `cal/solar.py`: A solar year. API `SolarYear`\n- `cal/lunar.py`: A lunar month. API "
         "`LunarMonth`, `next_moon`\n\n## Key functions\n\n### `cal.lunar.next_moon`\n\nA function in "
         "`cal/lunar.py`. Finds the next moon.\n");
  // This page names both the file and TideTable, but in a running sentence: neither a heading nor
  // an entry of the file.
  stored("plain", {"cal/tides.py"}, "## Notes\n\nThe tides of `cal/tides.py` are read by `TideTable`.\n");
  const std::vector<Json> chunks = code_page_chunks(
      *repository_, "main",
      {{"cal/lunar.py", {"next_moon", "of"}}, {"cal/tides.py", {"TideTable"}}}, {}, {});
  ASSERT_EQ(chunks.size(), 2u) << Json(chunks).dump();
  EXPECT_TRUE(chunks[0].value(HOLDS_RANKED_DECLARATION, false)) << chunks[0];
  EXPECT_EQ(chunks[0]["heading"], "`cal.lunar.next_moon`") << chunks[0];
  EXPECT_FALSE(chunks[1].contains(HOLDS_RANKED_DECLARATION)) << chunks[1];
  // LunarMonth appears on the line of the other file, so no declaration of solar.py is matched;
  // the entry alone earns the mark.
  EXPECT_TRUE(code_page_chunks(*repository_, "main", {{"cal/solar.py", {"LunarMonth"}}}, {}, {})
                  .front()
                  .value(HOLDS_RANKED_DECLARATION, false))
      << "the file's own line of the page's list of files is its entry";
  // The page still has a line for lunar.py, yet nothing is marked: the entry counts only when the
  // ranking brings at least one name long enough to use.
  EXPECT_FALSE(code_page_chunks(*repository_, "main", {{"cal/lunar.py", {"of"}}}, {}, {})
                   .front()
                   .contains(HOLDS_RANKED_DECLARATION))
      << "a name of fewer than three characters marks nothing";
  // The third list of a file holds the names the question spells, and the last argument says that
  // the question names a declaration. lunar.py has no such list, so its chunk loses the mark it
  // got above for the same name.
  const std::vector<Json> asked = code_page_chunks(
      *repository_, "main", {{"cal/tides.py", {"TideTable"}, {"TideTable"}}, {"cal/lunar.py", {"next_moon"}}}, {}, {},
      true);
  ASSERT_EQ(asked.size(), 2u) << Json(asked).dump();
  EXPECT_FALSE(asked[1].contains(HOLDS_RANKED_DECLARATION))
      << "the question asks of TideTable, not of next_moon: " << asked[1];
  // The index declares `next_moon`, `LunarMonth` and `post`, none `between`.
  write("cal/lunar.py", "class LunarMonth:\n    pass\n\n\ndef next_moon():\n    return 1\n\n\ndef post():\n    return 2\n");
  write("cal/solar.py", "def between(a, b):\n    return b - a\n");
  // The list is empty because both files have just been written; the call commits and indexes them
  // as they stand.
  commit_and_index({});
  // "next_moon" and "LunarMonth" are written as code, and "post" is the one telling word of its
  // question. In the last two questions "between" and "post" are plain words beside others such as
  // "days" or "moon", so they do not count as names.
  for (const auto& [question, named] : std::vector<std::pair<std::string, bool>>{
           {"when is the next_moon", true},
           {"what is a LunarMonth?", true},
           {"What does post do?", true},
           {"the days between two moons", false},
           {"when is the next moon after a post", false}}) {
    EXPECT_EQ(names_a_declaration(*repository_, question), named) << question;
  }

  // Below the floor the marked chunk stays and leads its page, before the page's chunk the
  // words found; the unmarked one far below the best goes.
  const auto chunk = [](const std::string& page, double similarity, const std::string& content) {
    return Json{{"page_id", page}, {"heading", "H"}, {"content", content}, {"similarity", similarity}};
  };
  // A similarity of 0.05 is far below the best one, 0.4, so the mark alone can keep this chunk.
  Json held = chunk("calendar", 0.05, "### `cal.lunar.next_moon`\n\nA function in `cal/lunar.py`.");
  held[HOLDS_RANKED_DECLARATION] = true;
  const std::vector<Json> code = {held, chunk("plain", 0.04, "the tides")};
  const std::vector<Json> found = {chunk("moons", 0.4, "Moons wax and wane."), chunk("calendar", 0.1, "Other files.")};
  const std::string question = "when is the next new moon";
  std::vector<std::string> pages;
  // The order of the calls matters: the chunks found by words are ranked first, the code's pages
  // are then put ahead of them, and the floor is applied last, over the joined list and with
  // regard to the mark.
  for (const Json& kept : select_ranked_chunks(code_pages_first(code, named_first(found, question)), question)) {
    pages.push_back(kept["page_id"].get<std::string>() + ":" + kept["content"].get<std::string>().substr(0, 5));
  }
  // Against the best similarity of 0.4, both the unmarked 0.04 and the 0.1 of "Other files." fall
  // below the floor. The marked 0.05 stays and leads; the first five characters of each text tell
  // the chunks apart.
  EXPECT_EQ(pages, (std::vector<std::string>{"calendar:### `", "moons:Moons"}));
}

TEST_F(WikiPages, TheLensPointsToThePagesOfAQuestionAndOfFiles) {
  // The same engine embeds the stored chunks and later the questions, so their vectors can be
  // compared.
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                             std::make_shared<embedding::TFIDFEmbeddingBackend>());
  const auto stored = [&](const std::string& id, const std::string& title, const std::string& file,
                          const std::string& text, const std::string& importance) {
    store(id, title, file, text, importance);
    // store returns nothing, so the key of the row is read back for the chunks. embed_chunks then
    // fills in the vectors of the chunks and names the model, which is stored with them; it has to
    // run before store_chunks.
    const std::int64_t fk = repository_->wiki.get_wiki_page("main", id)->id;
    std::vector<storage::WikiChunk> chunks = wiki::make_chunks(text, Json::array(), {}, {}, 300, 50);
    const std::string model = wiki::embed_chunks(chunks, engine.get(), title);
    wiki::store_chunks(repository_->wiki, fk, "main", chunks, model);
  };
  stored("cart", "Cart", "shop/cart.py", "## Totals\n\nThe cart sums the prices of its items into a total.\n", "high");
  stored("prices", "Prices", "shop/prices.py", "## Prices\n\nEach item has a price of one unit.\n", "medium");
  std::string branch = "main";
  // The lens takes the branch as a function that reads the local variable, so setting branch to
  // "feature" later turns the same lens to that branch. The variable must outlive the lens.
  const WikiLens lens(*repository_, [&branch] { return branch; }, root_, settings_,
                      retrieval::engine_query_embedder(engine));
  // No wiki state yet: the branch has no built wiki, and no fallback has one.
  EXPECT_EQ(lens.pages_citing({"shop/cart.py"}), Json::array());
  storage::WikiState state;
  state.branch = "main";
  repository_->wiki.upsert_wiki_state(state);

  const Json asked = lens.pages_for("how does the cart sum the prices of its items into a total?");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0]["page_id"], "cart") << asked;
  EXPECT_EQ(asked[0]["heading"], "Totals");
  EXPECT_EQ(asked[0]["stale"], false);
  // A question of spaces alone gives no pages.
  EXPECT_EQ(lens.pages_for("   "), Json::array());
  // The empty path is skipped and the repeated one gives its page once.
  EXPECT_EQ(lens.pages_citing({"", "shop/prices.py", "shop/prices.py"}),
            Json::array({{{"page_id", "prices"}, {"title", "Prices"}, {"stale", false}}}));

  // Another branch without a wiki reads main's; an edit makes the page stale there.
  branch = "feature";
  edit_prices();
  EXPECT_EQ(lens.pages_citing({"shop/prices.py"})[0]["stale"], true);
  // Without an embedder pages_for finds nothing even for words that are in the page, while the
  // search by file still works. The explore call below can therefore reach "prices" only through
  // the file it found.
  const WikiLens without_embedder(*repository_, [] { return std::string("main"); }, root_, settings_);
  EXPECT_EQ(without_embedder.pages_for("cart total"), Json::array());
  // An explore question no page is near by meaning points to the pages of its first file.
  const Json explored = explore(*repository_, "which function gives the price of an item?", "module", "standard", 4000,
                                nullptr, &without_embedder);
  ASSERT_EQ(explored["route"], "question") << explored;
  ASSERT_TRUE(explored.contains("wiki_pages")) << explored;
  EXPECT_EQ(explored["wiki_pages"][0]["page_id"], "prices") << explored;

  // Without pages no key is added, and an answer that holds an error takes none even when there
  // are pages to show. The empty case is checked before pages are put on the answer.
  Json answer = {{"x", 1}};
  EXPECT_FALSE(with_wiki_pages(answer, Json::array()).contains("wiki_pages"));
  Json refused = {{"error", "no"}};
  EXPECT_FALSE(with_wiki_pages(refused, asked).contains("wiki_pages"));
  EXPECT_EQ(with_wiki_pages(answer, asked)["wiki_pages"], asked);
}

// The three phases share one server and one stored section, so each sets how the server behaves
// before it asks, and the counts can only be 0 or 1.
TEST_F(WikiPages, TheDecisionGateDropsTheSectionsOffTheQuestionAndAFailedGateSaysSo) {
  const Json cite = Json::array({{{"path", "shop/cart.py"}, {"line_start", 1}, {"line_end", 2}}});
  const std::string text = "## Totals\n\nThe `total` function sums the items [shop/cart.py:L1-L2].\n";
  storage::WikiPageFields fields;
  fields.rel_path = "pages/cart.md";
  fields.citations = cite;
  const std::int64_t fk = repository_->wiki.upsert_wiki_page("main", "cart", "Cart", fields);
  wiki::atomic_write(wiki_dir_ / fields.rel_path, text);
  wiki::store_chunks(repository_->wiki, fk, "main", wiki::make_chunks(text, cite, {}, {}, 300, 50), "");

  test_support::TestHttpServer server;
  decision::ClientSeams seams;
  // The wait between tries is replaced by one that returns at once, so the outage phase does not
  // hold up the test.
  seams.wait = [](double, const http::StopPredicate&) {};
  const auto client = test_support::wiki_ask_gate_client(server, "sk-gate-1", std::move(seams));
  const auto ask = [&] {
    const Json bound = tools::bind_arguments("wiki", Json{{"action", "ask"}, {"query", "how does total sum the items?"},
                                                          {"mode", "rag"}});
    Json taken = bound;
    taken.erase("action");
    return handle_wiki(tools::handler_kwargs(
        wiki_handler_signature(), taken,
        {{"repository", repository_.get()}, {"repo_root", root_}, {"action", std::string("ask")},
         {"wiki_config", settings_}, {"decision_client", client}}));
  };
  // The section matches the question by its words, so its absence is the work of the gate. The
  // answer counts it as dropped and adds a note instead of returning an unexplained empty list.
  server.decide_by({"off_question", "does_not_answer"});
  const Json gated = ask();
  EXPECT_TRUE(gated["sections"].empty()) << gated;
  EXPECT_EQ(gated["decisions"]["dropped"], 1) << gated;
  EXPECT_NE(gated.value("note", "").find("does not appear to cover"), std::string::npos) << gated;

  server.decide_by({"bears_on_question", "answers_well"});
  const Json kept = ask();
  EXPECT_EQ(kept["sections"].size(), 1u) << kept;
  EXPECT_EQ(kept["decisions"]["kept"], 1);

  // The scripted decision is cleared before the outage is set, so the section that comes back is
  // not owed to the approval of the phase before.
  server.decide_by({});
  server.set_outage({{"status", 503}});
  const Json failed = ask();
  EXPECT_EQ(failed["sections"].size(), 1u) << "a failed gate keeps the sections";
  // The failure is told in the note, so a caller can tell sections that were not filtered from
  // those the gate approved.
  EXPECT_NE(failed.value("note", "").find("decision filter unavailable"), std::string::npos) << failed;
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
