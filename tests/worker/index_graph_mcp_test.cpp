// The file graph beside the index report, through the real gateway, daemon and worker: the
// report action writes graph.json, whose communities are the code pages the wiki's planner
// makes of the same index, and after an edit the passes' refresh writes it again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "gateway/mcp_process.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/wiki/plan/code_page_planner.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

// Gives nothing when the file cannot be read, which lets the polling below start before a graph
// exists. Text that is not valid JSON makes parse throw instead, so a half-written graph would end
// the test rather than count as not ready.
std::optional<Json> read_graph(const fs::path& file) {
  utils::FileReadError failure;
  const auto text = utils::read_regular_file(file, failure);
  if (!text) return std::nullopt;
  return Json::parse(*text);
}

// The communities of the pages the planner gives the index's production files, at a budget
// that leaves every page its place.
Json planned_communities(const fs::path& index_file) {
  // Opens the index file directly, on a connection of its own beside whatever the worker holds.
  storage::Database db(index_file);
  std::vector<std::string> paths;
  for (const auto& row : db.fetchall("SELECT path FROM files ORDER BY path")) paths.push_back(row.at(0).as_text());
  const storage::ClusterInputs inputs = storage::cluster_inputs(db, paths);
  const wiki::ClusterLimits limits;
  const auto pages = wiki::cluster_files(inputs.files, inputs.units, inputs.edges, limits);
  // The budget is the number of pages the clustering itself produced, so with 40 clustered pages
  // the plan may hold 40 and has no reason to fold files into the catch-all.
  const wiki::UnitPlan plan = wiki::plan_units(inputs.files, inputs.units, inputs.edges, {}, limits,
                                               static_cast<long long>(pages.size()));
  // These two check the premise of the comparison: nothing was folded away and planning kept the
  // clustering's communities. They are EXPECT because a fatal ASSERT cannot be used in a function
  // that returns a value.
  EXPECT_TRUE(plan.catch_all.empty());
  EXPECT_EQ(wiki::communities(plan.pages), wiki::communities(pages));
  return wiki::communities(plan.pages);
}

// Collects the paths into a set, so it tells which files the communities cover, whatever their
// order or grouping.
std::set<std::string> community_files(const Json& graph) {
  std::set<std::string> files;
  for (const auto& community : graph["communities"]) {
    for (const auto& file : community["files"]) files.insert(file.get<std::string>());
  }
  return files;
}

TEST(IndexGraphOverMcp, TheReportWritesTheGraphOfThePlannersPagesAndTheRefreshFollowsAnEdit) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  fs::copy(fs::path(VZ_SOURCE_DIR) / "node_modules" / "rxjs" / "src", repo / "src", fs::copy_options::recursive);
  const fs::path index = repo / "memory" / "codebase-index" / "index.db";
  const fs::path graph_file = repo / "memory" / "codebase-index" / "graph.json";
  {
    const Json wanted = Json::array({{{"name", "status"}, {"arguments", {{"action", "report"}}}}});
    McpProcess client(repo, temp.path() / "state", "node",
                      McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", wanted.dump()}));
    const auto line = client.read_line(240000);
    ASSERT_TRUE(line) << "the client reported nothing";
    const Json seen = Json::parse(*line);
    ASSERT_EQ(seen["answers"].size(), 1u) << seen;
    ASSERT_FALSE(seen["answers"][0].value("isError", false)) << seen;
    EXPECT_EQ(client.wait(), 0);
  }
  const auto graph = read_graph(graph_file);
  ASSERT_TRUE(graph) << "no graph.json";
  // Lower bounds on a real source tree: without them an empty graph could match an equally empty
  // plan and pass.
  ASSERT_GT((*graph)["files"].size(), 200u);
  ASSERT_GT((*graph)["edges"].size(), 100u);
  EXPECT_EQ((*graph)["communities"], planned_communities(index));
  std::set<std::string> paths;
  for (const auto& file : (*graph)["files"]) paths.insert(file["path"].get<std::string>());
  EXPECT_EQ(community_files(*graph), paths) << "every production file is in one community";

  const std::string added = "src/internal/util/joinedPaths.ts";
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the next session starts. Its import gives the new file a link to an existing one.
  std::ofstream(repo / added) << "import { identity } from './identity';\n"
                                 "export function joinedPaths(parts: string[]): string {\n"
                                 "  return identity(parts.join('/'));\n}\n";
  // A new session finds the worker alive or starts it; either way the passes follow the edit.
  const Json wanted = Json::array({{{"name", "status"}, {"arguments", Json::object()}}});
  McpProcess client(repo, temp.path() / "state", "node", McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", wanted.dump()}));
  ASSERT_TRUE(client.read_line(240000)) << "the client reported nothing";
  std::optional<Json> refreshed;
  // Up to 1500 tries 100 ms apart, about 150 seconds plus the reading. The graph of the first
  // session is still there at the start, so a readable file is not enough: the loop ends only once
  // the added path is in a community.
  for (int i = 0; i < 1500; ++i) {
    refreshed = read_graph(graph_file);
    if (refreshed && community_files(*refreshed).contains(added)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(refreshed && community_files(*refreshed).contains(added)) << "the refresh did not follow the edit";
  // The plan is computed again from the index as it is now, since the added file may change the
  // grouping of others.
  EXPECT_EQ((*refreshed)["communities"], planned_communities(index));
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace vantel_zorvane
