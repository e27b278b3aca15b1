/*
 * Checks log files on disk: rotation by size into numbered backups, appending from two processes
 * at once, pruning of old logs, and the choice of log folder. Rotation tests write records through
 * a handler and then read the files back. For the two-process test this program starts itself
 * again with two environment variables set; a static initializer sees them, writes its records and
 * exits before any test runs. Pruning tests set file times back, and rely on process ids in file
 * names to show that the log of a living process is kept. Tests that write files work in a
 * temporary folder of their own.
 */
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vantel_zorvane/logging/log_files.h"

extern char** environ;

namespace vantel_zorvane::logging {
namespace {

namespace fs = std::filesystem;

// Presence of this variable is what turns a run of the program into a child.
constexpr const char* CHILD_FILE_VARIABLE = "VZ_TEST_LOG_CHILD_FILE";
constexpr const char* CHILD_TAG_VARIABLE = "VZ_TEST_LOG_CHILD_TAG";
constexpr int CHILD_RECORDS = 200;
constexpr long long SHARED_MAX_BYTES = 6500;  // 400 records need three rotations and fit in four files

// Run as a child (this test program started again with the variables set): append records
// to the shared log and end, before the tests run.
const bool child_ran = [] {
  // Unset in a normal run, so the initializer returns false and the tests go ahead.
  const char* file = std::getenv(CHILD_FILE_VARIABLE);
  if (!file) return false;
  // Must be set whenever the file variable is, since a string cannot be built from null;
  // spawn_child sets both.
  const std::string tag = std::getenv(CHILD_TAG_VARIABLE);
  SafeRotatingFileHandler handler(file, SHARED_MAX_BYTES, 3, LogLevel::debug);
  for (int i = 0; i < CHILD_RECORDS; ++i) {
    handler.handle(LogRecord{"child", LogLevel::info, fmt::format("record {} {}", tag, i), std::nullopt,
                             std::chrono::system_clock::now()});
  }
  // Closed by hand because _Exit runs no destructors.
  handler.close();
  // Ends the process before main, so a child never runs the tests and never spawns children of its
  // own.
  std::_Exit(0);
}();

// The process id keeps test runs going on at the same time apart, and removing the folder first
// clears what an earlier run with the same id left behind.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("vz-logging-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A missing file gives an empty list, not an error.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

LogRecord record(const std::string& message) {
  return LogRecord{"t", LogLevel::info, message, std::nullopt, std::chrono::system_clock::now()};
}

// Backup 1 is the newest: service.log becomes service.log.1, and higher numbers are older.
fs::path backup(const fs::path& path, int n) { return fs::path(path.string() + "." + std::to_string(n)); }

TEST(RotatingFileTest, RotatesIntoThreeBackupsBelowTheSizeAndDropsTheOldest) {
  const fs::path dir = fresh_dir("rotate");
  const fs::path path = dir / "service.log";
  // The extra byte is the line break. Numbers padded to three digits keep the messages equally
  // long, so one line can stand for all.
  const std::size_t line_size = format_log_line(record("message 000")).size() + 1;
  const long long max_bytes = static_cast<long long>(line_size * 4);  // four lines reach the size: three fit
  {
    // The inner block destroys the handler before the files are read.
    SafeRotatingFileHandler handler(path, max_bytes, 3, LogLevel::debug);
    for (int i = 0; i < 15; ++i) handler.handle(record(fmt::format("message {:03}", i)));
  }
  for (const fs::path& file : {path, backup(path, 1), backup(path, 2), backup(path, 3)}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    // A file must stay below the limit, not just at it, which is why the fourth line goes to a new
    // file.
    EXPECT_LT(static_cast<long long>(fs::file_size(file)), max_bytes) << file;
  }
  EXPECT_FALSE(fs::exists(backup(path, 4)));
  // 15 records, three a file: 12-14 current, 09-11 in .1, 06-08 in .2, 03-05 in .3; 00-02 dropped.
  EXPECT_NE(lines_of(path).front().find("message 012"), std::string::npos);
  EXPECT_NE(lines_of(backup(path, 3)).front().find("message 003"), std::string::npos);
  EXPECT_EQ(lines_of(backup(path, 3)).size(), 3u);
  fs::remove_all(dir);
}

TEST(RotatingFileTest, ZeroMaxBytesNeverRotatesAndZeroBackupsKeepsOneGrowingFile) {
  const fs::path dir = fresh_dir("zero");
  // The first pair has no size limit but allows backups; the second has a limit of 50 bytes but no
  // backups. Ten messages with their line breaks take at least 70 bytes, so the second pair does
  // pass its limit.
  for (auto [max_bytes, backups] : {std::pair<long long, int>{0, 3}, {50, 0}}) {
    const fs::path path = dir / fmt::format("f{}-{}.log", max_bytes, backups);
    {
      SafeRotatingFileHandler handler(path, max_bytes, backups, LogLevel::debug);
      for (int i = 0; i < 10; ++i) handler.handle(record(fmt::format("line {}", i)));
    }
    EXPECT_EQ(lines_of(path).size(), 10u) << path;
    EXPECT_FALSE(fs::exists(backup(path, 1)));
  }
  fs::remove_all(dir);
}

TEST(RotatingFileTest, RefusedRenameKeepsAppendingAndRetriesOnlyAfterThePause) {
  const fs::path dir = fresh_dir("refused");
  const fs::path path = dir / "service.log";
  double now = 1000.0;
  int attempts = 0;
  bool refuse = true;
  // The first seam counts the renames and refuses them on demand; the second supplies the time, so
  // the pause can pass without waiting.
  RotationSeams seams{[&](const fs::path& from, const fs::path& to) {
                        ++attempts;
                        if (refuse) {
                          throw fs::filesystem_error("rename", from, to,
                                                     std::make_error_code(std::errc::permission_denied));
                        }
                        fs::rename(from, to);
                      },
                      [&] { return now; }};
  // Two lines reach this size, so the second record already calls for a rotation.
  const long long max_bytes = static_cast<long long>(format_log_line(record("r 00")).size() + 1) * 2;
  SafeRotatingFileHandler handler(path, max_bytes, 3, LogLevel::debug, seams);
  for (int i = 0; i < 6; ++i) handler.handle(record(fmt::format("r {:02}", i)));
  EXPECT_EQ(attempts, 1);  // one refused attempt, then no size check during the pause
  EXPECT_EQ(lines_of(path).size(), 6u);
  EXPECT_GT(static_cast<long long>(fs::file_size(path)), max_bytes);

  // One second short of the end of the pause that began with the refusal at 1000.
  now += SafeRotatingFileHandler::RETRY_AFTER_S - 1;
  handler.handle(record("r 06"));
  EXPECT_EQ(attempts, 1);
  // Exactly at the end of the pause, where a new attempt is due; its refusal starts another full
  // pause.
  now += 1;
  handler.handle(record("r 07"));
  EXPECT_EQ(attempts, 2);  // still refused: the file keeps growing
  EXPECT_EQ(lines_of(path).size(), 8u);

  refuse = false;
  // The rename now succeeds: the eight lines so far move to the first backup and the new record
  // starts a fresh file.
  now += SafeRotatingFileHandler::RETRY_AFTER_S;
  handler.handle(record("r 08"));
  handler.close();
  EXPECT_EQ(lines_of(backup(path, 1)).size(), 8u);  // nothing was lost
  EXPECT_EQ(lines_of(path).size(), 1u);
  fs::remove_all(dir);
}

// Starts this same program as a child that writes to the given file. The caller must wait for the
// returned id.
pid_t spawn_child(const fs::path& file, const std::string& tag) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry; ++entry) env_strings.emplace_back(*entry);
  env_strings.push_back(std::string(CHILD_FILE_VARIABLE) + "=" + file.string());
  env_strings.push_back(std::string(CHILD_TAG_VARIABLE) + "=" + tag);
  std::vector<char*> envp;
  // The pointers are taken only after the last string has been added, because a growing vector
  // moves its strings and would leave earlier pointers dangling.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  // posix_spawn finds the end of the list by this null.
  envp.push_back(nullptr);
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

// True only if the child ended by itself with code 0 within the limit; a child killed by a signal
// gives false.
bool wait_for_exit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // With WNOHANG, waitpid gives 0 while the child still runs, so only its own id means that it
    // has ended.
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a child's exit, bounded
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // By now the child has been killed and reaped, so a hung one does not outlive the test.
  return false;
}

TEST(RotatingFileTest, TwoProcessesAppendingToOneLogLoseNoRecordAndKeepTheBackupCount) {
  const fs::path dir = fresh_dir("shared");
  const fs::path path = dir / "service.log";
  const pid_t a = spawn_child(path, "a");
  const pid_t b = spawn_child(path, "b");
  // Both children must have ended before the files are read, or a rotation could move lines during
  // the reading.
  ASSERT_TRUE(wait_for_exit(a, std::chrono::seconds(60)));
  ASSERT_TRUE(wait_for_exit(b, std::chrono::seconds(60)));
  // A multiset keeps duplicates, so a record written twice is noticed as well as a lost one.
  std::multiset<std::string> seen;
  for (const fs::path& file : {path, backup(path, 1), backup(path, 2), backup(path, 3)}) {
    // Cuts off what the log format puts before the message, as the time differs from line to line.
    for (const std::string& line : lines_of(file)) seen.insert(line.substr(line.find("record ")));
  }
  EXPECT_FALSE(fs::exists(backup(path, 4)));
  // The third backup proves that rotation happened while the children were writing, so the count
  // below is not met by one quiet file.
  EXPECT_TRUE(fs::exists(backup(path, 3)));
  ASSERT_EQ(seen.size(), 2u * CHILD_RECORDS);
  for (const char* tag : {"a", "b"}) {
    for (int i = 0; i < CHILD_RECORDS; ++i) EXPECT_EQ(seen.count(fmt::format("record {} {}", tag, i)), 1u);
  }
  fs::remove_all(dir);
}

// Sets the modification time back, which lets a new file pass for an old one.
void age(const fs::path& path, std::chrono::seconds by) {
  const auto when = fs::file_time_type::clock::now() - by;
  fs::last_write_time(path, when);
}

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x\n";
}

// No process has this id: above the kernel's largest pid.
constexpr long long ENDED_PID = 2147483600;

TEST(ProcessLivenessTest, AProcessIsAliveUntilItExitsAndAZombieCountsAsExited) {
  int hold[2];
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(hold[1]);
    // The child has closed its own copy of the write end; with that open, the read below would
    // never see the end of the pipe.
    char byte = 0;
    [[maybe_unused]] const ssize_t got = ::read(hold[0], &byte, 1);  // runs until the parent closes its end
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(hold[0]);
  EXPECT_TRUE(is_process_alive(child));
  EXPECT_TRUE(is_process_alive(::getpid()));
  EXPECT_TRUE(is_process_alive(1));  // another user's process may be signalled or not: it lives

  ::close(hold[1]);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so it is certainly a zombie at the
  // next check.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // exited, not reaped
  EXPECT_FALSE(is_process_alive(child));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(is_process_alive(child));

  // Zero and negative ids address groups of processes in kill, so they must not pass as one living
  // process. The last value does not fit a 32-bit pid; cut down to 32 bits it would turn into 0.
  for (long long pid : {0LL, -1LL, ENDED_PID, 1LL << 40}) EXPECT_FALSE(is_process_alive(pid)) << pid;
}

TEST(LogPruningTest, OldPerProcessLogsArePrunedButTheLogOfALiveProcessIsKept) {
  const fs::path dir = fresh_dir("prune");
  const fs::path live = dir / fmt::format("mcp-{}.log", ::getpid());
  const fs::path live_backup = dir / fmt::format("mcp-{}.log.2", ::getpid());
  const fs::path ended = dir / fmt::format("mcp-{}.log", ENDED_PID);
  const fs::path no_pid = dir / "mcp-x.log";
  const fs::path other = dir / "service.log";
  const fs::path on_edge = dir / "mcp-1000000001.log";
  for (const auto& file : {live, live_backup, ended, no_pid, other, on_edge}) touch(file);
  for (const auto& file : {live, live_backup, ended, no_pid, other}) age(file, std::chrono::hours(24 * 30));
  // Five seconds younger than the seven-day limit, which leaves the test time to run before the
  // file becomes too old.
  age(on_edge, std::chrono::hours(24 * 7) - std::chrono::seconds(5));
  // The two are the log of the ended process and the one without a number in its name, which no
  // living process can claim. The file service.log is as old but does not carry the mcp prefix.
  EXPECT_EQ(prune_process_logs(dir, "mcp", 7, 100), 2);
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(live_backup));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(on_edge));
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_FALSE(fs::exists(no_pid));
  fs::remove_all(dir);
}

TEST(LogPruningTest, KeepsTheNewestFilesBeyondTheCountAndTheLiveOneBesides) {
  const fs::path dir = fresh_dir("count");
  for (int i = 0; i < 150; ++i) {
    const fs::path file = dir / fmt::format("mcp-{}.log", 1000000000 + i);
    touch(file);
    // Ages run from 60 s for file 149 to 9000 s for file 0, all far below seven days, so only the
    // count limit can remove these files.
    age(file, std::chrono::seconds(60 * (150 - i)));  // higher i: newer
  }
  const fs::path live = dir / fmt::format("mcp-{}.log", ::getpid());
  touch(live);
  // Older than both the seven days and all the other files, so only its living process keeps it.
  age(live, std::chrono::hours(1000));
  // Of 150 files the newest 100 stay, numbers 50 to 149. If the live log took one of those places,
  // 51 would go and number 50 would be missing.
  EXPECT_EQ(prune_process_logs(dir, "mcp", 7, 100), 50);
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(dir / "mcp-1000000149.log"));
  EXPECT_TRUE(fs::exists(dir / "mcp-1000000050.log"));
  EXPECT_FALSE(fs::exists(dir / "mcp-1000000049.log"));
  fs::remove_all(dir);
}

TEST(LogPruningTest, CleanupDeletesOldLogsAtAnyDepthExceptThoseOfLiveProcesses) {
  // A folder that does not exist counts as nothing to delete, not as an error.
  EXPECT_EQ(cleanup_old_logs(fs::temp_directory_path() / "vz-no-such-log-dir", 7), 0);
  const fs::path dir = fresh_dir("cleanup");
  const fs::path second_backup = dir / "service.log.2";
  const fs::path worker = dir / "r1" / "worker.log";
  const fs::path live = dir / fmt::format("mcp-{}.log", ::getpid());
  const fs::path recent = dir / "service.log";
  for (const auto& file : {second_backup, worker, live, recent}) touch(file);
  for (const auto& file : {second_backup, worker, live}) age(file, std::chrono::hours(24 * 8));
  // The old backup and the worker log one folder down go, whatever their names; the live log is
  // just as old but stays, and service.log is new.
  EXPECT_EQ(cleanup_old_logs(dir, 7), 2);
  EXPECT_FALSE(fs::exists(second_backup));
  EXPECT_FALSE(fs::exists(worker));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(recent));
  fs::remove_all(dir);
}

TEST(LogDirTest, UsesXdgStateHomeElseTheHomeStateFolder) {
  const char* saved_state = std::getenv("XDG_STATE_HOME");
  // Copied because setenv and unsetenv may invalidate the pointer from getenv; afterwards that
  // pointer is only compared with null.
  const std::string saved = saved_state ? saved_state : "";
  ::setenv("XDG_STATE_HOME", "/state-root", 1);
  EXPECT_EQ(get_log_dir(), fs::path("/state-root/vantel-zorvane/logs"));
  ::unsetenv("XDG_STATE_HOME");
  // Needs HOME to be set, since a path cannot be built from null.
  EXPECT_EQ(get_log_dir(), fs::path(std::getenv("HOME")) / ".local/state/vantel-zorvane/logs");
  if (saved_state) ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantel_zorvane::logging
