// The file graph of the index beside its report (`memory/codebase-index/graph.json`): the
// production files with their sizes, the evidence-backed edges between them and the
// communities, which are the code pages the wiki's planner makes of those files, so a reader
// of the graph sees the wiki's pages. Blocking (it reads the index); any thread.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/wiki/plan/planner_records.h"
#include "vantel_zorvane/worker/pass_scheduler.h"

namespace vantel_zorvane::worker {

// `<root>/memory/codebase-index/graph.json`, beside REPORT.md.
std::filesystem::path graph_path(const std::filesystem::path& repo_root);

// {"files": [{"path", "symbols", "loc"}], "edges": [{"source", "target", "weight"}],
// "communities": [{"id", "title", "kind", "unit", "parent", "files"}]}, each list in a fixed
// order: the same index gives the same text. With `stop`, throws PassCutShort between its
// steps and within its loops once the stop came.
nlohmann::ordered_json index_graph(storage::Repository& repository, const wiki::ClusterLimits& limits,
                                   const StopRequested& stop = {});

// The limits of the repository's wiki settings; the defaults when its settings cannot be read.
wiki::ClusterLimits repository_cluster_limits(const std::filesystem::path& repo_root);

// The graph as graph.json holds it: two-space indents and a final line end.
std::string graph_text(const nlohmann::ordered_json& graph);

}  // namespace vantel_zorvane::worker
