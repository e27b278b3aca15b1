// The corpora of the wiki benchmarks: a tree copied into a temporary git repository with one
// commit and indexed once per process, and a wiki generator over it as the agent's entry
// points make one (no model asked, the steering file read).
#pragma once

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench_index.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/wiki/wiki_generator.h"

namespace vantel_zorvane::bench_support {

struct WikiCorpus {
  std::filesystem::path root;  // empty: its sources are not installed
  std::unique_ptr<storage::Repository> repository;
  ~WikiCorpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

// The corpus named `name`, made on first use by `copy` (given the new root; false: the
// sources are not installed) and kept for the process.
inline WikiCorpus& wiki_corpus(const std::string& name, const std::function<bool(const std::filesystem::path&)>& copy) {
  namespace fs = std::filesystem;
  static std::map<std::string, std::unique_ptr<WikiCorpus>> made;
  if (const auto it = made.find(name); it != made.end()) return *it->second;
  auto corpus = std::make_unique<WikiCorpus>();
  std::string slug = name;
  for (char& c : slug) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const fs::path root = fs::temp_directory_path() / ("vz_wiki_bench_" + slug + "_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  if (!copy(root)) {
    fs::remove_all(root);
  } else {
    corpus->root = root;
    corpus->repository = index_tree(root);
    const utils::ProcessOptions in_root{.cwd = root};
    utils::run_process({"git", "add", "-A"}, in_root);
    utils::run_process({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-qm",
                        "corpus"},
                       in_root);
  }
  return *made.emplace(name, std::move(corpus)).first->second;
}

inline std::unique_ptr<wiki::WikiGenerator> wiki_bench_generator(WikiCorpus& corpus) {
  wiki::GeneratorOptions options;
  options.repository = corpus.repository.get();
  options.repo_root = corpus.root;
  options.branch = "master";
  options.wiki_config = config::default_config().values.at("wiki");
  auto generator = std::make_unique<wiki::WikiGenerator>(std::move(options));
  generator->set_agent_session(true);
  generator->load_steering();
  return generator;
}

}  // namespace vantel_zorvane::bench_support
