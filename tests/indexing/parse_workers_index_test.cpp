// An index pass through the parse worker processes stores exactly what a pass that
// parses in this process stores: files, symbols, edges and pending references.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "parsing/parse_workers_support.h"
#include "support/corpus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::indexing {
namespace {

namespace fs = std::filesystem;

// Builds a new index of root with the given engine and returns its rows as text. The rows include
// symbol ids, so two calls agree only if both passes also number the symbols alike.
std::vector<std::string> index_rows(const fs::path& root, std::shared_ptr<const parsing::ParseEngine> engine) {
  const auto db_path = indexing::index_db_path(root);
  // SQLite's WAL and shared-memory files go along with the database, so nothing of an earlier call
  // carries over. fs::remove doesn't fail on a missing file, which covers the first call.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  fs::create_directories(db_path.parent_path());
  storage::Repository repository(db_path);
  indexing::Indexer indexer(root, repository, std::move(engine));
  const auto summary = indexer.run_pass();
  // These are EXPECT checks because gtest's ASSERT macros can't be used in a function that returns
  // a value.
  EXPECT_EQ(summary.files_failed, 0);
  EXPECT_GE(summary.files_parsed, 7);
  std::vector<std::string> rows;
  // Each query joins its columns into one string. In SQL, NULL || text is NULL, so without
  // coalesce a symbol lacking a docstring would lose its whole row.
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
  test_support::TempDir dir;
  const fs::path& root = dir.path();
  if (!test_support::copy_tree(test_support::PYTHON_LIBRARY / "json", root / "json")) {
    GTEST_SKIP() << "python3.11's json package is not installed";
  }
  {
    // Each temporary stream is destroyed at the end of its statement, which closes the file before
    // a pass reads it. web.ts calls a() from lib.ts, so there is a reference across files to
    // compare.
    std::ofstream(root / "web.ts") << "import { a } from './lib';\nexport class View { draw(): void { a(); } }\n";
    std::ofstream(root / "lib.ts") << "export function a(): number { return 1; }\n";
  }
  utils::run_process({"git", "init", "-q"}, {.cwd = root});

  std::vector<std::string> through_workers;
  {
    // The variable receives the directory holding the worker binary, not the binary's own path.
    // Both variables are set before create_parse_engine() runs.
    test_support::ScopedEnv path("ZORVANE_PARSE_WORKER_PATH", fs::path(test_support::REAL_PARSE_WORKER).parent_path().string());
    test_support::ScopedEnv count("ZORVANE_PARSE_WORKERS", "2");
    through_workers = index_rows(root, parsing::create_parse_engine());
    EXPECT_GE(parsing::shared_parse_worker_pool()->stats().parsed, 7);  // parsed by the workers, not by a fallback
    parsing::shutdown_shared_parse_worker_pool();
  }
  // This call deletes the database the workers' pass filled, so the comparison relies on the rows
  // already held in through_workers.
  const auto in_process = index_rows(root, std::make_shared<parsing::ExtractionEngine>());
  EXPECT_EQ(through_workers, in_process);
}

}  // namespace
}  // namespace vantel_zorvane::indexing
