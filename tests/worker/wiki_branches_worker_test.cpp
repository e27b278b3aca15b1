// The wiki's branches through the real worker and its wiki handler, on a real git repository
// with real branches: every action of the wiki tool refuses a branch the repository does not
// have with the branches it has, "HEAD" is the checked-out branch, the branches rel=1 and
// rel_1 keep two wikis and a wiki stored under the name they once shared moves to its own,
// and a forced generate rewrites the pages a build wrote while it keeps an agent's page.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/file_text.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The worker's wiki dispatch, with arguments the coroutine owns.
asio::awaitable<Json> wiki_call(RepoWorker& worker, Json params) {
  co_return co_await worker.handle_wiki(std::move(params));
}

// A repository of three functions in one file, on main with the branches dev, rel=1 and rel_1.
struct BranchesRepo : test_support::WorkerFixture {
  BranchesRepo() {
    test_support::write_file(repo() / "shop/cart.py",
                             "def total(items):\n    return sum(items)\n\n\ndef count(items):\n    return len(items)\n\n\n"
                             "def empty(items):\n    return not items\n");
    test_support::git(repo(), {"add", "-A"});
    test_support::git(repo(), {"commit", "-q", "-m", "cart"});
    for (const char* branch : {"dev", "rel=1", "rel_1"}) test_support::git(repo(), {"branch", branch});
  }

  fs::path wiki_dir(const std::string& name) const { return utils::wiki_root(repo()) / name; }
};

// Prose that cites the three functions of the cart, each sentence led by `lead`.
std::string cart_prose(const std::string& lead) {
  return "## Purpose\n\n" + lead + " sums the items with `total` [shop/cart.py:L1-L2].\n" + lead +
         " counts them with `count` [shop/cart.py:L5-L6].\n" + lead +
         " tells an empty cart with `empty` [shop/cart.py:L9-L10].\n";
}

// The planned page of the cart's file, from the plan of `branch`.
asio::awaitable<std::string> cart_page(RepoWorker& worker, std::string branch) {
  const Json asked = Json{{"action", "plan"}, {"branch", branch}};
  const Json plan = co_await wiki_call(worker, asked);
  std::string found;
  for (const Json& page : plan.value("pages", Json::array())) {
    for (const Json& file : page.value("source_files", Json::array())) {
      if (found.empty() && file == "shop/cart.py") found = page["page_id"].get<std::string>();
    }
  }
  EXPECT_FALSE(found.empty()) << plan.dump().substr(0, 600);
  co_return found;
}

asio::awaitable<Json> save(RepoWorker& worker, std::string branch, std::string page_id, std::string lead) {
  const Json asked =
      Json{{"action", "save_page"}, {"branch", branch}, {"page_id", page_id}, {"content", cart_prose(lead)}};
  const Json saved = co_await wiki_call(worker, asked);
  EXPECT_EQ(saved.value("saved", false), true) << saved.dump().substr(0, 600);
  co_return saved;
}

asio::awaitable<std::string> read_content(RepoWorker& worker, std::string branch, std::string page_id) {
  const Json asked = Json{{"action", "read"}, {"branch", branch}, {"page_id", page_id}};
  const Json read = co_await wiki_call(worker, asked);
  co_return read.value("content", read.dump().substr(0, 300));
}

// Waits, bounded, for the background build to end; its record.
asio::awaitable<Json> finished_build(RepoWorker& worker) {
  for (int i = 0; i < 1200 && worker.wiki_build_in_flight(); ++i) co_await runtime::sleep(runtime::Seconds(0.05));
  EXPECT_FALSE(worker.wiki_build_in_flight());
  co_return worker.state().last_wiki_build;
}

TEST(WikiBranchesWorker, EveryActionRefusesABranchTheRepositoryLacksAndHeadIsTheCheckedOutOne) {
  BranchesRepo fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();

    const tools::ToolSpec* spec = tools::declared_tools().get("wiki");
    EXPECT_NE(spec, nullptr);
    std::size_t actions = 0;
    for (const tools::ActionSpec& action : spec ? spec->actions : std::vector<tools::ActionSpec>{}) {
      SCOPED_TRACE(action.name);
      const Json asked = Json{{"action", action.name}, {"branch", "no-such"}, {"query", "what?"},
                              {"page_id", "x"}, {"content", "## A\n\nB.\n"}};
      const Json answer = co_await wiki_call(worker, asked);
      EXPECT_EQ(answer.value("branches", Json()), Json::array({"dev", "main", "rel=1", "rel_1"})) << answer;
      EXPECT_EQ(answer.value("branch_count", Json()), 4);
      EXPECT_NE(answer.value("error", "").find("has no branch 'no-such'"), std::string::npos) << answer;
      ++actions;
    }
    EXPECT_EQ(actions, 10u);
    EXPECT_FALSE(worker.wiki_build_in_flight());
    EXPECT_FALSE(fs::exists(utils::wiki_root(fixture.repo())));

    // HEAD is main: the page saved with it is main's, read back with HEAD and without a branch.
    const std::string page_id = co_await cart_page(worker, "HEAD");
    co_await save(worker, "HEAD", page_id, "The cart");
    EXPECT_TRUE(fs::exists(fixture.wiki_dir("main") / "pages" / (page_id + ".md")));
    EXPECT_FALSE(fs::exists(fixture.wiki_dir("HEAD")));
    const std::string content = co_await read_content(worker, "HEAD", page_id);
    EXPECT_NE(content.find("The cart sums the items"), std::string::npos) << content;
    const std::string from_main = co_await read_content(worker, "main", page_id);
    EXPECT_EQ(from_main, content);
    const Json list = Json{{"action", "list"}};
    const Json listed = co_await wiki_call(worker, list);
    EXPECT_EQ(listed["pages"].size(), 1u) << listed;

    // On a detached HEAD, HEAD means the branch a call without one uses: main here.
    test_support::git(fixture.repo(), {"checkout", "-q", "--detach"});
    const std::string detached = co_await read_content(worker, "HEAD", page_id);
    EXPECT_EQ(detached, content);
    co_await worker.stop();
  }));
}

TEST(WikiBranchesWorker, BranchesWhoseNamesSanitizeAlikeKeepTwoWikisAndOneStoredUnderTheSharedNameMoves) {
  BranchesRepo fixture;
  const std::string own = utils::branch_directory_name("rel=1");
  ASSERT_NE(own, "rel_1");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const std::string page_id = co_await cart_page(worker, "rel=1");
    co_await save(worker, "rel=1", page_id, "The equals cart");
    co_await save(worker, "rel_1", page_id, "The underscore cart");
    EXPECT_EQ(utils::stored_wiki_branch(fixture.repo(), own), "rel=1");
    EXPECT_EQ(utils::stored_wiki_branch(fixture.repo(), "rel_1"), "rel_1");
    const std::string equals = co_await read_content(worker, "rel=1", page_id);
    EXPECT_NE(equals.find("The equals cart"), std::string::npos) << equals;
    const std::string underscore = co_await read_content(worker, "rel_1", page_id);
    EXPECT_NE(underscore.find("The underscore cart"), std::string::npos) << underscore;

    // rel=1's wiki where a version that shared names kept it, read first by either branch:
    // it moves to its own name and reads there.
    for (const char* first : {"rel_1", "rel=1"}) {
      SCOPED_TRACE(first);
      fs::remove_all(fixture.wiki_dir("rel_1"));
      fs::rename(fixture.wiki_dir(own), fixture.wiki_dir("rel_1"));
      const Json status = Json{{"action", "status"}, {"branch", first}};
      co_await wiki_call(worker, status);
      EXPECT_FALSE(fs::exists(fixture.wiki_dir("rel_1")));
      EXPECT_EQ(utils::stored_wiki_branch(fixture.repo(), own), "rel=1");
      const std::string moved = co_await read_content(worker, "rel=1", page_id);
      EXPECT_NE(moved.find("The equals cart"), std::string::npos) << moved;
    }
    // rel_1 writes its own wiki again beside it.
    co_await save(worker, "rel_1", page_id, "The underscore cart");
    EXPECT_EQ(utils::stored_wiki_branch(fixture.repo(), "rel_1"), "rel_1");
    EXPECT_EQ(utils::stored_wiki_branch(fixture.repo(), own), "rel=1");
    co_await worker.stop();
  }));
}

TEST(WikiBranchesWorker, AForcedGenerateKeepsTheAgentsPageAndRewritesThePagesABuildWrote) {
  BranchesRepo fixture;
  test_support::write_file(fixture.repo() / "shop/tax.py",
                           "def rate(region):\n    return 0.2\n\n\ndef apply(total, region):\n"
                           "    return total * (1 + rate(region))\n");
  test_support::git(fixture.repo(), {"add", "-A"});
  test_support::git(fixture.repo(), {"commit", "-q", "-m", "tax"});
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const Json generate = Json{{"action", "generate"}};
    const Json first = co_await wiki_call(worker, generate);
    EXPECT_EQ(first["status"], "started") << first;
    EXPECT_FALSE(first.contains("kept")) << first;
    const Json built = co_await finished_build(worker);
    EXPECT_FALSE(built.value("written", Json::array()).empty()) << built;

    const std::string page_id = co_await cart_page(worker, "main");
    co_await save(worker, "main", page_id, "The agent's cart");
    storage::Repository& repository = *worker.state().repository;
    const std::optional<storage::WikiPage> row = repository.wiki.get_wiki_page("main", page_id);
    EXPECT_TRUE(row && row->model == wiki::AGENT_SESSION_MODEL);
    const fs::path page_file = fixture.wiki_dir("main") / "pages" / (page_id + ".md");
    const std::string text = test_support::read_text(page_file);
    std::set<std::string> others;
    for (const storage::WikiPage& stored : repository.wiki.list_wiki_pages("main")) {
      if (stored.page_id != page_id) others.insert(stored.page_id);
    }
    EXPECT_FALSE(others.empty());

    const Json force = Json{{"action", "generate"}, {"force", true}};
    const Json forced = co_await wiki_call(worker, force);
    EXPECT_EQ(forced["status"], "started") << forced;
    EXPECT_EQ(forced["kept"], Json::array({page_id})) << forced;
    EXPECT_NE(forced.value("message", "").find("The page an agent session saved is kept as it was saved (kept), force or not; save_page replaces it."), std::string::npos) << forced;
    const Json rebuilt = co_await finished_build(worker);
    EXPECT_FALSE(rebuilt.contains("error")) << rebuilt;
    EXPECT_EQ(rebuilt["kept"], Json::array({page_id})) << rebuilt;
    std::set<std::string> written;
    for (const Json& id : rebuilt.value("written", Json::array())) written.insert(id.get<std::string>());
    EXPECT_EQ(written, others) << rebuilt;
    EXPECT_EQ(test_support::read_text(page_file), text);
    EXPECT_EQ(repository.wiki.get_wiki_page("main", page_id), row);
    const Json asked = Json{{"action", "status"}};
    const Json status = co_await wiki_call(worker, asked);
    EXPECT_EQ(status["build"]["last"]["kept"], Json::array({page_id})) << status["build"];
    co_await worker.stop();
  }));
}

// A worker started after a build has run none itself: status reads the last build back from
// the published manifest, and a build without a model lists no page as degraded.
TEST(WikiBranchesWorker, TheLastBuildIsReadBackFromTheManifestAfterARestart) {
  BranchesRepo fixture;
  std::size_t stored = 0;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const Json generate = Json{{"action", "generate"}};
    EXPECT_EQ((co_await wiki_call(worker, generate))["status"], "started");
    const Json built = co_await finished_build(worker);
    EXPECT_FALSE(built.value("written", Json::array()).empty()) << built;
    stored = worker.state().repository->wiki.list_wiki_pages("main").size();
    co_await worker.stop();
  }));
  ASSERT_GT(stored, 0u);
  const Json manifest = Json::parse(test_support::read_text(fixture.wiki_dir("main") / "manifest.json"));
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    const Json asked = Json{{"action", "status"}};
    const Json status = co_await wiki_call(worker, asked);
    EXPECT_TRUE(status["build"].contains("last")) << status["build"];
    const Json& last = status["build"]["last"];
    EXPECT_EQ(last["branch"], "main") << last;
    EXPECT_EQ(last["finished_at"], manifest["generated_at"]) << last;
    EXPECT_EQ(last["model"], wiki::STRUCTURAL_MODEL) << last;
    EXPECT_EQ(last["page_count"], stored) << last;
    EXPECT_EQ(last["degraded_pages"], 0) << last;
    EXPECT_EQ(status["degraded_pages"], Json::array()) << status["degraded_pages"];
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
