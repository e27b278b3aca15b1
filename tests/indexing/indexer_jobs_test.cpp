// The single-file jobs and watcher events on a real event loop: create, rewrite with the
// same bytes, edit, move and delete end in the expected rows; the edges into a removed
// file wait as pending references; a failing removal changes nothing; closing the indexer
// waits for the jobs under way and turns away the rest.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/storage/queries/memories.h"
#include "vantel_zorvane/storage/writes/edge_writes.h"
#include "vantel_zorvane/storage/writes/index_errors.h"

namespace vantel_zorvane::indexing::testing {
namespace fs = std::filesystem;
namespace {

using watching::FileEvent;
using watching::FileEventType;

class FileJobsTest : public test_support::IndexerFixture {
 protected:
  bool index(const std::string& relative) { return on_loop(indexer_->jobs().index_file(root_ / relative)); }
  bool remove(const std::string& relative) { return on_loop(indexer_->jobs().delete_file(root_ / relative)); }
  void apply(std::vector<FileEvent> events) { on_loop(indexer_->jobs().handle_events(std::move(events))); }
  std::string file_count() { return scalar("SELECT count(*) FROM files"); }
};

TEST_F(FileJobsTest, CreateRewriteEditMoveAndDelete) {
  write("src/a.py", "def first():\n    return 1\n");
  apply({{FileEventType::CREATED, root_ / "src/a.py"}});
  EXPECT_EQ(fqns_of("src/a.py"), (std::vector<std::string>{"src.a.first", "src/a.py"}));
  EXPECT_EQ(indexer_->stats().files_added, 1);
  const auto last_updated = indexer_->stats().last_updated;
  ASSERT_TRUE(last_updated);

  // The same bytes again: not parsed, only the time moves, and nothing counts as changed.
  const auto id = scalar("SELECT id FROM symbols WHERE fqn = 'src.a.first'");
  fs::last_write_time(root_ / "src/a.py", fs::last_write_time(root_ / "src/a.py") + std::chrono::seconds(3));
  write("src/a.py", "def first():\n    return 1\n");
  EXPECT_TRUE(index("src/a.py"));
  EXPECT_EQ(scalar("SELECT id FROM symbols WHERE fqn = 'src.a.first'"), id);
  EXPECT_EQ(indexer_->stats().files_updated, 0);
  EXPECT_EQ(indexer_->stats().last_updated, last_updated);
  struct stat info {};
  ASSERT_EQ(::stat((root_ / "src/a.py").c_str(), &info), 0);
  EXPECT_EQ(repository_->db().fetchone("SELECT file_mtime FROM files WHERE path = 'src/a.py'")->at(0).as_double(),
            scope::mtime_seconds(info));

  // Edited: stored again under the same file id.
  const auto file_id = scalar("SELECT id FROM files WHERE path = 'src/a.py'");
  write("src/a.py", "def first():\n    return 1\n\ndef second():\n    return 2\n");
  apply({{FileEventType::MODIFIED, root_ / "src/a.py"}});
  EXPECT_EQ(fqns_of("src/a.py"), (std::vector<std::string>{"src.a.first", "src.a.second", "src/a.py"}));
  EXPECT_EQ(scalar("SELECT id FROM files WHERE path = 'src/a.py'"), file_id);
  EXPECT_EQ(indexer_->stats().files_updated, 1);
}

TEST_F(FileJobsTest, MovesAndDeletesLeaveTheEdgesIntoTheFileWaiting) {
  write("lib/util.py", "def helper():\n    return 1\n");
  write("main.py", "from lib.util import helper\n\ndef run():\n    return helper()\n");
  apply({{FileEventType::CREATED, root_ / "lib/util.py"}, {FileEventType::CREATED, root_ / "main.py"}});
  ASSERT_EQ(file_count(), "2");
  const std::string into_util =
      "SELECT count(*) FROM edges e JOIN symbols t ON t.id = e.target_id JOIN files f ON f.id = t.file_id "
      "WHERE f.path LIKE '%util.py'";
  const auto edges_into = std::stoll(scalar(into_util));
  ASSERT_GE(edges_into, 2);  // the import and the call of helper

  fs::create_directories(root_ / "pkg");
  fs::rename(root_ / "lib/util.py", root_ / "pkg/util.py");
  apply({{FileEventType::MOVED, root_ / "pkg/util.py", false, root_ / "lib/util.py"}});
  EXPECT_EQ(column("SELECT path FROM files ORDER BY path"), (std::vector<std::string>{"main.py", "pkg/util.py"}));
  EXPECT_EQ(indexer_->stats().files_deleted, 1);
  // main.py still imports lib.util, which leads nowhere now: it is bound again as a
  // rebuild of the tree binds it.
  EXPECT_EQ(scalar(into_util), "0");
  EXPECT_EQ(test_support::index_dump(repository_->db()), test_support::rebuild_dump(root_, dir_.path() / "after-move"));

  // A deletion removes every row of the file, its own pending references with it.
  fs::remove(root_ / "main.py");
  apply({{FileEventType::DELETED, root_ / "main.py"}});
  EXPECT_EQ(column("SELECT path FROM files"), std::vector<std::string>{"pkg/util.py"});
  EXPECT_EQ(scalar("SELECT count(*) FROM pending_references"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM symbols WHERE fqn LIKE 'main%'"), "0");
  EXPECT_EQ(indexer_->stats().files_deleted, 2);
  expect_sound();

  // Removing what the index does not hold, or a path outside it, changes nothing.
  EXPECT_FALSE(remove("main.py"));
  EXPECT_FALSE(on_loop(indexer_->jobs().delete_file(dir_.path() / "elsewhere.py")));
  EXPECT_EQ(indexer_->stats().files_deleted, 2);
}

TEST_F(FileJobsTest, EventsOfOnePathApplyInOrder) {
  write("x.py", "def x():\n    pass\n");
  apply({{FileEventType::DELETED, root_ / "x.py"}, {FileEventType::CREATED, root_ / "x.py"}});
  EXPECT_EQ(file_count(), "1");
  apply({{FileEventType::CREATED, root_ / "x.py"}, {FileEventType::DELETED, root_ / "x.py"}});
  EXPECT_EQ(file_count(), "0");
}

TEST_F(FileJobsTest, ARemovalThatFailsMidwayChangesNothing) {
  write("a.py", "def a():\n    pass\n");
  ASSERT_TRUE(index("a.py"));
  const auto before = snapshot();
  repository_->db().execute("CREATE TRIGGER keep BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_THROW(remove("a.py"), storage::IntegrityError);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(indexer_->stats().files_deleted, 0);
}

TEST_F(FileJobsTest, OutcomesOfTheJob) {
  // Outside the repository: refused and recorded.
  test_support::write_file(dir_.path() / "outside.py", "x = 1\n");
  auto outside = indexer_->jobs()._index_file_sync(dir_.path() / "outside.py", false);
  EXPECT_EQ(outside.error, "path_traversal: File outside repository boundary");
  EXPECT_EQ(indexer_->error_logger().entries().back().kind, "path_traversal");
  // Gone before it was read: a skip, not an error.
  auto gone = indexer_->jobs()._index_file_sync(root_ / "never.py", false);
  EXPECT_EQ(gone.files_processed, 1);
  EXPECT_FALSE(index("never.py"));
  EXPECT_EQ(indexer_->stats().errors, 0);
  // A type the index does not read: no job at all.
  write("notes.bin", "\x01\x02");
  EXPECT_FALSE(index("notes.bin"));
  // A symbolic link is never followed.
  fs::create_symlink(dir_.path() / "outside.py", root_ / "link.py");
  EXPECT_FALSE(index("link.py"));
  EXPECT_EQ(file_count(), "0");
  // An ignored file that the index holds leaves it.
  write("gen/out.py", "y = 2\n");
  ASSERT_TRUE(index("gen/out.py"));
  write(".gitignore", "gen/\n");
  apply({{FileEventType::CREATED, root_ / ".gitignore"}});
  EXPECT_FALSE(index("gen/out.py"));
  EXPECT_EQ(column("SELECT path FROM files"), std::vector<std::string>{".gitignore"});
}

TEST_F(FileJobsTest, BytesThatAreNotUtf8KeepTheirRawHashBetweenAPassAndAJob) {
  write("latin.py", "name = 'caf\xe9'\n");
  pass();
  const auto hash = scalar("SELECT content_hash FROM files WHERE path = 'latin.py'");
  EXPECT_EQ(hash, scope::FileScope::compute_hash("name = 'caf\xe9'\n"));
  const auto added = indexer_->stats().files_added;
  fs::last_write_time(root_ / "latin.py", fs::last_write_time(root_ / "latin.py") + std::chrono::seconds(2));
  ASSERT_TRUE(index("latin.py"));
  EXPECT_EQ(indexer_->stats().files_updated, 0);
  EXPECT_EQ(indexer_->stats().files_added, added);
  EXPECT_EQ(scalar("SELECT content_hash FROM files WHERE path = 'latin.py'"), hash);
  EXPECT_NE(scalar("SELECT group_concat(text) FROM code_chunks"), "<none>");
}

TEST_F(FileJobsTest, AJobBindsItsEdgesAndThePendingRowsOverOneReadingOfTheFiles) {
  write("app/main.py", "from app.store import load\n\n\ndef run():\n    return load()\n");
  pass();
  write("app/store.py", "def load():\n    return 1\n");
  int file_readings = 0;
  repository_->db().set_statement_hook([&](std::string_view sql) {
    if (sql.find("FROM files ORDER BY path") != std::string_view::npos) ++file_readings;
  });
  EXPECT_TRUE(index("app/store.py"));
  repository_->db().set_statement_hook({});
  EXPECT_EQ(file_readings, 1);
  // The waiting import bound through that one session, which saw the new file, and the
  // importing file was bound again: its call of the name too.
  EXPECT_EQ(scalar("SELECT count(*) FROM pending_references"), "0");
  EXPECT_EQ(column("SELECT e.kind || ' ' || e.resolution FROM edges e JOIN symbols t ON t.id = e.target_id WHERE "
                   "t.fqn = 'app.store.load' ORDER BY 1"),
            (std::vector<std::string>{"call import", "import import"}));
}

// A new file that declares a common name binds many files otherwise: the file is stored in
// a transaction of its own and its dependents in short ones after, so a memory stored the
// moment the file's transaction ends lands before the dependents are bound, not after the
// whole job.
TEST_F(FileJobsTest, AMemoryStoredDuringAJobWaitsOnlyForTheFilesTransaction) {
  constexpr int NAMESAKES = 40;
  for (int i = 0; i < NAMESAKES; ++i) {
    const auto n = std::to_string(i);
    write("pkg/mod_" + n + ".py", "class Item" + n + ":\n    def __init__(self):\n        self.value = " + n +
                                      "\n\n    def name(self):\n        return self.value\n\n\ndef use_" + n +
                                      "(item):\n    return item.name()\n");
  }
  pass();
  write("pkg/extra.py", "def name():\n    return 0\n\n\ndef call():\n    return name()\n");
  auto& db = repository_->db();
  const auto baseline = db.edge_row_writes();
  std::mutex mutex;
  std::thread remember;
  std::thread::id remember_id;
  bool started = false;
  std::optional<std::uint64_t> edge_writes_at_landing;
  std::string failure;
  db.set_block_end_hook([&](int depth, bool kept) {
    if (depth != 1 || !kept) return;
    std::unique_lock lock(mutex);
    if (started && std::this_thread::get_id() == remember_id) {
      edge_writes_at_landing = db.edge_row_writes();
      return;
    }
    // The first transaction of the job that wrote edges: the stored file's.
    if (started || db.edge_row_writes() == baseline) return;
    started = true;
    remember = std::thread([&] {
      try {
        storage::MemoryStore(db).store("the loader caches its files", {"cache"});
      } catch (const std::exception& error) {
        std::lock_guard hold(mutex);
        failure = error.what();
      }
    });
    remember_id = remember.get_id();
    lock.unlock();
    // The writer is still this thread's: the memory waits in line for it.
    while (db.writers_waiting() == 0) std::this_thread::yield();
  });
  EXPECT_TRUE(index("pkg/extra.py"));
  if (remember.joinable()) remember.join();
  db.set_block_end_hook({});
  ASSERT_TRUE(started);
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(edge_writes_at_landing);
  EXPECT_LT(*edge_writes_at_landing, db.edge_row_writes()) << "the memory waited for the whole job";
  EXPECT_EQ(storage::MemoryStore(db).count(), 1);
  // Every dependent bound again and stamped: the index is the one a rebuild makes.
  EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE content_hash = ?", {std::string(storage::EDGES_PENDING_HASH)}), "0");
  auto dump = test_support::index_dump(db);
  std::erase_if(dump, [](const std::string& line) { return line.starts_with("memor"); });
  EXPECT_EQ(dump, test_support::rebuild_dump(root_, dir_.path() / "rebuilt"));
}

// A name with more declarations than binding keeps as candidates: a new one past the kept
// ones (by path) changes no pick, and no file is bound again for it; one before them does.
TEST_F(FileJobsTest, ANewDeclarationOfACommonNameBindsAgainOnlyWhereItIsAmongTheKeptCandidates) {
  for (int i = 0; i <= static_cast<int>(binding::MAX_NAMED_CANDIDATES); ++i) {
    const auto n = std::to_string(1000 + i);
    write("lib/m_" + n + ".py", "class K" + n + ":\n    def name(self):\n        return " + n + "\n");
  }
  write("app/use.py", "def run(item):\n    return item.name()\n");
  pass();
  ASSERT_NE(scalar("SELECT count(*) FROM edges e JOIN symbols t ON t.id = e.target_id WHERE t.name = 'name'"), "0");
  struct Case {
    std::string path;
    bool binds_again;
  };
  for (const auto& [path, binds_again] : {Case{"zz/extra.py", false}, Case{"aa/extra.py", true}}) {
    SCOPED_TRACE(path);
    write(path, "def name():\n    return 0\n");
    int bound_again = 0;
    repository_->db().set_statement_hook([&](std::string_view sql) {
      if (sql == "UPDATE files SET content_hash = ? WHERE id = ?") ++bound_again;
    });
    apply({{FileEventType::CREATED, root_ / path}});
    repository_->db().set_statement_hook({});
    EXPECT_EQ(bound_again > 0, binds_again) << bound_again;
    const auto live = test_support::index_dump(repository_->db());
    const auto rebuilt = test_support::rebuild_dump(root_, dir_.path() / ("rebuilt-" + path.substr(0, 2)));
    EXPECT_TRUE(live == rebuilt) << test_support::dump_difference(rebuilt, live);
  }
}

// Past the kept candidates a reference still sees its own directory's declarations of the
// name: a new one there binds that directory's referrers again and only them.
TEST_F(FileJobsTest, ANewDeclarationOfACommonNameBindsAgainTheReferrersOfItsDirectory) {
  for (int i = 0; i <= static_cast<int>(binding::MAX_NAMED_CANDIDATES); ++i) {
    const auto n = std::to_string(1000 + i);
    write("lib/p" + n + "/shared.go", "package p" + n + "\n\nfunc shared() int { return " + n + " }\n");
  }
  write("zz/main.go", "package zz\n\nfunc main() {\n  shared()\n}\n");
  write("zy/main.go", "package zy\n\nfunc main() {\n  shared()\n}\n");
  pass();
  const auto target_of = [&](const std::string& source) {
    return scalar("SELECT t.fqn || ' ' || e.resolution FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t "
                  "ON t.id = e.target_id WHERE s.fqn = ? AND e.kind = 'call'",
                  {source});
  };
  ASSERT_EQ(target_of("zz.main.main"), "lib.p1000.shared.shared ambiguous");
  struct Case {
    std::string path;
    int bound_again;
    std::string zz_target;
  };
  for (const auto& [path, expected_bound, zz_target] :
       {Case{"zz/helpers.go", 1, "zz.helpers.shared unique"}, Case{"zx/helpers.go", 0, "zz.helpers.shared unique"},
        // zz/helpers.go too: its text names the name, and binding reads no more than text there.
        Case{"zz/more.go", 2, "zz.helpers.shared ambiguous"}}) {
    SCOPED_TRACE(path);
    write(path, "package " + path.substr(0, 2) + "\n\nfunc shared() int { return 0 }\n");
    int bound_again = 0;
    repository_->db().set_statement_hook([&](std::string_view sql) {
      if (sql == "UPDATE files SET content_hash = ? WHERE id = ?") ++bound_again;
    });
    apply({{FileEventType::CREATED, root_ / path}});
    repository_->db().set_statement_hook({});
    EXPECT_EQ(bound_again, expected_bound);
    EXPECT_EQ(target_of("zz.main.main"), zz_target);
    EXPECT_EQ(target_of("zy.main.main"), "lib.p1000.shared.shared ambiguous");
    const auto live = test_support::index_dump(repository_->db());
    const auto rebuilt = test_support::rebuild_dump(root_, dir_.path() / ("rebuilt-" + path.substr(0, 5)));
    EXPECT_TRUE(live == rebuilt) << test_support::dump_difference(rebuilt, live);
  }
}

// The files of one run are stored first and bound together: the files they bind otherwise
// are bound once for the run, not once for each of its files.
TEST_F(FileJobsTest, ARunOfFilesBindsTheFilesTheyChangeOnceForAllOfThem) {
  constexpr int USERS = 12;
  for (int i = 0; i < USERS; ++i) {
    write("app/use_" + std::to_string(i) + ".py", "def run(item):\n    return item.name() + item.get()\n");
  }
  write("lib/base.py", "class Base:\n    def name(self):\n        return 'base'\n");
  pass();
  const std::vector<std::string> added = {"lib/a.py", "lib/b.py", "lib/c.py"};
  std::vector<fs::path> paths;
  for (const auto& path : added) {
    write(path, "class " + path.substr(4, 1) + "Item:\n    def name(self):\n        return 1\n\n    def get(self):\n"
                "        return 2\n");
    paths.push_back(root_ / path);
  }
  int bound_again = 0;
  repository_->db().set_statement_hook([&](std::string_view sql) {
    if (sql == "UPDATE files SET content_hash = ? WHERE id = ?") ++bound_again;
  });
  const auto added_before = indexer_->stats().files_added;
  EXPECT_EQ(on_loop(indexer_->jobs().index_files(paths)), 3);
  repository_->db().set_statement_hook({});
  on_loop(indexer_->jobs().keep_components());
  EXPECT_GE(bound_again, USERS);
  EXPECT_LE(bound_again, USERS + 1);  // each file of the tree at most once
  EXPECT_EQ(indexer_->stats().files_added - added_before, 3);
  EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE content_hash = ?", {std::string(storage::EDGES_PENDING_HASH)}), "0");
  const auto live = test_support::index_dump(repository_->db());
  const auto rebuilt = test_support::rebuild_dump(root_, dir_.path() / "rebuilt");
  EXPECT_TRUE(live == rebuilt) << test_support::dump_difference(rebuilt, live);
}

// A file grown past the size limit leaves the index by a job, one file's or a run's, as a
// deletion does: the files that bound into it are bound again, as a rebuild binds them.
TEST_F(FileJobsTest, AFileGrownPastTheSizeLimitLeavesTheIndexAsARebuildLeavesItOut) {
  test_support::write_file(config::get_default_config_path(root_), "index:\n  max_file_size_mb: 0.001\n");
  open();
  write("util.py", "def helper():\n    return 1\n");
  write("main.py", "from util import helper\n\n\ndef run():\n    return helper()\n");
  write("docs/guide.md", "# Guide\n\nSee [util](../util.py).\n");
  pass();
  ASSERT_EQ(scalar("SELECT count(*) FROM files WHERE path = 'util.py'"), "1");
  std::string grown = "def helper():\n    return 1\n";
  while (grown.size() < 2048) grown += "\n\ndef more_" + std::to_string(grown.size()) + "():\n    return 2\n";
  const std::vector<std::pair<std::string, std::function<void()>>> jobs = {
      {"one file's job", [&] { index("util.py"); }},
      {"a run of files", [&] { on_loop(indexer_->jobs().index_files({root_ / "util.py"})); }},
  };
  int run = 0;
  for (const auto& [name, job] : jobs) {
    write("util.py", "def helper():\n    return 1\n");
    index("util.py");
    ASSERT_EQ(scalar("SELECT count(*) FROM files WHERE path = 'util.py'"), "1") << name;
    write("util.py", grown);
    job();
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE path = 'util.py'"), "0") << name;
    const auto live = test_support::index_dump(repository_->db());
    const auto rebuilt = test_support::rebuild_dump(root_, dir_.path() / ("rebuilt-" + std::to_string(++run)));
    EXPECT_TRUE(live == rebuilt) << name << "\n" << test_support::dump_difference(rebuilt, live);
  }
}

TEST_F(FileJobsTest, ACancelledCallerDoesNotStopItsJob) {
  write("slow.py", "def s():\n    pass\n");
  runtime::EventLoop loop;
  const bool settled = runtime::run_until_complete(loop, [](FileJobs& jobs, fs::path path) -> asio::awaitable<bool> {
    auto caller = runtime::spawn(jobs.index_file(path), "caller");
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    caller.cancel();
    co_await jobs.settle();
    co_return true;
  }(indexer_->jobs(), root_ / "slow.py"));
  EXPECT_TRUE(settled);
  EXPECT_EQ(fqns_of("slow.py"), (std::vector<std::string>{"slow.py", "slow.s"}));
  EXPECT_EQ(indexer_->stats().files_added, 0);  // the cancelled caller applies nothing
}

// The in-process engine, held at its first parse until the test lets it go.
class HeldEngine : public parsing::ParseEngine {
 public:
  parsing::ParseResult parse_content(std::string_view content, std::string_view language, std::string_view file_path,
                                     std::int64_t file_id) const override {
    {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
    }
    return engine_.parse_content(content, language, file_path, file_id);
  }
  bool entered() const {
    std::lock_guard lock(mutex_);
    return entered_ > 0;
  }
  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  parsing::ExtractionEngine engine_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int entered_ = 0;
  mutable bool released_ = false;
};

TEST_F(FileJobsTest, ClosingWaitsForTheJobsUnderWayAndTurnsAwayTheRest) {
  const std::vector<std::string> names = {"a.py", "b.py", "c.py", "d.py", "e.py", "f.py", "g.py", "h.py"};
  for (const auto& name : names) write(name, "def f():\n    pass\n");
  auto engine = std::make_shared<HeldEngine>();
  // The loop's pool of four threads, which outlives the indexer as the daemon's does: one
  // job parses, three wait for the file lock, the rest wait for a thread.
  runtime::EventLoop loop;
  runtime::Offloader pool(4, runtime::OffloaderOptions{"zorvane-file-job"});
  auto indexer = std::make_unique<Indexer>(root_, *repository_, engine, std::nullopt, &pool);
  const bool closed = runtime::run_until_complete(loop, [&]() -> asio::awaitable<bool> {
    std::vector<runtime::Task<bool>> callers;
    for (const auto& name : names) callers.push_back(runtime::spawn(indexer->jobs().index_file(root_ / name), name));
    for (int turn = 0; turn < 3000 && !engine->entered(); ++turn) co_await runtime::sleep(runtime::Seconds(0.01));
    EXPECT_TRUE(engine->entered());
    for (auto& caller : callers) caller.cancel();
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      engine->release();
    });
    indexer.reset();  // waits for the jobs on pool threads, the held one included
    releaser.join();
    // The ends of the pool's calls reach the loop after the indexer is gone.
    co_await runtime::sleep(runtime::Seconds(0.1));
    co_return true;
  }());
  EXPECT_TRUE(closed);
  const auto stored = std::stoll(file_count());
  EXPECT_GE(stored, 1);
  EXPECT_LE(stored, 4);
  EXPECT_EQ(fqns_of("a.py"), (std::vector<std::string>{"a.f", "a.py"}));
  EXPECT_TRUE(fqns_of("h.py").empty());
  expect_sound();
}

TEST_F(FileJobsTest, AJobWaitsForThePassUnderWayAndAppliesAfterIt) {
  write("a.py", "def a():\n    pass\n");
  auto engine = std::make_shared<HeldEngine>();
  Indexer indexer(root_, *repository_, engine);
  std::thread pass_thread([&] {
    PassOptions options;
    options.parse_threads = 1;
    indexer.run_pass(options);
  });
  for (int turn = 0; turn < 3000 && !engine->entered(); ++turn) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(engine->entered());
  write("x.py", "def x():\n    pass\n");
  std::atomic<bool> job_done{false};
  std::thread job_thread([&] {
    runtime::EventLoop loop;
    EXPECT_TRUE(runtime::run_until_complete(loop, indexer.jobs().index_file(root_ / "x.py")));
    job_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(job_done);
  EXPECT_EQ(file_count(), "0");
  engine->release();
  pass_thread.join();
  job_thread.join();
  EXPECT_EQ(fqns_of("a.py"), (std::vector<std::string>{"a.a", "a.py"}));
  EXPECT_EQ(fqns_of("x.py"), (std::vector<std::string>{"x.py", "x.x"}));
  expect_sound();
}

// The in-process engine, except that it fails every file whose path names "raises".
class RaisingEngine : public parsing::ParseEngine {
 public:
  parsing::ParseResult parse_content(std::string_view content, std::string_view language, std::string_view file_path,
                                     std::int64_t file_id) const override {
    if (file_path.find("raises") != std::string_view::npos) throw std::runtime_error("the parse broke");
    return engine_.parse_content(content, language, file_path, file_id);
  }

 private:
  parsing::ExtractionEngine engine_;
};

TEST_F(FileJobsTest, FailuresOfTheJobAreAnsweredRecordedAndKeepTheStoredRows) {
  indexer_ = std::make_unique<Indexer>(root_, *repository_, std::make_shared<RaisingEngine>());
  write("kept.py", "def kept():\n    pass\n");
  ASSERT_TRUE(index("kept.py"));
  const auto before = snapshot();
  // A new file refused by the row insert, a symbol the store refuses (the stored version
  // of kept.py stays whole), and a parse that raises.
  repository_->db().execute(
      "CREATE TRIGGER refuse_row BEFORE INSERT ON files WHEN NEW.path = 'refused.py' BEGIN SELECT RAISE(IGNORE); END");
  repository_->db().execute(
      "CREATE TRIGGER refuse_symbol BEFORE INSERT ON symbols WHEN NEW.name = 'poison' BEGIN "
      "SELECT RAISE(ABORT, 'poisoned symbol'); END");
  write("refused.py", "x = 1\n");
  write("kept.py", "def poison():\n    pass\n");
  write("raises.py", "y = 2\n");
  struct Case {
    std::string path;
    std::optional<std::string> error;  // of the job's own result; none: no result at all
    std::string kind;                  // of the error-log entry
  };
  const std::vector<Case> cases = {
      {"refused.py", "insert_error: Failed to insert file record", "insert_error"},
      {"kept.py", std::nullopt, "index_error"},
      {"raises.py", "parse_error: the parse broke", "parse_error"},
  };
  for (const auto& [path, error, kind] : cases) {
    const auto errors_before = indexer_->stats().errors;
    if (error) {
      const auto result = indexer_->jobs()._index_file_sync(root_ / path, false);
      EXPECT_EQ(result.error, error) << path;
      EXPECT_EQ(result.files_processed, 1) << path;
      EXPECT_FALSE(result.indexed) << path;
    }
    EXPECT_FALSE(index(path)) << path;
    EXPECT_EQ(indexer_->stats().errors, errors_before + 1) << path;
    const auto entry = indexer_->error_logger().entries().back();
    EXPECT_EQ(entry.kind, kind) << path;
    EXPECT_EQ(entry.path, (root_ / path).string()) << path;
  }
  EXPECT_NE(indexer_->error_logger().entries().back().message.find("the parse broke"), std::string::npos);
  EXPECT_EQ(snapshot(), before);
  expect_sound();
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
