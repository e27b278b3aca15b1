// The index report (`memory/codebase-index/REPORT.md`): a Markdown summary of what the index
// holds, for people and for agents that read the `zorvane://report` resource. Built from the
// index alone; blocking (it reads the index); any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/structure/entry_points.h"

namespace vantel_zorvane::indexing {

// The components, entry points and failed files the report lists at most (the totals
// count them all).
inline constexpr int REPORT_COMPONENTS = 20;
inline constexpr int REPORT_ENTRY_POINTS = 20;
inline constexpr int REPORT_FAILED_FILES = 50;

// Where the report of the repository at `repo_root` lies: `<root>/memory/codebase-index/REPORT.md`
// (relative to the root for an empty root).
std::filesystem::path report_path(const std::filesystem::path& repo_root);

// Figures of the report, also the answer of the `status` tool's "report" action.
struct IndexReport {
  std::string text;  // the Markdown
  long long files = 0;
  long long symbols = 0;
  long long edges = 0;
  long long failed_files = 0;
  // The callerless entry points listed, in the report's order.
  std::vector<structure::EntryPoint> entry_points;
};

// The report of the repository at `repo_root`: files and symbols per language, edges per
// resolution, the largest components by files, the callerless entry points of the production
// code (exported top-level functions and classes nothing calls, by evidence-backed fan-out),
// and the files with index errors with their messages, each table in a fixed order.
IndexReport index_report(storage::Repository& repository, const std::filesystem::path& repo_root);

}  // namespace vantel_zorvane::indexing
