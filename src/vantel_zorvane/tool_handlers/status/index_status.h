// The index status answer of the `status` tool's "check" action: what the index holds, how
// healthy it is and where a running pass stands. Blocking (it reads the index); any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/indexing/index_pass_records.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// What the worker knows of itself for the answer.
struct IndexStatusInputs {
  std::string status;  // "indexing", "ready" or "error"
  std::optional<int> progress;
  std::optional<std::string> phase;
  std::optional<std::string> phase_detail;
  bool resolver_enabled = false;  // a decision client resolves edges
  Json thread_budget = nullptr;
  std::filesystem::path project_root;
  std::optional<std::string> branch;
};

// The progress (0 to 100), phase and phase detail of a running pass, from its statistics.
std::tuple<int, std::string, std::optional<std::string>> pass_progress(const indexing::IndexStats& stats);

// The base of the index status answer: the keys of build_index_status_response ("status",
// "health", "branch", "progress", "files_indexed", "symbols_indexed", "last_updated",
// "errors_count", then "phase" and "phase_detail" when set), then "languages" (files per
// language), "resolver_enabled", "thread_budget" and "project_root". Health is "unhealthy"
// for "error", "degraded" while files have index errors, else "healthy". Progress is 100
// when ready and the pass's figure while indexing.
Json handle_index_status(storage::Repository& repository, const IndexStatusInputs& inputs);

}  // namespace vantel_zorvane::tool_handlers
