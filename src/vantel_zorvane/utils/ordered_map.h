// An insertion-ordered map: a vector of pairs with a hash index beside it.
//
// Used wherever a table is shown or iterated in registration order and also looked up
// by key. Keys are unique; inserting a present key replaces its value in place.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantel_zorvane::utils {

// Transparent hashing so a std::string-keyed index answers std::string_view lookups.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;

  // Adds `key` at the end, or replaces the value of a key already present.
  void insert_or_assign(std::string key, V value) {
    if (auto it = index_.find(key); it != index_.end()) {
      items_[it->second].second = std::move(value);
      return;
    }
    index_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), std::move(value));
  }

  // The value of `key`, or nullptr.
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }
  // The place of `key` in insertion order (from 0), or npos.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t position(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? npos : it->second;
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

 private:
  std::vector<value_type> items_;
  std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index_;
};

}  // namespace vantel_zorvane::utils
