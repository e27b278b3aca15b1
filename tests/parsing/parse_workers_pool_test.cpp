// The pool and its worker processes against workers that misbehave on purpose, and the
// real worker program where a real parse matters. Every test ends with no child of this
// process left in /proc, zombie or running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "parse_workers_support.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"

namespace vantel_zorvane::parsing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using test_support::FAKE_PARSE_WORKER;
using test_support::REAL_PARSE_WORKER;

// Short limits so hangs end quickly; idle workers kept unless a test says otherwise.
ParseWorkerPoolOptions fake(std::vector<std::string> command) {
  ParseWorkerPoolOptions options;
  // The worker program goes in front, so a test names only the mode and its arguments:
  // fake({"fail"}) runs FAKE_PARSE_WORKER with the single argument "fail".
  command.insert(command.begin(), FAKE_PARSE_WORKER);
  options.command = std::move(command);
  options.job_timeout_s = 0.6;
  options.startup_timeout_s = 0.6;
  options.idle_ttl_s = std::nullopt;
  // Small against the 0.6 s limits above, so an overdue worker is noticed soon after its deadline.
  options.watch_interval_s = 0.05;
  return options;
}

// The pools are locals of the test bodies and so are destroyed before TearDown runs: a child found
// there has outlived its pool.
class ParseWorkerPoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The relays work on threads of their own. Waiting for them first keeps a late line of this
    // test out of the log that the next test captures.
    detail::wait_for_log_relays(10.0);
    test_support::expect_no_children_left();
  }
};

// Turns the outcome of a call into text, so that one comparison checks both the type and the
// message. A class derived from Error matches too. Another std::exception comes back as
// "unexpected error: ..." and a call that returns as "no error", so a wrong outcome shows in the
// failed comparison instead of ending the test. The handler for Error has to stand first, since
// the general one would catch it as well.
template <class Error>
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& other) {
    return std::string("unexpected error: ") + other.what();
  }
  return "no error";
}

TEST_F(ParseWorkerPoolTest, ANewPoolStartsNothingAndCountsNothing) {
  ParseWorkerPool pool(2, fake({"fail"}));
  EXPECT_EQ(pool.size(), 2);
  EXPECT_EQ(pool.stats(), ParseWorkerPoolStats{});
  // The watchdog is not running yet either: it comes with the first work, not with the pool.
  EXPECT_FALSE(pool.watching());
  EXPECT_TRUE(pool.workers().empty());
  EXPECT_TRUE(test_support::child_processes().empty());
}

TEST_F(ParseWorkerPoolTest, ASizeBelowOneIsRefused) {
  // Other tests use this same command, so the size of 0 is all there is to refuse, and the
  // constructor is what refuses it.
  EXPECT_EQ(error_of<std::invalid_argument>([] { ParseWorkerPool pool(0, fake({"fail"})); }),
            "a pool needs room for at least one item");
}

TEST_F(ParseWorkerPoolTest, WorkersThatDoNotStartAreUnavailable) {
  struct Case {
    std::vector<std::string> command;
    std::string pattern;
  };
  // A negative exit code is the signal that ended the child: -9 is SIGKILL, so the first two were
  // still running when they were killed, while the third left by itself with code 3. "said" shows
  // the greeting that was read, or None. The pid in a greeting differs on each run, hence patterns
  // instead of fixed texts.
  const Case cases[] = {
      {{"wrong-version"}, R"(the parse worker did not start \(exit code -9, said \["ready",2,[0-9]+\]\))"},
      {{"no-greeting"}, R"(the parse worker did not start \(exit code -9, said None\))"},
      {{"exit"}, R"(the parse worker did not start \(exit code 3, said None\))"},
  };
  for (const Case& c : cases) {
    ParseWorkerPool pool(1, fake(c.command));
    EXPECT_THAT(error_of<ParseWorkerUnavailable>([&] { pool.parse("x", "python", "a.py"); }), MatchesRegex(c.pattern))
        << c.command[0];
    // A process counts as started only after an acceptable greeting, so a failed start leaves
    // every counter at 0, crashed and lost included.
    EXPECT_EQ(pool.stats(), ParseWorkerPoolStats{}) << c.command[0];
    // The worker object stays in the pool, but without a process.
    EXPECT_FALSE(pool.workers().at(0)->pid().has_value());
  }
}

TEST_F(ParseWorkerPoolTest, AMissingExecutableIsUnavailableEachTime) {
  ParseWorkerPoolOptions options = fake({});
  // fake() always puts its own program in front, so the whole command is replaced to name a file
  // that does not exist.
  options.command = std::vector<std::string>{"/nonexistent/vantel-zorvane-parse-worker"};
  ParseWorkerPool pool(1, options);
  // A failed start must not spoil the pool: the second call has to report the same error as the
  // first, not a closed pool or a crash.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(error_of<ParseWorkerUnavailable>([&] { pool.parse("x", "python", "a.py"); }),
              "cannot start a parse worker: No such file or directory");
  }
  EXPECT_EQ(pool.stats(), ParseWorkerPoolStats{});
}

TEST_F(ParseWorkerPoolTest, AWorkerThatDiesOverEveryAttemptIsACrash) {
  ParseWorkerPool pool(1, fake({"die-on-file"}));
  EXPECT_EQ(error_of<ParseWorkerCrashed>([&] { pool.parse("x", "python", "src/a.py"); }),
            "the parse worker died (exit code 7) while parsing src/a.py");
  // One file gets two attempts. The first death counts as crashed and retried; the second as
  // crashed and lost, because no attempt is left. That makes 2 started, 2 crashed, 1 retried and 1
  // lost.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 2, .crashed = 2, .retried = 1, .lost = 1}));
}

TEST_F(ParseWorkerPoolTest, AWorkerThatDiesOnceIsRetriedOnAFreshProcess) {
  test_support::TempDir dir;
  // The directory is declared before the pool and so outlives it: the workers are given a path
  // inside it.
  ParseWorkerPool pool(1, fake({"die-once", (dir.path() / "marker").string()}));
  const ParseResult result = pool.parse("x", "python", "src/a.py", 4);
  EXPECT_EQ(result.path, "src/a.py");
  // The caller sees only the result. The first death is still counted, but lost stays 0 because
  // the retry delivered the file.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 2, .parsed = 1, .crashed = 1, .retried = 1}));
  EXPECT_EQ(pool.workers().size(), 1u);
}

TEST_F(ParseWorkerPoolTest, AChildThatEndedBetweenFilesIsReapedCountedAndReplacedWithoutACrash) {
  struct Case {
    const char* what;
    std::vector<std::string> mode;
    bool killed;  // killed from outside while idle, else it exits by itself
  };
  const std::vector<Case> cases = {{"exits by itself", {"exit-after-one"}, false}, {"killed while idle", {"odd-replies"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ParseWorkerPool pool(1, fake(c.mode));
    EXPECT_EQ(pool.parse("x", "python", "a.py").path, "a.py");
    if (c.killed) {
      // parse() has returned, so the worker is idle and the signal cannot hit it in the middle of
      // a file, where the death would count as a crash.
      const std::optional<int> pid = pool.workers().at(0)->pid();
      ASSERT_TRUE(pid.has_value());
      ::kill(*pid, SIGKILL);
    }
    // The watchdog reaps it: no zombie is left waiting for the next file.
    EXPECT_TRUE(test_support::eventually([&] { return pool.stats().died_idle == 1; }));
    EXPECT_TRUE(test_support::eventually([&] { return test_support::child_processes().empty(); }));
    EXPECT_EQ(pool.parse("x", "python", "b.py").path, "b.py");
    // The death between files costs the next one nothing: it gets a second process, and crashed,
    // retried and lost stay 0.
    EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 2, .parsed = 2, .died_idle = 1}));
  }
}

TEST_F(ParseWorkerPoolTest, AHangIsEndedByTheWatchdogAtTheJobTimeLimit) {
  ParseWorkerPool pool(1, fake({"hang"}));
  // The message gives the limit in whole seconds, so the 0.6 s set in fake() reads as 1 s.
  EXPECT_EQ(error_of<ParseWorkerTimeout>([&] { pool.parse("x", "typescript", "src/app.ts"); }),
            "parsing src/app.ts took more than 1 s, so the worker was ended");
  // Unlike a crash, a timeout is not retried: a single process is started and the file is lost at
  // once. The killed worker counts as timed_out, not as crashed.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 1, .timed_out = 1, .lost = 1}));
  EXPECT_FALSE(pool.workers().at(0)->pid().has_value());
  // The deadline goes with the process, so the watchdog finds nothing to act on in this worker
  // until its next job.
  EXPECT_FALSE(pool.workers().at(0)->deadline().has_value());
  EXPECT_TRUE(test_support::child_processes().empty());
}

TEST_F(ParseWorkerPoolTest, AFailedParseIsParseFailedAndTheChildStaysUp) {
  ParseWorkerPool pool(1, fake({"fail"}));
  EXPECT_EQ(error_of<ParseFailed>([&] { pool.parse("x", "python", "a.py"); }), "ValueError: boom");
  // Kept to compare after the second parse: the same pid means that the process survived the first
  // failure.
  const auto pid = pool.workers().at(0)->pid();
  EXPECT_EQ(error_of<ParseFailed>([&] { pool.parse("x", "python", "b.py"); }), "ValueError: boom");
  EXPECT_EQ(pool.workers().at(0)->pid(), pid);
  // An error that the worker reports itself is neither a crash nor a loss, and parsed counts only
  // results, so both failures leave no trace in the counters.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 1}));
}

TEST_F(ParseWorkerPoolTest, RepliesOfTheWrongShapeAreJudgedAsTheyShouldBe) {
  ParseWorkerPool pool(1, fake({"odd-replies"}));
  // In this mode the path selects the kind of reply. A well-formed "ok" that carries something
  // other than a result fails this file only, and the process is kept.
  EXPECT_EQ(error_of<ParseFailed>([&] { pool.parse("x", "python", "text"); }), "not a result");
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 1}));
  for (const char* path : {"one", "three"}) {
    // Here the reply itself has the wrong shape. The exit code -9 shows that the worker is killed
    // for it rather than used again.
    EXPECT_THAT(error_of<ParseWorkerCrashed>([&] { pool.parse("x", "python", path); }),
                StartsWith("the parse worker died (exit code -9) while parsing "));
  }
  // The process left over from "text" takes the first attempt at "one" and a second process the
  // retry; "three" uses up two more. Hence 4 started and 4 crashed, with one retry and one loss
  // for each path.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 4, .crashed = 4, .retried = 2, .lost = 2}));
  EXPECT_EQ(pool.parse("x", "python", "fine.py").path, "fine.py");
}

TEST_F(ParseWorkerPoolTest, ParsesConcurrentlyUpToItsSize) {
  ParseWorkerPool pool(2, fake({"odd-replies"}));
  std::vector<std::future<std::string>> parsed;
  for (int i = 0; i < 6; ++i) {
    // std::launch::async gives each parse a thread of its own, so six callers compete for two
    // workers.
    parsed.push_back(std::async(std::launch::async, [&pool, i] {
      return pool.parse("x", "python", "f" + std::to_string(i) + ".py").path;
    }));
  }
  // get() also rethrows what a parse threw. Comparing each path with its index shows that no
  // caller received the reply meant for another.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(parsed[i].get(), "f" + std::to_string(i) + ".py");
  EXPECT_LE(pool.workers().size(), 2u);
  EXPECT_EQ(pool.stats().parsed, 6);
  // An upper bound, not an exact count: if the parses happen to follow one another, a single
  // process can serve all six.
  EXPECT_LE(pool.stats().started, 2);
}

TEST_F(ParseWorkerPoolTest, ClosingEndsAHungWorkerAndRefusesLaterWork) {
  test_support::CapturedLog log("vantel_zorvane.utils.lease_pool");
  ParseWorkerPoolOptions options = fake({"hang"});
  // Far longer than the test runs, so only close() can end the hang, not the time limit.
  options.job_timeout_s = 60.0;
  ParseWorkerPool pool(1, options);
  auto hung = std::async(std::launch::async,
                         [&] { return error_of<utils::PoolClosedError>([&] { pool.parse("x", "python", "a.py"); }); });
  // close() may come only once the job is really running, with its process counted and its
  // deadline set. An earlier close would refuse the parse without any hung worker to end.
  ASSERT_TRUE(test_support::eventually([&] {
    auto workers = pool.workers();
    return !workers.empty() && workers[0]->deadline().has_value() && pool.stats().started == 1;
  }));
  pool.close(0.1);
  EXPECT_EQ(hung.get(), "The parse worker pool is closed.");
  EXPECT_THAT(log.messages(), ::testing::Contains("Closing the pool of parse workers with 1 still in use"));
  // The killed process counts as a crash and a retry is begun, but that attempt meets the closed
  // pool. So nothing more is started, and the file is not counted as lost.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 1, .crashed = 1, .retried = 1}));
  EXPECT_EQ(error_of<utils::PoolClosedError>([&] { pool.parse("x", "python", "b.py"); }),
            "The parse worker pool is closed.");
  // Closing a second time must be harmless.
  pool.close();
  EXPECT_TRUE(test_support::eventually([&] { return !pool.watching(); }));
}

TEST_F(ParseWorkerPoolTest, IdleWorkersAreLetGoAndTheWatchdogWithThem) {
  ParseWorkerPoolOptions options = fake({"odd-replies"});
  options.idle_ttl_s = 0.05;
  ParseWorkerPool pool(1, options);
  EXPECT_EQ(pool.parse("x", "python", "a.py").path, "a.py");
  EXPECT_TRUE(pool.watching());
  // With no worker left to watch, the watchdog stops as well. Both happen in the background after
  // the 0.05 s of idleness, so they are waited for.
  ASSERT_TRUE(test_support::eventually([&] { return pool.workers().empty() && !pool.watching(); }));
  // The worker let go exits on its own once its pipe closes: on a loaded machine a moment later.
  EXPECT_TRUE(test_support::eventually([] { return test_support::child_processes().empty(); }));
  EXPECT_EQ(pool.parse("x", "python", "b.py").path, "b.py");
  EXPECT_TRUE(pool.watching());
  // Letting a worker go for idleness is not a death: died_idle stays 0 although a second process
  // was needed.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 2, .parsed = 2}));
}

TEST_F(ParseWorkerPoolTest, WorkerLogLinesAreRelayedInPiecesOfAtMost8192Bytes) {
  test_support::CapturedLog log("vantel_zorvane.parsing.parse_worker");
  int pid = 0;
  {
    ParseWorkerPool pool(1, fake({"stderr"}));
    pool.parse("x", "python", "a.py");
    // Read while the pool still exists, because the relayed lines are prefixed with this pid.
    pid = *pool.workers().at(0)->pid();
  }
  detail::wait_for_log_relays(10.0);
  const std::string prefix = fmt::format("parse worker {}: ", pid);
  // U+FFFD in UTF-8, which takes the place of bytes that do not form a character.
  const std::string replacement = "\xEF\xBF\xBD";
  // The cut falls after 8192 bytes even inside a character. The 8191 'a' leave room for one byte
  // of the character after them; its other byte opens the second piece, which 8191 'b' fill up to
  // 8192 again. Each half becomes a replacement mark of its own. The remaining 3616 'b' and the
  // next line follow as separate records.
  const std::vector<std::string> expected = {
      prefix + std::string(8191, 'a') + replacement,
      prefix + replacement + std::string(8191, 'b'),
      prefix + std::string(3616, 'b'),
      prefix + "plain line",
  };
  EXPECT_EQ(log.messages(), expected);
  for (const auto& record : log.records()) EXPECT_EQ(record.level, logging::LogLevel::warning);
}

TEST_F(ParseWorkerPoolTest, TheWatchdogLooksOnlyAtArmedOverdueWorkers) {
  ParseWorkerPool pool(1, fake({"fail"}));
  EXPECT_THROW(pool.parse("x", "python", "a.py"), ParseFailed);
  const auto worker = pool.workers().at(0);
  const auto pid = worker->pid();
  worker->end_if_overdue(detail::monotonic_s() + 1e6);  // no deadline set: nothing happens
  EXPECT_FALSE(worker->timed_out());
  // A further job on the same pid shows that the look far in the future neither ended the process
  // nor left the worker unusable.
  EXPECT_THROW(pool.parse("x", "python", "b.py"), ParseFailed);
  EXPECT_EQ(worker->pid(), pid);
}

TEST_F(ParseWorkerPoolTest, AnEndedWorkerRefusesWorkWithoutStartingAChild) {
  ParseWorkerPool pool(1, fake({"fail"}));
  EXPECT_THROW(pool.parse("x", "python", "a.py"), ParseFailed);
  // Ends the worker directly while the pool itself stays open. The next parse must still be
  // refused, with the same error as for a closed pool.
  pool.workers().at(0)->end();
  EXPECT_EQ(error_of<utils::PoolClosedError>([&] { pool.parse("x", "python", "b.py"); }),
            "The parse worker pool is closed.");
  // started stays at 1: the ended worker was not given a new process.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 1}));
}

TEST_F(ParseWorkerPoolTest, TheRealWorkerParsesThroughThePool) {
  ParseWorkerPoolOptions options;
  options.command = std::vector<std::string>{REAL_PARSE_WORKER};
  ParseWorkerPool pool(2, options);
  const ExtractionEngine engine;
  const std::string source = "class A:\n    def m(self):\n        return 1\n";
  // The engine in this process is the yardstick: the way through the pool and the pipes must
  // change no field, the file id 9 included.
  EXPECT_TRUE(pool.parse(source, "python", "pkg/a.py", 9) == engine.parse_content(source, "python", "pkg/a.py", 9));
  // A single parse needs a single process, although the pool has room for two.
  EXPECT_EQ(pool.stats(), (ParseWorkerPoolStats{.started = 1, .parsed = 1}));
}

TEST_F(ParseWorkerPoolTest, StartingTheWorkersStartsEachOnceAndParsesRunOnThem) {
  ParseWorkerPoolOptions options;
  options.command = std::vector<std::string>{REAL_PARSE_WORKER};
  // Without this, a worker could be let go for idleness during the test, which would upset the
  // counts below.
  options.idle_ttl_s = std::nullopt;
  ParseWorkerPool pool(3, options);
  pool.start_workers();
  EXPECT_EQ(pool.stats().started, 3);
  // A set drops duplicates, so three entries mean three different processes.
  std::set<int> pids;
  for (const auto& worker : pool.workers()) {
    ASSERT_TRUE(worker->pid().has_value());
    pids.insert(*worker->pid());
  }
  EXPECT_EQ(pids.size(), 3u);
  pool.start_workers();  // every one runs: nothing to start
  const std::string source = "def f():\n    return 1\n";
  EXPECT_TRUE(pool.parse(source, "python", "f.py") == ExtractionEngine().parse_content(source, "python", "f.py"));
  EXPECT_EQ(pool.stats().started, 3);
  EXPECT_EQ(pool.workers().size(), 3u);
}

TEST_F(ParseWorkerPoolTest, StartingWorkersThatCannotStartIsUnavailableAndLeavesNoneRunning) {
  ParseWorkerPool pool(2, fake({"exit"}));
  EXPECT_THAT(error_of<ParseWorkerUnavailable>([&] { pool.start_workers(); }),
              StartsWith("the parse worker did not start (exit code 3"));
  // The failure is thrown to the caller and leaves no counter changed.
  EXPECT_EQ(pool.stats(), ParseWorkerPoolStats{});
  // Worker objects may remain in the pool; what matters is that none of them has a process.
  for (const auto& worker : pool.workers()) EXPECT_FALSE(worker->pid().has_value());
  pool.close();
  EXPECT_NO_THROW(pool.start_workers());  // a closed pool starts nothing
}

}  // namespace
}  // namespace vantel_zorvane::parsing
