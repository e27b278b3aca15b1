/*
 * Builds and recognises keepalive messages and keeps one connection's counts. Two clocks are in
 * use: pings carry wall-clock time, which a pong only echoes, while latency and the pong rate
 * limit use monotonic_s. can_send_pong only asks; record_pong_sent has to follow each pong that
 * goes out, as it alone fills the window. The message readers accept any JSON value and fall back
 * to an empty or null result.
 */
#include "vantel_zorvane/transport/keepalive.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <fmt/format.h>

namespace vantel_zorvane::transport {

namespace {

std::string new_ping_id() {
  // Seeded once per thread, so threads share no generator state and need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}", generator());
}

bool has_type(const Json& message, const char* type) {
  if (!message.is_object()) return false;
  const auto it = message.find("type");
  return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

std::string text_member(const Json& message, const char* key) {
  if (!message.is_object()) return "";
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

double monotonic_s() {
  // A steady clock does not jump when the system time is set, so differences between two readings
  // stay valid.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Json create_ping_message() {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return Json{{"type", "ping"}, {"id", new_ping_id()}, {"timestamp", now}};
}

Json create_pong_message(const std::string& ping_id, const Json& ping_timestamp) {
  return Json{{"type", "pong"}, {"id", ping_id}, {"timestamp", ping_timestamp}};
}

Json create_goodbye_message(const std::string& reason) { return Json{{"type", "goodbye"}, {"reason", reason}}; }

bool is_ping_message(const Json& message) { return has_type(message, "ping"); }
bool is_pong_message(const Json& message) { return has_type(message, "pong"); }
bool is_goodbye_message(const Json& message) { return has_type(message, "goodbye"); }

std::string get_ping_id(const Json& message) { return text_member(message, "id"); }

Json get_ping_timestamp(const Json& ping) {
  if (!ping.is_object()) return nullptr;
  const auto it = ping.find("timestamp");
  return it != ping.end() ? *it : Json(nullptr);
}

std::string get_goodbye_reason(const Json& goodbye) { return text_member(goodbye, "reason"); }

void KeepaliveMetrics::record_ping_sent(const std::string& ping_id) {
  ++pings_sent;
  last_ping_id = ping_id;
}

void KeepaliveMetrics::record_ping_received() { ++pings_received; }

bool KeepaliveMetrics::can_send_pong(int limit) {
  // Send times are in order, so dropping from the front is enough. A pong sent at 5.0 still counts
  // against the limit at 5.9 and no longer at 6.0.
  const double now = monotonic_s();
  while (!recent_pongs_.empty() && now - recent_pongs_.front() >= 1.0) recent_pongs_.pop_front();
  return static_cast<int>(recent_pongs_.size()) < limit;
}

void KeepaliveMetrics::record_pong_sent() {
  ++pongs_sent;
  recent_pongs_.push_back(monotonic_s());
  // The window never needs more entries than the largest limit asked for; cap it anyway.
  while (recent_pongs_.size() > 1024) recent_pongs_.pop_front();
}

double KeepaliveMetrics::record_pong_received(const std::string&, double sent_at) {
  const double now = monotonic_s();
  // With sent_at 10.0 and now 10.002 this is 2 ms; a sent_at later than now gives 0, not a
  // negative latency.
  const double latency_ms = std::max(0.0, (now - sent_at) * 1000.0);
  ++pongs_received;
  ++latency_samples_;
  // Running mean without stored samples: after one of 2 ms, a 4 ms sample gives 2 + (4 - 2) / 2 =
  // 3. The count is raised first, so the divisor is at least 1.
  avg_latency_ms += (latency_ms - avg_latency_ms) / latency_samples_;
  max_latency_ms = std::max(max_latency_ms, latency_ms);
  last_pong_time = now;
  return latency_ms;
}

void KeepaliveMetrics::record_goodbye_received() { ++goodbyes_received; }

Json KeepaliveMetrics::to_dict() const {
  // The ordered JSON type keeps the keys in the order listed here.
  return Json{{"pings_sent", pings_sent},
              {"pongs_received", pongs_received},
              {"pings_received", pings_received},
              {"pongs_sent", pongs_sent},
              {"goodbyes_received", goodbyes_received},
              {"avg_latency_ms", avg_latency_ms},
              {"max_latency_ms", max_latency_ms},
              {"last_pong_time", last_pong_time},
              {"last_ping_id", last_ping_id}};
}

}  // namespace vantel_zorvane::transport
