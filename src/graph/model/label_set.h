// LabelSet: a node's labels, each once.
//
// Every node carries its own set, and nearly every node has one label: a
// hash set made a block of its own for that one name, copied with every new
// node of a bulk load. Here a single label sits inside the set, as a
// MapKey (a short name takes no block of its own); two or more sit in one
// array. Lookups scan (nodes carry a few labels); a set built from many
// labels at once finds their repeats by sorting them instead, so that a
// node of a hundred thousand labels is not a scan per label. Iteration is
// in the order of insertion; an erasure keeps the order of the rest.
// A set holds fewer than 2^32 labels: one more fails as an allocation would.
// Thread safety: a plain value; a const set may be read from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/map_key.h"

namespace tavrisk::graph {

class LabelSet {
 public:
  using value_type = MapKey;
  using key_type = MapKey;
  using const_iterator = const MapKey*;
  using iterator = const_iterator;
  using size_type = std::size_t;

  LabelSet() noexcept = default;
  LabelSet(const LabelSet& other) : one_(other.one_) {
    if (other.size_ > 1) {
      many_ = std::make_unique<MapKey[]>(other.size_);
      std::copy(other.many_.get(), other.many_.get() + other.size_, many_.get());
      capacity_ = other.size_;
    }
    size_ = other.size_;
  }
  LabelSet& operator=(const LabelSet& other) {
    if (this != &other) {
      LabelSet copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  // A set moved from is empty.
  LabelSet(LabelSet&& other) noexcept
      : one_(std::move(other.one_)),
        many_(std::move(other.many_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  LabelSet& operator=(LabelSet&& other) noexcept {
    if (this != &other) {
      one_ = std::move(other.one_);
      many_ = std::move(other.many_);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  LabelSet(std::initializer_list<std::string_view> labels) {
    for (std::string_view l : labels) insert(l);
  }
  // `expected`: how many labels the range holds (a hint; 0 for unknown).
  template <class It>
  LabelSet(It first, It last, std::size_t expected = 0) {
    if (expected > kScanned) {
      assign_distinct(first, last, expected);
      return;
    }
    if (expected > 1) reserve_many(expected);
    for (; first != last; ++first) insert(std::string_view(*first));
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const_iterator begin() const noexcept { return size_ <= 1 ? &one_ : many_.get(); }
  const_iterator end() const noexcept { return begin() + size_; }

  const_iterator find(std::string_view label) const noexcept {
    for (const_iterator it = begin(), e = end(); it != e; ++it) {
      if (it->view() == label) return it;
    }
    return end();
  }
  bool contains(std::string_view label) const noexcept { return find(label) != end(); }
  std::size_t count(std::string_view label) const noexcept { return contains(label) ? 1 : 0; }

  // Whether the label was new.
  template <class L>
  std::pair<const_iterator, bool> insert(L&& label) {
    const std::string_view view(label);
    if (const_iterator at = find(view); at != end()) return {at, false};
    // Made before the array may move: `label` may view the set's own storage,
    // and a failed allocation leaves the set as it was.
    MapKey added(view);
    if (size_ == 0) {
      one_ = std::move(added);
    } else if (size_ == 1) {
      if (capacity_ < 2) reserve_many(4);
      many_[1] = std::move(added);
      many_[0] = std::move(one_);
    } else {
      if (size_ == capacity_) reserve_many(std::size_t{capacity_} * 2);
      many_[size_] = std::move(added);
    }
    ++size_;
    return {end() - 1, true};
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(std::string_view(*first));
  }
  template <class L>
  std::pair<const_iterator, bool> emplace(L&& label) {
    return insert(std::forward<L>(label));
  }

  // Whether the label was there.
  std::size_t erase(std::string_view label) {
    const_iterator at = find(label);
    if (at == end()) return 0;
    erase(at);
    return 1;
  }
  void erase(const_iterator at) {
    if (size_ == 1) {
      one_ = MapKey();
    } else if (size_ == 2) {
      one_ = std::move(many_[at == many_.get() ? 1 : 0]);
      many_.reset();
      capacity_ = 0;
    } else {
      MapKey* const first = many_.get();
      // The last key is left empty by the move.
      std::move(first + (at - first) + 1, first + size_, first + (at - first));
    }
    --size_;
  }
  // Room for `n` labels in all, so that adding up to that many allocates
  // for nothing but long names.
  void reserve(std::size_t n) {
    if (n > 1) reserve_many(n);
  }
  // Adds a label the set does not hold, without looking for it (the caller
  // knows it is absent): a node taking many labels at once pays a constant
  // for each, the array growing by doubling. A failure leaves the set as it
  // was.
  void append_absent(std::string_view label) {
    MapKey added(label);
    if (size_ == 0) {
      one_ = std::move(added);
      size_ = 1;
      return;
    }
    if (size_ == std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    if (size_ >= capacity_) reserve_many(std::max<std::size_t>(4, std::size_t{capacity_} * 2));
    if (size_ == 1) many_[0] = std::move(one_);
    many_[size_] = std::move(added);
    ++size_;
  }
  // Keeps the first `n` labels and drops the rest: the inverse of appending
  // them. Never fails; an array now mostly empty is given back when memory
  // for a smaller one can be had.
  void truncate(std::size_t n) noexcept {
    if (n >= size_) return;
    if (n == 0) {
      clear();
      return;
    }
    for (std::size_t i = n; i < size_; ++i) many_[i] = MapKey();
    size_ = static_cast<std::uint32_t>(n);
    settle();
  }
  // Takes out the labels at `positions` (ascending, each once), the rest
  // keeping their order, in one pass. Never fails.
  void erase_at(std::span<const std::uint32_t> positions) noexcept {
    if (positions.empty()) return;
    if (positions.size() >= size_) {
      clear();
      return;
    }
    // Two labels or more, all in the array.
    std::size_t kept = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      if (next < positions.size() && positions[next] == i) {
        ++next;
        continue;
      }
      if (kept != i) many_[kept] = std::move(many_[i]);
      ++kept;
    }
    for (std::size_t i = kept; i < size_; ++i) many_[i] = MapKey();
    size_ = static_cast<std::uint32_t>(kept);
    settle();
  }
  // Puts labels back at the positions they held: names[i] at positions[i]
  // (ascending, positions in the set as it will be), the inverse of
  // erase_at. A failure leaves the set as it was.
  void insert_at(std::span<const std::uint32_t> positions, std::span<const std::string> names) {
    if (positions.empty()) return;
    const std::size_t total = std::size_t{size_} + positions.size();
    if (total > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    auto grown = std::make_unique<MapKey[]>(total);
    // The new keys first, while the set is untouched; moving the old ones
    // over cannot fail.
    for (std::size_t i = 0; i < positions.size(); ++i) grown[positions[i]] = MapKey(names[i]);
    MapKey* const old = size_ <= 1 ? &one_ : many_.get();
    std::size_t from = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < total; ++i) {
      if (next < positions.size() && positions[next] == i) {
        ++next;
      } else {
        grown[i] = std::move(old[from++]);
      }
    }
    one_ = MapKey();
    if (total == 1) {
      one_ = std::move(grown[0]);
      many_.reset();
      capacity_ = 0;
    } else {
      many_ = std::move(grown);
      capacity_ = static_cast<std::uint32_t>(total);
    }
    size_ = static_cast<std::uint32_t>(total);
  }

  void clear() noexcept {
    one_ = MapKey();
    many_.reset();
    size_ = 0;
    capacity_ = 0;
  }

  // Same labels in any order.
  friend bool operator==(const LabelSet& a, const LabelSet& b) {
    if (a.size_ != b.size_) return false;
    if (a.size_ > kScanned) {
      std::vector<std::string_view> x(a.begin(), a.end()), y(b.begin(), b.end());
      std::sort(x.begin(), x.end());
      std::sort(y.begin(), y.end());
      return x == y;
    }
    for (const MapKey& l : a) {
      if (!b.contains(l)) return false;
    }
    return true;
  }

 private:
  // Up to this many labels, a scan of the array is quicker than a sort.
  static constexpr std::size_t kScanned = 16;

  // Fills an empty set with the distinct labels of the range, each at its
  // first mention. Plain vectors only: a table whose growth failed could not
  // even be destroyed.
  template <class It>
  void assign_distinct(It first, It last, std::size_t expected) {
    std::vector<std::string_view> views;
    views.reserve(expected);
    for (; first != last; ++first) views.emplace_back(*first);
    if (views.size() > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    // Positions sorted by label, the first mention first among equals.
    std::vector<std::uint32_t> order(views.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return views[x] < views[y]; });
    std::vector<bool> first_mention(views.size(), false);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || views[order[i]] != views[order[i - 1]]) {
        first_mention[order[i]] = true;
        ++distinct;
      }
    }
    reserve_many(distinct);
    for (std::size_t i = 0; i < views.size(); ++i) {
      if (!first_mention[i]) continue;
      many_[size_] = MapKey(views[i]);
      ++size_;
    }
    // One label sits in the set itself.
    if (size_ == 1) {
      one_ = std::move(many_[0]);
      many_.reset();
      capacity_ = 0;
    }
  }

  // After the array lost labels: one label moves into the set itself, and an
  // array mostly empty is swapped for a smaller one when that can be had.
  void settle() noexcept {
    if (size_ == 1) {
      one_ = std::move(many_[0]);
      many_.reset();
      capacity_ = 0;
      return;
    }
    if (capacity_ <= 64 || capacity_ / 4 < size_) return;
    std::unique_ptr<MapKey[]> smaller(new (std::nothrow) MapKey[size_]);
    if (!smaller) return;
    std::move(many_.get(), many_.get() + size_, smaller.get());
    many_ = std::move(smaller);
    capacity_ = size_;
  }

  // Room for `n` labels in the array, keeping those it holds.
  void reserve_many(std::size_t n) {
    if (n <= capacity_) return;
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      if (capacity_ == std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
      n = std::numeric_limits<std::uint32_t>::max();
    }
    auto grown = std::make_unique<MapKey[]>(n);
    if (size_ > 1) std::move(many_.get(), many_.get() + size_, grown.get());
    many_ = std::move(grown);
    capacity_ = static_cast<std::uint32_t>(n);
  }

  MapKey one_;                       // the label while there is one
  std::unique_ptr<MapKey[]> many_;  // every label once there are two or more
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;  // of many_
};

}  // namespace tavrisk::graph
