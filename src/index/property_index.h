// PropertyIndex: the values of one property on the nodes of one label, in
// index-key order (PropertyValue::cmp), each with the set of nodes holding it.
//
// Ownership: a PropertyIndex owns its keys and id sets. It has no lock of its
// own; the registry hands it out as a LockedPropertyIndex, whose read-write lock
// guards every access (read() for lookups and ranges, write() for changes).
#pragma once

#include <absl/container/btree_map.h>
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/types/compare.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "graph/model/property.h"
#include "graph/model/types.h"

namespace tavrisk::index {

using graph::NodeId;
using graph::PropertyValue;

// The ids under one key. Most values are held by a single node, so one id lives
// inline and a hash set is allocated only from the second id on. Never empty
// while it sits in an index: a key goes with its last id.
class IdSet {
 public:
  explicit IdSet(NodeId first) : single_(first) {}
  IdSet(IdSet&&) noexcept = default;
  IdSet& operator=(IdSet&&) noexcept = default;
  IdSet(const IdSet& other);
  IdSet& operator=(const IdSet& other);

  std::size_t size() const { return many_ ? many_->size() : 1; }
  bool contains(NodeId id) const { return many_ ? many_->contains(id) : single_ == id; }
  // The first id in set order.
  NodeId first() const { return many_ ? *many_->begin() : single_; }

  // Adds the id; no change when present.
  void insert(NodeId id);
  // Takes the id out; returns true when it was the last one (the caller then
  // drops the key). An absent id changes nothing and returns false.
  bool erase_is_last(NodeId id);

  template <class F>
  void for_each(F&& f) const {
    if (many_) {
      for (NodeId id : *many_) f(id);
    } else {
      f(single_);
    }
  }

 private:
  NodeId single_;
  std::unique_ptr<absl::flat_hash_set<NodeId>> many_;
};

// One side of a range: Included(v) admits v, Excluded(v) only keys beyond v,
// Unbounded every key on that side.
struct Bound {
  enum class Kind { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  PropertyValue value;

  static Bound included(PropertyValue v) { return {Kind::Included, std::move(v)}; }
  static Bound excluded(PropertyValue v) { return {Kind::Excluded, std::move(v)}; }
  static Bound unbounded() { return {}; }
};

class PropertyIndex {
 public:
  // PropertyValue::cmp as a three-way comparison, which lets the B-tree settle
  // each node with one comparison per probe. Same-kind integers, timestamps and
  // strings (the usual keys) are compared inline.
  struct KeyCompare {
    absl::weak_ordering operator()(const PropertyValue& a, const PropertyValue& b) const {
      if (a.kind() == b.kind()) {
        switch (a.kind()) {
          case PropertyValue::Kind::Integer: return three_way(a.as_integer(), b.as_integer());
          case PropertyValue::Kind::DateTime: return three_way(a.as_datetime(), b.as_datetime());
          case PropertyValue::Kind::String: return three_way(a.as_string().compare(b.as_string()), 0);
          default: break;
        }
      }
      const auto o = PropertyValue::cmp(a, b);
      return o < 0 ? absl::weak_ordering::less : o > 0 ? absl::weak_ordering::greater : absl::weak_ordering::equivalent;
    }
    template <class T>
    static absl::weak_ordering three_way(T x, T y) {
      return x < y ? absl::weak_ordering::less : y < x ? absl::weak_ordering::greater : absl::weak_ordering::equivalent;
    }
  };
  using Map = absl::btree_map<PropertyValue, IdSet, KeyCompare>;

  // Whether the index changed (the id was not yet, or was, under the value).
  bool insert(PropertyValue value, NodeId id);
  // Inserts every pair, as insert() one by one would: sorted by key first, so
  // that filling an index appends at the map's end instead of descending the
  // tree for each value (an empty index then fills in one ordered pass).
  void insert_all(std::vector<std::pair<PropertyValue, NodeId>> pairs);
  bool remove(const PropertyValue& value, NodeId id);

  // The ids under the keys within the bounds, keys ascending, each key's ids in
  // set order. Bounds that admit no key (a start beyond the end, or one value
  // excluded at both ends) give an empty list.
  std::vector<NodeId> range(const Bound& start, const Bound& end) const;

  // The set of ids of exactly this value, or null when nobody holds it.
  const IdSet* find(const PropertyValue& value) const;
  // The nodes the filter's equality finds for the integer v, by one hash
  // probe instead of a descent of the ordered keys: true when that answer is
  // whole (no float key, which could equal v, is held and at most one node
  // holds v), with that node in `id`; false sends the caller to the ordered
  // keys. Date-time keys, which an integer also equals, are not looked at.
  bool find_integer(std::int64_t v, std::optional<NodeId>& id) const;
  // Starts loading what find_integer(v) reads; changes nothing.
  void prefetch_integer(std::int64_t v) const { integers_.prefetch(v); }
  std::size_t count(const PropertyValue& value) const;

  std::size_t key_count() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const Map& entries() const { return map_; }

 private:
  // Marks an integer held by several nodes in `integers_`.
  static constexpr NodeId kSeveral{~std::uint64_t{0}};

  // Brings `integers_` and `floats_` up to date for `key`, whose ids are now
  // `ids` (null once the key is gone); `added` when the key is new.
  void note_key(const PropertyValue& key, const IdSet* ids, bool added);

  Map map_;
  // Every integer key with its one node (or kSeveral), for exact lookups of
  // id-like keys at the cost of one hash probe rather than a descent through
  // the ordered keys, whose nodes are cold in a large index.
  absl::flat_hash_map<std::int64_t, NodeId> integers_;
  std::size_t floats_ = 0;  // float keys held
};

// A PropertyIndex behind its own read-write lock; the unit a registry hands out.
// read() and write() hold the lock for the duration of the callback only; never
// call into a registry from inside one (registry locks come first).
class LockedPropertyIndex {
 public:
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(index_));
  }
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(index_);
  }

  // Convenience readers that take the read lock themselves.
  std::vector<NodeId> range(const Bound& start, const Bound& end) const {
    return read([&](const PropertyIndex& ix) { return ix.range(start, end); });
  }
  std::vector<NodeId> lookup(const PropertyValue& value) const;
  std::size_t count(const PropertyValue& value) const {
    return read([&](const PropertyIndex& ix) { return ix.count(value); });
  }

 private:
  mutable std::shared_mutex mutex_;
  PropertyIndex index_;
};

}  // namespace tavrisk::index
