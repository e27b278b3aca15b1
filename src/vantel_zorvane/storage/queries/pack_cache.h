// The context pack cache: packs of code context built for a task, kept so the same
// request is not built twice, in a bounded least-recently-used map with a time to live
// and, given a directory, as one JSON file per entry that outlives the process.
//
// `invalidate_all` makes every earlier key unreachable (a counter is part of each key)
// and deletes the entries in memory and on disk. The directory belongs to the cache:
// every "*.json" in it is the cache's. Files are written atomically (temporary file,
// fsync, rename), so a reader never sees half a pack. Each public operation holds the
// instance's mutex; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/query_cache.h"

namespace vantel_zorvane::storage {

// The member of a cache file that holds its creation time; names beginning with
// PACK_CACHE_RESERVED_PREFIX are the cache's and are removed from a pack read back.
inline constexpr std::string_view PACK_CACHE_CREATED_AT = "_cache_created_at";
inline constexpr std::string_view PACK_CACHE_RESERVED_PREFIX = "_cache_";
inline constexpr std::size_t DEFAULT_PACK_CACHE_ENTRIES = 100;
inline constexpr double DEFAULT_PACK_CACHE_TTL_SECONDS = 3600.0;

struct CacheEntry {
  std::string key;
  nlohmann::ordered_json data;
  double created_at = 0;
  std::int64_t hit_count = 0;
};

class ContextPackCache {
 public:
  // Creates `cache_dir` with any missing parents (a filesystem error reaches the caller).
  explicit ContextPackCache(std::optional<std::filesystem::path> cache_dir = std::nullopt,
                            std::size_t max_entries = DEFAULT_PACK_CACHE_ENTRIES,
                            double ttl_seconds = DEFAULT_PACK_CACHE_TTL_SECONDS, WallClock clock = system_wall_clock);

  // 16 hex digits of the SHA-256 of the task, budget, filter (none and "" alike) and the
  // invalidation counter, each text part prefixed by its length in bytes so that a colon
  // inside a task cannot make two requests share a key.
  std::string make_key(std::string_view task, std::int64_t token_budget,
                       const std::optional<std::string>& component_filter = std::nullopt) const;
  // The fresh pack of the request (from memory, else from its file), or none. An expired
  // file is deleted; a corrupt one is logged, deleted, and answered with none.
  std::optional<nlohmann::ordered_json> get(std::string_view task, std::int64_t token_budget,
                                            const std::optional<std::string>& component_filter = std::nullopt);
  // Stores the pack (an object) in memory and, with a directory, in its file; a failed
  // file write is logged and the entry stays in memory.
  void set(std::string_view task, std::int64_t token_budget, const std::optional<std::string>& component_filter,
           const nlohmann::ordered_json& data);
  // Raises the counter and deletes every entry, in memory and on disk.
  void invalidate_all();
  // "entries", "max_entries", "total_hits", "disk_enabled", in order.
  nlohmann::ordered_json get_stats() const;
  // Empties memory and disk and sets the counter back to 0.
  void clear();

  const std::optional<std::filesystem::path>& cache_dir() const { return cache_dir_; }

 private:
  std::string key_locked(std::string_view task, std::int64_t token_budget,
                         const std::optional<std::string>& component_filter) const;
  std::filesystem::path file_of(const std::string& key) const { return *cache_dir_ / (key + ".json"); }
  void store_locked(CacheEntry entry);
  void evict_if_needed();  // with mutex_ held
  void delete_files();     // with mutex_ held
  std::optional<nlohmann::ordered_json> load_file(const std::string& key, double now);

  const std::optional<std::filesystem::path> cache_dir_;
  const std::size_t max_entries_;
  const double ttl_seconds_;
  const WallClock clock_;
  mutable std::mutex mutex_;
  // Least recently used first; the three below are guarded by mutex_.
  std::list<CacheEntry> order_;
  std::unordered_map<std::string, std::list<CacheEntry>::iterator> index_;
  std::int64_t invalidation_counter_ = 0;
};

}  // namespace vantel_zorvane::storage
