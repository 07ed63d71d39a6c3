// LruCache: a fixed-capacity map that drops its least recently used entry to
// make room. Not thread-safe: the owner guards it (the query engine holds its
// cache behind a mutex).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <list>
#include <utility>

#include "graph/hash.h"

namespace tavrisk::query {

template <class K, class V, class Hash = typename absl::flat_hash_map<K, int>::hasher,
          class Eq = typename absl::flat_hash_map<K, int>::key_equal>
class LruCache {
 public:
  // A capacity of 0 is raised to 1.
  explicit LruCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return index_.size(); }

  // The entry's value, marked most recently used; nullptr when absent. The
  // pointer stays valid until the next put.
  template <class Key>
  V* get(const Key& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }

  // Whether the key is cached, without touching its recency.
  template <class Key>
  bool contains(const Key& key) const {
    return index_.contains(key);
  }

  // Inserts or replaces; the entry becomes most recently used. A new key in a
  // full cache first evicts the least recently used entry.
  void put(K key, V value) {
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(std::move(key), std::move(value));
    index_.emplace(order_.front().first, order_.begin());
  }

 private:
  using Order = std::list<std::pair<K, V>>;
  std::size_t capacity_;
  Order order_;  // most recently used first
  absl::flat_hash_map<K, typename Order::iterator, Hash, Eq> index_;
};

// String-keyed cache with lookups by std::string_view.
template <class V>
using StringLruCache = LruCache<std::string, V, StringHash, StringEq>;

}  // namespace tavrisk::query
