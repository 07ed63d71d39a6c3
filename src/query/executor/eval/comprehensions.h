// Expressions that iterate a list and evaluate a sub-expression per element:
// list comprehensions, the quantifiers all, any, none and single, and reduce.
// The element (and reduce's accumulator) sits in a frame of one or two Values
// over the caller's row (RowRef's frame); the sub-expressions were compiled
// to read it there, so an element costs a move into the frame, never a copy
// of the row.
//
// Stateless; reads the row and the store under the caller's lock.
#pragma once

#include <utility>

#include "base/memory_budget.h"
#include "graph/model/property.h"
#include "query/executor/eval/bound.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/value.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// [variable IN list WHERE filter | map]: an Array when every value is a
// property value, else a List of the values.
ExecResult<Value> eval_list_comprehension(const BoundExpr& expr, const RowRef& row, const graph::GraphStore& store);
// all / any / none / single (variable IN list WHERE predicate).
ExecResult<Value> eval_quantifier(const BoundExpr& expr, const RowRef& row, const graph::GraphStore& store);
// reduce(accumulator = init, variable IN list | step).
ExecResult<Value> eval_reduce(const BoundExpr& expr, const RowRef& row, const graph::GraphStore& store);

// The values a comprehension collects, kept as a property Array while every
// one is a property value and turned into a List at the first that is not.
// What the list holds so far (its slots and what its items hold) counts
// toward the statement's memory budget while it grows, so a list of nested
// lists stops at the budget however small each level is.
class ListCollector {
 public:
  void reserve(std::size_t n) { props_.reserve(n); }
  // "out of memory" once the list would pass the budget; "Query timed out"
  // once the deadline has passed, a large item (copied, then measured here)
  // counting by its size.
  std::expected<void, ExecutionError> push(Value v) {
    const ValueFootprint held = held_footprint(v);
    too_deep_ = too_deep_ || held.too_deep;
    std::uint64_t bytes = held.bytes;
    if (bytes >= kBytesPerTick) {
      if (auto t = tick_expression(bytes / kBytesPerTick); !t) return t;
    }
    if (!mixed_) {
      if (graph::PropertyValue* p = v.as_property()) {
        props_.push_back(std::move(*p));
        return count(bytes + grown(props_));
      }
      mixed_ = true;
      values_.reserve(props_.size() + 1);
      for (graph::PropertyValue& p : props_) values_.emplace_back(std::move(p));
      graph::PropertyValue::Array().swap(props_);
    }
    values_.push_back(std::move(v));
    return count(bytes + grown(values_));
  }
  ExecResult<Value> finish() {
    held_.let_go();
    if (too_deep_) return std::unexpected(nested_too_deeply());
    if (mixed_) return Value(std::move(values_));
    return Value(graph::PropertyValue::array(std::move(props_)));
  }

 private:
  // The bytes a list's slots took since the last look: its capacity grows
  // by doubling, and the list holds all of it.
  template <class List>
  std::uint64_t grown(const List& list) {
    const std::uint64_t now = list.capacity() * sizeof(typename List::value_type);
    const std::uint64_t more = now > slot_bytes_ ? now - slot_bytes_ : 0;
    slot_bytes_ = now > slot_bytes_ ? now : slot_bytes_;
    return more;
  }

  std::expected<void, ExecutionError> count(std::uint64_t bytes) {
    if (held_.add(bytes)) [[likely]] return {};
    return std::unexpected(out_of_memory());
  }

  graph::PropertyValue::Array props_;
  Value::List values_;
  base::BuildingBytes held_;
  std::uint64_t slot_bytes_ = 0;  // counted for the slots so far
  bool mixed_ = false;
  bool too_deep_ = false;
};

}  // namespace tavrisk::executor
