// An index pass through the parse worker processes stores exactly what a pass that
// parses in this process stores: files, symbols, edges and pending references.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "parse_workers_support.h"
#include "vantel_zorvane/engines/brandol.h"
#include "vantel_zorvane/engines/quarnel.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/workers/indexer.h"

namespace vantel_zorvane::engines {
namespace {

namespace fs = std::filesystem;

// Indexes one small repository twice, first through worker processes and then with an in-process
// engine, and compares what the two databases hold. index_rows runs a pass from an empty database
// and flattens the stored tables into a list of text rows. The test builds the repository, sets
// the environment for the workers, and shuts them down before the second pass.
std::vector<std::string> index_rows(const fs::path& root, std::shared_ptr<const ParseEngine> engine) {
  const auto db_path = workers::index_db_path(root);
  // The write-ahead log and shared-memory files go with the database, so nothing from the first
  // pass reaches the second and symbol ids can be compared directly.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  fs::create_directories(db_path.parent_path());
  storage::Repository repository(db_path);
  workers::Indexer indexer(root, repository, std::move(engine));
  const auto summary = indexer.run_pass();
  EXPECT_EQ(summary.files_failed, 0);
  EXPECT_GE(summary.files_parsed, 7);
  std::vector<std::string> rows;
  // Each query joins its columns into one text. In SQL, || with a NULL gives NULL, hence the
  // coalesce calls; a NULL signature and an empty one therefore look alike. The ORDER BY clauses
  // make the lists comparable, and pending references keep their id order.
  const char* queries[] = {
      "SELECT path || ' ' || language || ' ' || content_hash FROM files ORDER BY path",
      "SELECT id || ' ' || fqn || ' ' || kind || ' ' || start_line || ' ' || end_line || ' ' || coalesce(signature, "
      "'') || ' ' || coalesce(docstring, '') || ' ' || coalesce(body_digest, '') FROM symbols ORDER BY id",
      "SELECT source_id || ' ' || target_id || ' ' || kind || ' ' || resolution || ' ' || coalesce(line, 0) FROM "
      "edges ORDER BY source_id, target_id, kind",
      "SELECT source_symbol_id || ' ' || target_name || ' ' || kind FROM pending_references ORDER BY id",
      "SELECT f.path || ' ' || e.kind || ' ' || e.message FROM index_errors e JOIN files f ON f.id = e.file_id "
      "ORDER BY 1"};
  for (const char* sql : queries) {
    for (const auto& row : repository.db().fetchall(sql)) rows.push_back(row.at(0).as_text());
  }
  return rows;
}

TEST(ParseWorkersIndex, APassThroughTheWorkersStoresWhatAnInProcessPassStores) {
  const fs::path library = "/usr/lib/python3.11/json";
  if (!fs::is_directory(library)) GTEST_SKIP() << "python3.11's json package is not installed";
  // The process id keeps concurrent runs apart, and the removal below clears what an earlier
  // process with the same id left behind.
  const fs::path root = fs::temp_directory_path() / ("vz_parse_workers_index_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  fs::copy(library, root / "json", fs::copy_options::recursive);
  fs::remove_all(root / "json/__pycache__");
  {
    // The temporary streams close at the end of each statement, so both files are complete before
    // indexing. The import and the call of a() give the pass a reference across files.
    std::ofstream(root / "web.ts") << "import { a } from './lib';\nexport class View { draw(): void { a(); } }\n";
    std::ofstream(root / "lib.ts") << "export function a(): number { return 1; }\n";
  }
  utils::run_process({"git", "init", "-q"}, {.cwd = root});

  ::setenv("ZORVANE_BELVORN_PATH", fs::path(test_support::REAL_BELVORN).parent_path().c_str(), 1);
  ::setenv("ZORVANE_BELVORNS", "2", 1);
  const auto through_workers = index_rows(root, create_parse_engine());
  // The count is read before the shutdown below. Seven is the package's five Python modules plus
  // the two TypeScript files.
  EXPECT_GE(shared_quarnel()->stats().parsed, 7);  // parsed by the workers, not by a fallback
  shutdown_shared_quarnel();
  ::unsetenv("ZORVANE_BELVORNS");
  ::unsetenv("ZORVANE_BELVORN_PATH");
  const auto in_process = index_rows(root, std::make_shared<BrandolEngine>());
  EXPECT_EQ(through_workers, in_process);
  fs::remove_all(root);
}

}  // namespace
}  // namespace vantel_zorvane::engines
