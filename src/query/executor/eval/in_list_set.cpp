#include "query/executor/eval/in_list_set.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/memory_budget.h"

namespace tavrisk::executor {

using K = graph::PropertyKind;
using graph::PropertyValue;

bool operator==(const InListSet::Key& a, const InListSet::Key& b) noexcept {
  return a.cls == b.cls && a.bits == b.bits && a.text == b.text && a.duration == b.duration;
}

std::optional<InListSet::Key> InListSet::key_of(const PropView& v) {
  Key k;
  switch (v.kind) {
    case K::Integer:
    case K::Float: {
      // Two numbers are equal under IN when their float values are, so the
      // float is the key (integers beyond 2^53 that round together share it).
      double d = v.as_double();
      if (std::isnan(d)) return std::nullopt;
      if (d == 0.0) d = 0.0;
      k.cls = Key::Class::Number;
      k.bits = std::bit_cast<std::uint64_t>(d);
      return k;
    }
    case K::String:
      k.cls = Key::Class::String;
      k.text = v.s;
      return k;
    case K::Boolean:
      k.cls = Key::Class::Boolean;
      k.bits = v.b ? 1 : 0;
      return k;
    case K::DateTime:
      k.cls = Key::Class::DateTime;
      k.bits = static_cast<std::uint64_t>(v.i);
      return k;
    case K::Duration:
      k.cls = Key::Class::Duration;
      k.duration = v.full->as_duration();
      return k;
    default:
      return std::nullopt;
  }
}

// Only items that have a key are kept, so every stored pointer has one.
std::size_t InListSet::ItemHash::operator()(const PropertyValue* item) const noexcept {
  return (*this)(*key_of(PropView::of(*item)));
}

std::size_t InListSet::ItemHash::operator()(const Key& key) const noexcept { return absl::Hash<Key>{}(key); }

bool InListSet::ItemEq::operator()(const PropertyValue* a, const PropertyValue* b) const noexcept {
  return *key_of(PropView::of(*a)) == *key_of(PropView::of(*b));
}

bool InListSet::ItemEq::operator()(const PropertyValue* a, const Key& b) const noexcept {
  return *key_of(PropView::of(*a)) == b;
}

bool InListSet::ItemEq::operator()(const Key& a, const PropertyValue* b) const noexcept {
  return a == *key_of(PropView::of(*b));
}

InListSet::InListSet(const PropertyValue& list) {
  if (!list.is(K::Array)) return;
  const PropertyValue::Array& array = list.as_array();
  empty_ = array.empty();
  items_.reserve(array.size());
  for (const PropertyValue& item : array) {
    if (item.is_null()) {
      has_null_ = true;
      continue;
    }
    // A list, map or vector item never equals a scalar, and a searched
    // list, map or vector is left to the walk: such items need no key.
    if (!key_of(PropView::of(item))) {
      scalar_items_ = scalar_items_ && item.is(K::Float);  // a NaN is a scalar that equals nothing
      continue;
    }
    if (items_.insert(&item).second) distinct_.push_back(&item);
  }
}

bool InListSet::entity_items(const Value::List& items) {
  for (const Value& item : items) {
    if (!item.is_node() && !item.is_edge() && !item.is_null()) return false;
  }
  return true;
}

InListSet::InListSet(const Value::List& items) {
  empty_ = items.empty();
  scalar_items_ = false;
  for (const Value& item : items) {
    if (item.is_node()) {
      nodes_.insert(item.node_id()->value);
    } else if (item.is_edge()) {
      edges_.insert(item.edge_id()->value);
    } else {
      has_null_ = true;
    }
  }
}

std::shared_ptr<const InListSet> InListSet::build(const PropertyValue& list) {
  if (!list.is(K::Array) || list.as_array().size() < kMinItems) return nullptr;
  return std::make_shared<const InListSet>(list);
}

bool InListSet::contains(const PropView& value) const {
  const std::optional<Key> key = key_of(value);
  return key && items_.contains(*key);
}

bool InListSet::missed(PropView& out) const {
  if (has_null_) {
    out.set_null();
  } else {
    out.set_bool(false);
  }
  return true;
}

bool InListSet::decide(const PropView& value, PropView& out) const {
  if (value.is_null()) {
    if (empty_) {
      out.set_bool(false);
    } else {
      out.set_null();
    }
    return true;
  }
  if (value.is(K::Array) || value.is(K::Map) || value.is(K::Vector)) return false;
  const std::optional<Key> key = key_of(value);
  if (key && items_.contains(*key)) {
    out.set_bool(true);
    return true;
  }
  return missed(out);
}

std::optional<PropertyValue> InListSet::decide(const PropertyValue& value) const {
  PropView out;
  if (!decide(PropView::of(value), out)) return std::nullopt;
  return out.materialize();
}

bool InListSet::decide(const Value& value, PropView& out) const {
  if (const PropertyValue* p = value.as_property()) return decide(PropView::of(*p), out);
  if (value.is(Value::Kind::Null)) return decide(PropView::null(), out);
  // A node or a relationship equals only itself (a property item never).
  const bool node = value.is_node();
  if (!node && !value.is_edge()) return false;
  const std::uint64_t id = node ? value.node_id()->value : value.edge_id()->value;
  if ((node ? nodes_ : edges_).contains(id)) {
    out.set_bool(true);
    return true;
  }
  return missed(out);
}

std::optional<PropertyValue> InListSet::decide(const Value& value) const {
  PropView out;
  if (!decide(value, out)) return std::nullopt;
  return out.materialize();
}

// ---- InListMemo ----

namespace {

// Lists met and never hashed before the memo stops looking: past this many,
// the lists are taken to be one per row.
constexpr std::size_t kMaxUnmatched = 2 * InListMemo::kMaxSets;

// What one item costs in a set, its hash table's slot and control byte at
// the table's lowest load included.
constexpr std::uint64_t kBytesPerItem = 2 * (sizeof(void*) + 1);

}  // namespace

template <class Hold, class Fill>
const InListSet* InListMemo::find(const void* identity, std::size_t items, Hold&& hold, Fill&& fill) {
  if (const Entry* last = last_.load(std::memory_order_acquire); last != nullptr && last->identity == identity) {
    return last->walked ? nullptr : &last->set;
  }
  if (items < InListSet::kMinItems || off_.load(std::memory_order_relaxed)) return nullptr;
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(identity); it != entries_.end()) {
    last_.store(it->second.get(), std::memory_order_release);
    return it->second->walked ? nullptr : &it->second->set;
  }
  auto met = std::find_if(met_.begin(), met_.end(), [&](const Met& m) { return m.identity == identity; });
  if (met == met_.end()) {
    // Met for the first time: walked, and counted from now on.
    Met& slot = met_[next_met_++ % met_.size()];
    slot.identity = identity;
    slot.list = hold();
    slot.times = 1;
    if (++unmatched_ > kMaxUnmatched) off_.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  if (++met->times < kHashedAt) return nullptr;
  Value held = std::move(met->list);
  met->identity = nullptr;
  --unmatched_;
  const std::uint64_t bytes = static_cast<std::uint64_t>(items) * kBytesPerItem;
  if (entries_.size() >= kMaxSets || hashed_ + items > kMaxItems || !base::fits_memory(bytes)) {
    off_.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  (void)base::charge_memory(bytes);
  hashed_ += items;
  auto entry = std::make_unique<Entry>(identity, std::move(held));
  fill(*entry);
  const Entry* kept = entry.get();
  entries_.emplace(identity, std::move(entry));
  last_.store(kept, std::memory_order_release);
  return kept->walked ? nullptr : &kept->set;
}

const InListSet* InListMemo::find(const PropertyValue& list) {
  if (!list.is(K::Array)) return nullptr;
  const PropertyValue::Array& items = list.as_array();
  return find(
      &items, items.size(), [&] { return Value(list); },
      [](Entry& entry) { entry.set = InListSet(*entry.list.as_property()); });
}

const InListSet* InListMemo::find(const Value& list) {
  if (const PropertyValue* p = list.as_property()) return find(*p);
  // A runtime list of property values converts item by item wherever it
  // meets one; only lists of nodes and relationships are hashed here.
  const Value::List* items = list.as_list();
  if (items == nullptr) return nullptr;
  return find(
      items, items->size(), [&] { return list; },
      [](Entry& entry) {
        const Value::List& held = *entry.list.as_list();
        if (InListSet::entity_items(held)) {
          entry.set = InListSet(held);
        } else {
          entry.walked = true;
        }
      });
}

}  // namespace tavrisk::executor
