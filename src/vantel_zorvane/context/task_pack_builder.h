// The builder of a task pack: seeds from the retriever (or the caller), name-search
// candidates behind them, ranked and assembled within the budget, with advice, notes and
// the indexing status. One builder per request or per use; not shared between builds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vantel_zorvane/context/context_pack.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::context {

// What the retriever ranks for a task, as full symbols best first, and its note.
struct RetrievedSeeds {
  std::vector<models::Symbol> symbols;
  std::optional<std::string> note;
};

// The retriever's hits for the task turned into the index's symbols in one batch; with
// prefer_kinds the hits are reordered by their fused score, raised for a preferred kind
// (stable). Hits the index no longer holds are dropped.
RetrievedSeeds retrieved_seeds(storage::Repository& repository, retrieval::HybridRetriever& retriever,
                               const std::string& task, bool include_tests, int limit,
                               const std::vector<std::string>& prefer_kinds);

struct TaskPackRequest {
  std::string task;
  std::int64_t token_budget = 800;  // the assembly may spend token_budget x 1.05
  std::optional<std::string> component_filter;
  bool include_snippets = false;
  std::optional<std::filesystem::path> repo_root;
  std::vector<std::string> prefer_kinds;
  bool source_only = true;
  bool wide_match = false;
  std::optional<std::unordered_set<std::string>> deep_fqns;
  std::optional<std::vector<models::Symbol>> seed_symbols;  // given (even empty): no retrieval
  bool keep_first_row = false;  // the best entry enters whatever it costs (the caller cuts it)
};

class TaskPackBuilder {
 public:
  TaskPackBuilder(storage::Repository& repository, retrieval::HybridRetriever* retriever = nullptr,
                  bool list_tests = false)
      : repository_(repository), retriever_(retriever), list_tests_(list_tests) {}

  // Marks the packs built afterwards as built while the index is still being built.
  void set_indexing_status(bool in_progress, int progress = 100) {
    in_progress_ = in_progress;
    progress_ = progress;
  }

  // The pack of the task. Throws std::invalid_argument "Unknown component: <name>" for a
  // component the index lacks; errors of the index queries pass unchanged.
  ContextPack build_context_pack(const TaskPackRequest& request);

 private:
  storage::Repository& repository_;
  retrieval::HybridRetriever* retriever_;
  bool list_tests_;
  bool in_progress_ = false;
  int progress_ = 100;
};

}  // namespace vantel_zorvane::context
