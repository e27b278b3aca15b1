// The change notifier on a real directory tree (inotify), the debounced handler over the
// index's real scope, and the watcher's start and stop from any thread.
#include "vantel_zorvane/watching/file_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/watching/watch_scope.h"
#include "support/git_fixture.h"

namespace vantel_zorvane::watching {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// What the notifier's thread reported, waited for with a bound.
class Recorder {
 public:
  // The returned handler holds a pointer to this recorder and is called from the notifier's
  // thread, so the recorder has to outlive the notifier. The tests declare it first, which makes
  // it the later of the two to be destroyed. Without a `watch` argument, `watch_directory` stays
  // an empty function.
  NotifierHandler handler(std::function<bool(const fs::path&)> watch = {}) {
    NotifierHandler handler;
    handler.on_event = [this](const NotifierEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
    handler.watch_directory = std::move(watch);
    return handler;
  }
  // Waits until an event equal to `wanted` arrived (5 s at most).
  bool saw(const NotifierEvent& wanted) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait, so an event that came in before this call
    // counts too. A match says that the event happened at some point since the recorder was made,
    // not that it came after the previous expectation.
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      return std::find(events_.begin(), events_.end(), wanted) != events_.end();
    });
  }
  std::vector<NotifierEvent> events() {
    // Returns a copy, so the caller can walk the events without the lock while the notifier's
    // thread goes on adding to the list.
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NotifierEvent> events_;
};

TEST(ChangeNotifier, ReportsFilesAndPairsMovesByCookieWithNewDirectoriesWatchedAndExcludedOnesNot) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "tree";
  // A sibling of the watched root inside the same temporary directory: nothing watches it, and a
  // plain rename can carry files across the boundary in both directions.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(root / "node_modules/pkg");
  fs::create_directories(outside);
  Recorder recorder;
  ChangeNotifier notifier(root, recorder.handler([](const fs::path& path) { return path.filename() != "node_modules"; }));
  notifier.start();
  EXPECT_EQ(notifier.watch_count(), 1u);  // the root; node_modules gets none

  write_file(root / "a.py", "x = 1\n");
  EXPECT_TRUE(recorder.saw({"created", root / "a.py", std::nullopt, false}));
  EXPECT_TRUE(recorder.saw({"modified", root / "a.py", std::nullopt, false}));
  fs::rename(root / "a.py", root / "b.py");
  EXPECT_TRUE(recorder.saw({"moved", root / "a.py", root / "b.py", false}));
  // inotify describes a rename as two halves that share a cookie. A rename inside the tree yields
  // both and becomes one "moved". Here only the leaving half is seen, so it has to be reported as
  // a deletion; the rename back in below yields only the arriving half and counts as a creation.
  fs::rename(root / "b.py", outside / "b.py");
  EXPECT_TRUE(recorder.saw({"deleted", root / "b.py", std::nullopt, false}));
  fs::rename(outside / "b.py", root / "c.py");
  EXPECT_TRUE(recorder.saw({"created", root / "c.py", std::nullopt, false}));

  // A new directory is watched at once; a file made in it before the watch is reported.
  fs::create_directories(root / "new/deeper");
  write_file(root / "new/deeper/d.py", "y = 2\n");
  EXPECT_TRUE(recorder.saw({"created", root / "new/deeper/d.py", std::nullopt, false}));
  write_file(root / "new/deeper/d.py", "y = 3\n");
  EXPECT_TRUE(recorder.saw({"modified", root / "new/deeper/d.py", std::nullopt, false}));
  // A renamed directory: one move of the directory, its files reported at their new place,
  // and later changes under the new name.
  fs::rename(root / "new", root / "renamed");
  EXPECT_TRUE(recorder.saw({"moved", root / "new", root / "renamed", true}));
  EXPECT_TRUE(recorder.saw({"created", root / "renamed/deeper/d.py", std::nullopt, false}));
  write_file(root / "renamed/deeper/e.py", "z = 1\n");
  EXPECT_TRUE(recorder.saw({"created", root / "renamed/deeper/e.py", std::nullopt, false}));
  // A directory moved out: deleted, its watches dropped.
  fs::rename(root / "renamed", outside / "renamed");
  EXPECT_TRUE(recorder.saw({"deleted", root / "renamed", std::nullopt, true}));
  // Read straight after the deletion was seen, with no further wait: the watches of `renamed` and
  // `renamed/deeper` have to be gone by the time the event is reported, which leaves the root's
  // own.
  EXPECT_EQ(notifier.watch_count(), 1u);

  write_file(root / "node_modules/pkg/index.js", "x\n");
  // A marker for the excluded write just above. Once this file's creation has arrived, an event
  // for index.js, which was written earlier, would be in the list as well, so the loop below can
  // conclude from its absence without a fixed sleep.
  write_file(root / "last.py", "\n");
  EXPECT_TRUE(recorder.saw({"created", root / "last.py", std::nullopt, false}));
  for (const auto& event : recorder.events()) {
    EXPECT_EQ(event.src_path.string().find("node_modules"), std::string::npos) << event.src_path;
  }

  notifier.stop();
  EXPECT_TRUE(notifier.join(ChangeNotifier::STOP_WAIT_S));
}

TEST(ChangeNotifier, AnOverflowedQueueIsReportedAndTheDispatchGoesOn) {
  // If the file cannot be read, `limit` stays 0 and the test is skipped. A very long queue is
  // skipped as well, since filling it takes about one new file for every two places.
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limit_file >> limit;
  if (limit <= 0 || limit > 100000) GTEST_SKIP() << "the kernel's event queue is too long to fill here";
  test_support::TempDir dir;
  const fs::path root = dir.path() / "tree";
  fs::create_directories(root);
  // The first event holds the dispatch thread while the kernel's queue fills up.
  std::mutex mutex;
  // These locals are shared by the test's thread and the dispatch thread under `mutex`. They are
  // declared before the notifier so that they are still alive while its callbacks can run.
  std::condition_variable changed;
  bool release = false;
  bool overflowed = false;
  int events = 0;
  NotifierHandler handler;
  handler.on_event = [&](const NotifierEvent&) {
    std::unique_lock lock(mutex);
    ++events;
    // Waiting gives up the mutex, so the test can set `release` meanwhile. Once it is set the
    // predicate holds at once, and the remaining events pass through without delay. The 20 s bound
    // keeps a failed test from hanging the dispatch thread for good.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
  };
  handler.on_overflow = [&] {
    std::lock_guard lock(mutex);
    overflowed = true;
    changed.notify_all();
  };
  ChangeNotifier notifier(root, handler);
  notifier.start();
  // Two events a file (created, closed), past what the first read drained.
  for (long i = 0; i <= limit + 10; ++i) std::ofstream(root / ("f" + std::to_string(i)));
  {
    // By now limit + 11 files exist. With a limit of 16384 that is 16395 files and 32790 events,
    // about twice what the queue holds, so it overflowed while the handler was held. The flag is
    // set under the mutex so that the waiting handler cannot miss the change between its check and
    // its sleep.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return overflowed; }));
  EXPECT_GT(events, 0);
  // The dispatch thread may still have events to hand over, and `on_event` takes this mutex.
  // Holding it across `join` would block that thread until the join's time ran out.
  lock.unlock();
  notifier.stop();
  EXPECT_TRUE(notifier.join(ChangeNotifier::STOP_WAIT_S));
}

TEST(ChangeNotifier, ARootThatCannotBeWatchedFailsTheStart) {
  test_support::TempDir dir;
  Recorder recorder;
  ChangeNotifier notifier(dir.path() / "missing", recorder.handler());
  // The constructor stands outside the expectation, so it has to accept a missing root. The error
  // must come out of `start()`, in the caller's own thread, rather than be lost on a background
  // one.
  EXPECT_THROW(notifier.start(), std::system_error);
}

// A real repository and the index's scope over it.
struct Tree {
  test_support::TempDir dir;
  // Initialised from `dir`, so it has to stay declared after it; members are set up in the order
  // of their declaration.
  fs::path root = dir.path() / "repo";
  std::unique_ptr<scope::FileScope> scope;
  Tree() {
    fs::create_directories(root);
    test_support::git_init(root);
    // Written before the scope is made, so the rule for `build/` is in place from the start. The
    // tests below use paths under `build` as their ignored ones.
    write_file(root / ".gitignore", "build/\n");
    scope = std::make_unique<scope::FileScope>(root, config::default_config());
  }
  std::shared_ptr<WatchScope> watch() { return std::make_shared<watching::FileScopeWatch>(*scope); }
};

// Builds by hand what a notifier would report. The handler's tests feed these in directly, so they
// depend on no inotify timing and can name files that were never made.
NotifierEvent event(std::string kind, const fs::path& path, std::optional<fs::path> dest = std::nullopt, bool dir = false) {
  return {std::move(kind), path, std::move(dest), dir};
}

TEST(DebouncedEventHandler, DeliversThePathsLatestEventOneWindowAfterItsLastChangeEachPathOnItsOwn) {
  Tree tree;
  const fs::path& root = tree.root;
  struct Case {
    std::string name;
    std::vector<NotifierEvent> events;
    // One inner list for each call of the callback, so the comparison checks how the changes are
    // grouped as well as what they are.
    std::vector<std::vector<FileEvent>> delivered;  // in the order of the windows' ends
  };
  // A pending change belongs to one path, and a move belongs to its destination. "modified then
  // moved" therefore gives two deliveries, one for a.py and one for c.py. In "two moves onto one
  // path", c.py can keep only the later move, from b.py; the earlier source a.py would otherwise
  // be forgotten, so it is delivered as deleted. If a.py was made again in between, it already has
  // a pending change of its own, and that one stands.
  const std::vector<Case> cases = {
      {"created then deleted", {event("created", root / "a.py"), event("deleted", root / "a.py")},
       {{{FileEventType::DELETED, root / "a.py"}}}},
      {"created then modified", {event("created", root / "a.py"), event("modified", root / "a.py")},
       {{{FileEventType::MODIFIED, root / "a.py"}}}},
      {"two files", {event("modified", root / "a.py"), event("modified", root / "b.py")},
       {{{FileEventType::MODIFIED, root / "a.py"}}, {{FileEventType::MODIFIED, root / "b.py"}}}},
      {"modified then moved", {event("modified", root / "a.py"), event("moved", root / "a.py", root / "c.py")},
       {{{FileEventType::MODIFIED, root / "a.py"}}, {{FileEventType::MOVED, root / "c.py", false, root / "a.py"}}}},
      // The move stays a move, so that its source leaves the index.
      {"moved then its destination modified",
       {event("moved", root / "a.py", root / "c.py"), event("modified", root / "c.py")},
       {{{FileEventType::MOVED, root / "c.py", false, root / "a.py"}}}},
      {"moved then its destination deleted",
       {event("moved", root / "a.py", root / "c.py"), event("deleted", root / "c.py")},
       {{{FileEventType::MOVED, root / "c.py", false, root / "a.py"}}}},
      {"two moves onto one path",
       {event("moved", root / "a.py", root / "c.py"), event("moved", root / "b.py", root / "c.py")},
       {{{FileEventType::DELETED, root / "a.py"}}, {{FileEventType::MOVED, root / "c.py", false, root / "b.py"}}}},
      {"two moves onto one path, the first source made again",
       {event("moved", root / "a.py", root / "c.py"), event("created", root / "a.py"),
        event("moved", root / "b.py", root / "c.py")},
       {{{FileEventType::CREATED, root / "a.py"}}, {{FileEventType::MOVED, root / "c.py", false, root / "b.py"}}}},
      {"a directory renamed then deleted",
       {event("moved", root / "src", root / "lib", true), event("deleted", root / "lib", std::nullopt, true)},
       {{{FileEventType::MOVED, root / "lib", true, root / "src"}}}},
      {"outside the root, ignored by git, unread, a created directory",
       {event("modified", tree.dir.path() / "x.py"), event("modified", root / "build/x.py"),
        event("modified", root / "notes.unknownext"), event("created", root / "pkg", std::nullopt, true)},
       {}},
      {"a move into the scope and one out of it",
       {event("moved", root / "build/x.py", root / "x.py"), event("moved", root / "y.py", root / "build/y.py")},
       {{{FileEventType::MOVED, root / "x.py", false, root / "build/x.py"}},
        {{FileEventType::MOVED, root / "build/y.py", false, root / "y.py"}}}},
      {"a directory deleted and one renamed",
       {event("deleted", root / "old", std::nullopt, true), event("moved", root / "src", root / "lib", true)},
       {{{FileEventType::DELETED, root / "old", true}}, {{FileEventType::MOVED, root / "lib", true, root / "src"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<FileEvent>> delivered;
    // The window is 30 ms. Both pattern lists are empty, and an empty include list leaves no file
    // out: what the cases drop is dropped by the scope or by the kind of event.
    auto handler = std::make_shared<DebouncedEventHandler>(
        [&delivered](std::vector<FileEvent> events) { delivered.push_back(std::move(events)); }, 30,
        std::vector<std::string>{}, std::vector<std::string>{}, tree.watch());
    runtime::EventLoop loop;
    handler->set_loop(&loop);
    runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
      // The events of a case go in without a suspension between them, so no window can end halfway
      // and each case sees its changes as falling into one window.
      for (const auto& e : c.events) handler->handle_event(e);
      co_await runtime::sleep(runtime::Seconds(0.01));
      EXPECT_TRUE(delivered.empty());  // the window is still open
      // The earlier check came 10 ms into a 30 ms window. This wait is five windows long, enough
      // for each path's own window to end even on a slow machine.
      co_await runtime::sleep(runtime::Seconds(0.15));
    }));
    EXPECT_EQ(delivered, c.delivered);
    // Also holds for the case that delivers nothing: an event that was judged out of scope must
    // not stay behind as pending.
    EXPECT_EQ(handler->pending_count(), 0u);
  }
}

// More pending paths than the threshold wait together until the whole tree was quiet for
// one window and come as one list; what follows the batch is delivered path by path again.
TEST(DebouncedEventHandler, AStormOfChangesIsDeliveredAsOneBatchOnceTheTreeIsQuiet) {
  Tree tree;
  const fs::path& root = tree.root;
  std::vector<std::vector<FileEvent>> delivered;
  auto handler = std::make_shared<DebouncedEventHandler>(
      [&delivered](std::vector<FileEvent> events) { delivered.push_back(std::move(events)); }, 300,
      std::vector<std::string>{}, std::vector<std::string>{}, tree.watch());
  runtime::EventLoop loop;
  handler->set_loop(&loop);
  std::vector<FileEvent> storm;
  // Runs up to and including the threshold, so these files alone are one more than it allows. The
  // move and busy.py come on top, which makes BATCH_THRESHOLD + 3 entries in the batch.
  for (std::size_t i = 0; i <= BATCH_THRESHOLD; ++i) {
    storm.push_back({FileEventType::MODIFIED, root / fmt::format("gen/m{:04}.py", i)});
  }
  // The source m0000.py also has a pending modification. The move is filed under moved.py, so both
  // entries are expected in the batch.
  storm.push_back({FileEventType::MOVED, root / "moved.py", false, root / "gen/m0000.py"});
  storm.push_back({FileEventType::MODIFIED, root / "busy.py"});
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    for (const auto& change : storm) {
      if (change.event_type == FileEventType::MOVED) {
        handler->handle_event(event("moved", *change.old_path, change.path));
      } else {
        handler->handle_event(event("modified", change.path));
      }
    }
    // One file keeps changing: past the storm's own windows, the batch waits for the tree.
    for (int i = 0; i < 4; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.1));
      // busy.py is touched at about 0.1, 0.2, 0.3 and 0.4 s. The other files have been quiet since
      // 0 s, so their 300 ms windows would have ended at 0.3 s; `batching()` must still be true at
      // the last touch, because each change moves the end for the whole batch.
      EXPECT_TRUE(handler->batching());
      handler->handle_event(event("modified", root / "busy.py"));
    }
    co_await runtime::sleep(runtime::Seconds(0.1));
    // At about 0.5 s, only 100 ms after the last touch. The batch is due at about 0.7 s, and the
    // next sleep reaches to 1.0 s.
    EXPECT_TRUE(delivered.empty());
    co_await runtime::sleep(runtime::Seconds(0.5));
    EXPECT_FALSE(handler->batching());
    // Sent after the batch has gone out, to show that one lone change gets its own window again:
    // due 300 ms later, within the 600 ms waited for.
    handler->handle_event(event("modified", root / "after.py"));
    co_await runtime::sleep(runtime::Seconds(0.6));
  }));
  // The batch is expected in path order, not in order of arrival: busy.py, then the files under
  // gen, then moved.py. busy.py was changed five times and still appears once.
  std::sort(storm.begin(), storm.end(), [](const FileEvent& a, const FileEvent& b) { return a.path < b.path; });
  // An assertion that ends the test, since the two lines below index into the list.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], storm);
  EXPECT_EQ(delivered[1], (std::vector<FileEvent>{{FileEventType::MODIFIED, root / "after.py"}}));
  EXPECT_EQ(handler->pending_count(), 0u);
}

TEST(DebouncedEventHandler, PatternsCaseAndSlashesTheIgnoreFileAFailingCallbackAndCancelling) {
  EXPECT_TRUE(glob_match("*.PY", "a.py"));
  EXPECT_TRUE(glob_match("src/*", "src\\deep\\x.py"));
  EXPECT_TRUE(glob_match("[!a]?.md", "bc.md"));
  EXPECT_FALSE(glob_match("[!a]?.md", "ac.md"));

  Tree tree;
  const fs::path& root = tree.root;
  std::vector<std::vector<FileEvent>> delivered;
  bool fail = true;
  auto handler = std::make_shared<DebouncedEventHandler>(
      [&](std::vector<FileEvent> events) {
        // The exchange turns the flag off as it reads it, so an armed callback throws once and
        // records from the next call on.
        if (std::exchange(fail, false)) throw std::runtime_error("refused");
        delivered.push_back(std::move(events));
      },
      20, std::vector<std::string>{"*.tmp"}, std::vector<std::string>{"src/*", "*.md"}, tree.watch());
  EXPECT_TRUE(handler->should_ignore((root / "src/a/b/x.tmp").string()));
  EXPECT_TRUE(handler->should_ignore((root / "lib/readme.txt").string()));
  EXPECT_FALSE(handler->should_ignore((root / "src/a.py").string()));
  EXPECT_FALSE(handler->should_ignore((root / "docs/guide.md").string()));

  // A change of .gitignore reads the rules again before the event is judged, and is
  // delivered though no language reads it: it changes which files the index holds.
  EXPECT_FALSE(handler->should_ignore((root / "src/gen/x.py").string()));
  write_file(root / ".gitignore", "build/\nsrc/gen/\n");
  // Without a loop `handle_event` calls the callback directly, so the flag has to be off here; it
  // is armed again below for the part that runs on the loop. Neither include pattern matches
  // .gitignore, so its delivery shows that this file bypasses them.
  fail = false;
  handler->handle_event(event("modified", root / ".gitignore"));  // no loop: delivered here
  EXPECT_EQ(delivered, (std::vector<std::vector<FileEvent>>{{{FileEventType::MODIFIED, root / ".gitignore"}}}));
  delivered.clear();
  fail = true;
  EXPECT_TRUE(handler->should_ignore((root / "src/gen/x.py").string()));

  test_support::CapturedLog log("vantel_zorvane.watching.file_watcher");
  runtime::EventLoop loop;
  handler->set_loop(&loop);
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    // This delivery meets the armed callback and throws. The same change sent again afterwards
    // must arrive, which shows that the failure cost one delivery and not the handler.
    handler->handle_event(event("modified", root / "src/a.py"));
    co_await runtime::sleep(runtime::Seconds(0.1));
    handler->handle_event(event("modified", root / "src/a.py"));
    co_await runtime::sleep(runtime::Seconds(0.1));
    // Pending events that are cancelled are never delivered; a second cancel does nothing.
    handler->handle_event(event("modified", root / "src/b.py"));
    // Long enough for the window to be opened on the loop, and well short of its 20 ms, so the
    // cancel meets an event that is really pending. The 100 ms afterwards would show a delivery
    // that slipped through.
    co_await runtime::sleep(runtime::Seconds(0.005));
    handler->cancel_pending();
    handler->cancel_pending();
    co_await runtime::sleep(runtime::Seconds(0.1));
  }));
  EXPECT_EQ(delivered, (std::vector<std::vector<FileEvent>>{{{FileEventType::MODIFIED, root / "src/a.py"}}}));
  std::vector<std::string> errors;
  for (const auto& record : log.records()) {
    if (record.level == logging::LogLevel::error) errors.push_back(record.message);
  }
  EXPECT_EQ(errors, std::vector<std::string>{"Error in file event callback: refused"});
}

TEST(FileWatcher, StartsOnceDeliversOnItsLoopAndStopsFromAnyThreadOnce) {
  Tree tree;
  test_support::CapturedLog log("vantel_zorvane.watching.file_watcher", logging::LogLevel::info);
  // Has no lock of its own: the callback has to run on the loop's thread, the same one that polls
  // the list below. `delivered_on` is recorded to check just that.
  std::vector<FileEvent> delivered;
  std::thread::id delivered_on;
  auto watcher = std::make_unique<FileWatcher>(
      tree.root,
      [&](std::vector<FileEvent> events) {
        delivered_on = std::this_thread::get_id();
        for (auto& e : events) delivered.push_back(std::move(e));
      },
      tree.watch(), WatcherSettings{20, {}, {}});
  runtime::EventLoop loop;
  std::thread::id loop_thread;
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    loop_thread = std::this_thread::get_id();
    // Started from another thread with the loop given; a second start does nothing.
    std::thread starter([&] {
      watcher->start(&loop);
      watcher->start(&loop);
    });
    // The join blocks the loop's thread, so `start()` has to finish without the loop making
    // progress. The same goes for the two `stop()` calls joined below: one that waited for work on
    // the loop would never return.
    starter.join();
    EXPECT_TRUE(watcher->is_running());
    write_file(tree.root / "w.py", "def w():\n    pass\n");
    // Polls for up to 3 s (300 times 10 ms) and ends at the first delivery. Each sleep hands
    // control back to the loop, without which the callback could not run.
    for (int i = 0; i < 300 && delivered.empty(); ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    // Two threads stop it at once: one stop line, both return with it stopped.
    std::thread first([&] { watcher->stop(); });
    std::thread second([&] { watcher->stop(); });
    first.join();
    second.join();
    EXPECT_FALSE(watcher->is_running());
    co_await runtime::sleep(runtime::Seconds(0.05));
  }));
  ASSERT_FALSE(delivered.empty());
  // Only the first delivery is compared, because one write can be reported more than once if its
  // events fall into different windows.
  EXPECT_EQ(delivered.front().path, tree.root / "w.py");
  EXPECT_EQ(delivered_on, loop_thread);
  int started = 0, stopped = 0;
  for (const auto& record : log.records()) {
    // Each comparison adds 0 or 1, so the sums count exact matches: two starts and two stops must
    // leave one line each.
    started += record.message == "Started watching " + tree.root.string() + " for file changes";
    stopped += record.message == "Stopped watching for file changes";
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stopped, 1);
  // Started again: a new notifier over the same handler.
  watcher->start(&loop);
  EXPECT_TRUE(watcher->is_running());
  watcher->stop();
}

// git's ignore rules leave out only untracked files: a tracked file an ignore rule matches,
// even in an ignored directory, is watched and delivered; an untracked one is not.
TEST(FileWatcher, DeliversTheTrackedFilesTheIgnoreRulesMatchAndNoUntrackedOne) {
  Tree tree;
  const fs::path& root = tree.root;
  write_file(root / "packages/.gitignore", "**/package.json\n");
  write_file(root / "packages/core/package.json", "{}\n");
  write_file(root / "build/gen.ts", "export const gen = 1;\n");
  write_file(root / "a.py", "x = 1\n");
  test_support::git(root, {"add", "-A"});
  // `add -A` passes over files that an ignore rule matches; `-f` puts these two in the index
  // anyway. That makes them tracked, unlike build/local.ts and packages/web/package.json, which
  // are written later under the same rules.
  test_support::git(root, {"add", "-f", "packages/core/package.json", "build/gen.ts"});
  test_support::git(root, {"commit", "-q", "-m", "first"});
  std::mutex mutex;
  std::vector<fs::path> delivered;
  auto watcher = std::make_unique<FileWatcher>(
      root,
      [&](std::vector<FileEvent> events) {
        std::lock_guard lock(mutex);
        for (auto& e : events) delivered.push_back(e.path);
      },
      tree.watch(), WatcherSettings{20, {}, {}});
  // `build/` is ignored as a whole, yet it holds a tracked file, and inotify reports changes only
  // for directories that have a watch. Leaving this directory out would lose the changes of
  // gen.ts.
  EXPECT_TRUE(watcher->handler().watches_directory(root / "build"));
  EXPECT_FALSE(watcher->handler().should_ignore((root / "packages/core/package.json").string()));
  // Judged by path alone: this file is not written until the watcher runs.
  EXPECT_TRUE(watcher->handler().should_ignore((root / "packages/web/package.json").string()));
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    watcher->start(&loop);
    write_file(root / "packages/core/package.json", "{\"name\": \"core\"}\n");
    write_file(root / "packages/web/package.json", "{\"name\": \"web\"}\n");
    write_file(root / "build/gen.ts", "export const gen = 2;\n");
    write_file(root / "build/local.ts", "export const local = 1;\n");
    write_file(root / "last.py", "y = 1\n");  // delivered after the others
    auto has_last = [&] {
      std::lock_guard lock(mutex);
      return std::find(delivered.begin(), delivered.end(), root / "last.py") != delivered.end();
    };
    // Waits for the marker for up to 5 s. Its window opened last, so once it has arrived the
    // others have had their chance, and a path missing from the list was held back, not merely
    // late.
    for (int i = 0; i < 500 && !has_last(); ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    watcher->stop();
  }));
  // Order and repeats are not the point here: a file may be delivered twice when its creation and
  // its writing fall into different windows. No lock is needed, since the watcher is stopped and
  // the loop has ended.
  std::sort(delivered.begin(), delivered.end());
  delivered.erase(std::unique(delivered.begin(), delivered.end()), delivered.end());
  EXPECT_EQ(delivered, (std::vector<fs::path>{root / "build/gen.ts", root / "last.py", root / "packages/core/package.json"}));
}

TEST(FileWatcher, DeliversNoChangeBelowTheWikiRootEvenOfATrackedPage) {
  Tree tree;
  const fs::path& root = tree.root;
  const fs::path page = root / "memory/deep-wiki/main/pages/x.md";
  write_file(page, "# X\n");
  write_file(root / "a.py", "x = 1\n");
  // Commits the page too. A tracked file is delivered even against an ignore rule, so this shows
  // that the wiki's exclusion is stronger than being tracked.
  test_support::git(root, {"add", "-A"});
  test_support::git(root, {"commit", "-q", "-m", "first"});
  std::mutex mutex;
  std::vector<fs::path> delivered;
  auto watcher = std::make_unique<FileWatcher>(
      root,
      [&](std::vector<FileEvent> events) {
        std::lock_guard lock(mutex);
        for (auto& e : events) delivered.push_back(e.path);
      },
      tree.watch(), WatcherSettings{20, {}, {}});
  EXPECT_FALSE(watcher->handler().watches_directory(root / "memory/deep-wiki"));
  EXPECT_TRUE(watcher->handler().should_ignore(page.string()));
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    watcher->start(&loop);
    // Three kinds of change below the wiki root: a tracked page rewritten, a new page, and a file
    // that is no page. None of them may reach the callback.
    write_file(page, "# X, written again\n");
    write_file(root / "memory/deep-wiki/main/pages/new.md", "# New\n");
    write_file(root / "memory/deep-wiki/main/manifest.json", "{}\n");
    write_file(root / "last.py", "y = 1\n");  // delivered after the others
    auto has_last = [&] {
      std::lock_guard lock(mutex);
      return std::find(delivered.begin(), delivered.end(), root / "last.py") != delivered.end();
    };
    for (int i = 0; i < 500 && !has_last(); ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    watcher->stop();
  }));
  std::sort(delivered.begin(), delivered.end());
  delivered.erase(std::unique(delivered.begin(), delivered.end()), delivered.end());
  // a.py is tracked and in scope but was not touched after the start, so the marker alone remains.
  EXPECT_EQ(delivered, std::vector<fs::path>{root / "last.py"});
}

TEST(CreateFileWatcher, DefaultsGivenValuesTheRootsOwnScopeAndBadValuesNamed) {
  Tree tree;
  const fs::path& root = tree.root;
  auto ignore = [](std::vector<FileEvent>) {};
  // A null configuration and an empty mapping must both mean the defaults: a window of 500 ms, no
  // ignore patterns, and `*` as the one include pattern.
  for (const auto& config : {nlohmann::ordered_json(nullptr), nlohmann::ordered_json::object()}) {
    SCOPED_TRACE(config.dump());
    auto watcher = create_file_watcher(root, ignore, config);
    EXPECT_FALSE(watcher->is_running());
    EXPECT_EQ(watcher->root_path(), root);
    EXPECT_EQ(watcher->handler().debounce_s(), 0.5);
    EXPECT_TRUE(watcher->handler().ignore_patterns().empty());
    EXPECT_EQ(watcher->handler().include_patterns(), std::vector<std::string>{"*"});
    // The root's own scope: git's ignore rules and the index's languages, no settings.
    EXPECT_FALSE(watcher->handler().should_ignore((root / "src/a.py").string()));
    EXPECT_TRUE(watcher->handler().should_ignore((root / "build/a.py").string()));
    EXPECT_TRUE(watcher->handler().should_ignore((root / "notes.unknownext").string()));
    // The same rule as in the tracked-files test with the opposite result: nothing under `build`
    // is tracked here, so the directory needs no watch.
    EXPECT_FALSE(watcher->handler().watches_directory(root / "build"));
  }

  // 0 is the lowest debounce accepted. `syntax_retry_delay_s` is not read by the checks below; it
  // stands for a key that must not make the configuration fail.
  const nlohmann::ordered_json given = {{"debounce_ms", 0},
                                        {"ignore_patterns", nlohmann::ordered_json::array({"*.tmp"})},
                                        {"include_patterns", nlohmann::ordered_json::array({"src/*"})},
                                        {"syntax_retry_delay_s", 2.0}};
  auto watcher = create_file_watcher(root, ignore, given, tree.watch());
  EXPECT_EQ(watcher->handler().debounce_s(), 0.0);
  EXPECT_EQ(watcher->handler().ignore_patterns(), std::vector<std::string>{"*.tmp"});
  EXPECT_EQ(watcher->handler().include_patterns(), std::vector<std::string>{"src/*"});
  EXPECT_TRUE(watcher->handler().should_ignore((root / "src/x.tmp").string()));
  EXPECT_TRUE(watcher->handler().should_ignore((root / "lib/a.py").string()));
  // The upper limit itself is accepted and comes out as 60 s; 60001 is refused in the table below.
  EXPECT_EQ(create_file_watcher(root, ignore, {{"debounce_ms", MAX_DEBOUNCE_MS}})->handler().debounce_s(), 60.0);

  // The messages quote the value as JSON, so a string keeps its quotation marks. `true` and 2.5
  // must be refused rather than converted to a number. 1 << 40 has 32 zero bits at its low end:
  // cut down to 32 bits before the range check it would become 0 and pass as valid.
  const std::vector<std::pair<nlohmann::ordered_json, std::string>> bad = {
      {{{"debounce_ms", -1}}, "debounce_ms must be a whole number of milliseconds from 0 to 60000, not -1"},
      {{{"debounce_ms", 60001}}, "debounce_ms must be a whole number of milliseconds from 0 to 60000, not 60001"},
      {{{"debounce_ms", "500"}}, "debounce_ms must be a whole number of milliseconds from 0 to 60000, not \"500\""},
      {{{"debounce_ms", 2.5}}, "debounce_ms must be a whole number of milliseconds from 0 to 60000, not 2.5"},
      {{{"debounce_ms", true}}, "debounce_ms must be a whole number of milliseconds from 0 to 60000, not true"},
      {{{"debounce_ms", 1LL << 40}}, "debounce_ms must be a whole number of milliseconds from 0 to 60000, not 1099511627776"},
      {{{"ignore_patterns", "*.tmp"}}, "ignore_patterns must be a list of glob patterns, not \"*.tmp\""},
      {{{"include_patterns", nlohmann::ordered_json::array({"src/*", 3})}}, "include_patterns must hold only glob patterns (strings), not 3"},
      {nlohmann::ordered_json::array({1, 2}), "the watcher's configuration must be a mapping, not [1,2]"},
  };
  for (const auto& [config, message] : bad) {
    SCOPED_TRACE(config.dump());
    try {
      create_file_watcher(root, ignore, config);
      // Reached only when the bad value was accepted. An exception of another type is not caught
      // here and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::watching
