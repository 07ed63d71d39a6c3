/*
 * Keeps values in an ordered map, each with its set of ids, beside a hash table that answers
 * integer equality without a tree descent. Each change to a key's ids is passed to note_key, which
 * brings the hash table and the float count into line with the map. range, find and count read the
 * map, while find_integer reads only the side data. Only lookup takes the lock itself; the
 * PropertyIndex methods rely on their caller to hold it.
 */
#include "index/property_index.h"

#include <algorithm>
#include <iterator>

namespace tavrisk::index {

IdSet::IdSet(const IdSet& other) : single_(other.single_) {
  if (other.many_) many_ = std::make_unique<absl::flat_hash_set<NodeId>>(*other.many_);
}

IdSet& IdSet::operator=(const IdSet& other) {
  if (this != &other) {
    // The copy is finished before anything is assigned, so a failed allocation leaves this set as
    // it was.
    IdSet copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void IdSet::insert(NodeId id) {
  if (many_) {
    many_->insert(id);
    return;
  }
  if (single_ == id) return;
  auto set = std::make_unique<absl::flat_hash_set<NodeId>>();
  set->reserve(2);
  set->insert(single_);
  set->insert(id);
  // From here on single_ is stale and goes unread until erase_is_last refills it.
  many_ = std::move(set);
}

bool IdSet::erase_is_last(NodeId id) {
  if (!many_) return single_ == id;
  if (many_->erase(id) == 0) return false;
  // A hash set holds at least two ids before an erase, so this branch can't remove the last one.
  // Taking 4 out of {4, 9} leaves one id: 9 moves inline and the set is freed, after its element
  // has been read.
  if (many_->size() == 1) {
    single_ = *many_->begin();
    many_.reset();
  }
  return false;
}

void PropertyIndex::note_key(const PropertyValue& key, const IdSet* ids, bool added) {
  if (key.is(PropertyValue::Kind::Float)) {
    // Floats are counted by key, not by id: a second node under 1.5 arrives with `added` false and
    // leaves the count alone.
    if (!ids) {
      --floats_;
    } else if (added) {
      ++floats_;
    }
    return;
  }
  if (!key.is(PropertyValue::Kind::Integer)) return;
  if (!ids) {
    integers_.erase(key.as_integer());
    return;
  }
  // Recomputed from the set each time, so it works in both directions: value 3 held by node 7 maps
  // to 7, becomes kSeveral when node 8 joins, and maps to 7 again once node 8 leaves.
  integers_.insert_or_assign(key.as_integer(), ids->size() == 1 ? ids->first() : kSeveral);
}

bool PropertyIndex::insert(PropertyValue value, NodeId id) {
  auto it = map_.find(value);
  if (it != map_.end()) {
    if (it->second.contains(id)) return false;
    it->second.insert(id);
    note_key(it->first, &it->second, false);
    return true;
  }
  it = map_.emplace(std::move(value), IdSet(id)).first;
  // `value` has been moved from by now, so the key is read back from the map.
  note_key(it->first, &it->second, true);
  return true;
}

void PropertyIndex::insert_all(std::vector<std::pair<PropertyValue, NodeId>> pairs) {
  const KeyCompare compare;
  // Stable, so the ids of one value arrive in the order given.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [&](const auto& a, const auto& b) { return compare(a.first, b.first) < 0; });
  for (auto& [value, id] : pairs) {
    // Sorted pairs for 2, 5, 5 fill an empty index at its end: 2 and the first 5 are appended, and
    // the second 5 joins the last key. If the index already holds 9, all three sort before it and
    // take the ordinary insert.
    if (!map_.empty()) {
      const auto last = std::prev(map_.end());
      const auto order = compare(last->first, value);
      if (order == 0) {
        last->second.insert(id);
        note_key(last->first, &last->second, false);
        continue;
      }
      if (order > 0) {  // the index held keys beyond this one before
        insert(std::move(value), id);
        continue;
      }
    }
    const auto added = map_.emplace_hint(map_.end(), std::move(value), IdSet(id));
    note_key(added->first, &added->second, true);
  }
}

bool PropertyIndex::remove(const PropertyValue& value, NodeId id) {
  auto it = map_.find(value);
  if (it == map_.end() || !it->second.contains(id)) return false;
  if (it->second.erase_is_last(id)) {
    // Must come before the erase, since the key passed by reference lives in the map entry.
    note_key(it->first, nullptr, false);
    map_.erase(it);
  } else {
    note_key(it->first, &it->second, false);
  }
  return true;
}

std::vector<NodeId> PropertyIndex::range(const Bound& start, const Bound& end) const {
  Map::const_iterator it;
  // With keys 1, 3 and 5, a start of Included(3) begins at 3 and Excluded(3) at 5.
  switch (start.kind) {
    case Bound::Kind::Included: it = map_.lower_bound(start.value); break;
    case Bound::Kind::Excluded: it = map_.upper_bound(start.value); break;
    case Bound::Kind::Unbounded: it = map_.begin(); break;
  }
  // The end bound is tested key by key rather than turned into an iterator, so
  // a start that lies beyond the end stops at once instead of walking past it.
  auto within_end = [&end](const PropertyValue& key) {
    switch (end.kind) {
      case Bound::Kind::Included: return PropertyValue::cmp(key, end.value) <= 0;
      case Bound::Kind::Excluded: return PropertyValue::cmp(key, end.value) < 0;
      case Bound::Kind::Unbounded: return true;
    }
    return false;
  };
  std::vector<NodeId> out;
  for (; it != map_.end() && within_end(it->first); ++it) {
    it->second.for_each([&out](NodeId id) { out.push_back(id); });
  }
  return out;
}

const IdSet* PropertyIndex::find(const PropertyValue& value) const {
  auto it = map_.find(value);
  return it == map_.end() ? nullptr : &it->second;
}

bool PropertyIndex::find_integer(std::int64_t v, std::optional<NodeId>& id) const {
  id.reset();
  // One float key of whatever value turns the shortcut off for every integer.
  if (floats_ > 0) return false;
  const auto it = integers_.find(v);
  // True with `id` empty is a full answer: no node holds v under an integer key.
  if (it == integers_.end()) return true;
  if (it->second == kSeveral) return false;
  id = it->second;
  return true;
}

std::size_t PropertyIndex::count(const PropertyValue& value) const {
  const IdSet* ids = find(value);
  return ids ? ids->size() : 0;
}

std::vector<NodeId> LockedPropertyIndex::lookup(const PropertyValue& value) const {
  // The ids are copied out inside the callback, because the pointer from find is only good while
  // the lock is held.
  return read([&](const PropertyIndex& ix) {
    std::vector<NodeId> out;
    if (const IdSet* ids = ix.find(value)) {
      out.reserve(ids->size());
      ids->for_each([&out](NodeId id) { out.push_back(id); });
    }
    return out;
  });
}

}  // namespace tavrisk::index
