// A real worker over a real git repository whose `memory`, `memory/codebase-index` or
// `memory/deep-wiki` is a committed symbolic link, out of the repository or into it: every
// tool the link concerns answers the refusal that names it, the place it leads to is byte for
// byte as it was after the worker served, ran its upkeep, stopped and started again, and once
// the link is gone the next call is served. A link put in place of the index directory under
// a running worker is refused the same way, and its removal brings the index back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/utils/git_branch.h"
#include "vantel_zorvane/utils/wiki_paths.h"

namespace vantel_zorvane::worker::testing {
namespace linked_directories_cases {

namespace fs = std::filesystem;
using test_support::git;
using test_support::write_file;

// Every entry below `top`: a file with its bytes, a link with its target, a directory as such.
std::map<std::string, std::string> tree_of(const fs::path& top) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(top).generic_string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link to " + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      entries[name] = "directory";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      entries[name] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return entries;
}

// A worker whose upkeep runs at a test's pace: whatever it would write, it tries at once.
void shorten(RepoWorker& worker) {
  worker.state().presence.pacing.check_interval_s = 0.05;
  worker.state().presence.pacing.quiet_s = 0.2;
  worker.state().presence.pacing.poll_s = 0.02;
  worker.state().upkeep.tool_health_flush_s = 0.02;
  worker.state().delta_check_interval_s = 0.1;
}

std::string error_of(const Json& answer) { return answer.value("error", ""); }

// The arguments of a call with one text argument (made outside the coroutines: a braced list
// in a co_await expression is beyond this compiler).
Json argument(const char* key, const char* value) {
  Json arguments = Json::object();
  arguments[key] = value;
  return arguments;
}

struct LinkCase {
  std::string name;
  std::string link;     // relative to the root
  std::string target;   // what the link says, relative to its directory ("" : the outside folder)
  std::string line;     // the refusal every tool gives
  bool wiki_only;       // the index works, the wiki is refused
};

const std::vector<LinkCase>& link_cases() {
  static const std::vector<LinkCase> cases = {
      {"the index directory, outside", "memory/codebase-index", "",
       "memory/codebase-index is a symbolic link to a place outside the repository; not used", false},
      {"memory, outside", "memory", "", "memory is a symbolic link to a place outside the repository; not used", false},
      {"the index directory, inside", "memory/codebase-index", "../docs",
       "memory/codebase-index is a symbolic link; not used", false},
      {"the wiki directory, outside", "memory/deep-wiki", "",
       "memory/deep-wiki is a symbolic link to a place outside the repository; not used", true},
  };
  return cases;
}

struct LinkedFixture : test_support::WorkerFixture {
  fs::path outside() const { return dir.path() / "elsewhere"; }

  // The folder the link leads to holds what a data directory would: an index, settings and
  // a file of the user's; the link is committed.
  explicit LinkedFixture(const LinkCase& one) {
    const fs::path lead = one.target.empty() ? outside() : (repo() / one.link).parent_path() / one.target;
    for (const fs::path& place : {outside(), repo() / "docs"}) {
      write_file(place / "index.db", "not an index of this repository\n");
      write_file(place / "config.yaml", "worker:\n  debounce_ms: 7\n");
      write_file(place / "codebase-index" / "index.db", "another file\n");
      write_file(place / "deep-wiki" / "master" / "pages" / "overview.md", "# The user's own page\n");
      write_file(place / "notes.txt", "the user's notes\n");
    }
    fs::create_directories((repo() / one.link).parent_path());
    fs::create_symlink(one.target.empty() ? outside() : fs::path(one.target), repo() / one.link);
    EXPECT_TRUE(fs::is_directory(lead)) << lead;
    git(repo(), {"add", "-A"});
    git(repo(), {"commit", "-q", "-m", "linked"});
  }
};

struct RefusedCall {
  std::string tool;
  Json arguments;
};

// The calls that read or write the index, refused while it is not used.
const std::vector<RefusedCall>& refused_calls() {
  static const std::vector<RefusedCall> calls = {{"search", Json{{"query", "helper"}}},
                                                 {"remember", Json{{"content", "a memory that has no index to go to"}}},
                                                 {"status", Json{{"action", "report"}}},
                                                 {"status", Json{{"action", "reindex"}}}};
  return calls;
}

// The answers of the tools while the link is there, with the refusal each must give.
asio::awaitable<void> expect_refused(test_support::TestClient& client, int& id, const LinkCase& one) {
  const Json check = co_await test_support::call(client, ++id, "status", argument("action", "check"));
  const Json wiki = co_await test_support::call(client, ++id, "wiki", argument("action", "status"));
  const Json generate = co_await test_support::call(client, ++id, "wiki", argument("action", "generate"));
  EXPECT_NE(error_of(wiki).find(one.line), std::string::npos) << wiki.dump();
  EXPECT_NE(error_of(generate).find(one.line), std::string::npos) << generate.dump();
  if (one.wiki_only) {
    EXPECT_FALSE(check.contains("error")) << check.dump();
    const Json found = co_await test_support::call(client, ++id, "search", argument("query", "helper"));
    EXPECT_FALSE(found.contains("error")) << found.dump();
    const Json report = co_await test_support::call(client, ++id, "status", argument("action", "report"));
    EXPECT_EQ(report.value("status", ""), "written") << report.dump();
    co_return;
  }
  EXPECT_EQ(check.value("status", ""), "not_initialized") << check.dump();
  EXPECT_EQ(error_of(check), "The index is not used: " + one.line) << check.dump();
  EXPECT_TRUE(check.contains("repair")) << check.dump();
  for (const RefusedCall& refused : refused_calls()) {
    const Json answer = co_await test_support::call(client, ++id, refused.tool, refused.arguments);
    EXPECT_NE(error_of(answer).find(one.line), std::string::npos) << refused.tool << ": " << answer.dump();
  }
  // The settings of a linked data directory are neither read nor written.
  const Json set = Json{{"action", "set"}, {"section", "worker"}, {"key", "debounce_ms"}, {"value", 60}};
  const Json config = co_await test_support::call(client, ++id, "config", set);
  EXPECT_NE(error_of(config).find(one.line.substr(0, one.line.find(' ')) + " is a symbolic link"), std::string::npos)
      << config.dump();
}

TEST(LinkedDirectories, ACommittedLinkIsRefusedByEveryToolItConcernsAndWhereItLeadsIsLeftAsItWas) {
  for (const LinkCase& one : link_cases()) {
    SCOPED_TRACE(one.name);
    LinkedFixture fixture(one);
    const auto outside_before = tree_of(fixture.outside());
    const auto docs_before = tree_of(fixture.repo() / "docs");
    const WorkerOptions options = fixture.options();
    test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
      {
        RepoWorker worker(fixture.repo(), options);
        shorten(worker);
        co_await worker.start();
        if (one.wiki_only) co_await worker.wait_for_index_pass();
        auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
        int id = 0;
        co_await expect_refused(*client, id, one);
        // The upkeep's loops and passes run a while: the tool health, the delta check, the report.
        co_await runtime::sleep(runtime::Seconds(0.5));
        co_await worker.stop();
      }
      RepoWorker restarted(fixture.repo(), options);
      shorten(restarted);
      co_await restarted.start();
      if (one.wiki_only) co_await restarted.wait_for_index_pass();
      auto client = co_await test_support::TestClient::connect(restarted.options().socket_path);
      int id = 100;
      co_await expect_refused(*client, id, one);
      EXPECT_EQ(tree_of(fixture.outside()), outside_before);
      EXPECT_EQ(tree_of(fixture.repo() / "docs"), docs_before);
      // Gone, the link no longer keeps anything back: the next call is served.
      fs::remove(fixture.repo() / one.link);
      const Json found = co_await test_support::call(*client, ++id, "search", argument("query", "helper"));
      EXPECT_FALSE(found.contains("error")) << found.dump();
      const Json wiki = co_await test_support::call(*client, ++id, "wiki", argument("action", "status"));
      EXPECT_FALSE(wiki.contains("error")) << wiki.dump();
      co_await restarted.stop();
    }));
    EXPECT_EQ(tree_of(fixture.outside()), outside_before);
    EXPECT_EQ(tree_of(fixture.repo() / "docs"), docs_before);
  }
}

TEST(LinkedDirectories, ALinkPutInPlaceOfTheIndexDirectoryUnderARunningWorkerIsRefusedUntilItIsGone) {
  test_support::WorkerFixture fixture;
  const fs::path outside = fixture.dir.path() / "elsewhere";
  write_file(outside / "notes.txt", "the user's notes\n");
  const fs::path data = fixture.repo() / scope::INDEX_DATA_DIR;
  const fs::path kept = fixture.repo() / "memory" / "kept";
  const std::string line = "memory/codebase-index is a symbolic link to a place outside the repository; not used";
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    shorten(worker);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    const Json stored = co_await test_support::call(*client, ++id, "remember", argument("content", "kept across the link"));
    EXPECT_FALSE(stored.contains("error")) << stored.dump();
    fs::rename(data, kept);
    fs::create_symlink(outside, data);
    const auto before = tree_of(outside);
    const Json refused = co_await test_support::call(*client, ++id, "search", argument("query", "helper"));
    EXPECT_NE(error_of(refused).find(line), std::string::npos) << refused.dump();
    // Let go without a wait, and nothing follows the link: no index, report or history there.
    for (int i = 0; i < 100 && worker.state().presence.lost; ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    co_await runtime::sleep(runtime::Seconds(0.3));
    const Json check = co_await test_support::call(*client, ++id, "status", argument("action", "check"));
    EXPECT_EQ(error_of(check), "The index is not used: " + line) << check.dump();
    const Json again = co_await test_support::call(*client, ++id, "remember", argument("content", "refused"));
    EXPECT_NE(error_of(again).find(line), std::string::npos) << again.dump();
    EXPECT_EQ(tree_of(outside), before);
    // The directory back in its place: the next call opens it, memories and all.
    fs::remove(data);
    fs::rename(kept, data);
    const Json memories = co_await test_support::call(*client, ++id, "remember", Json::object());
    EXPECT_NE(memories.dump().find("kept across the link"), std::string::npos) << memories.dump();
    co_await worker.stop();
  }));
  EXPECT_EQ(tree_of(outside), (std::map<std::string, std::string>{{"notes.txt", "the user's notes\n"}}));
}

// Committed links at a page's file, at the README and at the manifest of a branch's wiki: the
// background build, the lint and an agent's save write every other file, name each refused
// link, and leave the files the links lead to as they were.
TEST(LinkedDirectories, LinkedFilesOfTheWikiAreNamedInTheAnswersAndNeverWrittenThrough) {
  test_support::WorkerFixture fixture;
  const fs::path outside = fixture.dir.path() / "elsewhere";
  for (const char* name : {"page.md", "readme.md", "manifest.json"}) write_file(outside / name, std::string("the user's ") + name);
  const auto before = tree_of(outside);
  write_file(config::get_default_config_path(fixture.repo()), "wiki:\n  min_citations_per_page: 0\n");
  const fs::path wiki = utils::wiki_directory(fixture.repo(), utils::current_branch_from_head(fixture.repo()));
  const std::string shown = wiki.lexically_relative(fixture.repo()).generic_string();
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    const Json plan = co_await test_support::call(*client, ++id, "wiki", argument("action", "plan"));
    EXPECT_FALSE(plan.value("pages", Json::array()).empty()) << plan.dump();
    const Json pages = plan.value("pages", Json::array());
    const std::string page_id = pages.empty() ? std::string() : pages[0].value("page_id", "");
    const std::string page = "pages/" + page_id + ".md";
    fs::create_directories(wiki / "pages");
    fs::create_symlink(outside / "page.md", wiki / page);
    fs::create_symlink(outside / "readme.md", wiki / "README.md");
    fs::create_symlink(outside / "manifest.json", wiki / "manifest.json");
    const std::vector<std::string> named = {shown + "/" + page + " is a symbolic link; not written",
                                            shown + "/README.md is a symbolic link; not written",
                                            shown + "/manifest.json is a symbolic link; not written"};

    const Json started = co_await test_support::call(*client, ++id, "wiki", argument("action", "generate"));
    EXPECT_EQ(started.value("status", ""), "started") << started.dump();
    for (int i = 0; i < 600 && worker.wiki_build_in_flight(); ++i) co_await runtime::sleep(runtime::Seconds(0.05));
    const Json status = co_await test_support::call(*client, ++id, "wiki", argument("action", "status"));
    const std::string warnings = status["build"]["last"].value("warnings", Json::array()).dump();
    for (const std::string& link : named) EXPECT_NE(warnings.find(link), std::string::npos) << link << "\n" << status.dump();
    EXPECT_FALSE(status["build"]["last"].value("written", Json::array()).empty()) << status.dump();

    const Json lint = co_await test_support::call(*client, ++id, "wiki", argument("action", "lint"));
    for (std::size_t i = 1; i < named.size(); ++i) {
      EXPECT_NE(lint.value("warnings", Json::array()).dump().find(named[i]), std::string::npos) << lint.dump();
    }
    const Json save = Json{{"action", "save_page"}, {"page_id", page_id}, {"content", "## Purpose\n\nWhat the app does.\n"}};
    const Json saved = co_await test_support::call(*client, ++id, "wiki", save);
    EXPECT_NE(error_of(saved).find(named[0]), std::string::npos) << saved.dump();
    co_await worker.stop();
  }));
  EXPECT_EQ(tree_of(outside), before);
}

}  // namespace linked_directories_cases
}  // namespace vantel_zorvane::worker::testing
