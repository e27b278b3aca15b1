// A real repository worker for a benchmark: the run's own user directories, the worker's
// options beside its sockets, tool calls over its socket and a wait for its passes to rest.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/worker/pass_scheduler.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::bench_support {

inline void write_whole(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Makes `base` afresh and points the process's home and user directories inside it, so that
// the worker's files stay within the run's own folder.
inline void isolate_user_dirs(const std::filesystem::path& base) {
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base / "home");
  ::setenv("HOME", (base / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (base / "home/.config").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
}

// A worker's options with its sockets in `base`, long connection limits and its own parse
// engine.
inline worker::WorkerOptions worker_options(const std::filesystem::path& base) {
  worker::WorkerOptions options;
  options.socket_path = base / "w.sock";
  options.control_socket_path = base / "c.sock";
  options.connection = worker::ConnectionSettings{100.0, 100.0, 100.0, 100.0};
  options.engine = parsing::create_parse_engine();
  return options;
}

// A request, made outside any coroutine frame (g++ 12 mishandles literal arrays in one).
inline nlohmann::ordered_json tool_request(std::int64_t id, const std::string& tool,
                                           const nlohmann::ordered_json& arguments) {
  return nlohmann::ordered_json{{"jsonrpc", "2.0"}, {"id", id}, {"method", tool}, {"params", arguments}};
}

inline nlohmann::ordered_json pong_for(const nlohmann::ordered_json& ping) {
  return transport::create_pong_message(transport::get_ping_id(ping), transport::get_ping_timestamp(ping));
}

// One tool call over the worker's socket (a tool's own name is a method there), each message
// awaited at most `limit_s`; the call's result, or the whole answer when it has none.
inline asio::awaitable<nlohmann::ordered_json> call_tool(transport::FramedProtocol& protocol,
                                                         nlohmann::ordered_json request, double limit_s) {
  co_await protocol.write(request);
  const nlohmann::ordered_json id = request["id"];
  for (;;) {
    auto message = co_await protocol.receive(limit_s);
    if (!message) throw std::runtime_error("the worker closed the connection");
    if (transport::is_ping_message(*message)) {
      const nlohmann::ordered_json pong = pong_for(*message);
      co_await protocol.write(pong);
      continue;
    }
    if (message->contains("id") && (*message)["id"] == id) {
      co_return message->contains("result") ? (*message)["result"] : *message;
    }
  }
}

// Whether the worker runs no indexing and its passes rest.
inline bool worker_idle(worker::RepoWorker& worker) {
  return worker.state().indexing_in_progress == 0 && worker.state().passes->idle();
}

// Waits until the worker is idle (at most `limit_s`); whether it came to be.
inline asio::awaitable<bool> settled(worker::RepoWorker& worker, double limit_s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
  while (std::chrono::steady_clock::now() < end) {
    if (worker_idle(worker)) co_return true;
    co_await runtime::sleep(runtime::Seconds(0.02));
  }
  co_return false;
}

// Removes the run's folder `base`; false, the run skipped with `failure`, when that says why
// it failed.
inline bool run_ended(benchmark::State& state, const std::filesystem::path& base, const std::string& failure) {
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  if (failure.empty()) return true;
  state.SkipWithError(failure.c_str());
  return false;
}

}  // namespace vantel_zorvane::bench_support
