/*
 * Answers a request from a list in memory with an index over it, and falls back to a file named
 * after the request's key. A pack read from disk joins the list through the same store and evict
 * steps as a new one, so both paths share one order of use and one size limit. Evicting an entry
 * deletes its file as well. The public operations take the mutex once and the private helpers
 * expect it held, because the mutex is not recursive.
 */
#include "vantel_zorvane/storage/queries/pack_cache.h"

#include "vantel_zorvane/utils/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/hashing.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/json_depth.h"

namespace vantel_zorvane::storage {

namespace {

const logging::Logger& logger() {
  static const logging::Logger log("vantel_zorvane.storage.pack_cache");
  return log;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::system_category()));
}

// For deletions whose failure must not stop the caller: the error code overload reports instead of
// throwing, and the result is dropped.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// substr clamps to the length of the name, so a name shorter than the prefix just compares
// unequal.
bool reserved(std::string_view name) { return name.substr(0, PACK_CACHE_RESERVED_PREFIX.size()) == PACK_CACHE_RESERVED_PREFIX; }

}  // namespace

ContextPackCache::ContextPackCache(std::optional<std::filesystem::path> cache_dir, std::size_t max_entries,
                                   double ttl_seconds, WallClock clock)
    : cache_dir_(std::move(cache_dir)),
      max_entries_(max_entries),
      ttl_seconds_(ttl_seconds),
      clock_(clock ? std::move(clock) : WallClock(system_wall_clock)) {
  if (cache_dir_) std::filesystem::create_directories(*cache_dir_);
}

std::string ContextPackCache::make_key(std::string_view task, std::int64_t token_budget,
                                       const std::optional<std::string>& component_filter) const {
  std::lock_guard lock(mutex_);
  return key_locked(task, token_budget, component_filter);
}

// Needs mutex_ held, as it reads the counter. Task "a:b", budget 500, no filter and counter 0 give
// the text "3:a:b:500:0::0" to hash.
std::string ContextPackCache::key_locked(std::string_view task, std::int64_t token_budget,
                                         const std::optional<std::string>& component_filter) const {
  const std::string filter = component_filter.value_or("");
  const std::string text = std::to_string(task.size()) + ":" + std::string(task) + ":" + std::to_string(token_budget) +
                           ":" + std::to_string(filter.size()) + ":" + filter + ":" +
                           std::to_string(invalidation_counter_);
  return utils::sha256_hex(text).substr(0, 16);
}

std::optional<nlohmann::ordered_json> ContextPackCache::get(std::string_view task, std::int64_t token_budget,
                                                            const std::optional<std::string>& component_filter) {
  std::lock_guard lock(mutex_);
  const auto key = key_locked(task, token_budget, component_filter);
  if (const auto found = index_.find(key); found != index_.end()) {
    auto entry = found->second;
    // An entry exactly as old as the time to live has expired: stored at 1000 with 3600 seconds,
    // it is served at 4599.9 but not at 4600.
    if (clock_() - entry->created_at < ttl_seconds_) {
      // Moves the node to the most recently used end without copying it; splice keeps list
      // iterators valid, so index_ needs no update.
      order_.splice(order_.end(), order_, entry);
      ++entry->hit_count;
      return entry->data;
    }
    order_.erase(entry);
    index_.erase(found);
  }
  if (!cache_dir_) return std::nullopt;
  return load_file(key, clock_());
}

// Needs mutex_ held, since it stores what it reads. An exception inside the try block counts as a
// corrupt file.
std::optional<nlohmann::ordered_json> ContextPackCache::load_file(const std::string& key, double now) {
  const auto path = file_of(key);
  std::error_code missing;
  // With the error code overload, a path that cannot be examined is a miss, not an exception.
  if (!std::filesystem::exists(path, missing)) return std::nullopt;
  try {
    // Opened close-on-exec, and never a FIFO or device left where an entry was.
    utils::FileReadError failure;
    const auto text = utils::read_regular_file(path, failure);
    // EIO stands in when the reader gives no code, so the exception never carries 0, which means
    // success.
    if (!text) fail(failure.not_regular ? "cannot read" : "cannot open", path, failure.code ? failure.code : EIO);
    utils::check_json_depth(*text, "the file");
    const auto object = nlohmann::ordered_json::parse(*text);
    if (!object.is_object()) throw std::runtime_error("the file holds no JSON object");
    // A file without a stamp keeps 0, so its age is the whole clock reading.
    double created_at = 0;
    if (const auto stamp = object.find(std::string(PACK_CACHE_CREATED_AT)); stamp != object.end()) {
      if (!stamp->is_number()) throw std::runtime_error("its creation time is no number");
      created_at = stamp->get<double>();
    }
    if (now - created_at >= ttl_seconds_) {
      std::filesystem::remove(path);
      return std::nullopt;
    }
    nlohmann::ordered_json pack = nlohmann::ordered_json::object();
    for (const auto& [name, value] : object.items()) {
      if (!reserved(name)) pack[name] = value;
    }
    // Keeps the creation time from the file, so a reload does not lengthen the pack's life; the
    // hit count starts again at 0.
    store_locked(CacheEntry{key, pack, created_at, 0});
    evict_if_needed();
    return pack;
  } catch (const std::exception& error) {
    logger().warning_with(error, "Removing corrupted context pack cache file: {}", path.string());
    // A failure of this deletion reaches the caller: the file would be found again.
    if (std::filesystem::exists(path)) std::filesystem::remove(path);
    return std::nullopt;
  }
}

void ContextPackCache::set(std::string_view task, std::int64_t token_budget,
                           const std::optional<std::string>& component_filter, const nlohmann::ordered_json& data) {
  std::lock_guard lock(mutex_);
  const auto key = key_locked(task, token_budget, component_filter);
  const double created_at = clock_();
  store_locked(CacheEntry{key, data, created_at, 0});
  evict_if_needed();
  if (!cache_dir_) return;
  const auto path = file_of(key);
  try {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object[std::string(PACK_CACHE_CREATED_AT)] = created_at;
    if (data.is_object()) {
      for (const auto& [name, value] : data.items()) {
        // Skipped so that a member of the pack cannot overwrite the stamp set above.
        if (name != PACK_CACHE_CREATED_AT) object[name] = value;
      }
    }
    utils::atomic_write_text(path, utils::json_dumps(object), false);
  } catch (const std::exception& error) {
    logger().warning_with(error, "Disk write failed for context pack cache file: {}", path.string());
  }
}

// Replaces an entry with the same key, so order_ and index_ keep one node per key; the new one
// goes to the most recently used end.
void ContextPackCache::store_locked(CacheEntry entry) {
  if (const auto found = index_.find(entry.key); found != index_.end()) {
    order_.erase(found->second);
    index_.erase(found);
  }
  // Copied first, because the move below leaves entry.key unspecified.
  const auto key = entry.key;
  order_.push_back(std::move(entry));
  index_[key] = std::prev(order_.end());
}

void ContextPackCache::evict_if_needed() {
  while (order_.size() > max_entries_) {
    // A copy, not a reference: the key is still needed for the file name after pop_front destroys
    // the node.
    const auto key = order_.front().key;
    index_.erase(key);
    order_.pop_front();
    if (cache_dir_) remove_quietly(file_of(key));
  }
}

void ContextPackCache::delete_files() {
  if (!cache_dir_) return;
  std::error_code error;
  // Paths are gathered before any is removed, so the directory does not change under the iterator.
  // A listing error ends the loop, and the files found so far are still deleted.
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(*cache_dir_, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    // "*.json" as a glob reads it: hidden files (the temporaries) are not matched.
    const auto name = path.filename().string();
    if (path.extension() == ".json" && !name.empty() && name.front() != '.') files.push_back(path);
  }
  for (const auto& path : files) remove_quietly(path);
}

void ContextPackCache::invalidate_all() {
  std::lock_guard lock(mutex_);
  ++invalidation_counter_;
  order_.clear();
  index_.clear();
  delete_files();
}

// With the counter back at 0 a request gets the key it had in a new cache, so here old packs go by
// being deleted, not by a change of key.
void ContextPackCache::clear() {
  std::lock_guard lock(mutex_);
  order_.clear();
  index_.clear();
  invalidation_counter_ = 0;
  delete_files();
}

nlohmann::ordered_json ContextPackCache::get_stats() const {
  std::lock_guard lock(mutex_);
  std::int64_t hits = 0;
  // Counts only entries still in memory: the hits of an evicted, expired or replaced entry leave
  // the total with it.
  for (const auto& entry : order_) hits += entry.hit_count;
  nlohmann::ordered_json out;
  out["entries"] = order_.size();
  out["max_entries"] = max_entries_;
  out["total_hits"] = hits;
  out["disk_enabled"] = cache_dir_.has_value();
  return out;
}

}  // namespace vantel_zorvane::storage
