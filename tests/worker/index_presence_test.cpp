// The plain parts of the watch over a worker's index file, on real files: the verdict on
// the path, the log files a reopening deletes, and the gate of the side files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "vantel_zorvane/worker/index_presence.h"

namespace vantel_zorvane::worker::testing {
namespace index_presence_parts {

namespace fs = std::filesystem;

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

fs::path with_suffix(const fs::path& path, const char* suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

TEST(IndexPresence, ThePathIsJudgedByTheIdentityOfTheOpenFile) {
  struct Case {
    std::string name;
    void (*change)(const fs::path& db);
    IndexPresence expected;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, IndexPresence::present},
      {"written in place", [](const fs::path& db) { std::ofstream(db, std::ios::app) << "more"; }, IndexPresence::present},
      {"deleted", [](const fs::path& db) { fs::remove(db); }, IndexPresence::deleted},
      {"renamed over", [](const fs::path& db) {
         put(with_suffix(db, ".other"), "other");
         fs::rename(with_suffix(db, ".other"), db);
       }, IndexPresence::replaced},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    test_support::TempDir dir;
    const fs::path db = dir.path() / "index.db";
    put(db, "index");
    const std::optional<FileIdentity> opened = file_identity(db);
    ASSERT_TRUE(opened);
    one.change(db);
    EXPECT_EQ(index_presence(db, *opened), one.expected);
  }
  EXPECT_EQ(to_string(IndexPresence::replaced), "replaced");
}

TEST(IndexPresence, AReopeningDeletesTheSharedMemoryFileAndALogNoOneOwns) {
  struct Case {
    std::string name;
    IndexPresence why;
    std::string wal;  // the log's bytes
    bool wal_stays;
  };
  const std::vector<Case> cases = {
      {"deleted index, log with frames", IndexPresence::deleted, "frames", false},
      {"replaced, empty log", IndexPresence::replaced, "", false},
      {"replaced, the new file's own log", IndexPresence::replaced, "frames", true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    test_support::TempDir dir;
    const fs::path db = dir.path() / "index.db";
    if (one.why == IndexPresence::replaced) put(db, "new");
    put(with_suffix(db, "-wal"), one.wal);
    put(with_suffix(db, "-shm"), "shared");
    put(dir.path() / "REPORT.md", "# Report\n");
    remove_stale_log_files(dir.path(), db, one.why);
    EXPECT_FALSE(fs::exists(with_suffix(db, "-shm")));
    EXPECT_EQ(fs::exists(with_suffix(db, "-wal")), one.wal_stays);
    EXPECT_EQ(fs::exists(db), one.why == IndexPresence::replaced);
    EXPECT_TRUE(fs::exists(dir.path() / "REPORT.md"));
  }
}

TEST(IndexPresence, ASideFileWaitsWhileTheDirectoryChangesUnderItAndWhileTheIndexIsGone) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const fs::path db = data / "index.db";
  put(db, "index");
  const std::optional<FileIdentity> opened = file_identity(db);
  const double quiet_s = 0.3;
  SideFileGate gate(data, db, quiet_s);
  int writes = 0;
  const auto write = [&] {
    ++writes;
    put(data / "side.json", std::to_string(writes));
  };
  // Just made, the directory is not quiet yet; as the gate's own write left it, it is.
  EXPECT_FALSE(gate.write_if_quiet(opened, write));
  std::this_thread::sleep_for(std::chrono::duration<double>(quiet_s + 0.1));
  EXPECT_TRUE(gate.write_if_quiet(opened, write));
  EXPECT_TRUE(gate.write_if_quiet(opened, write));
  // Another hand deletes an entry (as a `git clean` does): held back until quiet again.
  put(data / "config.yaml", "x: 1\n");
  std::this_thread::sleep_for(std::chrono::duration<double>(quiet_s + 0.1));
  EXPECT_TRUE(gate.write_if_quiet(opened, write));
  fs::remove(data / "config.yaml");
  EXPECT_FALSE(gate.write_if_quiet(opened, write));
  std::this_thread::sleep_for(std::chrono::duration<double>(quiet_s + 0.1));
  EXPECT_TRUE(gate.write_if_quiet(opened, write));
  // No index file, or none open: nothing is written.
  fs::remove(db);
  std::this_thread::sleep_for(std::chrono::duration<double>(quiet_s + 0.1));
  EXPECT_FALSE(gate.write_if_quiet(opened, write));
  EXPECT_FALSE(gate.write_if_quiet(std::nullopt, write));
  EXPECT_EQ(writes, 4);
}

TEST(IndexPresence, AWaitingSideFileWritesOnceTheDirectoryFallsQuietAndNeverOnceTheIndexIsGone) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  const fs::path db = data / "index.db";
  put(db, "index");
  const std::optional<FileIdentity> opened = file_identity(db);
  const double quiet_s = 0.3;
  SideFileGate gate(data, db, quiet_s);
  int writes = 0;
  const auto write = [&] { put(data / "side.json", std::to_string(++writes)); };
  // Just made: a wait shorter than the quiet time writes nothing; a longer one writes.
  EXPECT_FALSE(gate.write_when_quiet(opened, write, 0.05, 0.01));
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(gate.write_when_quiet(opened, write, 2 * quiet_s, 0.01));
  EXPECT_EQ(writes, 1);
  // As its own write left the directory, the next write does not wait.
  EXPECT_TRUE(gate.write_when_quiet(opened, write, 0.0));
  // The index file gone: false at once, however long the wait may be.
  fs::remove(db);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate.write_when_quiet(opened, write, 30.0, 0.01));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  EXPECT_EQ(writes, 2);
}

TEST(IndexPresence, ADirectorySnapshotChangesWithAnyEntryAndTellsAMissingDirectory) {
  test_support::TempDir dir;
  const fs::path data = dir.path() / "data";
  EXPECT_EQ(snapshot_directory(data), DirectorySnapshot{});
  fs::create_directories(data);
  put(data / "index.db", "index");
  const DirectorySnapshot first = snapshot_directory(data);
  EXPECT_TRUE(first.exists);
  ASSERT_EQ(first.entries.size(), 1U);
  EXPECT_EQ(first.entries[0].name, "index.db");
  EXPECT_EQ(snapshot_directory(data), first);
  put(data / "index.db", "index grown");
  EXPECT_NE(snapshot_directory(data), first);
}

}  // namespace index_presence_parts
}  // namespace vantel_zorvane::worker::testing
