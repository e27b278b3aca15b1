// Why an index could not be opened or written, over real files: the failure of a real
// open (or a refused write's result code) with the index directory or file broken the
// way a user breaks it, and the reason that names the cause with repository paths.
#include "vantel_zorvane/storage/database/index_failure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::storage {
namespace {

namespace fs = std::filesystem;

struct BrokenIndex {
  std::string name;
  std::function<void(const fs::path& root)> make;
  std::string says;
  bool needs_permissions = false;  // root writes a read-only file or directory anyway
};

std::vector<BrokenIndex> broken_indexes() {
  return {
      {"a file where the index directory belongs",
       [](const fs::path& root) { test_support::write_file(root / "memory" / "codebase-index", "not a directory"); },
       "the index directory memory/codebase-index is a file: move it away"},
      {"a file where the memory directory belongs",
       [](const fs::path& root) { test_support::write_file(root / "memory", "not a directory"); },
       "memory is a file where the index directory memory/codebase-index belongs"},
      {"a directory where the index file belongs",
       [](const fs::path& root) { fs::create_directories(root / "memory" / "codebase-index" / "index.db"); },
       "memory/codebase-index/index.db is not a file"},
      {"a file that is not a database",
       [](const fs::path& root) {
         test_support::write_file(root / "memory" / "codebase-index" / "index.db", std::string(4096, 'x') + "notes\n");
       },
       "memory/codebase-index/index.db is not a SQLite database"},
      {"a read-only index directory",
       [](const fs::path& root) {
         fs::create_directories(root / "memory" / "codebase-index");
         fs::permissions(root / "memory" / "codebase-index", fs::perms::owner_read | fs::perms::owner_exec);
       },
       "the index directory memory/codebase-index is read-only", true},
  };
}

TEST(IndexFailure, AnIndexThatCannotBeOpenedIsExplainedWithItsRepositoryPath) {
  for (const auto& broken : broken_indexes()) {
    if (broken.needs_permissions && ::geteuid() == 0) {
      // Root writes a read-only directory: the cases above show the other causes.
      std::cout << "[ skipped  ] " << broken.name << ": running as root, permissions do not refuse a write\n";
      continue;
    }
    test_support::TempDir dir;
    const fs::path root = dir.path() / "repo";
    fs::create_directories(root);
    broken.make(root);
    const fs::path db_path = root / "memory" / "codebase-index" / "index.db";
    std::string reason;
    try {
      Repository repository(db_path);
      FAIL() << broken.name << ": the index was opened";
    } catch (const std::exception& error) {
      reason = index_open_failure(root, db_path, error);
    }
    EXPECT_NE(reason.find(broken.says), std::string::npos) << broken.name << ": " << reason;
    EXPECT_EQ(reason.find(root.string()), std::string::npos) << broken.name << ": " << reason;
    fs::permissions(root / "memory", fs::perms::owner_all, fs::perm_options::add);
    if (fs::is_directory(root / "memory" / "codebase-index")) {
      fs::permissions(root / "memory" / "codebase-index", fs::perms::owner_all, fs::perm_options::add);
    }
  }
}

TEST(IndexFailure, ARefusedWriteNamesTheCauseAndOtherErrorsAreLeftAlone) {
  test_support::TempDir dir;
  const fs::path root = dir.path() / "repo";
  const fs::path db_path = root / "memory" / "codebase-index" / "index.db";
  fs::create_directories(db_path.parent_path());
  {
    Repository repository(db_path);
    repository.db().execute("PRAGMA query_only=1");
    try {
      repository.db().execute("INSERT INTO schema_info (key, value) VALUES ('probe', '1')");
      FAIL() << "a query-only connection wrote";
    } catch (const DatabaseError& error) {
      const auto reason = index_write_failure(root, db_path, error);
      ASSERT_TRUE(reason.has_value()) << error.what();
      EXPECT_EQ(reason->rfind("the index cannot be written: memory/codebase-index/index.db refuses writes", 0), 0) << *reason;
    }
  }
  // An I/O error where the index directory has become a file is put down to that.
  fs::remove_all(root / "memory");
  test_support::write_file(root / "memory", "not a directory");
  const auto moved = index_write_failure(root, db_path, DatabaseError("disk I/O error", SQLITE_IOERR_WRITE));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, "the index cannot be written: memory is a file where the index directory memory/codebase-index "
                    "belongs: move it away and restart the worker");
  // A broken constraint is no refused write.
  EXPECT_FALSE(index_write_failure(root, db_path, IntegrityError("UNIQUE constraint failed", SQLITE_CONSTRAINT_UNIQUE)));
  // Paths outside the repository stay whole.
  EXPECT_EQ(path_in_repository(root, "/elsewhere/index.db"), "/elsewhere/index.db");
  EXPECT_EQ(path_in_repository(root, root / "memory" / "codebase-index"), "memory/codebase-index");
}

}  // namespace
}  // namespace vantel_zorvane::storage
