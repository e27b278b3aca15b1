// Long lists of bound values: SQLite binds a bounded number of values per statement, so
// a list of ids is cut into slices of MAX_BOUND_VALUES, each its own statement; and the
// placeholder text for one slice.
//
// Only for statements whose results merge by union (lookups, existence, deletes): a
// ranked or paged statement binds its list whole, as one JSON array (see json_array).
// Pure; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

inline constexpr std::size_t MAX_BOUND_VALUES = 900;

// The values in order with repeats removed (first occurrence kept).
template <class T>
std::vector<T> unique_in_order(const std::vector<T>& values) {
  std::vector<T> out;
  std::unordered_set<T> seen;
  for (const auto& value : values) {
    if (seen.insert(value).second) out.push_back(value);
  }
  return out;
}

// Consecutive slices of at most `size` values; none for an empty list.
template <class T>
std::vector<std::span<const T>> chunked(const std::vector<T>& values, std::size_t size = MAX_BOUND_VALUES) {
  std::vector<std::span<const T>> out;
  for (std::size_t start = 0; start < values.size(); start += size) {
    out.emplace_back(values.data() + start, std::min(size, values.size() - start));
  }
  return out;
}

// "?" once per value, joined by `separator` ("" for no values).
std::string placeholders(std::size_t count, std::string_view separator = ",");

// One bound text: the values as a JSON array, for "IN (SELECT value FROM json_each(?))".
std::string json_array(const std::vector<std::string>& values);

// Row ids as bound values.
Params id_params(std::span<const std::int64_t> ids);

}  // namespace vantel_zorvane::storage
