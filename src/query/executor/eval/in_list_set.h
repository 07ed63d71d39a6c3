// InListSet: the items of a list on the right of IN, hashed once, so that
// `x IN <many items>` costs one lookup per row instead of a walk over the
// list. A constant list is hashed when the expression is compiled; a list
// the rows carry (a collected list, a list a WITH passes on) by InListMemo
// below, the first time it is met again.
//
// It decides exactly what the walk would (three-valued equality of IN):
// numbers are equal when their 64-bit float values are (1 IN [1.0] is true),
// other scalars when kind and value agree; a null item makes a miss null, and
// a null searched value gives null (false for an empty list). Nodes and
// relationships of a runtime list are found by identifier. A searched list,
// map, vector or path is left to the walk (decide answers nothing), which
// compares such values item by item.
//
// Immutable after construction; read by any number of threads. Items are
// kept as pointers into the list the set was built from, which must outlive
// it (a compiled literal, or the list an InListMemo entry holds).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "graph/model/property.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/record/value.h"

namespace tavrisk::executor {

class InListSet {
 public:
  // Lists shorter than this are walked: a few comparisons beat a hash.
  static constexpr std::size_t kMinItems = 8;

  // The set of an Array literal of at least kMinItems items; nullptr for
  // anything else.
  static std::shared_ptr<const InListSet> build(const graph::PropertyValue& list);
  // The set of any Array (nothing of any other value); `list` must outlive it.
  explicit InListSet(const graph::PropertyValue& list);
  // The set of an empty list.
  InListSet() = default;
  // The set of a runtime list whose items are all nodes, relationships or
  // nulls (entity_items says which are); `items` must outlive it.
  explicit InListSet(const Value::List& items);

  // Whether every item of a runtime list is a node, a relationship or null:
  // the lists the second constructor takes.
  static bool entity_items(const Value::List& items);

  // The membership of `value` as a Boolean or null in `out`; false (nothing
  // written) when the value is a list, map or vector.
  bool decide(const PropView& value, PropView& out) const;
  // The same over a property value: the result, or nothing as above.
  std::optional<graph::PropertyValue> decide(const graph::PropertyValue& value) const;
  // The same over a runtime value (a property value, null, a node or a
  // relationship); false (nothing written) for a path, list or map.
  bool decide(const Value& value, PropView& out) const;
  std::optional<graph::PropertyValue> decide(const Value& value) const;

  // Whether a scalar item equals the value (false for null, NaN, lists,
  // maps and vectors).
  bool contains(const PropView& value) const;

  // The distinct scalar items, each once, in list order (the values an index
  // is probed with); null and NaN items, which equal nothing, are left out.
  const std::vector<const graph::PropertyValue*>& distinct_items() const noexcept { return distinct_; }
  // Whether every item is a scalar or null (nothing the walk alone decides:
  // no list, map or vector among them).
  bool scalar_items() const noexcept { return scalar_items_; }

  // One scalar as the set sees it: numbers by their float value (-0.0 as
  // 0.0), every other kind by kind and value.
  struct Key {
    enum class Class : std::uint8_t { Number, String, Boolean, DateTime, Duration };
    Class cls = Class::Number;
    std::uint64_t bits = 0;    // Number: the float's bits; Boolean: 0 or 1; DateTime: milliseconds
    std::string_view text;     // String
    graph::Duration duration;  // Duration

    friend bool operator==(const Key& a, const Key& b) noexcept;
    template <class H>
    friend H AbslHashValue(H h, const Key& k) {
      return H::combine(std::move(h), k.cls, k.bits, k.text, k.duration.months, k.duration.days, k.duration.seconds,
                        k.duration.nanos);
    }
  };
  // The key of a scalar; nothing for null, NaN, lists, maps and vectors.
  static std::optional<Key> key_of(const PropView& value);

 private:
  // The distinct items, one pointer each (a list of many items costs a
  // pointer a slot, not a key), hashed and compared by their keys; looked
  // up by a key.
  struct ItemHash {
    using is_transparent = void;
    std::size_t operator()(const graph::PropertyValue* item) const noexcept;
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct ItemEq {
    using is_transparent = void;
    bool operator()(const graph::PropertyValue* a, const graph::PropertyValue* b) const noexcept;
    bool operator()(const graph::PropertyValue* a, const Key& b) const noexcept;
    bool operator()(const Key& a, const graph::PropertyValue* b) const noexcept;
  };

  // The answer for a value that no item equals.
  bool missed(PropView& out) const;

  absl::flat_hash_set<const graph::PropertyValue*, ItemHash, ItemEq> items_;
  std::vector<const graph::PropertyValue*> distinct_;
  absl::flat_hash_set<std::uint64_t> nodes_;  // a runtime list's node identifiers
  absl::flat_hash_set<std::uint64_t> edges_;  // and its relationships'
  bool has_null_ = false;  // a null item: a miss is null, not false
  bool empty_ = true;
  bool scalar_items_ = true;
};

// InListMemo: the sets of the lists one IN of a compiled expression meets
// in the rows, where the list is no literal (`x IN xs`, xs collected before).
// The rows a list was copied into share its items, so the address of those
// items names the list: a list met kHashedAt times is hashed then and looked
// up from then on (hashing costs a few walks, which a walk that stops early
// may not save: a list a few rows share is walked); a list shorter than
// InListSet::kMinItems is walked. Once kMaxSets sets or kMaxItems items are kept, or lists keep
// coming that are never met again (a list per row), every list is walked
// but the one found last.
//
// Owned by the compiled expression and shared by its copies, so it lives as
// long as the plan. Any number of threads may ask at once: the set found
// last is read without a lock, everything else under `mutex_`. Each set
// holds its list (a copy that shares the items), and so does the record of
// the last few lists met without a set, so no other list can take such a list's
// address while it is held, and the items cannot change in place (a list's
// holder copies shared items before changing them). A set's bytes are
// charged to the statement's memory budget; a set that would not fit is
// not built.
class InListMemo {
 public:
  static constexpr std::size_t kMaxSets = 4096;
  static constexpr std::size_t kMaxItems = std::size_t{1} << 22;
  static constexpr std::uint32_t kHashedAt = 16;

  InListMemo() = default;
  InListMemo(const InListMemo&) = delete;
  InListMemo& operator=(const InListMemo&) = delete;

  // The set of `list` (an Array property value, or a runtime list of nodes
  // and relationships) to decide IN with; nullptr: walk the list.
  const InListSet* find(const Value& list);
  const InListSet* find(const graph::PropertyValue& list);

 private:
  struct Entry {
    Entry(const void* id, Value held) : identity(id), list(std::move(held)) {}
    const void* identity;
    Value list;  // shares the items the set points into
    InListSet set;
    bool walked = false;  // a list the set cannot answer for: walked every time
  };
  // A list met before, held so that its address stays its own.
  struct Met {
    const void* identity = nullptr;
    Value list;
    std::uint32_t times = 0;
  };
  // `hold` gives a copy of the list whose items are at `identity`; `fill`
  // builds a new entry's set from the list it holds.
  template <class Hold, class Fill>
  const InListSet* find(const void* identity, std::size_t items, Hold&& hold, Fill&& fill);

  std::atomic<const Entry*> last_{nullptr};
  std::atomic<bool> off_{false};
  std::mutex mutex_;
  // Guarded by mutex_:
  absl::flat_hash_map<const void*, std::unique_ptr<const Entry>> entries_;
  std::size_t hashed_ = 0;      // items in the sets of entries_
  std::array<Met, 8> met_;      // the last lists met without a set
  std::size_t next_met_ = 0;    // the slot of met_ taken next
  std::size_t unmatched_ = 0;   // lists met and not (yet) hashed
};

}  // namespace tavrisk::executor
