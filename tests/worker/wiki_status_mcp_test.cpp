// The wiki tool over MCP, through the real gateway, daemon and worker: tools/list offers it
// with its served actions. Status answers the plan a generator makes of the same index,
// every page not stored yet, the owner's steering page among them, and what the wiki does
// without (a language model first); with a page_id, the grounding of that planned page as
// its author gets it, the same a generator gives in the test; an unknown page_id is refused.
// Lint answers the findings the lint gives in the test for pages stored before the worker
// indexed a change that moved their code, and publishes their summary in the manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/mcp_process.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_tool.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/lint/wiki_lint.h"
#include "vantel_zorvane/wiki/lint/wiki_quality.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

// Both tests build on these files, and the caller must still add and commit them. The imports form
// a chain, cli.py to cart.py to prices.py, while api/routes.py stands apart from it. Expected
// values further down depend on exact paths, names and line positions here, so an edit to a file
// can break checks in either test.
void write_status_repo(const fs::path& repo) {
  test_support::write_file(repo / "README.md", "# Shop\n\nThe cart lives in shop/cart.py.\n");
  test_support::write_file(repo / "shop/cart.py",
                           "from shop.prices import price\n\n\ndef total(items):\n    return sum(price(i) for i in items)\n");
  test_support::write_file(repo / "shop/prices.py", "def price(item):\n    return 1\n");
  test_support::write_file(repo / "shop/cli.py", "from shop.cart import total\n\n\ndef main():\n    print(total([1]))\n");
  // The only file under api/, which is why the steering page with paths [api/] is expected to have
  // a file_count of 1 and exactly this one source file.
  test_support::write_file(repo / "api/routes.py", "def handle_list():\n    return []\n\n\ndef handle_get(key):\n    return key\n");
  test_support::write_file(repo / "tests/test_cart.py", "from shop.cart import total\n\n\ndef test_total():\n    assert total([]) == 0\n");
  // The id written here is api, but the plan lists the page as custom-api, and that is the id the
  // calls and checks use.
  test_support::write_file(repo / "memory/deep-wiki/steering.yaml",
                           "pages:\n  - id: api\n    title: API\n    paths: [api/]\n    description: The routes\n");
}

// Nothing is indexed before the client starts, so the index this test opens later is the one its
// run leaves behind. The comparisons with a generator made in the test therefore have to follow
// the client's answers.
TEST(WikiStatusOverMcp, ToolsListOffersStatusWhichAnswersThePlanOfTheIndex) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  write_status_repo(repo);
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-qm", "shop"});

  // Answers are read by position: 0 is the whole status, 1 an action that is not served, 2 the
  // steering page and 3 an unknown page. A new call belongs at the end, or the indexes below must
  // change with it.
  const Json wanted = Json::array({{{"name", "wiki"}, {"arguments", {{"action", "status"}}}},
                                   {{"name", "wiki"}, {"arguments", {{"action", "publish"}}}},
                                   {{"name", "wiki"}, {"arguments", {{"action", "status"}, {"page_id", "custom-api"}}}},
                                   {{"name", "wiki"}, {"arguments", {{"action", "status"}, {"page_id", "no-such-page"}}}}});
  // The state directory is a sibling of the repository, so what the processes keep there does not
  // show up among the files being indexed.
  McpProcess client(repo, temp.path() / "state", "node", McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", wanted.dump()}));
  const auto line = client.read_line(240000);
  ASSERT_TRUE(line) << "the client reported nothing";
  const Json seen = Json::parse(*line);
  EXPECT_EQ(client.wait(), 0);

  ASSERT_TRUE(seen["tools"].is_array());
  EXPECT_NE(std::find(seen["tools"].begin(), seen["tools"].end(), Json("wiki")), seen["tools"].end()) << seen["tools"];
  const Json& schema = seen["schemas"]["wiki"];
  ASSERT_TRUE(schema.is_object()) << seen["schemas"].dump().substr(0, 400);
  // JSON arrays compare element by element, so this fixes the order of the actions as well as
  // their names. Serving another action means extending this list at the same place.
  EXPECT_EQ(schema["properties"]["action"]["enum"],
            Json::array({"ask", "generate", "status", "list", "read", "export", "lint", "plan", "page_context", "save_page"}))
      << schema.dump();

  ASSERT_EQ(seen["answers"].size(), 4u) << seen;
  ASSERT_FALSE(seen["answers"][0]["isError"].get<bool>()) << seen["answers"][0];
  // The text of an answer is itself JSON inside a string, so it needs a second parse after that of
  // the client's line.
  const Json status = Json::parse(seen["answers"][0]["text"].get<std::string>());
  EXPECT_EQ(status["branch"], "main");
  ASSERT_TRUE(status["pages"].is_array()) << status;
  EXPECT_EQ(status["pages"][0]["page_id"], "overview");
  EXPECT_EQ(status["stored_pages"], 0);
  // The loop alone would also pass if the steering page were absent, so the flag records that it
  // was met.
  bool steering = false;
  for (const auto& page : status["pages"]) {
    EXPECT_FALSE(page["stored"].get<bool>()) << page;
    if (page["page_id"] == "custom-api") {
      steering = true;
      EXPECT_EQ(page["file_count"], 1) << page;
    }
  }
  EXPECT_TRUE(steering) << status["pages"];
  ASSERT_TRUE(status["lacks"].is_array());
  // The missing model has to come first in the list. The citation check below may stand anywhere
  // in it, but its text must match in full, prefix and reason together.
  EXPECT_EQ(status["lacks"][0], std::string(tool_handlers::WIKI_LACKS_MODEL));
  // No decision model is configured: the lint checks no cited sentence, and says which
  // setting is missing, as the worker's client of the default settings tells it.
  const decision::DecisionClient unset{decision::DecisionConfig{}};
  EXPECT_NE(std::find(status["lacks"].begin(), status["lacks"].end(),
                      Json(std::string(tool_handlers::WIKI_LACKS_CITATION_CHECK) +
                           *wiki::citation_check_missing(&unset))),
            status["lacks"].end())
      << status["lacks"];

  // The plan a generator makes of the same index and settings.
  storage::Repository repository(repo / "memory" / "codebase-index" / "index.db");
  // The options hold only a pointer to the repository, so it is declared before the generator and
  // outlives it.
  wiki::GeneratorOptions options;
  options.repository = &repository;
  options.repo_root = repo;
  options.branch = "main";
  options.wiki_config = config::load_effective_config(repo).values.at("wiki");
  wiki::WikiGenerator generator(std::move(options));
  generator.set_agent_session(true);
  // Steering is loaded before the first plan_pages call, since the plan compared below has to
  // contain custom-api.
  generator.load_steering();
  Json planned = Json::array();
  for (const auto& page : generator.plan_pages()) {
    // Keep these keys in the order the tool writes them: an ordered_json object is compared as a
    // sequence of pairs, so the same keys in another order are unequal. With stored fixed to
    // false, the comparison also requires every page to be unstored.
    planned.push_back({{"page_id", page.page_id}, {"title", page.title}, {"type", wiki::plan_type(page).id},
                       {"importance", page.importance}, {"level", page.level},
                       {"file_count", page.stored_source_files().size()}, {"stored", false}});
  }
  EXPECT_EQ(status["pages"], planned);

  // An action that is not served is refused at admission, naming the one that is.
  EXPECT_TRUE(seen["answers"][1]["isError"].get<bool>()) << seen["answers"][1];
  EXPECT_NE(seen["answers"][1]["text"].get<std::string>().find("status"), std::string::npos) << seen["answers"][1];

  // The grounding of the steering page, as the generator grounds it.
  ASSERT_FALSE(seen["answers"][2]["isError"].get<bool>()) << seen["answers"][2];
  const Json page = Json::parse(seen["answers"][2]["text"].get<std::string>());
  ASSERT_TRUE(page.contains("grounding")) << page;
  EXPECT_EQ(page["page"]["page_id"], "custom-api");
  EXPECT_EQ(page["page"]["source_files"], Json::array({"api/routes.py"}));
  // The plan is kept in a named vector because steering_page is an iterator into it and is used
  // until the grounding is built. Being const, it cannot be emptied by handing it to set_plans.
  const std::vector<wiki::PagePlan> plan = generator.plan_pages();
  generator.set_plans(plan);
  const auto steering_page = std::find_if(plan.begin(), plan.end(),
                                          [](const wiki::PagePlan& planned) { return planned.page_id == "custom-api"; });
  // This must stop the test when the page is not found, because the next lines dereference the
  // iterator.
  ASSERT_NE(steering_page, plan.end());
  const wiki::GroundingParts parts = generator.grounding_parts(*steering_page);
  const std::int64_t budget = generator.answer_budget(&*steering_page);
  const wiki::Grounding grounding = wiki::assemble_grounding(parts, budget);
  // The answer carries a summary of the grounding, so the symbol blocks are compared by number and
  // the fact blocks by their labels, in order.
  const Json& summary = page["grounding"];
  EXPECT_EQ(summary["budget_tokens"], budget);
  EXPECT_EQ(summary["symbols"], Json(grounding.symbols));
  EXPECT_EQ(summary["files"], Json(grounding.files));
  EXPECT_EQ(summary["citation_seeds"], Json(grounding.seeds));
  EXPECT_EQ(summary["symbol_blocks"], parts.blocks.size());
  Json labels = Json::array();
  for (const auto& block : summary["fact_blocks"]) labels.push_back(block["label"]);
  Json expected_labels = Json::array();
  for (const auto& block : parts.prose) expected_labels.push_back(block.label());
  EXPECT_EQ(labels, expected_labels);
  EXPECT_NE(std::find(grounding.symbols.begin(), grounding.symbols.end(), "api.routes.handle_list"), grounding.symbols.end())
      << summary;
  EXPECT_EQ(summary["degraded"], Json::array());

  const std::string refused = seen["answers"][3]["text"].get<std::string>();
  EXPECT_NE(refused.find("no-such-page"), std::string::npos) << refused;
}

// Indexes the repository as the worker would find it, stores two pages citing prices.py's
// function as it stands, then commits an edit that moves it and renames cart.py's.
void store_lint_pages(const fs::path& repo) {
  // The directory has to be prepared before the repository opens its database inside it.
  scope::prepare_index_directory(repo);
  storage::Repository repository(indexing::index_db_path(repo));
  indexing::Indexer indexer(repo, repository, std::make_shared<parsing::ExtractionEngine>());
  indexer.run_pass(indexing::PassOptions{});
  const fs::path wiki_dir = utils::wiki_directory(repo, "main");
  Json citations = Json::array();
  // The link uses the title Old cart, which the cart page below lists among its former titles.
  // That makes it the stale link the lint has to report.
  std::string text = "# Prices\n\nSee [Old cart](cart.md).\n\n";
  for (const auto& [path, name] : {std::pair{"shop/prices.py", "price"}, std::pair{"shop/cart.py", "total"}}) {
    for (const models::Symbol& symbol : repository.symbols.get_symbols_by_path(path)) {
      if (symbol.name != name) continue;
      citations.push_back(wiki::anchored(
          {{"path", path}, {"line_start", symbol.start_line}, {"line_end", symbol.end_line}}, &symbol));
      text += "The `" + std::string(name) + "` function is here " +
              wiki::format_citation(path, symbol.start_line, symbol.end_line) + ".\n\n";
    }
  }
  // One citation for each function: a name missing from the index would give fewer, a name found
  // twice more. A fatal assertion returns from the function it stands in, which is why this helper
  // returns void.
  ASSERT_EQ(citations.size(), 2u);
  storage::WikiPageFields fields;
  fields.rel_path = "prices.md";
  fields.citations = citations;
  // The hash is taken once the text is complete, and the same string is written to disk, so the
  // record and the file agree.
  fields.content_hash = wiki::text_hash(text);
  repository.wiki.upsert_wiki_page("main", "prices", "Prices", fields);
  wiki::atomic_write(wiki_dir / "prices.md", text);
  storage::WikiPageFields cart;
  cart.rel_path = "cart.md";
  cart.build_cache = R"({"former_titles": ["Old cart"]})";
  repository.wiki.upsert_wiki_page("main", "cart", "Cart", cart);
  wiki::atomic_write(wiki_dir / "cart.md", "# Cart\n\nThe cart, priced by [Prices](prices.md).\n");

  test_support::write_file(repo / "shop/prices.py", "# Prices.\n\n\ndef price(item):\n    return 1\n");
  test_support::write_file(repo / "shop/cart.py",
                           "from shop.prices import price\n\n\ndef sum_up(items):\n    return sum(price(i) for i in items)\n");
  // The a flag commits changes to tracked files only, so the wiki pages just written stay out of
  // the commit. No pass follows here, so the index still describes the code before the edit.
  test_support::git(repo, {"commit", "-qam", "move price, rename total"});
}

TEST(WikiStatusOverMcp, LintAnswersTheFindingsOfTheStoredPages) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  write_status_repo(repo);
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-qm", "shop"});
  store_lint_pages(repo);
  const auto wiki_files = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(repo / "memory" / "deep-wiki")) {
      if (entry.is_regular_file()) files[entry.path().string()] = wiki::read_text(repo, entry.path().string(), 1 << 20);
    }
    return files;
  };
  // The snapshot is taken after the pages are stored and before the client starts, so any
  // difference found later comes from the client's run.
  const auto before = wiki_files();

  // Json::array keeps the single call inside an array, the same form as the longer list in the
  // other test.
  const Json wanted = Json::array({{{"name", "wiki"}, {"arguments", {{"action", "lint"}}}}});
  McpProcess client(repo, temp.path() / "state", "node", McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", wanted.dump()}));
  const auto line = client.read_line(240000);
  ASSERT_TRUE(line) << "the client reported nothing";
  const Json seen = Json::parse(*line);
  EXPECT_EQ(client.wait(), 0);
  ASSERT_EQ(seen["answers"].size(), 1u) << seen;
  ASSERT_FALSE(seen["answers"][0]["isError"].get<bool>()) << seen["answers"][0];
  const Json answer = Json::parse(seen["answers"][0]["text"].get<std::string>());

  // The lint of the same index and pages, run here.
  storage::Repository repository(indexing::index_db_path(repo));
  // This lint runs after the client has answered, when the worker has indexed the edit. Run
  // earlier, it would read the old positions and find neither the move nor the loss.
  wiki::LintInputs inputs;
  inputs.repository = &repository;
  inputs.repo_root = repo;
  inputs.branch = "main";
  inputs.wiki_dir = utils::wiki_directory(repo, "main");
  Json expected = wiki::lint_wiki(inputs);
  // The tool adds this flag to what the lint returns. A new key goes to the end of an ordered_json
  // object, and the comparison below depends on that place too.
  expected["published"] = true;
  EXPECT_EQ(answer, expected) << answer.dump(2);
  std::vector<std::string> kinds;
  for (const Json& finding : answer["findings"]) kinds.push_back(finding["kind"].get<std::string>());
  for (const char* kind : {wiki::STALE_LINK_KIND, wiki::CITATION_MOVED_KIND, wiki::CITATION_LOST_KIND}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind << " in " << answer.dump(2);
  }
  // Only price counts here, as total was renamed where it stood.
  EXPECT_EQ(answer["citations"]["moved"], 1);
  // The lint moved no citation and wrote no page: it published its summary, nothing else.
  std::map<std::string, std::string> after = wiki_files();
  const fs::path wiki_dir = utils::wiki_directory(repo, "main");
  const Json manifest = Json::parse(after.at((wiki_dir / "manifest.json").string()));
  EXPECT_EQ(manifest["stats"]["lint"], wiki::lint_summary(expected));
  EXPECT_NE(after.at((wiki_dir / "README.md").string()).find("; lint "), std::string::npos);
  // The manifest and the README are absent from the first snapshot, since store_lint_pages writes
  // only prices.md and cart.md. With them removed, equal maps mean that no file was added, deleted
  // or changed.
  after.erase((wiki_dir / "manifest.json").string());
  after.erase((wiki_dir / "README.md").string());
  EXPECT_EQ(after, before) << "the lint wrote nothing but its summary";
}

}  // namespace
}  // namespace vantel_zorvane
