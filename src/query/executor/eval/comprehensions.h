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

#include "graph/model/property.h"
#include "query/executor/eval/bound.h"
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
class ListCollector {
 public:
  void reserve(std::size_t n) { props_.reserve(n); }
  void push(Value v) {
    too_deep_ = too_deep_ || too_deep_to_hold(v);
    if (!mixed_) {
      if (graph::PropertyValue* p = v.as_property()) {
        props_.push_back(std::move(*p));
        return;
      }
      mixed_ = true;
      values_.reserve(props_.size() + 1);
      for (graph::PropertyValue& p : props_) values_.emplace_back(std::move(p));
      props_.clear();
    }
    values_.push_back(std::move(v));
  }
  ExecResult<Value> finish() {
    if (too_deep_) return std::unexpected(nested_too_deeply());
    if (mixed_) return Value(std::move(values_));
    return Value(graph::PropertyValue::array(std::move(props_)));
  }

 private:
  graph::PropertyValue::Array props_;
  Value::List values_;
  bool mixed_ = false;
  bool too_deep_ = false;
};

}  // namespace tavrisk::executor
