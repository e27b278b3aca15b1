/*
 * Checks a lock file that admits one writer at a time to a wiki directory. The file records the
 * holder's pid, a time stamp and a nonce. An acquire either finds a live, recent holder and
 * throws, or steals the leftover lock; a refresh renews the stamp, and a release deletes the file
 * only while it is still the object's own. Most tests set the time by hand to get exact ages.
 * Others use real processes that compete, are killed or become zombies, some of them started from
 * this same program in a child role.
 */
#include "vantel_zorvane/wiki/publish/write_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/captured_log.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

// The half second shows whether fractions survive in the stamp. It is exact in binary, so the
// tests can compare times with plain equality.
constexpr double kLockTestEpoch = 1700000000.5;

// A missing file also reads as "", so tests that care about absence ask fs::exists.
std::string lock_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Plants a foreign or damaged lock, replacing any content already at the path.
void lock_write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The names in `dir` that hold ".stale-".
std::vector<std::string> stale_siblings(const fs::path& dir) {
  std::vector<std::string> names;
  // With an error code, a directory that does not exist gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".stale-") != std::string::npos) names.push_back(name);
  }
  return names;
}

// A wall clock the test sets.
struct LockTestClock {
  // Shared, so that changing the time later also changes what a lock already holding the clock
  // reads.
  std::shared_ptr<double> now = std::make_shared<double>(kLockTestEpoch);
  WallClock clock() const {
    return [now = now] { return *now; };
  }
};

// The pid of a process that has exited and been reaped.
pid_t lock_dead_pid() {
  const pid_t child = ::fork();
  // _exit ends the child without running the exit handlers or flushing the stream buffers it
  // copied from the test program.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Waits until `child` has exited, leaving it unreaped (a zombie).
void lock_wait_exited_unreaped(pid_t child) {
  siginfo_t info{};
  // WNOWAIT leaves the exit status in place, so the caller can still reap the child with waitpid.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
}

// Both values are inserted as raw JSON text, so a caller can pass a number, a quoted string, "[]"
// or "null". The nonce is fixed, which makes the lock foreign to an object that generated its own.
std::string lock_json(const std::string& pid, const std::string& at) {
  return fmt::format(R"({{"pid": {}, "at": {}, "nonce": "0123456789abcdef0123456789abcdef"}})", pid, at);
}

// The holder's description goes between these two pieces, for example ", held by pid 42 for 75s".
const std::string kLockBusyStart = "another process is writing this wiki (build or agent save in progress";
const std::string kLockBusyEnd = "); retry when it completes";

// The child roles of this program (see support/child_process.h). "lock-loop" takes the lock
// of the directory in its argument ("DIR|LOG|ROUNDS") round after round, retrying while it
// is busy, and appends "start PID" and "end PID" to the shared log while it holds it;
// "lock-hold" takes it, reports "held" and holds it.
int lock_child_role(const std::string& role, const std::string& argument) {
  if (role == "lock-hold") {
    WikiWriteLock lock(argument);
    try {
      lock.acquire();
    } catch (const std::exception& error) {
      // A failure is reported in place of "held", so the parent's check of the report shows the
      // cause.
      test_support::report_and_hold(std::string("error: ") + error.what());
      return 1;
    }
    test_support::report_and_hold("held");
    return 0;
  }
  // Each failure of the loop has its own number: 2 for an unknown role, 3 for a log that does not
  // open, 4 for a lock that never came free, 5 for a log line not fully written. The parent
  // accepts only 0.
  if (role != "lock-loop") return 2;
  const std::size_t first_bar = argument.find('|');
  const std::size_t second_bar = argument.find('|', first_bar + 1);
  const fs::path dir = argument.substr(0, first_bar);
  const std::string log = argument.substr(first_bar + 1, second_bar - first_bar - 1);
  const int rounds = std::stoi(argument.substr(second_bar + 1));
  // O_APPEND puts each write at the current end of the file, so children sharing the log do not
  // overwrite each other's lines.
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log_fd < 0) return 3;
  // A line goes out in a single write, and a short write counts as failure, because the parent
  // reads the log as whole pairs of word and pid.
  auto say = [&](const char* word) {
    const std::string line = fmt::format("{} {}\n", word, ::getpid());
    return ::write(log_fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  WikiWriteLock lock(dir);
  for (int round = 0; round < rounds; ++round) {
    // Bounded, so that a lock that never frees ends the child instead of hanging the test.
    for (long tries = 0;; ++tries) {
      if (tries > 50'000'000) return 4;
      try {
        lock.acquire();
        break;
      } catch (const WikiBusyError&) {
        ::sched_yield();
      }
    }
    // "start" is written after the lock is taken and "end" before it is given up. Two overlapping
    // holdings would therefore show as two starts with no end between them. Moving either line
    // outside the holding would produce false overlaps.
    if (!say("start")) return 5;
    lock.refresh();
    if (!say("end")) return 5;
    lock.release();
  }
  return 0;
}

// The initialiser runs while the program's globals are being set up, so a process started for a
// role reaches it before any test. Nothing reads the flag afterwards.
[[maybe_unused]] const bool lock_child_role_ran = test_support::run_child_role_if_asked(lock_child_role);

TEST(WikiWriteLock, AnAcquireMakesTheDirectoryAndWritesTheLockAsJsonDumpsDoes) {
  test_support::TempDir temp;
  LockTestClock clock;
  // None of these directories exists yet; the acquire must make the whole chain.
  const fs::path wiki_dir = temp.path() / "memory" / "deep-wiki" / "main";
  WikiWriteLock lock(wiki_dir, clock.clock());
  lock.acquire();

  ASSERT_TRUE(lock.held());
  const std::string& nonce = *lock.nonce();
  ASSERT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(nonce[12], '4');  // a version-4 UUID
  // This digit carries the UUID variant, whose top two bits are 10, leaving 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(nonce[16]), std::string::npos);
  // Compares every byte, including key order and the space after each colon and comma. The doubled
  // braces are fmt's escape for single ones.
  EXPECT_EQ(lock_file_bytes(lock.lock_path()),
            fmt::format(R"({{"pid": {}, "at": 1700000000.5, "nonce": "{}"}})", ::getpid(), nonce));
  EXPECT_EQ(lock.lock_path(), wiki_dir / ".write.lock");
  EXPECT_EQ(lock.refreshed_at(), kLockTestEpoch);

  // A whole stamp keeps its ".0", as Python's float text does.
  WikiWriteLock whole(temp.path() / "whole", [] { return 1700000000.0; });
  whole.acquire();
  EXPECT_EQ(lock_file_bytes(whole.lock_path()),
            fmt::format(R"({{"pid": {}, "at": 1700000000.0, "nonce": "{}"}})", ::getpid(), *whole.nonce()));

  lock.release();
  EXPECT_FALSE(fs::exists(lock.lock_path()));
  EXPECT_FALSE(lock.held());
}

// The limit is inclusive: an age of 1800 s is still busy, 1801 s is not. A stamp in the future
// counts as age 0, so a clock that runs ahead does not make a lock stale.
TEST(WikiWriteLock, ALockIsBusyWhileItsLiveHolderStampedItAtMostHalfAnHourAgo) {
  // The test's own pid serves as the live holder, so the age or the content decides these cases.
  const std::string live = std::to_string(::getpid());
  const std::string dead = std::to_string(lock_dead_pid());
  const std::string now = utils::float_repr(kLockTestEpoch);
  // An age of 75.9 s must be reported as 75: the fraction is dropped, not rounded.
  const std::string ago_75_9 = utils::float_repr(kLockTestEpoch - 75.9);
  const struct {
    const char* name;
    std::string content;
    std::optional<std::string> busy_holder;  // absent: the lock is stolen and taken
  } cases[] = {
      {"fresh live holder", lock_json(live, ago_75_9), ", held by pid " + live + " for 75s"},
      {"exactly 1800 s old", lock_json(live, utils::float_repr(kLockTestEpoch - 1800)), ", held by pid " + live + " for 1800s"},
      {"1801 s old", lock_json(live, utils::float_repr(kLockTestEpoch - 1801)), std::nullopt},
      {"stamp in the future", lock_json(live, utils::float_repr(kLockTestEpoch + 500)), ", held by pid " + live + " for 0s"},
      {"pid and at as numeric strings", lock_json("\" " + live + " \"", "\"" + now + "\""), ", held by pid " + live + " for 0s"},
      {"pid as a float", lock_json(live + ".75", now), ", held by pid " + live + " for 0s"},
      {"empty file", "", std::nullopt},
      {"truncated JSON", R"({"pid": )" + live + R"(, "at": 17)", std::nullopt},
      {"bytes that are no UTF-8", "{\"pid\": " + live + ", \"at\": " + now + ", \"nonce\": \"\xFF\xFE\"}", std::nullopt},
      {"null", "null", std::nullopt},
      {"a list", "[1]", std::nullopt},
      {"pid of letters", lock_json("\"abc\"", now), std::nullopt},
      {"pid 0", lock_json("0", now), std::nullopt},
      {"pid -1", lock_json("-1", now), std::nullopt},
      {"pid missing", R"({"at": )" + now + "}", std::nullopt},
      {"at missing", R"({"pid": )" + live + "}", std::nullopt},
      {"dead pid", lock_json(dead, now), std::nullopt},
      {"pid null", lock_json("null", now), std::nullopt},
      {"pid a list", lock_json("[]", now), std::nullopt},
      {"at an object", lock_json(live, "{}"), std::nullopt},
      {"at of letters", lock_json(live, "\"soon\""), std::nullopt},
      {"pid past 64 bits", lock_json("123456789012345678901234567890", now), std::nullopt},
  };
  // Numeric strings are accepted, even with spaces around them, and a pid of 12.75 is read as 12.
  // Content that yields no positive pid of a live process, or no usable stamp, does not block: the
  // lock is stolen.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    test_support::TempDir temp;
    LockTestClock clock;
    WikiWriteLock lock(temp.path(), clock.clock());
    lock_write_file(lock.lock_path(), test.content);
    if (test.busy_holder) {
      try {
        lock.acquire();
        ADD_FAILURE() << "the lock was taken";
      } catch (const WikiBusyError& error) {
        EXPECT_EQ(error.what(), kLockBusyStart + *test.busy_holder + kLockBusyEnd);
      }
      EXPECT_FALSE(lock.held());
      // A refused acquire must leave the holder's file as it was, byte for byte, even where its
      // values are oddly written.
      EXPECT_EQ(lock_file_bytes(lock.lock_path()), test.content);
    } else {
      lock.acquire();
      ASSERT_TRUE(lock.held());
      // Finding the new nonce proves that the old content was replaced, not merely tolerated.
      EXPECT_NE(lock_file_bytes(lock.lock_path()).find(*lock.nonce()), std::string::npos);
    }
    // Whether refused or taken, an acquire may not leave a ".stale-" file behind.
    EXPECT_EQ(stale_siblings(temp.path()), std::vector<std::string>{});
  }
}

TEST(WikiWriteLock, ASecondAcquireOfTheHolderOrOfAnotherObjectIsBusyWithOwnPid) {
  test_support::TempDir temp;
  LockTestClock clock;
  WikiWriteLock lock(temp.path(), clock.clock());
  lock.acquire();
  // The clock moves on by 12.5 s before the attempts, which the message gives as 12s.
  const std::string own = kLockBusyStart + ", held by pid " + std::to_string(::getpid()) + " for 12s" + kLockBusyEnd;
  *clock.now += 12.5;
  const std::string before = lock_file_bytes(lock.lock_path());
  // A copy, so it still shows the earlier value when compared after the failed acquire.
  const std::optional<std::string> nonce = lock.nonce();
  try {
    lock.acquire();
    ADD_FAILURE() << "the lock is re-entrant";
  } catch (const WikiBusyError& error) {
    EXPECT_EQ(error.what(), own);
  }
  EXPECT_EQ(lock.nonce(), nonce);  // a failed acquire changes nothing
  WikiWriteLock other(temp.path(), clock.clock());
  try {
    other.acquire();
    ADD_FAILURE() << "two objects held the lock";
  } catch (const WikiBusyError& error) {
    EXPECT_EQ(error.what(), own);
  }
  EXPECT_EQ(lock_file_bytes(lock.lock_path()), before);
  // Past the stale limit another object of this process takes it.
  *clock.now += WRITE_LOCK_STALE_SECONDS;
  // The stamp is now 12.5 s past the stale limit. The pid in it is still alive, so age alone is
  // enough to lose the lock.
  other.acquire();
  EXPECT_TRUE(other.held());
}

TEST(WikiWriteLock, TheHeartbeatRestampsOnlyAfterAMinuteAndKeepsPidNonceAndKeyOrder) {
  test_support::TempDir temp;
  LockTestClock clock;
  WikiWriteLock lock(temp.path(), clock.clock());
  lock.acquire();
  const std::string first = lock_file_bytes(lock.lock_path());
  struct stat before {};
  ASSERT_EQ(::stat(lock.lock_path().c_str(), &before), 0);

  *clock.now = kLockTestEpoch + 59.9;
  lock.refresh();
  struct stat after {};
  ASSERT_EQ(::stat(lock.lock_path().c_str(), &after), 0);
  // The same inode and the same bytes mean that a refresh after 59.9 s neither replaced nor
  // rewrote the file.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(lock_file_bytes(lock.lock_path()), first);
  EXPECT_EQ(lock.refreshed_at(), kLockTestEpoch);

  *clock.now = kLockTestEpoch + 60;
  // Exactly 60 s is enough: the stamp moves from 1700000000.5 to 1700000060.5, while pid and nonce
  // stay.
  lock.refresh();
  EXPECT_EQ(lock_file_bytes(lock.lock_path()),
            fmt::format(R"({{"pid": {}, "at": 1700000060.5, "nonce": "{}"}})", ::getpid(), *lock.nonce()));
  EXPECT_EQ(lock.refreshed_at(), kLockTestEpoch + 60);

  // A stamp kept fresh by heartbeats is never stale, however long the holding lasts.
  for (int minute = 2; minute <= 40; ++minute) {
    *clock.now = kLockTestEpoch + 60.0 * minute;
    lock.refresh();
  }
  // The lock was taken 2400 s ago, beyond the 1800 s limit, but its last stamp has age 0.
  // Staleness is measured from the stamp, not from the acquire.
  WikiWriteLock other(temp.path(), clock.clock());
  EXPECT_THROW(other.acquire(), WikiBusyError);
}

TEST(WikiWriteLock, AHeartbeatAfterAStealWritesNothingAndReleaseLeavesTheOthersLock) {
  test_support::TempDir temp;
  LockTestClock clock;
  WikiWriteLock lock(temp.path(), clock.clock());
  lock.acquire();
  // The parent's pid belongs to a live process other than this one; the nonce differs as well.
  const std::string others = lock_json(std::to_string(::getppid()), utils::float_repr(kLockTestEpoch + 1));
  lock_write_file(lock.lock_path(), others);  // another writer judged this holding dead

  *clock.now = kLockTestEpoch + 120;
  // More than a minute has passed, so a stamp is due, but the file now carries another nonce.
  // Writing here would take the lock back from its new holder.
  lock.refresh();
  EXPECT_EQ(lock_file_bytes(lock.lock_path()), others);
  EXPECT_EQ(lock.refreshed_at(), kLockTestEpoch);
  // held() speaks of this object's own acquire, not of the file: it stays true after the theft
  // until the release.
  EXPECT_TRUE(lock.held());

  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(lock_file_bytes(lock.lock_path()), others);
  lock.release();  // twice: nothing
  EXPECT_EQ(lock_file_bytes(lock.lock_path()), others);
}

TEST(WikiWriteLock, AReleaseWithoutAnAcquireTouchesNoFile) {
  test_support::TempDir temp;
  const fs::path wiki_dir = temp.path() / "wiki";
  {
    // The inner scope also runs the destructor, so neither the two calls nor the destruction may
    // create the directory.
    WikiWriteLock lock(wiki_dir);
    lock.release();
    lock.refresh();
  }
  EXPECT_FALSE(fs::exists(wiki_dir));
  // Someone's lock in the directory is not this object's to delete.
  const std::string foreign = lock_json(std::to_string(::getpid()), utils::float_repr(kLockTestEpoch));
  lock_write_file(wiki_dir / WRITE_LOCK_FILE, foreign);
  { WikiWriteLock lock(wiki_dir); }
  // The planted lock names this very process, so a matching pid cannot be what entitles an object
  // to delete a lock.
  EXPECT_EQ(lock_file_bytes(wiki_dir / WRITE_LOCK_FILE), foreign);
}

TEST(WikiWriteLock, AFailedHeartbeatIsLoggedAtDebugAndWritesAgainOnTheNextCall) {
  test_support::TempDir temp;
  LockTestClock clock;
  WikiWriteLock lock(temp.path(), clock.clock());
  lock.acquire();
  const std::string first = lock_file_bytes(lock.lock_path());
  test_support::CapturedLog log("vantel_zorvane.wiki.write_lock");
  *clock.now = kLockTestEpoch + 60;
  {
    // No file may grow by a byte: the heartbeat's write fails with EFBIG.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which the
    // heartbeat can handle.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved;
    // Only the soft limit drops to zero. The hard limit stays, so the saved value can be put back
    // without privileges.
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    lock.refresh();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
  }
  // The failed write must not damage the lock: the old content is still complete, so other writers
  // go on seeing a valid holder.
  EXPECT_EQ(lock_file_bytes(lock.lock_path()), first);
  // The time of the last stamp is not advanced by a failure, which is what makes the next call try
  // again at once.
  EXPECT_EQ(lock.refreshed_at(), kLockTestEpoch);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, logging::LogLevel::debug);
  EXPECT_EQ(records[0].message, "wiki write-lock heartbeat failed");
  EXPECT_TRUE(records[0].exception.has_value());

  // The clock has not moved since the failure, yet this call writes, because 60 s still separate
  // it from the last successful stamp.
  lock.refresh();
  EXPECT_EQ(lock.refreshed_at(), kLockTestEpoch + 60);
  EXPECT_NE(lock_file_bytes(lock.lock_path()), first);
  EXPECT_EQ(stale_siblings(temp.path()), std::vector<std::string>{});
}

TEST(WikiWriteLock, AStealRemovesOnlyTheJudgedLockAndNeverANewerOne) {
  test_support::TempDir temp;
  const fs::path path = temp.path() / WRITE_LOCK_FILE;
  // The judged text is what an acquire read when it found the lock dead. The steal compares it
  // with the file it moved aside, since another writer may have replaced the lock in between.
  const std::string judged = lock_json("0", "0");
  const std::string fresh = lock_json(std::to_string(::getpid()), utils::float_repr(kLockTestEpoch));
  const std::string newer = lock_json(std::to_string(::getppid()), utils::float_repr(kLockTestEpoch + 1));

  // Still the judged bytes: removed.
  lock_write_file(path, judged);
  EXPECT_TRUE(detail::steal_write_lock(path, judged));
  EXPECT_FALSE(fs::exists(path));

  // A fresh lock took its place since the judgment: it goes back.
  lock_write_file(path, fresh);
  // False tells the caller that it gained nothing; the fresh lock must be back in place unchanged.
  EXPECT_FALSE(detail::steal_write_lock(path, judged));
  EXPECT_EQ(lock_file_bytes(path), fresh);

  // A third writer took the place while the fresh lock was aside: its lock stays.
  EXPECT_FALSE(detail::steal_write_lock(path, judged, [&] { lock_write_file(path, newer); }));
  // The callback runs while the fresh lock is aside, and plants a third one at the path. Putting
  // the fresh lock back by overwriting would destroy a holding that is already under way, so the
  // newer lock wins.
  EXPECT_EQ(lock_file_bytes(path), newer);

  // Nothing to move.
  fs::remove(path);
  // With no file at the path there is nothing to steal, which is an ordinary false and not an
  // error.
  EXPECT_FALSE(detail::steal_write_lock(path, judged));
  EXPECT_EQ(stale_siblings(temp.path()), std::vector<std::string>{});
}

TEST(WikiWriteLock, ChildProcessesLoopingOnOneDirectoryNeverHoldItAtOnce) {
  test_support::TempDir temp;
  const fs::path wiki_dir = temp.path() / "wiki";
  const fs::path log = temp.path() / "holders.log";
  constexpr int kChildren = 4;
  constexpr int kRounds = 40;
  // All children are started before the first is waited for, so their rounds overlap and really
  // compete.
  std::vector<std::unique_ptr<test_support::ChildProcess>> children;
  for (int i = 0; i < kChildren; ++i) {
    children.push_back(std::make_unique<test_support::ChildProcess>(
        "lock-loop", fmt::format("{}|{}|{}", wiki_dir.string(), log.string(), kRounds)));
  }
  for (auto& child : children) EXPECT_EQ(child->finish(), 0);

  std::ifstream lines(log);
  // An empty holder means the lock is free at this point of the log.
  std::string word, pid, holder;
  int holdings = 0;
  while (lines >> word >> pid) {
    if (word == "start") {
      // For instance "start 11" followed by "start 12" fails here, since 11 has not ended. "start
      // 11", "end 11", "start 12" passes.
      EXPECT_EQ(holder, "") << "pid " << pid << " started while " << holder << " held the lock";
      holder = pid;
      ++holdings;
    } else {
      EXPECT_EQ(word, "end");
      EXPECT_EQ(holder, pid);
      holder.clear();
    }
  }
  // Four children of 40 rounds make 160 holdings. The count keeps a short or empty log from
  // passing as a log without overlaps.
  EXPECT_EQ(holdings, kChildren * kRounds);
  EXPECT_FALSE(fs::exists(wiki_dir / WRITE_LOCK_FILE));
  EXPECT_EQ(stale_siblings(wiki_dir), std::vector<std::string>{});
}

TEST(WikiWriteLock, AHolderKilledBySigkillIsStolenAtTheNextAcquire) {
  test_support::TempDir temp;
  test_support::ChildProcess child("lock-hold", temp.path().string());
  // The report has to come first; without it the acquire below could run before the child has
  // taken the lock.
  ASSERT_EQ(child.report(), "held");
  const pid_t holder = child.pid();
  // No test clock here: the stamp is only moments old in real time, so only the holder's death can
  // free the lock.
  WikiWriteLock lock(temp.path());
  try {
    lock.acquire();
    ADD_FAILURE() << "a live holder's lock was taken";
  } catch (const WikiBusyError& error) {
    // The age is left out of the comparison, because it depends on how long the test takes.
    EXPECT_NE(std::string(error.what()).find(", held by pid " + std::to_string(holder) + " for "), std::string::npos);
  }
  // SIGKILL cannot be caught, so no destructor runs in the child and its lock file stays behind.
  child.kill_hard();
  lock.acquire();
  EXPECT_TRUE(lock.held());
  EXPECT_NE(lock_file_bytes(lock.lock_path()).find(fmt::format(R"("pid": {},)", ::getpid())), std::string::npos);
  EXPECT_EQ(stale_siblings(temp.path()), std::vector<std::string>{});
}

TEST(WikiWriteLock, AZombieHolderIsStolen) {
  test_support::TempDir temp;
  const pid_t child = ::fork();
  // The child leaves through _exit, so the lock's destructor does not run and the file remains.
  // Status 1 would mean that the acquire itself failed, which the last check detects.
  if (child == 0) {
    WikiWriteLock lock(temp.path());
    try {
      lock.acquire();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);  // exits holding the lock, and is not reaped
  }
  ASSERT_GT(child, 0);
  // An unreaped child keeps its pid, and kill with signal 0 still succeeds for it. A bare check
  // that the pid exists would take this holder for a live one.
  lock_wait_exited_unreaped(child);
  // Makes sure that the child's lock is there before it is stolen; on an empty directory the
  // acquire would succeed and prove nothing.
  EXPECT_NE(lock_file_bytes(temp.path() / WRITE_LOCK_FILE).find(fmt::format(R"("pid": {},)", child)), std::string::npos);
  WikiWriteLock lock(temp.path());
  lock.acquire();
  EXPECT_TRUE(lock.held());
  // The child is reaped only now. Doing it before the acquire would turn this into the case of a
  // dead pid.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
