// A real worker follows a real git repository through its file watcher: after an edit, a
// rename, a move into a subdirectory, a move out of the tree, a rename to a name the index
// does not read, a directory rename, changes that follow each other within one debounce
// window (a directory removed and restored, a rename then an edit or a deletion of the new
// name, two renames onto one name), a file replaced by a symbolic link and a `git checkout`
// of another commit (applied by one delta pass), the live index equals a fresh rebuild of
// the same tree, compared whole; a file saved with a syntax error is indexed by the retry
// after its delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "support/captured_log.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/hashing.h"
#include "support/indexer_fixture.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::write_file;

// The worker's index as the dump of every table, read on a connection of its own.
std::vector<std::string> live_dump(const fs::path& repo) {
  storage::Repository live(indexing::index_db_path(repo));
  return test_support::index_dump(live.db());
}

long long count(const fs::path& repo, const std::string& sql) {
  storage::Repository live(indexing::index_db_path(repo));
  return live.db().fetchone(sql)->at(0).as_int();
}

struct WatchFixture : test_support::WorkerFixture {
  int fresh_builds = 0;
  WatchFixture() {
    // The index's directory as the worker makes it: the settings below stay out of every commit.
    scope::prepare_index_directory(repo());
    write_file(repo() / "src/pkg/shapes.py", "class Shape:\n    def area(self):\n        return 0\n");
    write_file(repo() / "src/pkg/use.py", "from src.pkg.shapes import Shape\n\n\ndef total():\n    return Shape().area()\n");
    write_file(repo() / "docs/guide.md", "# Guide\n\nSee [util](../util.py).\n");
    git(repo(), {"add", "-A"});
    git(repo(), {"commit", "-q", "-m", "more"});
    // Short windows; no embeddings, so the index holds only what a rebuild holds.
    write_file(config::get_default_config_path(repo()),
               "worker:\n  debounce_ms: 50\n  syntax_retry_delay_s: 0.6\nembedding:\n  enabled: false\n");
  }

  std::vector<std::string> fresh_dump() {
    return test_support::rebuild_dump(repo(), dir.path() / fmt::format("fresh-{}", ++fresh_builds));
  }

  // Waits (up to two minutes) until the live index equals a fresh rebuild of the tree and the
  // worker runs no indexing; gives the difference left, empty when equal.
  asio::awaitable<std::string> settle(RepoWorker& worker) {
    const auto expected = fresh_dump();
    std::vector<std::string> actual;
    // Up to two minutes: a checkout of hundreds of files under the sanitizers takes long.
    for (int i = 0; i < 1200; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.1));
      if (worker.state().indexing_in_progress > 0 || !worker.state().passes->idle()) continue;
      actual = live_dump(repo());
      if (actual == expected) co_return std::string();
    }
    co_return test_support::dump_difference(expected, actual);
  }
};

struct TreeChange {
  std::string name;
  std::function<void(const fs::path& repo, const fs::path& outside)> apply;
};

// Starts a worker on a fresh fixture, waits until its index equals a rebuild, makes the
// change, runs `check` and stops the worker; the change must have triggered the passes
// with FILE_EVENTS.
void after_change(const TreeChange& change, const std::function<asio::awaitable<void>(WatchFixture&, RepoWorker&)>& check) {
  SCOPED_TRACE(change.name);
  WatchFixture fixture;
  const fs::path outside = fixture.dir.path() / "outside";
  fs::create_directories(outside);
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(worker.state().file_watcher && worker.state().file_watcher->is_running());
    EXPECT_EQ(worker.state().debounce_ms, 50);
    const std::string before = co_await fixture.settle(worker);
    EXPECT_EQ(before, "") << "the start-up index against a rebuild";
    const auto series = worker.state().passes->series_run();
    change.apply(fixture.repo(), outside);
    co_await check(fixture, worker);
    // The delivery changes the index first and triggers the passes after it, so the index
    // may settle before their series starts (under the sanitizers it often does).
    for (int i = 0; i < 1200 && worker.state().passes->series_run() <= series; ++i) co_await runtime::sleep(runtime::Seconds(0.1));
    EXPECT_GT(worker.state().passes->series_run(), series) << "the passes were not triggered";
    // A change may reach the worker in more than one delivery; each triggers FILE_EVENTS.
    const auto triggers = worker.state().passes->last_triggers();
    EXPECT_FALSE(triggers.empty());
    EXPECT_TRUE(std::all_of(triggers.begin(), triggers.end(), [](Trigger t) { return t == Trigger::FILE_EVENTS; }))
        << triggers.size() << " triggers";
    co_await worker.stop();
  }));
}

// The index the worker makes inside the work tree is no change git shows or commits.
// The events of one run lose only an indexing of a path that a later event indexes again.
TEST(RepoWorkerWatch, TheEventsOfARunKeepTheLastIndexingOfEachPathAndEveryRemoval) {
  using watching::FileEvent;
  using watching::FileEventType;
  const fs::path a = "/r/a.py", b = "/r/b.py", d = "/r/d";
  const auto shown = [](const std::vector<FileEvent>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
      const char* type = event.event_type == FileEventType::CREATED    ? "create"
                         : event.event_type == FileEventType::MODIFIED ? "modify"
                         : event.event_type == FileEventType::DELETED  ? "delete"
                                                                       : "move";
      out.push_back(fmt::format("{} {}{}{}", type, event.path.filename().string(), event.is_directory ? "/" : "",
                                event.old_path ? " from " + event.old_path->filename().string() : ""));
    }
    return out;
  };
  struct Case {
    std::string name;
    std::vector<FileEvent> events;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"edits of two files, one twice",
       {{FileEventType::MODIFIED, a}, {FileEventType::MODIFIED, b}, {FileEventType::MODIFIED, a}},
       {"modify b.py", "modify a.py"}},
      {"an edit, a deletion and a creation",
       {{FileEventType::MODIFIED, a}, {FileEventType::DELETED, a}, {FileEventType::CREATED, a}},
       {"delete a.py", "create a.py"}},
      {"a creation, then a move away",
       {{FileEventType::CREATED, a}, {FileEventType::MOVED, b, false, a}},
       {"create a.py", "move b.py from a.py"}},
      {"a move in, then an edit of the new name",
       {{FileEventType::MOVED, b, false, a}, {FileEventType::MODIFIED, b}},
       {"move b.py from a.py", "modify b.py"}},
      {"directories stay as they are",
       {{FileEventType::CREATED, d, true}, {FileEventType::DELETED, d, true}, {FileEventType::CREATED, d, true}},
       {"create d/", "delete d/", "create d/"}},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(shown(coalesce_file_events(each.events)), each.kept) << each.name;
  }
}

TEST(RepoWorkerWatch, TheIndexInTheWorkTreeStaysOutOfGitsSight) {
  test_support::WorkerFixture fixture;
  const fs::path root = fixture.repo();
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(root, fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(fs::exists(indexing::index_db_path(root)));
    EXPECT_EQ(git(root, {"status", "--porcelain", "--untracked-files=all"}).stdout_bytes, "");
    git(root, {"add", "-A"});
    EXPECT_EQ(git(root, {"diff", "--cached", "--name-only"}).stdout_bytes, "");
    co_await worker.stop();
  }));
}

TEST(RepoWorkerWatch, EachChangeUnderTheWatcherLeavesTheIndexEqualToAFreshRebuild) {
  const std::vector<TreeChange> changes = {
      {"an edit", [](const fs::path& repo, const fs::path&) {
         write_file(repo / "util.py", "def helper():\n    return 2\n\n\ndef added():\n    return helper()\n");
       }},
      {"a new file", [](const fs::path& repo, const fs::path&) {
         write_file(repo / "src/pkg/extra.py", "from util import helper\n\n\ndef extra():\n    return helper()\n");
       }},
      {"a deletion", [](const fs::path& repo, const fs::path&) { fs::remove(repo / "src/pkg/use.py"); }},
      {"a rename", [](const fs::path& repo, const fs::path&) { fs::rename(repo / "util.py", repo / "helpers.py"); }},
      {"a move into a subdirectory",
       [](const fs::path& repo, const fs::path&) { fs::rename(repo / "app.py", repo / "src/pkg/app.py"); }},
      {"a move into the tree",
       [](const fs::path& repo, const fs::path& outside) {
         write_file(outside / "brought.py", "def brought():\n    return 3\n");
         fs::rename(outside / "brought.py", repo / "src/brought.py");
       }},
      {"a directory rename", [](const fs::path& repo, const fs::path&) { fs::rename(repo / "src/pkg", repo / "src/lib"); }},
      {"a directory moved out of the tree",
       [](const fs::path& repo, const fs::path& outside) { fs::rename(repo / "src/pkg", outside / "pkg"); }},
      {"a directory deleted", [](const fs::path& repo, const fs::path&) { fs::remove_all(repo / "src"); }},
      {"a directory moved into the tree",
       [](const fs::path& repo, const fs::path& outside) {
         write_file(outside / "incoming/deep/one.py", "def one():\n    return 1\n");
         write_file(outside / "incoming/two.py", "from deep.one import one\n\n\ndef two():\n    return one()\n");
         fs::rename(outside / "incoming", repo / "incoming");
       }},
      // Within one debounce window, each: the later change must not undo what the earlier one asks.
      {"a directory deleted and restored",
       [](const fs::path& repo, const fs::path& outside) {
         fs::copy(repo / "src", outside / "src", fs::copy_options::recursive);
         fs::remove_all(repo / "src");
         fs::copy(outside / "src", repo / "src", fs::copy_options::recursive);
       }},
      {"a directory moved out and another moved in under its name",
       [](const fs::path& repo, const fs::path& outside) {
         write_file(outside / "other/shapes.py", "class Shape:\n    def area(self):\n        return 0\n");
         fs::rename(repo / "src/pkg", outside / "pkg");
         fs::rename(outside / "other", repo / "src/pkg");
       }},
      {"a file replaced by a symbolic link",
       [](const fs::path& repo, const fs::path&) {
         fs::remove(repo / "src/pkg/use.py");
         fs::create_symlink("shapes.py", repo / "src/pkg/use.py");
       }},
      {"a rename then an edit of the new name",
       [](const fs::path& repo, const fs::path&) {
         fs::rename(repo / "util.py", repo / "helpers.py");
         write_file(repo / "helpers.py", "def helper():\n    return 3\n");
       }},
      {"a rename then a deletion of the new name",
       [](const fs::path& repo, const fs::path&) {
         fs::rename(repo / "src/pkg/use.py", repo / "src/pkg/used.py");
         fs::remove(repo / "src/pkg/used.py");
       }},
      {"an ignore rule for a directory",
       [](const fs::path& repo, const fs::path&) { write_file(repo / ".gitignore", "src/pkg/\n"); }},
      {"two renames onto one name",
       [](const fs::path& repo, const fs::path&) {
         fs::rename(repo / "src/pkg/use.py", repo / "src/both.py");
         fs::rename(repo / "app.py", repo / "src/both.py");
       }},
  };
  for (const auto& change : changes) {
    after_change(change, [&change](WatchFixture& fixture, RepoWorker& worker) -> asio::awaitable<void> {
      const std::string difference = co_await fixture.settle(worker);
      EXPECT_EQ(difference, "") << "the live index (+) against a rebuild (-) after " << change.name;
    });
  }
}

// A file that leaves the index's view (moved out of the tree, or renamed to a name no
// language reads) takes its entry with it, and the whole index equals a fresh rebuild (the
// calls into it wait as a rebuild leaves them).
TEST(RepoWorkerWatch, AMoveOutOfTheTreeOrToAnUnreadNameTakesTheOldEntryAway) {
  const std::vector<TreeChange> changes = {
      {"a move out of the tree",
       [](const fs::path& repo, const fs::path& outside) { fs::rename(repo / "util.py", outside / "util.py"); }},
      {"a rename to a name the index does not read",
       [](const fs::path& repo, const fs::path&) { fs::rename(repo / "util.py", repo / "util.py.bak"); }},
  };
  for (const auto& change : changes) {
    after_change(change, [](WatchFixture& fixture, RepoWorker&) -> asio::awaitable<void> {
      const auto expected = fixture.fresh_dump();
      std::vector<std::string> actual;
      // Up to two minutes, as settle waits: a loaded machine delays the delivery.
      for (int i = 0; i < 1200 && actual != expected; ++i) {
        co_await runtime::sleep(runtime::Seconds(0.1));
        actual = live_dump(fixture.repo());
      }
      EXPECT_EQ(test_support::dump_difference(expected, actual), "");
      EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path = 'util.py'"), 0);
    });
  }
}

// An ignore rule taken away brings its directory's files in, the directory is watched from
// then on, and the rule put back takes them out again: the index equals a rebuild each time.
TEST(RepoWorkerWatch, AnIgnoreRuleTakenAwayAndPutBackMovesItsFilesInAndOut) {
  WatchFixture fixture;
  // The rules leave out untracked files only: the directory's files leave git's index.
  git(fixture.repo(), {"rm", "-r", "-q", "--cached", "src/pkg"});
  git(fixture.repo(), {"commit", "-q", "-m", "untrack"});
  write_file(fixture.repo() / ".gitignore", "src/pkg/\n");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(co_await fixture.settle(worker), "") << "the start-up index";
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path LIKE 'src/pkg/%'"), 0);
    fs::remove(fixture.repo() / ".gitignore");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after the rule was taken away";
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path LIKE 'src/pkg/%'"), 2);
    write_file(fixture.repo() / "src/pkg/shapes.py", "class Shape:\n    def area(self):\n        return 1\n");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after an edit in the directory it admitted";
    write_file(fixture.repo() / ".gitignore", "src/pkg/\n");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after the rule was put back";
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path LIKE 'src/pkg/%'"), 0);
    co_await worker.stop();
  }));
}

// A tracked file an ignore rule matches is in the index and follows its edits; an untracked
// file the rule matches stays out.
TEST(RepoWorkerWatch, ATrackedFileAnIgnoreRuleMatchesFollowsItsEditsAndAnUntrackedOneStaysOut) {
  WatchFixture fixture;
  write_file(fixture.repo() / ".gitignore", "src/pkg/\n");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(co_await fixture.settle(worker), "") << "the start-up index";
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path LIKE 'src/pkg/%'"), 2);
    write_file(fixture.repo() / "src/pkg/shapes.py", "class Shape:\n    def area(self):\n        return 2\n\n\ndef more():\n"
                                                    "    return 3\n");
    write_file(fixture.repo() / "src/pkg/extra.py", "def extra():\n    return 4\n");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after the edits";
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM symbols WHERE name = 'more'"), 1);
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path = 'src/pkg/extra.py'"), 0);
    co_await worker.stop();
  }));
}

TEST(RepoWorkerWatch, AFileSavedWithASyntaxErrorIsIndexedByTheRetryAfterItsDelay) {
  WatchFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(co_await fixture.settle(worker), "");
    const auto series = worker.state().passes->series_run();
    const auto began = std::chrono::steady_clock::now();
    write_file(fixture.repo() / "broken.py", "def fine():\n    return 1\n\ndef broken(:\n    pass\n");
    // The delivery reports the path at once and queues the retry; the file waits.
    for (int i = 0; i < 200 && worker.state().syntax_retry_queue.empty(); ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    EXPECT_EQ(worker.state().syntax_retry_queue.count((fixture.repo() / "broken.py").string()), 1u);
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path = 'broken.py'"), 0);
    EXPECT_EQ(co_await fixture.settle(worker), "");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_GE(waited, 0.6);
    EXPECT_TRUE(worker.state().syntax_retry_queue.empty());
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path = 'broken.py'"), 1);
    EXPECT_GT(worker.state().passes->series_run(), series);

    // A failing edit followed by a clean one: indexed at once, the retry cancelled.
    write_file(fixture.repo() / "util.py", "def helper(:\n");
    for (int i = 0; i < 200 && worker.state().syntax_retry_queue.empty(); ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    EXPECT_FALSE(worker.state().syntax_retry_queue.empty());
    write_file(fixture.repo() / "util.py", "def helper():\n    return 5\n");
    for (int i = 0; i < 200 && !worker.state().syntax_retry_queue.empty(); ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    EXPECT_TRUE(worker.state().syntax_retry_queue.empty());
    EXPECT_EQ(co_await fixture.settle(worker), "");
    co_await worker.stop();
  }));
}

// A watched file that grows past the size limit leaves the index as a rebuild leaves it out,
// and its trial parse, which cannot read it, logs no indexing error.
TEST(RepoWorkerWatch, AFileGrownPastTheSizeLimitLeavesTheIndexWithNoIndexingErrorLogged) {
  WatchFixture fixture;
  std::ofstream(config::get_default_config_path(fixture.repo()), std::ios::app) << "index:\n  max_file_size_mb: 0.001\n";
  test_support::CapturedLog log("vantel_zorvane.worker.repo_worker");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(co_await fixture.settle(worker), "");
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path = 'util.py'"), 1);
    std::string grown = "def helper():\n    return 1\n";
    while (grown.size() < 2048) grown += "\n\ndef more_" + std::to_string(grown.size()) + "():\n    return 2\n";
    write_file(fixture.repo() / "util.py", grown);
    EXPECT_EQ(co_await fixture.settle(worker), "");
    EXPECT_EQ(count(fixture.repo(), "SELECT count(*) FROM files WHERE path = 'util.py'"), 0);
    co_await worker.stop();
  }));
  for (const auto& message : log.messages()) EXPECT_FALSE(message.starts_with("Error indexing")) << message;
}

// The components follow the project units under the watcher: a package manifest added
// over indexed files, a package directory renamed, a manifest deleted, one broken and then
// fixed; after each the live index, the components and every file's component included,
// equals a fresh rebuild. The broken manifest warns once in the worker, and not again
// when it is fixed.
TEST(RepoWorkerWatch, TheComponentsFollowTheManifestsTheWatcherDelivers) {
  WatchFixture fixture;
  const fs::path root = fixture.repo();
  write_file(root / "package.json", R"({"name": "shop", "private": true, "workspaces": ["packages/*"]})");
  write_file(root / "packages/cart/package.json", R"({"name": "@shop/cart"})");
  write_file(root / "packages/cart/index.js", "export function add(x) {\n  return x + 1;\n}\n");
  write_file(root / "packages/pay/package.json", R"({"name": "@shop/pay"})");
  write_file(root / "packages/pay/index.js",
             "import { add } from '../cart/index.js';\n\nexport function pay(a) {\n  return add(a);\n}\n");
  write_file(root / "packages/pay/vendor/card.js", "export function charge() {\n  return 1;\n}\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "workspace"});
  const auto component_of = [&](const std::string& path) {
    storage::Repository live(indexing::index_db_path(root));
    const auto row = live.db().fetchone(
        "SELECT c.path_pattern || ' ' || c.name FROM files f JOIN components c ON c.id = f.component_id WHERE f.path = ?",
        {path});
    return row ? row->at(0).as_text() : std::string("<none>");
  };
  test_support::CapturedLog log("vantel_zorvane.structure.manifest_reader", logging::LogLevel::warning);
  const std::string broken = "{\"name\": ";
  const auto warnings = [&] {
    std::size_t found = 0;
    for (const auto& record : log.records()) {
      found += record.level >= logging::LogLevel::warning &&
               record.message.find("packages/basket/package.json") != std::string::npos;
    }
    return found;
  };
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(root, fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(co_await fixture.settle(worker), "") << "the start-up index";
    EXPECT_EQ(component_of("packages/pay/vendor/card.js"), "packages/pay/** @shop/pay");

    write_file(root / "packages/pay/vendor/package.json", R"({"name": "card-vendor"})");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after a package manifest was added";
    EXPECT_EQ(component_of("packages/pay/vendor/card.js"), "packages/pay/vendor/** card-vendor");

    fs::rename(root / "packages/cart", root / "packages/basket");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after a package directory was renamed";
    EXPECT_EQ(component_of("packages/basket/index.js"), "packages/basket/** @shop/cart");

    fs::remove(root / "packages/pay/package.json");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after a manifest was deleted";
    EXPECT_NE(component_of("packages/pay/index.js"), "packages/pay/** @shop/pay");

    write_file(root / "packages/basket/package.json", broken);
    // Until the worker holds the broken text (after the syntax retry): then one warning,
    // before any rebuild of the test reads the manifest too.
    const std::string hash = utils::sha256_hex(broken);
    for (int i = 0; i < 600; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.1));
      storage::Repository live(indexing::index_db_path(root));
      const auto row = live.db().fetchone("SELECT content_hash FROM files WHERE path = 'packages/basket/package.json'");
      if (row && row->at(0).as_text() == hash && worker.state().indexing_in_progress == 0 &&
          worker.state().passes->idle()) {
        break;
      }
    }
    EXPECT_EQ(warnings(), 1u) << "the worker's warnings about the broken manifest";
    EXPECT_NE(component_of("packages/basket/index.js"), "packages/basket/** @shop/cart");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after a manifest was broken";
    const auto warned = warnings();  // the rebuild of the test warned too

    write_file(root / "packages/basket/package.json", R"({"name": "@shop/basket"})");
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after the manifest was fixed";
    EXPECT_EQ(component_of("packages/basket/index.js"), "packages/basket/** @shop/basket");
    EXPECT_EQ(warnings(), warned);
    co_await worker.stop();
  }));
}

TEST(RepoWorkerWatch, AGitCheckoutOfHundredsOfFilesEndsWithTheIndexEqualToAFreshRebuild) {
  WatchFixture fixture;
  const fs::path root = fixture.repo();
  git(root, {"checkout", "-q", "-b", "wide"});
  for (int i = 0; i < 300; ++i) {
    write_file(root / fmt::format("gen/part{}/m{}.py", i % 10, i),
               fmt::format("from gen.part{}.m{} import f{}\n\n\ndef f{}(x):\n    return f{}(x) + {}\n", (i + 1) % 10,
                           (i + 1) % 300, (i + 1) % 300, i, (i + 1) % 300, i));
  }
  write_file(root / "util.py", "def helper():\n    return 'wide'\n");
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "wide"});
  git(root, {"checkout", "-q", "main"});
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(root, fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(co_await fixture.settle(worker), "");
    const auto last_pass = worker.state().indexer->stats().last_index_completed_at;
    git(root, {"checkout", "-q", "wide"});
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after the checkout of the wide commit";
    EXPECT_EQ(count(root, "SELECT count(*) FROM files WHERE path LIKE 'gen/%'"), 300);
    // More changes than the watcher's threshold: applied by a delta pass, not file by file.
    static_assert(watching::BATCH_THRESHOLD < 300);
    EXPECT_NE(worker.state().indexer->stats().last_index_completed_at, last_pass);
    git(root, {"checkout", "-q", "main"});
    EXPECT_EQ(co_await fixture.settle(worker), "") << "after the checkout back";
    EXPECT_EQ(count(root, "SELECT count(*) FROM files WHERE path LIKE 'gen/%'"), 0);
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
