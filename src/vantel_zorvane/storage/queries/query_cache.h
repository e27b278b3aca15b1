// The query cache of one repository: results of expensive index queries kept in memory
// for a short time, bounded, least recently used first out, with hit, miss and eviction
// counts.
//
// Knows nothing of the index and does no input or output; an entry leaves only when it
// is found expired, evicted, replaced or cleared. Each public operation holds the
// instance's mutex, so any thread may call any of them.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::storage {

// Seconds of the wall clock since the Unix epoch; a seam so tests can move time.
using WallClock = std::function<double()>;
double system_wall_clock();

// The environment variable that gives the default time to live, in seconds.
inline constexpr std::string_view CACHE_TTL_VARIABLE = "ZORVANE_CACHE_TTL";
// The default time to live when the variable is unset.
inline constexpr double DEFAULT_CACHE_TTL_SECONDS = 60.0;
inline constexpr std::size_t DEFAULT_QUERY_CACHE_SIZE = 1000;

// The value of ZORVANE_CACHE_TTL (decimal seconds, blanks around it allowed), or the
// default when it is unset. Text that is no finite number (an empty value, a word, nan,
// inf) throws std::invalid_argument with a message naming the variable and the value.
double cache_ttl_from_environment();

struct QueryCacheEntry {
  std::string key;
  std::any data;
  double created_at = 0;
  std::int64_t hit_count = 0;
};

struct QueryCacheStats {
  std::int64_t hits = 0;
  std::int64_t misses = 0;
  std::int64_t size = 0;
  std::int64_t max_size = 0;
  std::int64_t evictions = 0;
};

class QueryCache {
 public:
  // `ttl_seconds` none: read ZORVANE_CACHE_TTL now (see cache_ttl_from_environment). A
  // given value, zero and negative included, is used as it is.
  explicit QueryCache(std::size_t maxsize = DEFAULT_QUERY_CACHE_SIZE, std::optional<double> ttl_seconds = std::nullopt,
                      WallClock clock = system_wall_clock);

  // The first 32 hex digits of the SHA-256 of the prefix and the arguments' text forms
  // joined by ":" (texts as they are, integers in decimal, booleans True / False).
  template <class... Args>
  static std::string make_key(std::string_view prefix, const Args&... args) {
    std::string joined(prefix);
    ((joined += ":", joined += key_part(args)), ...);
    return hash_key(joined);
  }

  // The value stored under `key` while it is fresh (its age below the time to live);
  // none when absent or expired (an expired entry is dropped).
  std::optional<std::any> get(const std::string& key);
  // Stores or replaces the entry (its age and hits start afresh) as the most recent one.
  void set(const std::string& key, std::any data);
  // Drops every entry; of the counters only "size" changes.
  void clear();
  // "hits", "misses", "size", "max_size", "evictions", "hit_rate" (3 decimals), in order.
  nlohmann::ordered_json get_stats() const;
  // Counters afresh; the entries stay.
  void reset_stats();

  std::size_t maxsize() const { return maxsize_; }
  double ttl_seconds() const { return ttl_seconds_; }

 private:
  template <class T>
  static std::string key_part(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      return value ? "True" : "False";
    } else if constexpr (std::is_integral_v<T>) {
      return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      return float_text(static_cast<double>(value));
    } else {
      return std::string(std::string_view(value));
    }
  }
  static std::string float_text(double value);
  static std::string hash_key(const std::string& joined);
  void evict_if_needed();  // with mutex_ held

  const std::size_t maxsize_;
  const double ttl_seconds_;
  const WallClock clock_;
  mutable std::mutex mutex_;
  // Least recently used first. Both guarded by mutex_.
  std::list<QueryCacheEntry> order_;
  std::unordered_map<std::string, std::list<QueryCacheEntry>::iterator> index_;
  QueryCacheStats stats_;  // guarded by mutex_
};

// Python's round(value, 3) for a figure shown with three decimals.
double round3(double value);

}  // namespace vantel_zorvane::storage
