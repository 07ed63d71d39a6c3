// EntryMap: the string-keyed map of property values (a node's or a
// relationship's properties, a map value, a row map from a client).
//
// Such maps are small, made and dropped per row, and most hold a handful of
// keys: a hash table for four entries took a block of seven slots and control
// bytes (360 bytes for property values) and a hash per key written or read.
// Here the entries sit in one array in the order they were added, and a key
// is found by scanning them while there are few; past kScanLimit entries an
// open-addressed table of positions, kept beside the array, finds them.
//
// Semantics follow a hash map's where callers rely on them: keys are unique,
// lookups take any string_view, equality ignores order, and an insertion or
// erasure may move entries (iterators and references to entries are not kept
// across either). Iteration order is the order of insertion, except that
// an erasure from a map past kScanLimit entries moves its last entry into
// the erased one's place.
// Thread safety: a plain value; const members only read, so a const map may
// be read from any thread.
#pragma once

#include "base/prefetch.h"
#include "graph/model/hash.h"
#include "graph/model/map_key.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrisk {

template <class V>
class EntryMap {
 public:
  using key_type = MapKey;
  using mapped_type = V;
  using value_type = std::pair<MapKey, V>;
  using size_type = std::size_t;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  // Up to this many entries a lookup scans; comparing lengths first makes
  // a miss cost a few compares.
  static constexpr std::size_t kScanLimit = 16;

  EntryMap() noexcept = default;
  EntryMap(const EntryMap& other) : entries_(other.entries_) {
    if (other.index_) index_ = std::make_unique<std::vector<std::uint32_t>>(*other.index_);
  }
  EntryMap(EntryMap&&) noexcept = default;
  EntryMap& operator=(const EntryMap& other) {
    if (this != &other) {
      EntryMap copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  EntryMap& operator=(EntryMap&&) noexcept = default;
  EntryMap(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
  template <class It>
  EntryMap(It first, It last) {
    insert(first, last);
  }

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Entries the array holds room for (memory accounting).
  std::size_t capacity() const noexcept { return entries_.capacity(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void clear() noexcept {
    entries_.clear();
    index_.reset();
  }
  void swap(EntryMap& other) noexcept {
    entries_.swap(other.entries_);
    index_.swap(other.index_);
  }

  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const_iterator cbegin() const noexcept { return entries_.begin(); }
  const_iterator cend() const noexcept { return entries_.end(); }

  // A read hint: starts loading the entries (any key; a small map is read
  // whole by a lookup).
  void prefetch(std::string_view) const noexcept {
    if (!entries_.empty()) prefetch_read(entries_.data());
  }

  iterator find(std::string_view key) noexcept { return entries_.begin() + position(key); }
  const_iterator find(std::string_view key) const noexcept { return entries_.begin() + position(key); }
  bool contains(std::string_view key) const noexcept { return position(key) != entries_.size(); }
  std::size_t count(std::string_view key) const noexcept { return contains(key) ? 1 : 0; }

  V& at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("EntryMap::at");
    return it->second;
  }
  const V& at(std::string_view key) const {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("EntryMap::at");
    return it->second;
  }

  V& operator[](std::string_view key) { return try_emplace(key).first->second; }
  V& operator[](const std::string& key) { return try_emplace(std::string_view(key)).first->second; }
  V& operator[](const char* key) { return try_emplace(std::string_view(key)).first->second; }
  V& operator[](const MapKey& key) { return try_emplace(key.view()).first->second; }

  // Adds `key` with a value made of `args` unless the key is there already.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    const std::string_view k(key);
    const std::size_t at = position(k);
    if (at != entries_.size()) return {entries_.begin() + at, false};
    if constexpr (std::is_same_v<std::remove_cvref_t<K>, MapKey>) {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                            std::forward_as_tuple(std::forward<Args>(args)...));
    } else {
      entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(k),
                            std::forward_as_tuple(std::forward<Args>(args)...));
    }
    added();
    return {entries_.end() - 1, true};
  }
  // Adds a key the caller knows is absent (a map being filled from another
  // map's or a dict's distinct keys): no lookup while it is small.
  template <class K, class... Args>
  V& emplace_new(K&& key, Args&&... args) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                          std::forward_as_tuple(std::forward<Args>(args)...));
    added();
    return entries_.back().second;
  }
  template <class K, class M>
  std::pair<iterator, bool> emplace(K&& key, M&& value) {
    return try_emplace(std::forward<K>(key), std::forward<M>(value));
  }
  std::pair<iterator, bool> emplace(value_type&& entry) { return insert(std::move(entry)); }
  std::pair<iterator, bool> emplace(const value_type& entry) { return insert(entry); }
  std::pair<iterator, bool> insert(const value_type& entry) { return try_emplace(entry.first, entry.second); }
  std::pair<iterator, bool> insert(value_type&& entry) {
    return try_emplace(std::move(entry.first), std::move(entry.second));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) try_emplace(first->first, first->second);
  }
  void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
  template <class K, class M>
  std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
    auto [it, added] = try_emplace(std::forward<K>(key), std::forward<M>(value));
    if (!added) it->second = std::forward<M>(value);
    return {it, added};
  }

  std::size_t erase(std::string_view key) {
    const std::size_t at = position(key);
    if (at == entries_.size()) return 0;
    erase(entries_.begin() + at);
    return 1;
  }
  // Returns the iterator to the entry that now follows the erased one's
  // predecessor (so `it = m.erase(it)` visits every other entry once).
  // A small map keeps its order; in an indexed one the last entry takes
  // the erased one's place, so that erasing many keys of a large map costs
  // no more than adding them.
  iterator erase(const_iterator it) {
    const std::size_t at = static_cast<std::size_t>(it - entries_.cbegin());
    if (!index_) {
      entries_.erase(it);
      return entries_.begin() + at;
    }
    auto& slots = *index_;
    unplace(slots, at);
    const std::size_t last = entries_.size() - 1;
    if (at != last) {
      slots[slot_of(slots, last)] = static_cast<std::uint32_t>(at + 1);
      entries_[at] = std::move(entries_[last]);
    }
    entries_.pop_back();
    if (entries_.size() <= kScanLimit) index_.reset();
    return entries_.begin() + at;
  }
  iterator erase(const_iterator first, const_iterator last) {
    const auto at = first - entries_.cbegin();
    entries_.erase(first, last);
    index_.reset();
    try {
      reindex();
    } catch (const std::bad_alloc&) {
      // Without its index the map scans, and still finds every entry.
    }
    return entries_.begin() + at;
  }

  // Same keys with equal values, in any order.
  friend bool operator==(const EntryMap& a, const EntryMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
      auto it = b.find(key);
      if (it == b.end() || !(it->second == value)) return false;
    }
    return true;
  }

 private:
  static std::size_t hash_of(std::string_view key) noexcept { return StringHash{}(key); }

  // Where `key` is, or size() when it is absent.
  std::size_t position(std::string_view key) const noexcept {
    const std::size_t n = entries_.size();
    if (!index_) {
      for (std::size_t i = 0; i < n; ++i) {
        if (entries_[i].first.view() == key) return i;
      }
      return n;
    }
    const auto& slots = *index_;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t s = hash_of(key) & mask;; s = (s + 1) & mask) {
      const std::uint32_t p = slots[s];
      if (p == 0) return n;
      if (entries_[p - 1].first.view() == key) return p - 1;
    }
  }

  // The entry just appended at the back joins the index (made once the
  // entries outgrow a scan; rebuilt twice as large once half full). When
  // the index cannot be made for want of memory the entry leaves again, so
  // that no entry is missing from the index.
  void added() {
    // Most maps never outgrow a scan; the rest is out of line.
    if (!index_ && entries_.size() <= kScanLimit) return;
    added_indexed();
  }
  void added_indexed() {
    const std::size_t n = entries_.size();
    if (index_ && n * 2 <= index_->size()) {
      place(*index_, n - 1);
      return;
    }
    if (n <= kScanLimit) return;
    try {
      reindex();
    } catch (...) {
      entries_.pop_back();
      throw;
    }
  }
  void place(std::vector<std::uint32_t>& slots, std::size_t at) const noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t s = hash_of(entries_[at].first) & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = static_cast<std::uint32_t>(at + 1);
  }
  // The slot that holds the entry at `at`.
  std::size_t slot_of(const std::vector<std::uint32_t>& slots, std::size_t at) const noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t s = hash_of(entries_[at].first) & mask;
    while (slots[s] != at + 1) s = (s + 1) & mask;
    return s;
  }
  // Empties the entry's slot, moving later slots of its probe run back so
  // that every lookup still reaches its entry without crossing a gap.
  void unplace(std::vector<std::uint32_t>& slots, std::size_t at) const noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t gap = slot_of(slots, at);
    slots[gap] = 0;
    for (std::size_t s = (gap + 1) & mask; slots[s] != 0; s = (s + 1) & mask) {
      const std::size_t home = hash_of(entries_[slots[s] - 1].first) & mask;
      // The entry may fill the gap when its home lies cyclically outside (gap, s].
      const bool outside = gap <= s ? (home <= gap || home > s) : (home <= gap && home > s);
      if (outside) {
        slots[gap] = slots[s];
        slots[s] = 0;
        gap = s;
      }
    }
  }
  void reindex() {
    const std::size_t n = entries_.size();
    if (n <= kScanLimit) {
      index_.reset();
      return;
    }
    std::size_t size = 64;
    while (size < n * 4) size *= 2;
    auto slots = std::make_unique<std::vector<std::uint32_t>>(size, 0);
    for (std::size_t i = 0; i < n; ++i) place(*slots, i);
    index_ = std::move(slots);
  }

  std::vector<value_type> entries_;
  // Positions plus one (0 = empty slot), present only past kScanLimit.
  std::unique_ptr<std::vector<std::uint32_t>> index_;
};

template <class V>
void swap(EntryMap<V>& a, EntryMap<V>& b) noexcept {
  a.swap(b);
}

}  // namespace tavrisk
