// The index of a tree copied for a benchmark: made a git repository, then indexed in full
// with three parse threads in the process.
#pragma once

#include <filesystem>
#include <memory>

#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"
#include "support/corpus.h"

namespace vantel_zorvane::bench_support {

inline std::unique_ptr<storage::Repository> index_tree(const std::filesystem::path& root) {
  utils::run_process({"git", "init", "-q"}, {.cwd = root});
  const auto db_path = indexing::index_db_path(root);
  std::filesystem::create_directories(db_path.parent_path());
  auto repository = std::make_unique<storage::Repository>(db_path);
  indexing::Indexer indexer(root, *repository, std::make_shared<parsing::ExtractionEngine>());
  indexing::PassOptions options;
  options.parse_threads = 3;
  indexer.run_pass(options);
  return repository;
}

// Copies python3's standard library into `to` (site-packages and caches left out); false
// when the library is not installed.
inline bool copy_python_library(const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  const fs::path library = test_support::PYTHON_LIBRARY;
  if (!fs::is_directory(library / "json")) return false;
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(library)) {
    const auto name = entry.path().filename().string();
    if (name == "site-packages" || name == "dist-packages" || name == "__pycache__") continue;
    if (entry.is_directory()) {
      test_support::copy_tree(entry.path(), to / name);
    } else if (entry.is_regular_file()) {
      fs::copy_file(entry.path(), to / name);
    }
  }
  return true;
}

}  // namespace vantel_zorvane::bench_support
