// The worker's status answer and the thread budget of its pools.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vantel_zorvane/utils/whole_numbers.h"
#include "vantel_zorvane/worker/mcp_methods.h"

namespace vantel_zorvane::worker {

namespace {

// A whole number from a JSON number (truncated) or integer text, as int() reads it; a
// number beyond the range of int is held at its end.
int whole_number(const Json& value, const char* what) {
  if (value.is_number() && !(value.is_number_float() && !std::isfinite(value.get<double>()))) {
    return static_cast<int>(std::clamp<std::int64_t>(*utils::clamped_whole(value), std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t used = 0;
    try {
      const int number = std::stoi(text, &used);
      if (used == text.size()) return number;
    } catch (const std::exception&) {
    }
  }
  throw std::invalid_argument(std::string(what) + " is not a whole number: " + value.dump());
}

}  // namespace

int pool_threads_of(int team, int tool_lane_threads, const PoolSizes& sizes) {
  int lanes = tool_lane_threads + sizes.pass_threads + sizes.maintenance_threads;
  if (sizes.wiki_concurrency) lanes += std::max(0, whole_number(*sizes.wiki_concurrency, "the wiki concurrency"));
  // The lanes and the wiki pool may run the local embedding model, so each of their threads
  // counts with its team; the parse feeders and the decision-model calls do not run it.
  int threads = lanes * team + sizes.unpooled_threads;
  if (sizes.parse_threads) threads += whole_number(*sizes.parse_threads, "the parse threads");
  if (sizes.resolver_enabled) threads += whole_number(sizes.max_parallel_calls, "the decision model's parallel calls");
  return threads;
}

int McpMethods::pool_threads(int team) { return pool_threads_of(team, runtime::DEFAULT_THREADS, host_.pool_sizes()); }

asio::awaitable<Json> McpMethods::handle_worker_status(Json) {
  auto& clients = host_.clients();
  std::size_t client_count = 0;
  {
    auto held = co_await runtime::Held<runtime::Lock>::take(clients.lock);
    client_count = clients.protocols.size();
  }
  // From here to the census nothing waits, so the first nine keys tell one moment.
  Json answer = Json::object();
  answer["repo_path"] = host_.repo_root().string();
  answer["socket_path"] = host_.socket_path();
  const auto started = host_.started_at();
  answer["started_at"] = started ? Json(*started) : Json(nullptr);
  answer["last_activity"] = host_.last_activity();
  answer["client_count"] = client_count;
  Json lane = Json::object();
  lane["running"] = host_.offloader().active();
  lane["slow_waiting"] = host_.offloader().slow_waiting();
  answer["tool_lane"] = std::move(lane);
  answer["requests"] = host_.inflight().snapshot();
  const auto embedding = host_.embedding_status();
  answer["embedding"] = embedding ? *embedding : Json(nullptr);
  answer["passes"] = host_.passes_status();
  const Json budget = host_.thread_budget();
  auto census = [this, budget] { return host_.thread_census_report(budget); };
  answer["threads"] = co_await host_.offloader().run(census);
  co_return answer;
}

}  // namespace vantel_zorvane::worker
