/*
 * Implements runtime values: interned type names, sorted maps, lists copied on change, and the
 * recursive walks over nested values. Two comparisons differ on purpose of use: operator== keeps
 * runtime and property forms apart, while same_key lets a runtime list or map match a property
 * array or map with the same content. The depth and footprint walks take a level limit and stop
 * once it is passed. Map comparison and debug text both rely on entries being sorted by key.
 */
#include "query/executor/record/value.h"

#include <absl/container/node_hash_set.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <mutex>

#include "base/assert.h"

namespace tavrisk::executor {

namespace {

// Interned relationship type names. Nodes of a node_hash_set never move, so
// the pointers handed out stay valid for the life of the process.
struct TypeNameTable {
  // Held for every search and insert in names; the strings themselves are read through their
  // pointers without it.
  std::mutex mutex;
  absl::node_hash_set<std::string, StringHash, StringEq> names;
};

TypeNameTable& type_names() {
  static TypeNameTable* table = new TypeNameTable();  // never destroyed: pointers outlive statics
  return *table;
}

const std::string* empty_type_name() {
  // Gives the empty name a valid pointer without touching the table or its lock.
  static const std::string* empty = new std::string();
  return empty;
}

}  // namespace

TypeName::TypeName() noexcept : name_(empty_type_name()) {}

TypeName::TypeName(std::string_view name) {
  // Both constructors must yield the same pointer for an empty name, so it does not go into the
  // table.
  if (name.empty()) {
    name_ = empty_type_name();
    return;
  }
  TypeNameTable& table = type_names();
  // One lock spans the search and the insert, so two threads adding the same new name end up with
  // one string and one pointer.
  std::lock_guard lock(table.mutex);
  auto it = table.names.find(name);
  if (it == table.names.end()) it = table.names.emplace(name).first;
  name_ = &*it;
}

// ---- ValueMap ----

ValueMap::ValueMap(const ValueMap&) = default;
ValueMap::ValueMap(ValueMap&&) noexcept = default;
ValueMap& ValueMap::operator=(const ValueMap&) = default;
ValueMap& ValueMap::operator=(ValueMap&&) noexcept = default;
ValueMap::~ValueMap() = default;

// Keeps entries sorted by key with no duplicates. With keys a and c, inserting b stops the search
// at c and places b before it; inserting c again only replaces its value. find depends on this
// order.
void ValueMap::insert(std::string key, Value value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, const std::string& k) { return e.first < k; });
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  entries_.emplace(it, std::move(key), std::move(value));
}

const Value* ValueMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  if (it != entries_.end() && it->first == key) return &it->second;
  return nullptr;
}

// ---- SharedList ----

SharedList::SharedList(Items items) {
  // An empty list has no block, so a null block_ stands for empty.
  if (!items.empty()) block_ = new Block{1, std::move(items)};
}

// Needs a block: block_ is dereferenced without a null check.
void SharedList::release() noexcept {
  // A sole holder frees the block without a locked decrement: no other
  // holder is left to copy it meanwhile. The last holder must see every
  // other holder's reads finished.
  if (block_->refs.load(std::memory_order_acquire) == 1 || block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete block_;
  }
  block_ = nullptr;
}

// Gives items that no other holder shares, copying them first when they are shared. An empty list
// gets a block here, because the caller needs something to change.
SharedList::Items& SharedList::items_to_change() {
  if (block_ == nullptr) {
    block_ = new Block{1, {}};
  } else if (!sole()) {
    // A sole holder sees every other holder's release, so nobody reads the
    // items it is about to change.
    Block* own = new Block{1, block_->items};
    // The copy has to be complete before this call: other holders may have let go meanwhile, and
    // then this release frees the old block.
    release();
    block_ = own;
  }
  return block_->items;
}

// ---- Value ----

bool operator==(const Value& a, const Value& b) {
  switch (a.kind()) {
    case Value::Kind::Node:
    case Value::Kind::NodeRef:
      // Identity alone counts for nodes and relationships, so a full node equals a reference with
      // the same id whatever properties it carries.
      return b.is_node() && *a.node_id() == *b.node_id();
    case Value::Kind::Edge:
    case Value::Kind::EdgeRef:
      return b.is_edge() && *a.edge_id() == *b.edge_id();
    case Value::Kind::Property: {
      const PropertyValue* pb = b.as_property();
      // A property value equals only another property value; a property array and a runtime list
      // with the same items differ here.
      return pb && *a.as_property() == *pb;
    }
    case Value::Kind::Path: {
      const PathValue* pb = b.as_path();
      return pb && *a.as_path() == *pb;
    }
    case Value::Kind::List: {
      const Value::List* lb = b.as_list();
      return lb && *a.as_list() == *lb;
    }
    case Value::Kind::Map: {
      const ValueMap* mb = b.as_map();
      if (!mb) return false;
      const auto& ea = a.as_map()->entries();
      const auto& eb = mb->entries();
      if (ea.size() != eb.size()) return false;
      // Walking both maps in step works because each is sorted by key: equal maps have equal keys
      // at equal positions.
      for (std::size_t i = 0; i < ea.size(); ++i) {
        if (ea[i].first != eb[i].first || !(ea[i].second == eb[i].second)) return false;
      }
      return true;
    }
    case Value::Kind::Null:
      return b.is(Value::Kind::Null);
  }
  TAVRISK_ASSERT(false);
  return false;
}

// Each array or map uses up one level, and scalars use none. For [[1]] with one level, the outer
// array leaves 0 and the inner one returns true; with two levels the result is false. An empty
// container counts like a full one.
bool property_deeper_than(const PropertyValue& p, std::size_t levels) noexcept {
  if (p.is(PropertyKind::Array)) {
    if (levels == 0) return true;
    for (const PropertyValue& item : p.as_array()) {
      if (property_deeper_than(item, levels - 1)) return true;
    }
  } else if (p.is(PropertyKind::Map)) {
    if (levels == 0) return true;
    for (const auto& entry : p.as_map()) {
      if (property_deeper_than(entry.second, levels - 1)) return true;
    }
  }
  return false;
}

// Runtime and property containers draw on the same allowance: a runtime list holding the property
// array [1] is already too deep for one level.
bool nests_deeper_than(const Value& v, std::size_t levels) noexcept {
  if (const PropertyValue* p = v.as_property()) return property_deeper_than(*p, levels);
  if (const Value::List* items = v.as_list()) {
    if (levels == 0) return true;
    for (const Value& item : *items) {
      if (nests_deeper_than(item, levels - 1)) return true;
    }
  } else if (const ValueMap* map = v.as_map()) {
    if (levels == 0) return true;
    for (const auto& entry : map->entries()) {
      if (nests_deeper_than(entry.second, levels - 1)) return true;
    }
  }
  return false;
}

namespace {

// What the allocator keeps beside each block it hands out.
constexpr std::uint64_t kBlockBytes = 16;

// One level of value_footprint; `counted` is false below a shared block.
void add_footprint(const PropertyValue& p, std::size_t levels, bool counted, ValueFootprint& out) noexcept {
  // A result of 0 turns counting off for everything beneath, but the walk continues because the
  // depth must still be checked.
  const std::size_t own = counted ? p.sole_heap_bytes() : 0;
  out.bytes += own;
  const bool array = p.is(PropertyKind::Array);
  if (!array && !p.is(PropertyKind::Map)) return;
  if (levels == 0) {
    // The flag makes each caller up the chain stop, so bytes then holds only a partial sum.
    out.too_deep = true;
    return;
  }
  counted = own != 0;
  if (array) {
    for (const PropertyValue& item : p.as_array()) {
      add_footprint(item, levels - 1, counted, out);
      if (out.too_deep) return;
    }
  } else {
    for (const auto& entry : p.as_map()) {
      add_footprint(entry.second, levels - 1, counted, out);
      if (out.too_deep) return;
    }
  }
}

void add_footprint(const Value& v, std::size_t levels, ValueFootprint& out) noexcept {
  switch (v.kind()) {
    case Value::Kind::Property:
      add_footprint(*v.as_property(), levels, true, out);
      return;
    case Value::Kind::List: {
      if (levels == 0) {
        out.too_deep = true;
        return;
      }
      const Value::List& items = *v.as_list();
      // Capacity is used rather than size, since reserved but unused room takes memory too.
      out.bytes += kBlockBytes + items.capacity() * sizeof(Value);
      for (const Value& item : items) {
        add_footprint(item, levels - 1, out);
        if (out.too_deep) return;
      }
      return;
    }
    case Value::Kind::Map: {
      if (levels == 0) {
        out.too_deep = true;
        return;
      }
      const ValueMap& map = *v.as_map();
      // Two blocks are charged: one for the map object and one for its array of entries.
      out.bytes += 2 * kBlockBytes + sizeof(ValueMap) + map.entries().capacity() * sizeof(ValueMap::Entry);
      for (const auto& [key, item] : map.entries()) {
        // A capacity up to 15 is taken to lie inside the string object, which the entry's size
        // already covers. A key with capacity 20 adds 20 bytes.
        out.bytes += key.capacity() > 15 ? key.capacity() : 0;
        add_footprint(item, levels - 1, out);
        if (out.too_deep) return;
      }
      return;
    }
    case Value::Kind::Node:
      // A flat charge: the properties inside the node are not walked.
      out.bytes += kBlockBytes + sizeof(NodeValue);
      return;
    case Value::Kind::Edge:
      out.bytes += kBlockBytes + sizeof(EdgeValue);
      return;
    case Value::Kind::Path: {
      const PathValue& path = *v.as_path();
      // The three blocks are the path object, its node array and its edge array.
      out.bytes += 3 * kBlockBytes + sizeof(PathValue) + path.nodes.capacity() * sizeof(NodeId) +
                   path.edges.capacity() * sizeof(EdgeId);
      return;
    }
    case Value::Kind::NodeRef:
    case Value::Kind::EdgeRef:
    case Value::Kind::Null:
      return;
  }
}

}  // namespace

// Check too_deep before using bytes, which is incomplete when the flag is set.
ValueFootprint value_footprint(const Value& v, std::size_t levels) noexcept {
  ValueFootprint out;
  add_footprint(v, levels, out);
  return out;
}

std::size_t Value::hash() const { return absl::Hash<Value>{}(*this); }

namespace {

// Declared ahead because the two helpers below and this function call each other.
bool same_key(const Value& a, const PropertyValue& b);

bool same_items(const Value::List& a, const PropertyValue::Array& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_key(a[i], b[i])) return false;
  }
  return true;
}

bool same_entries(const ValueMap& a, const PropertyValue::Map& b) {
  // Keys are unique, so equal sizes plus every key of a being found in b prove that the key sets
  // match; b needs no scan of its own.
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a.entries()) {
    auto it = b.find(key);
    if (it == b.end() || !same_key(value, it->second)) return false;
  }
  return true;
}

// A runtime value against a property value, without building either's
// other form.
bool same_key(const Value& a, const PropertyValue& b) {
  switch (a.kind()) {
    case Value::Kind::Property:
      return graph::same_key(*a.as_property(), b);
    case Value::Kind::Null:
      // A runtime Null matches a property null here, which operator== does not allow.
      return b.is_null();
    case Value::Kind::List:
      return b.is(PropertyKind::Array) && same_items(*a.as_list(), b.as_array());
    case Value::Kind::Map:
      return b.is(PropertyKind::Map) && same_entries(*a.as_map(), b.as_map());
    default:
      return false;
  }
}

}  // namespace

// After the first test b is not a property value, so the switch only has to deal with a property
// on the left. A runtime list of 1 and 2 matches the property array [1, 2] in either argument
// order.
bool same_key(const Value& a, const Value& b) {
  if (const PropertyValue* pb = b.as_property()) {
    // Two property values, the common key, go straight to their own rule.
    if (const PropertyValue* pa = a.as_property()) return graph::same_key(*pa, *pb);
    return same_key(a, *pb);
  }
  switch (a.kind()) {
    case Value::Kind::Property:
      // Swapping the arguments reaches the overload that takes a property value on the right, so
      // the mixed rules exist only once.
      return same_key(b, *a.as_property());
    case Value::Kind::List: {
      const Value::List* lb = b.as_list();
      if (lb == nullptr) return false;
      const Value::List& la = *a.as_list();
      if (la.size() != lb->size()) return false;
      for (std::size_t i = 0; i < la.size(); ++i) {
        // Items are compared by same_key rather than ==, so the two forms may also be mixed at
        // inner levels.
        if (!same_key(la[i], (*lb)[i])) return false;
      }
      return true;
    }
    case Value::Kind::Map: {
      const ValueMap* mb = b.as_map();
      if (mb == nullptr) return false;
      const auto& ea = a.as_map()->entries();
      const auto& eb = mb->entries();
      if (ea.size() != eb.size()) return false;
      for (std::size_t i = 0; i < ea.size(); ++i) {
        if (ea[i].first != eb[i].first || !same_key(ea[i].second, eb[i].second)) return false;
      }
      return true;
    }
    case Value::Kind::Null:
      return b.is(Value::Kind::Null);
    default:
      // Nodes, relationships and paths have no property form, so plain equality serves.
      return a == b;
  }
}

namespace {

// Separators go before each item but the first: two items give [x, y] and none gives [].
template <class Items, class Each>
void append_list(std::string& out, const Items& items, Each&& each) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    each(item);
  }
  out += ']';
}

}  // namespace

// Nested values append to the same string, so no temporary text is built per level. A list of two
// Nulls gives List([Null, Null]).
void Value::append_debug(std::string& out) const {
  switch (kind()) {
    case Kind::Node: {
      const NodeValue& n = *as_node();
      out += "Node(";
      out += n.id.to_string();
      out += ", ";
      out += n.node.debug();
      out += ')';
      return;
    }
    case Kind::NodeRef:
      out += "NodeRef(";
      out += as_node_ref()->id.to_string();
      out += ')';
      return;
    case Kind::Edge: {
      const EdgeValue& e = *as_edge();
      out += "Edge(";
      out += e.id.to_string();
      out += ", ";
      out += e.edge.debug();
      out += ')';
      return;
    }
    case Kind::EdgeRef: {
      const EdgeRef& r = *as_edge_ref();
      out += "EdgeRef(";
      out += r.id.to_string();
      out += ", ";
      out += r.source.to_string();
      out += ", ";
      out += r.target.to_string();
      out += ", ";
      out += graph::edge_type_debug(r.type.view());
      out += ')';
      return;
    }
    case Kind::Property:
      out += "Property(";
      as_property()->append_debug(out);
      out += ')';
      return;
    case Kind::Path: {
      const PathValue& p = *as_path();
      out += "Path { nodes: ";
      append_list(out, p.nodes, [&](NodeId id) { out += id.to_string(); });
      out += ", edges: ";
      append_list(out, p.edges, [&](EdgeId id) { out += id.to_string(); });
      out += " }";
      return;
    }
    case Kind::List:
      out += "List(";
      append_list(out, *as_list(), [&](const Value& v) { v.append_debug(out); });
      out += ')';
      return;
    case Kind::Map: {
      out += "Map({";
      bool first = true;
      // Entries come in key order, so the text does not depend on the order of insertion.
      for (const auto& [key, value] : as_map()->entries()) {
        if (!first) out += ", ";
        first = false;
        graph::append_quoted(out, key);
        out += ": ";
        value.append_debug(out);
      }
      out += "})";
      return;
    }
    case Kind::Null:
      out += "Null";
      return;
  }
}

std::string Value::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

// Joins the new stretch to the existing path only when that path ends at the node where the
// stretch begins. Otherwise the result holds just the given nodes and edges, and the existing path
// is left out. The existing value is copied, not changed.
Value extend_path(const Value* existing, std::span<const NodeId> nodes, std::span<const EdgeId> edges) {
  if (existing && !nodes.empty()) {
    if (const PathValue* p = existing->as_path(); p && !p->nodes.empty() && p->nodes.back() == nodes.front()) {
      PathValue grown = *p;
      // The first new node is the joint and is already present, so it is skipped. Nodes 1, 2 with
      // edge 7, extended by nodes 2, 3 and edge 8, give nodes 1, 2, 3 and edges 7, 8.
      grown.nodes.insert(grown.nodes.end(), nodes.begin() + 1, nodes.end());
      grown.edges.insert(grown.edges.end(), edges.begin(), edges.end());
      return Value(std::move(grown));
    }
  }
  return Value::path(std::vector<NodeId>(nodes.begin(), nodes.end()), std::vector<EdgeId>(edges.begin(), edges.end()));
}

Value extend_path(const Value* existing, NodeId from, NodeId to, EdgeId edge) {
  const NodeId nodes[2] = {from, to};
  // The spans borrow a local array and a parameter, which is enough because the path copies them
  // before the call returns.
  return extend_path(existing, nodes, std::span<const EdgeId>(&edge, 1));
}

}  // namespace tavrisk::executor
