/*
 * Builds the JSON graph of the indexed files from one read of the cluster inputs, and supplies its
 * path, its limits and its text form. The file list, the edges and the communities all come from
 * the same inputs, so they describe the same state. Limits are passed in, so a caller can obtain
 * them from `repository_cluster_limits` first and hand the result of `index_graph` to
 * `graph_text`.
 */
#include "vantel_zorvane/worker/index_graph.h"

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/wiki/plan/code_page_planner.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const logging::Logger& index_graph_logger() {
  static const logging::Logger instance("vantel_zorvane.worker.index_graph");
  return instance;
}

}  // namespace

fs::path graph_path(const fs::path& repo_root) { return indexing::report_path(repo_root).parent_path() / "graph.json"; }

Json index_graph(storage::Repository& repository, const wiki::ClusterLimits& limits, const StopRequested& stop) {
  const storage::ClusterInputs inputs = storage::cluster_inputs(repository.db(), repository.navigation.indexed_paths());
  Json files = Json::array();
  std::size_t row = 0;
  for (const auto& file : inputs.files) {
    check_stop(stop, row++);
    files.push_back({{"path", file.path}, {"symbols", file.symbols}, {"loc", file.loc}});
  }
  Json edges = Json::array();
  row = 0;
  for (const auto& edge : inputs.edges) {
    check_stop(stop, row++);
    edges.push_back({{"source", edge.source}, {"target", edge.target}, {"weight", edge.weight}});
  }
  // The last point at which a stop is seen: the clustering below is not given `stop` and runs to
  // its end.
  check_stop(stop);
  // An ordered object keeps its keys as inserted, so the order of these assignments is the order
  // in the text.
  Json graph = Json::object();
  graph["files"] = std::move(files);
  graph["edges"] = std::move(edges);
  graph["communities"] = wiki::communities(wiki::cluster_files(inputs.files, inputs.units, inputs.edges, limits));
  return graph;
}

wiki::ClusterLimits repository_cluster_limits(const fs::path& repo_root) {
  try {
    // `at` throws when the settings have no "wiki" entry, so that case also ends in the defaults
    // below.
    return wiki::ClusterLimits::from_config(config::load_effective_config(repo_root, config::BadFile::warn).values.at("wiki"));
  } catch (const std::exception& error) {
    index_graph_logger().warning("The wiki's page limits are unreadable, the graph uses the defaults: {}", error.what());
    return wiki::ClusterLimits{};
  }
}

std::string graph_text(const Json& graph) { return graph.dump(2) + "\n"; }

}  // namespace vantel_zorvane::worker
