// InListSet: the items of a constant list on the right of IN, hashed once
// when the expression is compiled, so that `x IN [many items]` costs one
// lookup per row instead of a walk over the list.
//
// It decides exactly what the walk would (three-valued equality of IN):
// numbers are equal when their 64-bit float values are (1 IN [1.0] is true),
// other scalars when kind and value agree; a null item makes a miss null, and
// a null searched value gives null (false for an empty list). A searched list,
// map or vector is left to the walk (decide answers false), which compares
// such values item by item.
//
// Immutable after construction; shared by every copy of the compiled
// expression and read by any number of threads. Strings are viewed in the
// literal the set was built from, which must outlive it (the compiled
// expression's own requirement).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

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

  // The membership of `value` as a Boolean or null in `out`; false (nothing
  // written) when the value is a list, map or vector.
  bool decide(const PropView& value, PropView& out) const;
  // The same over a property value: the result, or nothing as above.
  std::optional<graph::PropertyValue> decide(const graph::PropertyValue& value) const;
  // The same over a runtime value (a property value or null); nothing for
  // any other kind.
  std::optional<graph::PropertyValue> decide(const Value& value) const;

  // Whether a scalar item equals the value (false for null, NaN, lists,
  // maps and vectors).
  bool contains(const PropView& value) const;

  // The distinct scalar items, each once, in list order (the values an index
  // is probed with); null and NaN items, which equal nothing, are left out.
  const std::vector<const graph::PropertyValue*>& distinct_items() const noexcept { return distinct_; }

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
  absl::flat_hash_set<Key> keys_;
  std::vector<const graph::PropertyValue*> distinct_;
  bool has_null_ = false;  // a null item: a miss is null, not false
  bool empty_ = true;
};

}  // namespace tavrisk::executor
