// Value: the runtime value that rows bind and expressions produce.
//
// Ownership: a Value owns everything it holds and behaves as a deep copy; a
// materialised Node or Edge is a private copy independent of the store. A
// runtime list's items are shared by the list's copies, counted, and copied
// only when one copy is changed, as a property list's are. References (NodeRef,
// EdgeRef) carry identifiers only and are resolved against the store when read.
// Scalars live inline: a Property holding an integer, float, boolean, date-time,
// null or short string needs no heap block, so evaluating scalar expressions
// never allocates. Thread safety: plain value, no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graph/model/edge.h"
#include "graph/model/node.h"
#include "graph/model/property.h"
#include "graph/model/small_blocks.h"
#include "graph/model/types.h"
#include "query/executor/record/execution_error.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

using graph::Edge;
using graph::EdgeId;
using graph::Node;
using graph::NodeId;
using graph::PropertyKind;
using graph::PropertyValue;

// A relationship type name held by pointer into a process-wide table that is
// never freed, so copying a relationship reference copies no string. The table
// holds each distinct name once; names come from the store's type table, which
// is bounded in size.
class TypeName {
 public:
  TypeName() noexcept;
  explicit TypeName(std::string_view name);
  std::string_view view() const noexcept { return *name_; }
  const std::string& str() const noexcept { return *name_; }
  friend bool operator==(TypeName a, TypeName b) noexcept { return a.name_ == b.name_; }

 private:
  const std::string* name_;
};

// Heap box with value semantics: copying copies the pointee.
template <class T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& operator*() noexcept { return *ptr_; }
  const T& operator*() const noexcept { return *ptr_; }
  T* operator->() noexcept { return ptr_.get(); }
  const T* operator->() const noexcept { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

struct NodeValue {
  NodeId id;
  Node node;
};

struct NodeRef {
  NodeId id;
};

struct EdgeValue {
  EdgeId id;
  Edge edge;
};

struct EdgeRef {
  EdgeId id;
  NodeId source;
  NodeId target;
  TypeName type;
};

struct PathValue {
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  friend bool operator==(const PathValue&, const PathValue&) = default;
};

struct NullValue {};

class Value;

// A runtime list's items, shared by every copy of the list (as a property
// list's items are) and copied only when a holder asks to change them. A
// row that binds a list of 20,000 nodes is copied into each of the 20,000
// rows that unwinding it makes: with the items shared, each copy is one
// count. An empty list holds no block. A const list may be read, copied and
// released from any thread; the count is atomic.
class SharedList {
 public:
  using Items = std::vector<Value>;

  SharedList() noexcept = default;
  explicit SharedList(Items items);
  SharedList(const SharedList& other) noexcept;
  SharedList(SharedList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedList& operator=(const SharedList& other) noexcept;
  SharedList& operator=(SharedList&& other) noexcept;
  ~SharedList();

  const Items& items() const noexcept;
  // The items to change: copied first when other lists share them.
  Items& items_to_change();
  // Whether no other list shares the items (an empty list shares nothing).
  bool sole() const noexcept;

 private:
  struct Block;
  void release() noexcept;
  Block* block_ = nullptr;
};

// A runtime map: entries kept sorted by key bytes, each key once. Small maps
// are the rule, so a sorted vector beats a tree or a hash table here.
class ValueMap {
 public:
  using Entry = std::pair<std::string, Value>;

  ValueMap() = default;
  ValueMap(const ValueMap&);
  ValueMap(ValueMap&&) noexcept;
  ValueMap& operator=(const ValueMap&);
  ValueMap& operator=(ValueMap&&) noexcept;
  ~ValueMap();

  // Inserts or replaces the entry under the key.
  void insert(std::string key, Value value);
  const Value* find(std::string_view key) const;
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // In ascending key order.
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::vector<Entry>& entries() noexcept { return entries_; }

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  // Variant order is part of the contract (debug text, hashing).
  enum class Kind : std::uint8_t { Node, NodeRef, Edge, EdgeRef, Property, Path, List, Map, Null };
  using List = std::vector<Value>;

  Value() noexcept : v_(NullValue{}) {}
  Value(PropertyValue p) noexcept : v_(std::in_place_index<4>, std::move(p)) {}
  Value(NodeRef r) noexcept : v_(r) {}
  Value(EdgeRef r) noexcept : v_(r) {}
  Value(NodeValue n) : v_(Box<NodeValue>(std::move(n))) {}
  Value(EdgeValue e) : v_(Box<EdgeValue>(std::move(e))) {}
  Value(PathValue p) : v_(Box<PathValue>(std::move(p))) {}
  Value(List items) : v_(std::in_place_index<6>, std::move(items)) {}
  Value(ValueMap map) : v_(Box<ValueMap>(std::move(map))) {}

  static Value null() noexcept { return Value(); }
  static Value node(NodeId id, Node node) { return Value(NodeValue{id, std::move(node)}); }
  static Value node_ref(NodeId id) noexcept { return Value(NodeRef{id}); }
  static Value edge(EdgeId id, Edge edge) { return Value(EdgeValue{id, std::move(edge)}); }
  static Value edge_ref(EdgeId id, NodeId source, NodeId target, TypeName type) noexcept {
    return Value(EdgeRef{id, source, target, type});
  }
  static Value path(std::vector<NodeId> nodes, std::vector<EdgeId> edges) {
    return Value(PathValue{std::move(nodes), std::move(edges)});
  }
  // A list holding the items `items` holds, shared with it.
  static Value list(SharedList items) noexcept {
    Value v;
    v.v_.emplace<6>(std::move(items));
    return v;
  }

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is(Kind k) const noexcept { return kind() == k; }
  // Both null forms: the variant Null and a Property holding the null value.
  bool is_null() const noexcept {
    const auto* p = std::get_if<4>(&v_);
    return p ? p->is_null() : v_.index() == 8;
  }
  bool is_node() const noexcept { return v_.index() <= 1; }
  bool is_edge() const noexcept { return v_.index() == 2 || v_.index() == 3; }
  // The node identifier of a Node or NodeRef.
  std::optional<NodeId> node_id() const noexcept {
    if (const auto* n = as_node()) return n->id;
    if (const auto* r = as_node_ref()) return r->id;
    return std::nullopt;
  }
  // The relationship identifier of an Edge or EdgeRef.
  std::optional<EdgeId> edge_id() const noexcept {
    if (const auto* e = as_edge()) return e->id;
    if (const auto* r = as_edge_ref()) return r->id;
    return std::nullopt;
  }

  // Typed access: nullptr when the value is of another variant.
  const PropertyValue* as_property() const noexcept { return std::get_if<4>(&v_); }
  PropertyValue* as_property() noexcept { return std::get_if<4>(&v_); }
  const NodeValue* as_node() const noexcept {
    const auto* b = std::get_if<0>(&v_);
    return b ? &**b : nullptr;
  }
  const NodeRef* as_node_ref() const noexcept { return std::get_if<1>(&v_); }
  const EdgeValue* as_edge() const noexcept {
    const auto* b = std::get_if<2>(&v_);
    return b ? &**b : nullptr;
  }
  const EdgeRef* as_edge_ref() const noexcept { return std::get_if<3>(&v_); }
  const PathValue* as_path() const noexcept {
    const auto* b = std::get_if<5>(&v_);
    return b ? &**b : nullptr;
  }
  // A list's items are shared by the list's copies: reading them costs no
  // copy, changing them (list_to_change) copies them when they are shared.
  const List* as_list() const noexcept {
    const auto* s = std::get_if<6>(&v_);
    return s ? &s->items() : nullptr;
  }
  // The items of a list to change, copied first when other values share
  // them; nullptr for any other value.
  List* list_to_change() {
    auto* s = std::get_if<6>(&v_);
    return s ? &s->items_to_change() : nullptr;
  }
  // The items of a list, taken out: moved when this value alone holds them
  // (the list is left empty), copied when they are shared.
  List take_list();
  // Item i of a list, taken out: moved when this value alone holds the
  // items (the item is left null), copied when they are shared.
  Value take_list_item(std::size_t i);
  const ValueMap* as_map() const noexcept {
    const auto* b = std::get_if<7>(&v_);
    return b ? &**b : nullptr;
  }
  ValueMap* as_map() noexcept {
    auto* b = std::get_if<7>(&v_);
    return b ? &**b : nullptr;
  }

  // The property named `key` of this value, read from the store for nodes and
  // relationships (column first, then the record); parts of date-times and
  // durations; entries of property maps. Null for anything absent or any
  // other value (defined with the property readers).
  PropertyValue resolve_property(std::string_view key, const graph::GraphStore& store) const;

  // Nodes and node references by id, relationships likewise, property values
  // by PropertyValue equality, paths, lists and maps by content.
  friend bool operator==(const Value& a, const Value& b);

  // Feeds `write(const void*, size_t)` so that equal values feed equal bytes,
  // and so do values that are the same key (same_key below): a property
  // value feeds its own hash, a runtime list or map the bytes of the
  // property list or map with the same items, the variant Null those of the
  // null property value.
  template <class Write>
  void feed_hash(Write&& write) const;

  template <typename H>
  friend H AbslHashValue(H h, const Value& v) {
    v.feed_hash([&h](const void* p, std::size_t n) {
      h = H::combine_contiguous(std::move(h), static_cast<const unsigned char*>(p), n);
    });
    return h;
  }
  std::size_t hash() const;

  // Debug text, e.g. Property(Integer(42)), NodeRef(NodeId(3)), Null.
  std::string debug() const;
  void append_debug(std::string& out) const;

 private:
  std::variant<Box<NodeValue>, NodeRef, Box<EdgeValue>, EdgeRef, PropertyValue, Box<PathValue>, SharedList,
               Box<ValueMap>, NullValue>
      v_;
};

static_assert(sizeof(Value) <= 40, "Value must stay small: rows hold many of them");

// From the small-block cache: lists are made per row (a comprehension's
// result, a literal of variables), and this header is one more block each.
struct SharedList::Block {
  std::atomic<std::size_t> refs;
  Items items;
  static void* operator new(std::size_t bytes) { return graph::small_blocks::allocate(bytes); }
  static void operator delete(void* block, std::size_t bytes) noexcept { graph::small_blocks::deallocate(block, bytes); }
};

namespace detail {
inline const SharedList::Items kNoItems;
}

inline SharedList::SharedList(const SharedList& other) noexcept : block_(other.block_) {
  if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
}
inline SharedList& SharedList::operator=(const SharedList& other) noexcept {
  SharedList copy(other);
  std::swap(block_, copy.block_);
  return *this;
}
inline SharedList& SharedList::operator=(SharedList&& other) noexcept {
  std::swap(block_, other.block_);
  return *this;
}
inline SharedList::~SharedList() {
  if (block_) release();
}
inline const SharedList::Items& SharedList::items() const noexcept {
  return block_ ? block_->items : detail::kNoItems;
}
inline bool SharedList::sole() const noexcept {
  return block_ == nullptr || block_->refs.load(std::memory_order_acquire) == 1;
}

inline Value::List Value::take_list() {
  SharedList& list = *std::get_if<6>(&v_);
  if (!list.sole()) return list.items();
  return std::move(list.items_to_change());
}

inline Value Value::take_list_item(std::size_t i) {
  SharedList& list = *std::get_if<6>(&v_);
  if (!list.sole()) return list.items()[i];
  return std::move(list.items_to_change()[i]);
}

// The Path of a named path grown by a walk (`nodes` one longer than `edges`):
// a copy of `existing` followed by the walk when it is a non-empty path
// ending at the walk's first node, else the walk alone.
Value extend_path(const Value* existing, std::span<const NodeId> nodes, std::span<const EdgeId> edges);
// The same for one hop from `from` to `to`.
Value extend_path(const Value* existing, NodeId from, NodeId to, EdgeId edge);

// Whether two values are one key of DISTINCT, UNION, grouping and the
// distinct aggregates: as ==, except that a value is one key however it was
// made. A list built at run time and a property list with the same items are
// one key, and so are a runtime map and a property map with the same entries,
// at any depth; the variant Null and the null property value are one key;
// every NaN is one key. Integer 1 and Float 1.0 stay apart.
bool same_key(const Value& a, const Value& b);

// How deep lists and maps built at run time may nest. Copying, comparing,
// hashing, converting and destroying a value recurse once per level, so the
// bound is set at construction, where a failure can still be reported. A
// value stored as a property is destroyed with the store, on whatever thread
// lets go of it last: freeing a map costs some 70 bytes of stack per level,
// so this bound keeps even a caller's 64 KiB thread at half its stack, and
// stays far above what any real data nests.
inline constexpr std::size_t kMaxValueNesting = 500;

// Whether `v` nests lists and maps (runtime or property ones) more than
// `levels` deep. Walks no deeper than `levels + 1`.
bool nests_deeper_than(const Value& v, std::size_t levels) noexcept;
// The same for a property value.
bool property_deeper_than(const PropertyValue& p, std::size_t levels) noexcept;

// Whether a list or map holding `item` would nest deeper than
// kMaxValueNesting. Only an item that is itself a list or a map is walked.
inline bool too_deep_to_hold(const Value& item) noexcept {
  if (const PropertyValue* p = item.as_property()) {
    if (!p->is(PropertyKind::Array) && !p->is(PropertyKind::Map)) return false;
  } else if (!item.is(Value::Kind::List) && !item.is(Value::Kind::Map)) {
    return false;
  }
  return nests_deeper_than(item, kMaxValueNesting - 1);
}

// What a value holds on the heap, for the statement's memory budget, and
// whether it nests lists and maps more than the levels asked. A block the
// value shares with other values (a stored list read into it, a parameter)
// is held by them as well and not counted; the walk goes through it all the
// same for the depth. A list built at run time is counted whole wherever it
// is held, shared or not: a list that holds another twice (`[acc, acc]` in a
// reduce) is charged what it takes written out, as every reader that walks
// it (a result, a property, a hash) has to. Once too deep, the walk stops and
// `bytes` is partial.
struct ValueFootprint {
  std::uint64_t bytes = 0;
  bool too_deep = false;
};
ValueFootprint value_footprint(const Value& v, std::size_t levels) noexcept;

// value_footprint of an item a list or map built at run time takes in, with
// the depth that too_deep_to_hold asks of it; a scalar costs no walk.
inline ValueFootprint held_footprint(const Value& item) noexcept {
  if (const PropertyValue* p = item.as_property(); p && !p->is(PropertyKind::Array) && !p->is(PropertyKind::Map)) {
    return ValueFootprint{p->sole_heap_bytes(), false};
  }
  return value_footprint(item, kMaxValueNesting - 1);
}

inline ExecutionError nested_too_deeply() {
  return ExecutionError::runtime("list or map nested too deeply (limit " + std::to_string(kMaxValueNesting) + ")");
}

template <class Write>
void Value::feed_hash(Write&& write) const {
  // The kinds only a Value has are numbered after the property kinds, whose
  // hash starts with their own kind number.
  auto code = [&](std::uint32_t c) { write(&c, sizeof c); };
  auto u64 = [&](std::uint64_t x) { write(&x, sizeof x); };
  constexpr std::uint32_t kNodeCode = 16, kEdgeCode = 17, kPathCode = 18;
  switch (kind()) {
    case Kind::Node:
    case Kind::NodeRef:
      code(kNodeCode);
      u64(node_id()->value);
      break;
    case Kind::Edge:
    case Kind::EdgeRef:
      code(kEdgeCode);
      u64(edge_id()->value);
      break;
    case Kind::Property:
      as_property()->feed_hash(write);
      break;
    case Kind::Path: {
      code(kPathCode);
      const PathValue& p = *as_path();
      u64(p.nodes.size());
      for (NodeId n : p.nodes) u64(n.value);
      u64(p.edges.size());
      for (EdgeId e : p.edges) u64(e.value);
      break;
    }
    case Kind::Null:
      code(static_cast<std::uint32_t>(PropertyKind::Null));
      break;
    case Kind::List: {
      code(static_cast<std::uint32_t>(PropertyKind::Array));
      const List& items = *as_list();
      u64(items.size());
      for (const Value& item : items) item.feed_hash(write);
      break;
    }
    case Kind::Map: {
      code(static_cast<std::uint32_t>(PropertyKind::Map));
      const unsigned char end = 0xFF;
      for (const auto& [key, value] : as_map()->entries()) {
        write(key.data(), key.size());
        write(&end, 1);
        value.feed_hash(write);
      }
      break;
    }
  }
}

struct ValueHash {
  std::size_t operator()(const Value& v) const { return v.hash(); }
};

}  // namespace tavrisk::executor

template <>
struct std::hash<tavrisk::executor::Value> {
  std::size_t operator()(const tavrisk::executor::Value& v) const { return v.hash(); }
};
