/*
 * Keeps cached answers in a list ordered by last use, with a hash map from key to list node, so a
 * lookup, a move to the back and an eviction from the front need no scan. The map and the list
 * must change together under the mutex, because the map holds iterators into the list. Expiry is
 * checked only when a key is looked up, so a stale entry still takes a place until then.
 */
#include "vantel_zorvane/storage/queries/query_cache.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "vantel_zorvane/utils/hashing.h"

namespace vantel_zorvane::storage {

double system_wall_clock() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double cache_ttl_from_environment() {
  const char* raw = std::getenv(std::string(CACHE_TTL_VARIABLE).c_str());
  if (raw == nullptr) return DEFAULT_CACHE_TTL_SECONDS;
  const std::string value(raw);
  // Declared to return double although it always throws, so that each failed check can be written
  // as a return statement.
  const auto refuse = [&]() -> double {
    throw std::invalid_argument(fmt::format("{} must be a finite number of seconds, got '{}'", CACHE_TTL_VARIABLE, value));
  };
  const auto first = value.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return refuse();
  const auto last = value.find_last_not_of(" \t\n\r\f\v");
  const std::string text = value.substr(first, last - first + 1);
  // Decimal only: strtod would also take hexadecimal floats and "nan" / "inf".
  if (text.find_first_not_of("0123456789.eE+-") != std::string::npos) return refuse();
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The whole text must be consumed: "1-2" passes the character check but parsing stops after "1",
  // so it is refused. "1e999" overflows to infinity and is refused too, while "-5" is accepted.
  if (end != text.c_str() + text.size() || !std::isfinite(seconds)) return refuse();
  return seconds;
}

// Goes through text and back: 2.0 / 3 prints as "0.667" and is read as 0.667.
double round3(double value) {
  // printf rounds the exact binary value, as Python's round does.
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return std::strtod(text, nullptr);
}

QueryCache::QueryCache(std::size_t maxsize, std::optional<double> ttl_seconds, WallClock clock)
    : maxsize_(maxsize),
      ttl_seconds_(ttl_seconds ? *ttl_seconds : cache_ttl_from_environment()),
      clock_(clock ? std::move(clock) : WallClock(system_wall_clock)) {
  stats_.max_size = static_cast<std::int64_t>(maxsize_);
}

std::string QueryCache::float_text(double value) { return fmt::format("{}", value); }

std::string QueryCache::hash_key(const std::string& joined) { return utils::sha256_hex(joined).substr(0, 32); }

std::optional<std::any> QueryCache::get(const std::string& key) {
  // Read before the lock is taken, so the caller's clock function never runs with the mutex held.
  const double now = clock_();
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) {
    ++stats_.misses;
    return std::nullopt;
  }
  auto entry = found->second;
  // An age equal to the time to live already counts as expired: with 60 seconds, an entry made at
  // 100 is served at 159.9 and dropped at 160.
  if (now - entry->created_at >= ttl_seconds_) {
    order_.erase(entry);
    index_.erase(found);
    ++stats_.misses;
    stats_.size = static_cast<std::int64_t>(order_.size());
    return std::nullopt;
  }
  // Splicing relinks the node without copying it, so the iterator kept in index_ stays valid.
  order_.splice(order_.end(), order_, entry);
  ++entry->hit_count;
  ++stats_.hits;
  return entry->data;
}

void QueryCache::set(const std::string& key, std::any data) {
  const double now = clock_();
  std::lock_guard lock(mutex_);
  if (const auto found = index_.find(key); found != index_.end()) {
    order_.erase(found->second);
    index_.erase(found);
  }
  order_.push_back(QueryCacheEntry{key, std::move(data), now, 0});
  index_[key] = std::prev(order_.end());
  evict_if_needed();
  stats_.size = static_cast<std::int64_t>(order_.size());
}

void QueryCache::evict_if_needed() {
  while (order_.size() > maxsize_) {
    // The map entry goes first because its key is read from the node that pop_front destroys. With
    // a maximum of 0, set evicts the entry it has just added.
    index_.erase(order_.front().key);
    order_.pop_front();
    ++stats_.evictions;
  }
}

void QueryCache::clear() {
  std::lock_guard lock(mutex_);
  order_.clear();
  index_.clear();
  stats_.size = 0;
}

nlohmann::ordered_json QueryCache::get_stats() const {
  std::lock_guard lock(mutex_);
  const auto total = stats_.hits + stats_.misses;
  const double rate = total > 0 ? static_cast<double>(stats_.hits) / static_cast<double>(total) : 0.0;
  nlohmann::ordered_json out;
  out["hits"] = stats_.hits;
  out["misses"] = stats_.misses;
  out["size"] = stats_.size;
  out["max_size"] = stats_.max_size;
  out["evictions"] = stats_.evictions;
  out["hit_rate"] = round3(rate);
  return out;
}

void QueryCache::reset_stats() {
  std::lock_guard lock(mutex_);
  // Size and maximum describe the present state, so they are filled in again while the counters
  // return to zero.
  stats_ = QueryCacheStats{.size = static_cast<std::int64_t>(order_.size()),
                           .max_size = static_cast<std::int64_t>(maxsize_)};
}

}  // namespace vantel_zorvane::storage
