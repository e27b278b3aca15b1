/*
 * Tests the daemon's persisted record from the inside out: first the atomic write and the plain
 * DaemonState value, then the marks that change it, then DaemonStateFile, which reads, changes and
 * rewrites the record as one step, and last the singleton lock. Each test that touches the disk
 * works in a TestDir, and coroutine calls go through run, which drives a loop of its own. Rivals
 * for a lock are real child processes, whose report is read before the test goes on.
 */
#include "vantel_zorvane/daemon/daemon_state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_child.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/utils/atomic_file.h"
#include "support/captured_log.h"
#include "support/scoped_env.h"

namespace vantel_zorvane::daemon {
namespace {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using std::chrono::system_clock;

// Compared byte for byte, so key order, the two-space indent and the missing final newline are all
// part of the file format.
const char* const DEFAULT_FILE =
    "{\n"
    "  \"status\": \"stopped\",\n"
    "  \"pid\": null,\n"
    "  \"identity\": null,\n"
    "  \"started_at\": null,\n"
    "  \"last_heartbeat\": null,\n"
    "  \"workers\": {}\n"
    "}";

// A fresh directory named after the running test, removed at the end.
class TestDir {
 public:
  // Works only inside a running test, since current_test_info is null elsewhere. Two objects in
  // one test get the same path, so loops create them one at a time; clearing the path first also
  // removes what an earlier process with the same pid left.
  TestDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() /
            ("vz-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TestDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file on return.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

unsigned mode_of(const fs::path& path) {
  // Zeroed so that a failed stat gives mode 0, which no test expects, instead of stray bits.
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Each call gets a fresh event loop, and an exception from the body comes out here, which
// EXPECT_THROW relies on.
template <class T>
T run(asio::awaitable<T> body) {
  runtime::EventLoop loop;
  return runtime::run_until_complete(loop, std::move(body));
}

// ---- The state directory and the atomic write -------------------------------------------

using test_support::ScopedEnv;

TEST(AtomicWrite, ReplacesTheWholeFileWithOwnerOnlyModeAndLeavesNoTemporary) {
  TestDir dir;
  const fs::path file = dir.path() / "state" / "daemon.json";
  // The longer text goes first, so a write in place that did not shorten the file would leave a
  // visible tail. The state directory does not exist yet, so the first write has to create it too.
  utils::atomic_write_text(file, "first, longer text");
  utils::atomic_write_text(file, "second");
  EXPECT_EQ(read_text(file), "second");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// ---- The record --------------------------------------------------------------------------

TEST(DaemonStateRecord, FromDictTakesPresentKeysAndDefaultsTheRest) {
  EXPECT_EQ(DaemonState::from_dict(ordered_json::object()), DaemonState{});
  const auto running = DaemonState::from_dict(ordered_json::parse(R"({"status": "running", "other": 1})"));
  DaemonState expected;
  expected.status = "running";
  EXPECT_EQ(running, expected);
  // An absent workers key defaults to an empty object, but a present null stays null.
  const auto null_workers = DaemonState::from_dict(ordered_json::parse(R"({"workers": null})"));
  EXPECT_TRUE(null_workers.workers.is_null());
  const auto full = DaemonState::from_dict(ordered_json::parse(
      R"({"status": "stopping", "pid": 12, "identity": "id", "started_at": "s", "last_heartbeat": "h",
          "workers": {"/repo": {"pid": 13}}})"));
  EXPECT_EQ(full.to_dict().dump(),
            R"({"status":"stopping","pid":12,"identity":"id","started_at":"s","last_heartbeat":"h","workers":{"/repo":{"pid":13}}})");
}

TEST(DaemonStateRecord, FromDictRefusesValuesOfTheWrongShape) {
  // One wrong shape per text, down to a worker entry that is not an object. The JSON library's own
  // exceptions do not derive from std::invalid_argument, so one leaking out of from_dict would
  // fail here.
  for (const char* text : {R"([1, 2])", R"("text")", R"({"status": 3})", R"({"pid": "12"})", R"({"identity": 1})",
                           R"({"workers": []})", R"({"workers": {"/repo": 1}})"}) {
    EXPECT_THROW(DaemonState::from_dict(ordered_json::parse(text)), std::invalid_argument) << text;
  }
}

TEST(DaemonStateRecord, DefaultFileTextIsTheEightLinesInAscii) {
  EXPECT_EQ(state_file_text(DaemonState{}), DEFAULT_FILE);
  DaemonState state;
  // The last character lies beyond U+FFFF, so its escape is a surrogate pair: U+1F600 less 0x10000
  // is 0xF600, whose upper ten bits, 0x3D, give d83d and lower ten, 0x200, give de00.
  state.identity = "caf\xc3\xa9 \xf0\x9f\x98\x80";
  EXPECT_NE(state_file_text(state).find(R"("identity": "caf\u00e9 \ud83d\ude00")"), std::string::npos);
}

// ---- The marks and the note ---------------------------------------------------------------

TEST(StateMarks, RunningBeatStoppingAndStoppedChangeWhatTheyName) {
  const auto start = system_clock::now();
  DaemonState state;
  // Put in beforehand to show that mark_running empties the list left by an earlier run.
  state.workers["/repo"] = ordered_json::object();
  mark_running(state, "me", start);
  EXPECT_EQ(state.status, "running");
  EXPECT_EQ(state.pid, static_cast<long long>(::getpid()));
  EXPECT_EQ(state.identity, "me");
  EXPECT_EQ(state.started_at, state.last_heartbeat);
  EXPECT_EQ(state.workers, ordered_json::object());

  beat(state, start + std::chrono::seconds(30));
  EXPECT_EQ(state.last_heartbeat, utils::local_iso_time(start + std::chrono::seconds(30)));
  EXPECT_EQ(state.started_at, utils::local_iso_time(start));

  mark_stopping(state);
  EXPECT_EQ(state.status, "stopping");
  EXPECT_EQ(state.pid, static_cast<long long>(::getpid()));

  mark_stopped(state);
  EXPECT_EQ(state.status, "stopped");
  EXPECT_EQ(state.started_at, utils::local_iso_time(start));
  EXPECT_FALSE(state.pid || state.identity || state.last_heartbeat);
  EXPECT_EQ(state.workers, ordered_json::object());
}

TEST(StateMarks, BeatLeavesARecordOfAnotherOrNoProcessAloneWhateverItsIdentity) {
  // The identity matches in both cases, yet beat must do nothing: a matching identity does not
  // make up for a foreign or absent pid.
  for (const std::optional<long long> pid : {std::optional<long long>(::getpid() + 1), std::optional<long long>()}) {
    DaemonState state;
    state.pid = pid;
    state.identity = "me";
    state.last_heartbeat = "2026-01-01T00:00:00";
    beat(state, system_clock::now());
    EXPECT_EQ(state.last_heartbeat, "2026-01-01T00:00:00");
  }
}

TEST(StateMarks, TimesAreLocalIsoWithMicrosecondsOnlyWhenNotZero) {
  const auto whole = *utils::parse_local_iso_time("2026-03-04T05:06:07");
  EXPECT_EQ(utils::local_iso_time(whole), "2026-03-04T05:06:07");
  EXPECT_EQ(utils::local_iso_time(whole + std::chrono::microseconds(120)), "2026-03-04T05:06:07.000120");
  EXPECT_FALSE(utils::parse_local_iso_time("yesterday"));
  EXPECT_FALSE(utils::parse_local_iso_time("2026-03-04T05:06:07+01:00"));
}

TEST(LastSeenNote, GivesTheRoundedAgeOrNothing) {
  const auto seen = *utils::parse_local_iso_time("2026-03-04T05:06:07.500000");
  struct Case {
    std::optional<std::string> heartbeat;
    double age_s;
    std::string note;
  };
  // An absent, empty or unreadable heartbeat gives no note. The tie 2.5 gives 2s, so halves go to
  // the even number where std::round would give 3, and a heartbeat ahead of the clock shows a
  // negative age.
  const std::vector<Case> cases = {
      {std::nullopt, 0, ""},
      {"", 0, ""},
      {"not a time", 0, ""},
      {"2026-03-04T05:06:07.500000", 42.4, "; last seen alive 2026-03-04T05:06:07.500000, 42s ago"},
      {"2026-03-04T05:06:07.500000", 2.5, "; last seen alive 2026-03-04T05:06:07.500000, 2s ago"},
      {"2026-03-04T05:06:07.500000", -3.0, "; last seen alive 2026-03-04T05:06:07.500000, -3s ago"},
  };
  for (const auto& c : cases) {
    DaemonState state;
    state.last_heartbeat = c.heartbeat;
    const auto now = seen + std::chrono::duration_cast<system_clock::duration>(std::chrono::duration<double>(c.age_s));
    EXPECT_EQ(last_seen_note(state, now), c.note) << c.age_s;
  }
}

// ---- The file ----------------------------------------------------------------------------

TEST(StateFile, AFreshDirectoryGivesTheExactDefaultFileAfterOneHeartbeat) {
  TestDir dir;
  test_support::CapturedLog log("vantel_zorvane.daemon.daemon_state_file", logging::log_level());
  DaemonStateFile file(dir.path() / "vantel-zorvane", "me");
  run(runtime::owned([&]() -> asio::awaitable<void> {
    const auto before = co_await file.read_state();
    EXPECT_EQ(before, DaemonState{});
    // The default record has no pid, so the beat changes nothing in it, yet the step still writes
    // the file: that is how the default text comes to disk.
    co_await file.change_state(file.beat_mark());
  }));
  EXPECT_EQ(read_text(file.state_file()), DEFAULT_FILE);
  EXPECT_EQ(mode_of(file.state_file()), 0600u);
  EXPECT_EQ(mode_of(file.state_dir()), 0700u);
  EXPECT_TRUE(log.records().empty());
}

TEST(StateFile, BlankMalformedAndWronglyShapedFilesReadAsTheDefault) {
  struct Case {
    std::string text;
    bool warns;
  };
  // Blank files count as no record and stay silent; text that is there but unusable gives exactly
  // one warning.
  const std::vector<Case> cases = {
      {"", false},
      {"  \n\n ", false},
      {R"({"status": "running")", true},
      {R"([1, 2, 3])", true},
      {R"({"pid": "not a number"})", true},
      // Nested past the bound: refused before it is parsed.
      {R"({"other": )" + std::string(100000, '[') + std::string(100000, ']') + "}", true},
  };
  for (const auto& c : cases) {
    TestDir dir;
    test_support::CapturedLog log("vantel_zorvane.daemon.daemon_state_file", logging::log_level());
    DaemonStateFile file(dir.path(), "me");
    write_text(file.state_file(), c.text);
    EXPECT_EQ(file.load_state(), DaemonState{}) << c.text.substr(0, 40);
    const auto records = log.records();
    ASSERT_EQ(records.size(), c.warns ? 1u : 0u) << c.text.substr(0, 40);
    if (c.warns) {
      EXPECT_EQ(records[0].level, logging::LogLevel::warning);
      // rfind with position 0 matches only at the very start, so this is a prefix test; the text
      // after it varies with the error.
      EXPECT_EQ(records[0].message.rfind("Failed to load daemon state: ", 0), 0u) << records[0].message;
    }
  }
}

TEST(StateFile, AStepOverMalformedOrWronglyShapedJsonWritesTheChangedDefault) {
  for (const char* text : {R"({"status": )", R"({"workers": [1]})"}) {
    TestDir dir;
    test_support::CapturedLog log("vantel_zorvane.daemon.daemon_state_file", logging::log_level());
    DaemonStateFile file(dir.path(), "me");
    write_text(file.state_file(), text);
    // Unusable content is overwritten, starting from the default record. A file that cannot be
    // read because of a lock is treated differently and left alone, as a later test checks.
    file.change_state_blocking(mark_stopping);
    DaemonState expected;
    expected.status = "stopping";
    EXPECT_EQ(read_text(file.state_file()), state_file_text(expected));
  }
}

TEST(StateFile, RunningBeatAndStopRoundTripThroughTheFile) {
  TestDir dir;
  auto now = system_clock::now();
  DaemonStateFileOptions options;
  // The clock is captured by reference, so moving now forward moves the file's time without
  // sleeping.
  options.now = [&now] { return now; };
  DaemonStateFile file(dir.path(), "me", options);
  file.change_state_blocking(file.running_mark());
  const auto started = utils::local_iso_time(now);
  now += std::chrono::seconds(30);
  file.change_state_blocking(file.beat_mark());
  auto state = file.load_state();
  EXPECT_EQ(state.status, "running");
  EXPECT_EQ(state.started_at, started);
  EXPECT_EQ(state.last_heartbeat, utils::local_iso_time(now));
  file.change_state_blocking(mark_stopped);
  state = file.load_state();
  EXPECT_EQ(state.status, "stopped");
  EXPECT_EQ(state.started_at, started);
  EXPECT_FALSE(state.pid);
}

TEST(StateFile, AChangeThatFailsWritesNothingAndReachesTheCaller) {
  TestDir dir;
  DaemonStateFile file(dir.path(), "me");
  file.change_state_blocking(mark_stopping);
  const auto before = read_text(file.state_file());
  std::function<void(DaemonState&)> failing = [](DaemonState& state) {
    // Changed before the throw, so a record saved half done would show in the file.
    state.status = "half";
    throw std::runtime_error("change failed");
  };
  EXPECT_THROW(run(file.change_state(failing)), std::runtime_error);
  EXPECT_EQ(read_text(file.state_file()), before);
  // The state lock was given back: a later step runs.
  file.change_state_blocking(mark_stopped);
  EXPECT_EQ(file.load_state().status, "stopped");
}

TEST(StateFile, AFailedWriteIsLoggedAndNotRaised) {
  TestDir dir;
  test_support::CapturedLog log("vantel_zorvane.daemon.daemon_state_file", logging::log_level());
  DaemonStateFile file(dir.path(), "me");
  // A directory in the way stops the write for root as well, which permission bits would not.
  fs::create_directories(file.state_file() / "in-the-way");  // a directory where the file goes
  file.save_state(DaemonState{});
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::LogLevel::error);
  EXPECT_EQ(records[0].message.rfind("Failed to save daemon state: ", 0), 0u);
}

TEST(StateFile, TwoChangesStartedTogetherBothReachTheFile) {
  TestDir dir;
  DaemonStateFile file(dir.path(), "me");
  std::function<void(DaemonState&)> add_a = [](DaemonState& state) { state.workers["/a"] = ordered_json::object(); };
  std::function<void(DaemonState&)> add_b = [](DaemonState& state) { state.workers["/b"] = ordered_json::object(); };
  run(runtime::owned([&]() -> asio::awaitable<void> {
    // Each change reads, alters and writes the whole record. Were the two steps to overlap, both
    // could read the file without workers and the later write would lose the other's key.
    auto first = runtime::spawn(file.change_state(add_a), "a");
    auto second = runtime::spawn(file.change_state(add_b), "b");
    co_await first.wait();
    co_await second.wait();
  }));
  const auto workers = file.load_state().workers;
  EXPECT_TRUE(workers.contains("/a"));
  EXPECT_TRUE(workers.contains("/b"));
}

TEST(StateFile, AFileLockedByAnotherProcessIsReadAfterTheBoundedRetriesAndLeftAlone) {
  TestDir dir;
  test_support::CapturedLog log("vantel_zorvane.daemon.daemon_state_file", logging::log_level());
  DaemonStateFileOptions options;
  // Three waits of 0.01 s give the 30 ms that the test later requires as a minimum.
  options.lock_retry_attempts = 3;
  options.lock_retry_interval_s = 0.01;
  DaemonStateFile file(dir.path(), "me", options);
  // A running record makes the difference visible: an unchanged file still says running, while the
  // default record says stopped.
  file.change_state_blocking(file.running_mark());
  const auto before = read_text(file.state_file());

  testing::ChildProcess holder("lock-first-byte", file.state_file().string());
  ASSERT_EQ(holder.report(), "1");
  const auto started = std::chrono::steady_clock::now();
  run(file.change_state(mark_stopped));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(30));
  EXPECT_EQ(read_text(file.state_file()), before);
  EXPECT_EQ(file.load_state(), DaemonState{});  // a plain read gives the default record
  const auto records = log.records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].message.rfind("Failed to load daemon state: ", 0), 0u) << records[0].message;
  EXPECT_EQ(records[1].message, "Daemon state left unchanged: its file could not be read");

  holder.finish();
  file.change_state_blocking(mark_stopped);
  EXPECT_EQ(file.load_state().status, "stopped");
}

// ---- The singleton lock ------------------------------------------------------------------

TEST(SingletonLockFile, ASecondProcessIsRefusedUntilTheFirstIsKilled) {
  TestDir dir;
  DaemonStateFile file(dir.path(), "me");
  testing::ChildProcess first("hold-singleton", (dir.path() / "daemon.lock").string());
  ASSERT_EQ(first.report(), "1");
  EXPECT_FALSE(run(file.take_singleton_lock()));
  EXPECT_FALSE(file.holds_singleton_lock());
  // The first process gets no chance to release anything, so a lock left by a crash must not block
  // the next daemon.
  first.kill_hard();
  EXPECT_TRUE(run(file.take_singleton_lock()));
  EXPECT_TRUE(file.holds_singleton_lock());

  testing::ChildProcess second("hold-singleton", (dir.path() / "daemon.lock").string());
  EXPECT_EQ(second.report(), "0");
  second.finish();
  file.release_singleton_lock();
  file.release_singleton_lock();  // nothing held: harmless
  EXPECT_FALSE(file.holds_singleton_lock());
  testing::ChildProcess third("hold-singleton", (dir.path() / "daemon.lock").string());
  EXPECT_EQ(third.report(), "1");
}

TEST(SingletonLockFile, ATakeCancelledWhileTheAttemptRunsHoldsNoLock) {
  TestDir dir;
  DaemonStateFile file(dir.path(), "me");
  std::promise<void> open_lane;
  std::shared_future<void> lane_open = open_lane.get_future().share();
  bool cancelled_seen = false;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    // Both control-lane threads wait on the gate, so the attempt queues behind them.
    auto hold_thread = [lane_open] { lane_open.wait(); };
    auto first = runtime::spawn(runtime::control_lane().run(hold_thread), "hold-1");
    auto second = runtime::spawn(runtime::control_lane().run(hold_thread), "hold-2");
    co_await runtime::yield_now();
    auto taker = runtime::spawn(file.take_singleton_lock(), "taker");
    co_await runtime::yield_now();
    co_await runtime::yield_now();
    // The order matters: the taker is cancelled while its attempt is still queued, then the gate
    // opens and the attempt can run for a taker that no longer wants it. Waiting for the taker
    // before opening the gate could hang.
    taker.cancel();
    open_lane.set_value();
    try {
      co_await taker.wait();
    } catch (const runtime::CancelledError&) {
      cancelled_seen = true;
    }
    co_await first.wait();
    co_await second.wait();
  }));
  EXPECT_TRUE(cancelled_seen);
  EXPECT_FALSE(file.holds_singleton_lock());
  // Another process is the real proof: it would be refused if the attempt had left a lock held
  // somewhere in this one.
  testing::ChildProcess other("hold-singleton", (dir.path() / "daemon.lock").string());
  EXPECT_EQ(other.report(), "1");
}

TEST(SingletonLockFile, AChildProcessHoldsNoDescriptorOfTheLockFile) {
  TestDir dir;
  DaemonStateFile file(dir.path(), "me");
  ASSERT_TRUE(file.acquire_singleton_lock());
  // Started while the lock is held, so a descriptor without close-on-exec would be inherited.
  testing::ChildProcess child("idle", "");
  ASSERT_EQ(child.report(), "1");
  // The links under /proc show resolved paths, so the lock's path is resolved too, in case the
  // temporary directory is reached through a symlink.
  const fs::path lock_path = fs::canonical(dir.path() / "daemon.lock");
  int descriptors = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
    ++descriptors;
    std::error_code error;
    // A descriptor can close between listing and reading; the link then reads as an empty path,
    // which is not the lock.
    const auto target = fs::read_symlink(entry.path(), error);
    EXPECT_NE(target, lock_path) << entry.path();
  }
  // Guards against an empty listing, which would pass without having checked anything.
  EXPECT_GT(descriptors, 0);
  child.finish();
  file.release_singleton_lock();
}

}  // namespace
}  // namespace vantel_zorvane::daemon
