// The index of a tree copied for a benchmark: made a git repository, then indexed in full
// with three parse threads in the process.
#pragma once

#include <filesystem>
#include <memory>

#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/storage/repository.h"
#include "vantel_zorvane/utils/process.h"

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

}  // namespace vantel_zorvane::bench_support
