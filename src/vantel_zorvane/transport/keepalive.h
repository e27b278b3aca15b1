// Keepalive on a framed connection: the ping, pong and goodbye messages both sides send
// between JSON-RPC messages, and the counters of one connection's keepalive.
//
// Wire forms (JSON objects, never JSON-RPC, so neither side mistakes one for a request):
//   {"type": "ping", "id": "<16 hex>", "timestamp": <wall-clock seconds>}
//   {"type": "pong", "id": "<the ping's id>", "timestamp": <the ping's timestamp>}
//   {"type": "goodbye", "reason": "<why the sender closes>"}
#pragma once

#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::transport {

using Json = nlohmann::ordered_json;

// Pongs a side sends per second at most: a peer that floods pings gets the rest unanswered.
inline constexpr int DEFAULT_PING_RATE_LIMIT = 10;
// An average ping latency above this, in milliseconds, is worth a warning when a
// connection ends: a local socket answers in well under one.
inline constexpr double LATENCY_WARNING_THRESHOLD_MS = 500.0;
// A share of unanswered pings above this is worth a warning when a connection ends.
inline constexpr double PACKET_LOSS_WARNING_THRESHOLD = 0.1;

// Seconds of the monotonic clock, the clock of every send time below.
double monotonic_s();

Json create_ping_message();
Json create_pong_message(const std::string& ping_id, const Json& ping_timestamp);
Json create_goodbye_message(const std::string& reason);

bool is_ping_message(const Json& message);
bool is_pong_message(const Json& message);
bool is_goodbye_message(const Json& message);

// The id of a ping or pong; empty when it has none or it is not text.
std::string get_ping_id(const Json& message);
// The timestamp a pong hands back; null when the ping has none.
Json get_ping_timestamp(const Json& ping);
// The reason of a goodbye; empty when it has none or it is not text.
std::string get_goodbye_reason(const Json& goodbye);

// The keepalive counters of one connection. Not thread-safe: one connection's tasks share it
// on one event loop.
class KeepaliveMetrics {
 public:
  void record_ping_sent(const std::string& ping_id);
  void record_ping_received();
  // Whether a pong may go out now: fewer than `limit` were sent within the last second.
  bool can_send_pong(int limit = DEFAULT_PING_RATE_LIMIT);
  void record_pong_sent();
  // Counts the pong and its latency (now minus `sent_at`, monotonic seconds); gives the
  // latency in milliseconds.
  double record_pong_received(const std::string& ping_id, double sent_at);
  void record_goodbye_received();

  // {"pings_sent", "pongs_received", "pings_received", "pongs_sent", "goodbyes_received",
  //  "avg_latency_ms", "max_latency_ms", "last_pong_time", "last_ping_id"}
  Json to_dict() const;

  int pings_sent = 0;
  int pongs_received = 0;  // a pong without a known ping is counted by the caller
  int pings_received = 0;
  int pongs_sent = 0;
  int goodbyes_received = 0;
  double avg_latency_ms = 0.0;  // the mean over every pong with a known send time
  double max_latency_ms = 0.0;
  double last_pong_time = 0.0;  // monotonic seconds; 0 before the first pong
  std::string last_ping_id;

 private:
  int latency_samples_ = 0;
  std::deque<double> recent_pongs_;  // send times within the last second, at most `limit`
};

}  // namespace vantel_zorvane::transport
