// A repository worker's surroundings for a test: a real git repository with a few files, the
// user's directories (home, configuration, state, runtime) in the test's own directory,
// parsing in the test process, and short socket paths.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <latch>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "socket_dir.h"
#include "temp_dir.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "git_fixture.h"
#include "worker_socket.h"

namespace vantel_zorvane::test_support {

// One number read from the repository's index on a connection of its own (-1 when the
// index cannot be read).
inline long long index_count(const std::filesystem::path& repo, const std::string& sql) {
  sqlite3* db = nullptr;
  const std::string path = indexing::index_db_path(repo).string();
  long long value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// Every tool-lane thread of `worker` held until `let_go`, so tool calls wait in flight.
struct HeldToolLane {
  HeldToolLane(worker::RepoWorker& worker, int threads) : release(1) {
    auto hold = [this] { release.wait(); };
    for (int i = 0; i < threads; ++i) holds.push_back(runtime::spawn(worker.state().tool_lane.run(hold), "hold"));
  }
  asio::awaitable<void> let_go() {
    release.count_down();
    for (auto& task : holds) co_await task.wait();
  }
  std::latch release;
  std::vector<runtime::Task<void>> holds;
};

struct WorkerFixture {
  test_support::TempDir dir;
  test_support::SocketDir sockets;
  test_support::ScopedEnv parse_here{"ZORVANE_PARSE_WORKERS", "0"};
  test_support::ScopedEnv home{"HOME", (dir.path() / "home").string()};
  test_support::ScopedEnv config_home{"XDG_CONFIG_HOME", (dir.path() / "home" / ".config").string()};
  test_support::ScopedEnv state_home{"XDG_STATE_HOME", (dir.path() / "state").string()};
  test_support::ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", sockets.path().string()};

  WorkerFixture() {
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "home");
    const fs::path root = repo();
    fs::create_directories(root);
    test_support::git_init(root);
    test_support::write_file(root / "app.py", "def main():\n    return helper()\n\n\nclass App:\n    pass\n");
    test_support::write_file(root / "util.py", "def helper():\n    return 1\n");
    test_support::write_file(root / "README.md", "# Demo\n\nA small repository.\n");
    test_support::git(root, {"add", "-A"});
    test_support::git(root, {"commit", "-q", "-m", "start"});
  }

  std::filesystem::path repo() const { return dir.path() / "repo"; }

  worker::WorkerOptions options() const {
    worker::WorkerOptions options;
    options.socket_path = sockets.path() / "w.sock";
    options.control_socket_path = sockets.path() / "c.sock";
    options.tool_threads = 4;
    options.connection = worker::ConnectionSettings{100.0, 100.0, 100.0, 100.0};
    options.engine = parsing::create_parse_engine();
    return options;
  }
};

// Builds the fixture repository's index with a worker started, through its first pass, and
// stopped.
inline asio::awaitable<void> index_with_a_worker(const WorkerFixture& fixture) {
  worker::RepoWorker first(fixture.repo(), fixture.options());
  co_await first.start();
  co_await first.wait_for_index_pass();
  co_await first.stop();
}

// What `PRAGMA integrity_check` says of the repository's index, read on a connection of its own.
inline std::string integrity_check(const std::filesystem::path& repo) {
  sqlite3* db = nullptr;
  const std::string path = indexing::index_db_path(repo).string();
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + path;
  }
  sqlite3_stmt* statement = nullptr;
  std::string verdict = "no answer";
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return verdict;
}

// The keys an answer's handler gave, in order: the next steps and the freshness block that
// the last step of every answer adds are left out.
inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) {
    if (key != "next_steps" && key != "freshness") keys.push_back(key);
  }
  return keys;
}

inline asio::awaitable<Json> call_owned(TestClient* client, int id, std::string tool, Json arguments) {
  co_await client->request(id, tool, arguments);
  const Json response = co_await client->response(id, 60.0);
  co_return response.value("result", response);
}

// A tool call by the tool's own name (the command line's shape): the answer itself, or the
// error response. A plain function, so what a test passes is owned by the coroutine first.
inline asio::awaitable<Json> call(TestClient& client, int id, std::string_view tool, const Json& arguments) {
  return call_owned(&client, id, std::string(tool), arguments);
}

inline asio::awaitable<Json> ask_owned(std::filesystem::path socket, std::string method, Json params) {
  auto client = co_await TestClient::connect(socket);
  co_await client->request(1, method, params);
  const Json response = co_await client->response(1, 60.0);
  co_return response;
}

// One request on a fresh connection: the whole response.
inline asio::awaitable<Json> ask(const std::filesystem::path& socket, std::string_view method, const Json& params) {
  return ask_owned(socket, std::string(method), params);
}

}  // namespace vantel_zorvane::test_support
