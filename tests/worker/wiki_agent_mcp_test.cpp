// An agent session over MCP, through the real gateway, daemon and worker, on rxjs's sources:
// the session plans, fetches a page's context and saves the page; read, list and export
// give it back, ask finds it, explore points to it, and the README and resources/list list
// it. With another process holding the wiki's write lock, a plan is
// a tool answer with the busy error.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "gateway/sdk_calls.h"
#include "support/corpus_repo.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/publish/write_lock.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct AgentPage {
  std::string page_id;
  std::string content;
  std::string asked;     // a question naming the page's first cited declaration
  std::string cited_file;  // the page's first cited file
};

// Indexes the repository as the worker will, and writes prose citing three declarations of
// the first planned unit page.
AgentPage first_unit_page(const fs::path& repo) {
  scope::prepare_index_directory(repo);
  storage::Repository repository(indexing::index_db_path(repo));
  indexing::Indexer indexer(repo, repository, std::make_shared<parsing::ExtractionEngine>());
  indexer.run_pass(indexing::PassOptions{});
  wiki::GeneratorOptions options;
  options.repository = &repository;
  options.repo_root = repo;
  options.wiki_config = config::default_config().values.at("wiki");
  options.branch = "main";
  wiki::WikiGenerator generator(std::move(options));
  for (const wiki::PagePlan& plan : generator.agent_prepare().plans) {
    if (!wiki::plan_type(plan).unit || plan.source_files.empty()) continue;
    std::string content = "## Purpose\n\n";
    std::string asked;
    std::string cited_file;
    int cited = 0;
    for (const std::string& path : plan.source_files) {
      for (const models::Symbol& symbol : repository.symbols.get_symbols_by_path(path)) {
        if (cited == 3 || symbol.kind != "function") continue;
        content += fmt::format("The page's code declares `{}` {}.\n", symbol.name,
                               wiki::format_citation(path, symbol.start_line, symbol.end_line));
        if (cited == 0) asked = "what does " + symbol.name + " do?";
        if (cited_file.empty()) cited_file = path;
        ++cited;
      }
    }
    if (cited == 3) return {plan.page_id, content, asked, cited_file};
  }
  return {};
}

TEST(WikiAgentOverMcp, ASessionPlansReadsAndSavesAPageThatTheReadmeAndResourcesList) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  if (!test_support::make_rxjs_repository(repo)) GTEST_SKIP() << "rxjs's sources are not installed: run scripts/setup";
  const AgentPage page = first_unit_page(repo);
  ASSERT_FALSE(page.page_id.empty());

  const Json wanted = Json::array(
      {{{"name", "wiki"}, {"arguments", {{"action", "plan"}}}},
       {{"name", "wiki"}, {"arguments", {{"action", "page_context"}, {"page_id", page.page_id}}}},
       {{"name", "wiki"},
        {"arguments", {{"action", "save_page"}, {"page_id", page.page_id}, {"content", page.content}}}},
       {{"name", "wiki"}, {"arguments", {{"action", "read"}, {"page_id", page.page_id}}}},
       {{"name", "wiki"}, {"arguments", {{"action", "list"}}}},
       {{"name", "wiki"}, {"arguments", {{"action", "export"}}}},
       {{"name", "wiki"}, {"arguments", {{"action", "ask"}, {"query", page.asked}, {"mode", "rag"}}}},
       {{"name", "explore"}, {"arguments", {{"query", page.cited_file}}}}});
  const Json seen = test_support::sdk_calls(repo, temp.path() / "state", wanted);
  ASSERT_EQ(seen["answers"].size(), 8u) << seen;
  Json plan = test_support::sdk_answer(seen, 0);
  ASSERT_TRUE(plan["pages"].is_array()) << plan;
  // A first plan has no drift (the worker's answers leave null fields out).
  EXPECT_TRUE(!plan.contains("drift") || plan["drift"].is_null()) << plan["drift"];
  bool listed = false;
  for (const Json& entry : plan["pages"]) {
    EXPECT_EQ(entry["status"], "new") << entry;
    listed = listed || entry["page_id"] == page.page_id;
  }
  EXPECT_TRUE(listed) << plan["pages"];
  Json context = test_support::sdk_answer(seen, 1);
  EXPECT_EQ(context["page_id"], page.page_id);
  EXPECT_LE(wiki::json_size(context), wiki::PAGE_CONTEXT_MAX_CHARS);
  Json saved = test_support::sdk_answer(seen, 2);
  EXPECT_EQ(saved.value("saved", false), true) << saved;
  EXPECT_EQ(saved["citations"], 3);
  Json read = test_support::sdk_answer(seen, 3);
  EXPECT_NE(read["content"].get<std::string>().find("The page's code declares"), std::string::npos) << read;

  Json list_answer = test_support::sdk_answer(seen, 4);
  ASSERT_EQ(list_answer["pages"].size(), 1u) << list_answer;
  EXPECT_EQ(list_answer["pages"][0]["page_id"], page.page_id);
  EXPECT_EQ(list_answer["pages"][0]["stale"], false);
  Json exported = test_support::sdk_answer(seen, 5);
  EXPECT_EQ(exported["pages"], 1);
  EXPECT_EQ(exported["markdown_bundle"], read["content"]);
  EXPECT_EQ(exported["manifest"]["pages"][0]["id"], page.page_id);

  Json asked = test_support::sdk_answer(seen, 6);
  ASSERT_FALSE(asked["sections"].empty()) << asked;
  EXPECT_EQ(asked["sections"][0]["page_id"], page.page_id) << asked;
  // Explore of a file points to the saved page built from it, through the call's wiki lens.
  Json explored = test_support::sdk_answer(seen, 7);
  bool pointed = false;
  for (const Json& pointer : explored.value("wiki_pages", Json::array())) pointed = pointed || pointer["page_id"] == page.page_id;
  EXPECT_TRUE(pointed) << explored.dump().substr(0, 600);

  const fs::path wiki_dir = utils::wiki_directory(repo, "main");
  EXPECT_NE(wiki::read_text(wiki_dir, "README.md", 1 << 20).find("(pages/" + page.page_id + ".md)"),
            std::string::npos);
  const Json resources = seen["resources"];
  EXPECT_NE(std::find(resources.begin(), resources.end(), Json("zorvane://wiki/" + page.page_id)), resources.end())
      << resources;

  // Another process writes the wiki: the session's plan is answered with its busy message.
  const pid_t child = ::fork();
  if (child == 0) {
    ::sleep(120);
    ::_exit(0);
  }
  wiki::atomic_write(wiki_dir / wiki::WRITE_LOCK_FILE,
                     fmt::format(R"({{"pid": {}, "at": {}, "nonce": "beef"}})", child, wiki::system_wall_clock()));
  const Json busy_seen = test_support::sdk_calls(repo, temp.path() / "state", Json::array({{{"name", "wiki"}, {"arguments", {{"action", "plan"}}}}}));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_EQ(busy_seen["answers"].size(), 1u) << busy_seen;
  const std::string text = busy_seen["answers"][0]["text"].get<std::string>();
  EXPECT_NE(text.find("another process is writing this wiki"), std::string::npos) << text;
  EXPECT_NE(text.find("error"), std::string::npos) << text;
}

}  // namespace
}  // namespace vantel_zorvane
