// A rebuild from scratch asked over MCP (status reindex with clear_existing), through the
// real gateway, daemon and worker, keeps the wiki the agents wrote: its pages, chunks and
// build states come through the swap as they were, ids and all.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_process.h"
#include "support/run_captured.h"
#include "support/temp_dir.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

// The rows `sql` reads from the index file, each as its values joined by "|"; writes run
// the same way and give no rows.
std::vector<std::string> index_rows(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  const auto collect = [](void* out, int columns, char** values, char**) {
    std::string row;
    for (int i = 0; i < columns; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
    static_cast<std::vector<std::string>*>(out)->push_back(row);
    return 0;
  };
  const int rc = sqlite3_exec(db, sql.c_str(), collect, &rows, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(message + ": " + sql);
  return rows;
}

std::vector<std::string> wiki_tables(const fs::path& file) {
  std::vector<std::string> out;
  for (const auto* table : {"wiki_pages", "wiki_chunks", "wiki_state"}) {
    for (auto& row : index_rows(file, std::string("SELECT * FROM ") + table + " ORDER BY rowid")) {
      out.push_back(std::string(table) + ": " + row);
    }
  }
  return out;
}

// The one line the client prints once it made its calls.
Json sdk_calls(McpProcess& client) {
  const auto line = client.read_line(180000);
  if (!line) throw std::runtime_error("the client reported nothing");
  return Json::parse(*line);
}

TEST(WikiRowsOverMcp, AReindexThatClearsTheIndexKeepsThePagesChunksAndStates) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  std::ofstream(repo / "app.py") << "def main():\n    return helper()\n";
  std::ofstream(repo / "util.py") << "def helper():\n    return 1\n";
  const fs::path index = repo / "memory" / "codebase-index" / "index.db";
  {
    const Json wanted = Json::array({{{"name", "status"}, {"arguments", Json::object()}}});
    McpProcess client(repo, temp.path() / "state", "node",
                      McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", wanted.dump()}));
    const Json seen = sdk_calls(client);
    ASSERT_TRUE(seen.contains("answers")) << seen;
    EXPECT_EQ(client.wait(), 0);
  }
  ASSERT_TRUE(fs::exists(index));
  // What an agent session left, and a mark that only a rebuild from scratch clears.
  index_rows(index,
             "INSERT INTO wiki_pages (id, branch, page_id, title, source_files, citations, model, status) VALUES "
             "(5, 'main', 'overview', 'Overview', '[\"app.py\"]', '[{\"path\": \"app.py\", \"line_start\": 1, "
             "\"line_end\": 2}]', 'agent-session', 'ok'), (8, 'main', 'util', 'Util', '[\"util.py\"]', '[]', NULL, "
             "'built');"
             "INSERT INTO wiki_chunks (id, page_fk, branch, heading, content, citations, embedding, model_name, "
             "token_count) VALUES (3, 5, 'main', 'Overview', 'main calls helper', '[]', x'003c0040', 'tfidf', 4), "
             "(7, 8, 'main', NULL, 'helper returns one', NULL, x'0040003c', 'tfidf', 3);"
             "INSERT INTO wiki_state (branch, last_built_at, last_commit, changed_since_build, model, page_count, "
             "manifest_hash) VALUES ('main', '2026-12-30 08:00:00', 'abc', 1, 'agent-session', 2, '');"
             "INSERT INTO schema_info (key, value) VALUES ('rebuild_mark', 'before')");
  const auto before = wiki_tables(index);
  ASSERT_EQ(before.size(), 5u);

  const Json wanted = Json::array({{{"name", "status"}, {"arguments", {{"action", "reindex"}, {"clear_existing", true}}}}});
  McpProcess client(repo, temp.path() / "state", "node", McpProcess::sdk_client(VZ_CLI_EXE, repo, {"calls", wanted.dump()}));
  const Json seen = sdk_calls(client);
  ASSERT_EQ(seen["answers"].size(), 1u) << seen;
  ASSERT_FALSE(seen["answers"][0].value("isError", false)) << seen;
  ASSERT_NE(seen["answers"][0].value("text", "").find("clear_existing"), std::string::npos) << seen;
  // The daemon lives on until the client object ends: the swap of the rebuilt index drops the mark.
  bool swapped = false;
  for (int i = 0; i < 1200 && !swapped; ++i) {
    swapped = index_rows(index, "SELECT value FROM schema_info WHERE key = 'rebuild_mark'").empty();
    if (!swapped) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(swapped) << "the rebuild did not finish";
  EXPECT_EQ(wiki_tables(index), before);
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace vantel_zorvane
