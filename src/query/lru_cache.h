// StringLruCache: a map from texts to values, bounded both in entries and in
// bytes, that drops its least recently used entries to make room. Each entry
// is charged the bytes its owner says the value holds, plus its key (held
// once: the index refers to the entry's own key). An entry charged more than
// the whole byte budget is not taken. Lookups take a std::string_view. Not
// thread-safe: the owner guards it (the query engine holds its cache behind
// a mutex).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <limits>
#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/hash.h"

namespace tavrisk::query {

template <class V>
class StringLruCache {
 public:
  // A capacity of 0 is raised to 1.
  explicit StringLruCache(std::size_t capacity, std::size_t max_bytes = std::numeric_limits<std::size_t>::max())
      : capacity_(capacity == 0 ? 1 : capacity), max_bytes_(max_bytes) {}

  StringLruCache(const StringLruCache&) = delete;
  StringLruCache& operator=(const StringLruCache&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t max_bytes() const noexcept { return max_bytes_; }
  std::size_t size() const noexcept { return index_.size(); }
  // The bytes charged to the entries held now.
  std::size_t bytes() const noexcept { return bytes_; }

  // The entry's value, marked most recently used; nullptr when absent. The
  // pointer stays valid until the next put.
  V* get(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->value;
  }

  // Whether the key is cached, without touching its recency.
  bool contains(std::string_view key) const {
    return index_.contains(key);
  }

  // Inserts or replaces; the entry, charged `bytes` plus its key's length,
  // becomes most recently used, and least recently used entries leave until
  // both bounds hold. An entry charged more than the byte budget is not
  // taken (an entry under its key leaves all the same). Returns the values
  // that left, so the caller can drop them outside its lock.
  std::vector<V> put(std::string key, V value, std::size_t bytes = 0) {
    std::vector<V> dropped;
    const std::size_t charge = bytes + key.size();
    if (auto it = index_.find(key); it != index_.end()) {
      const typename Order::iterator entry = it->second;
      index_.erase(it);  // before the key it views goes
      bytes_ -= entry->bytes;
      dropped.push_back(std::move(entry->value));
      order_.erase(entry);
    }
    if (charge > max_bytes_) return dropped;
    while (!order_.empty() && (index_.size() >= capacity_ || bytes_ + charge > max_bytes_)) {
      Entry& last = order_.back();
      bytes_ -= last.bytes;
      dropped.push_back(std::move(last.value));
      index_.erase(last.key);
      order_.pop_back();
    }
    order_.push_front(Entry{std::move(key), std::move(value), charge});
    index_.emplace(order_.front().key, order_.begin());
    bytes_ += charge;
    return dropped;
  }

  // Empties the cache; returns the values that were in it, so the caller
  // chooses where they are freed.
  std::vector<V> take_all() {
    std::vector<V> out;
    out.reserve(order_.size());
    for (Entry& entry : order_) out.push_back(std::move(entry.value));
    index_.clear();
    order_.clear();
    bytes_ = 0;
    return out;
  }

 private:
  struct Entry {
    std::string key;
    V value;
    std::size_t bytes;
  };
  using Order = std::list<Entry>;

  std::size_t capacity_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  Order order_;  // most recently used first
  // Keys are views of the entries' own keys; list nodes never move.
  absl::flat_hash_map<std::string_view, typename Order::iterator, StringHash, StringEq> index_;
};

}  // namespace tavrisk::query
