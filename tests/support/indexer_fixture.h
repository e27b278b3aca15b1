// A real git work tree with an index beside it and an indexer over both, for the tests of
// the indexing pipeline: files written on disk, passes run, rows read back with SQL.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "git_fixture.h"
#include "index_dump.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::test_support {

// The work tree's files under `root` and their bytes, the index's folder and git's left out.
inline std::map<std::string, std::string> work_tree_files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = fs::relative(it->path(), root).generic_string();
    if (relative == ".git" || relative == "memory") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out.emplace(relative, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  return out;
}

// Every edge of the index as "source fqn | target fqn | kind | resolution | line", sorted.
inline std::vector<std::string> edge_lines(storage::Database& db) {
  std::vector<std::string> lines;
  for (const auto& row :
       db.fetchall("SELECT s.fqn || ' | ' || t.fqn || ' | ' || e.kind || ' | ' || e.resolution || ' | ' || "
                   "coalesce(e.line, 0) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON "
                   "t.id = e.target_id ORDER BY 1")) {
    lines.push_back(row.at(0).as_text());
  }
  return lines;
}

// The number of edges between two files bound with `resolution`.
inline long long cross_file_edges(storage::Database& db, const std::string& resolution) {
  return db
      .fetchone(
          "SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON "
          "t.id = e.target_id WHERE s.file_id != t.file_id AND e.resolution = ?",
          {resolution})
      ->at(0)
      .as_int();
}

// The dump of a rebuild from scratch of the tree at `root`, in an index file of its own
// below `scratch`.
inline std::vector<std::string> rebuild_dump(const fs::path& root, const fs::path& scratch) {
  const auto path = scratch / "index.db";
  fs::create_directories(path.parent_path());
  // On the heap: a freed block ends the life of its mutexes for ThreadSanitizer, while
  // stack memory reused at another depth would hold another object's mutex at the same
  // address (std::mutex has no destructor to tell it) and read as a lock-order inversion.
  auto fresh = std::make_unique<storage::Repository>(path);
  auto indexer = std::make_unique<indexing::Indexer>(root, *fresh, std::make_shared<parsing::ExtractionEngine>());
  indexing::PassOptions options;
  options.parse_threads = 4;
  const auto summary = indexer->run_pass(options);
  EXPECT_EQ(summary.index_type, "full");
  indexer.reset();
  return index_dump(fresh->db());
}

// A sound index: clean integrity and foreign-key checks.
inline void expect_sound(storage::Database& db, const std::string& when = "") {
  std::vector<std::string> integrity;
  for (const auto& row : db.fetchall("PRAGMA integrity_check")) integrity.push_back(row.at(0).as_text());
  EXPECT_EQ(integrity, std::vector<std::string>{"ok"}) << when;
  EXPECT_TRUE(db.fetchall("PRAGMA foreign_key_check").empty()) << when;
}

class IndexerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "repo";
    fs::create_directories(root_);
    git_init(root_);
    open();
  }
  void TearDown() override {
    indexer_.reset();
    repository_.reset();
  }

  void open() {
    indexer_.reset();
    repository_.reset();
    scope::prepare_index_directory(root_);  // as the worker makes it
    repository_ = std::make_unique<storage::Repository>(indexing::index_db_path(root_));
    indexer_ = std::make_unique<indexing::Indexer>(root_, *repository_, std::make_shared<parsing::ExtractionEngine>());
  }
  // Drops the index and opens an empty one.
  void clear() {
    indexer_.reset();
    repository_.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(indexing::index_db_path(root_).string() + suffix);
    open();
  }

  void write(const std::string& relative, const std::string& text) { write_file(root_ / relative, text); }
  indexing::PassSummary pass(bool full = false) {
    indexing::PassOptions options;
    options.full = full;
    options.parse_threads = 4;
    return indexer_->run_pass(options);
  }

  // Writes `files` (path and text), commits them as the base and indexes the tree.
  indexing::PassSummary commit_and_index(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, text] : files) write(path, text);
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "base"});
    return pass();
  }

  std::vector<std::string> column(const std::string& sql, const storage::Params& params = {}) {
    std::vector<std::string> out;
    for (const auto& row : repository_->db().fetchall(sql, params)) out.push_back(row.at(0).as_text());
    return out;
  }
  std::string scalar(const std::string& sql, const storage::Params& params = {}) {
    auto row = repository_->db().fetchone(sql, params);
    return row ? row->at(0).as_text() : "<none>";
  }
  // The id of the symbol `name` of the file at `path`.
  std::int64_t symbol_id(const std::string& path, const std::string& name) {
    return std::stoll(scalar("SELECT s.id FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path = ? AND "
                             "s.name = ?",
                             {path, name}));
  }
  // The FQNs a file holds, sorted.
  std::vector<std::string> fqns_of(const std::string& path) {
    return column("SELECT s.fqn FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path = ? ORDER BY s.fqn",
                  {path});
  }
  // The whole index as comparable text rows: files, symbols with their ids, pending rows.
  std::vector<std::string> snapshot() {
    auto out = column(
        "SELECT 'file ' || path || ' ' || language || ' ' || content_hash FROM files ORDER BY path");
    for (auto& row : column("SELECT 'symbol ' || s.id || ' ' || f.path || ' ' || s.fqn || ' ' || s.kind || ' ' || "
                            "s.start_line FROM symbols s JOIN files f ON f.id = s.file_id ORDER BY s.id")) {
      out.push_back(std::move(row));
    }
    for (auto& row : column("SELECT 'pending ' || s.fqn || ' ' || p.target_name || ' ' || p.kind || ' ' || "
                            "coalesce(p.line, 0) FROM pending_references p JOIN symbols s ON s.id = "
                            "p.source_symbol_id ORDER BY p.id")) {
      out.push_back(std::move(row));
    }
    return out;
  }
  void expect_sound() { test_support::expect_sound(repository_->db()); }

  // Runs a coroutine of the indexer's jobs on a loop of its own until it ends.
  template <class T>
  T on_loop(asio::awaitable<T> body) {
    runtime::EventLoop loop;
    return runtime::run_until_complete(loop, std::move(body));
  }

  TempDir dir_;
  fs::path root_;
  std::unique_ptr<storage::Repository> repository_;
  std::unique_ptr<indexing::Indexer> indexer_;
};

}  // namespace vantel_zorvane::test_support
