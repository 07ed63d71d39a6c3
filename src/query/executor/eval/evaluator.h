// The expression evaluator: the Value of one compiled expression (bound.h)
// for one row against the read-only store.
//
// Evaluation never changes the row, the expression or the store. Operators
// call eval_expression for whole expressions; their hot paths can call
// eval_into, which leaves the result in an EvalSlot that may borrow from the
// row, the expression tree or the store instead of copying (so a comparison
// of a property with a literal allocates nothing). The caller holds the
// store's lock for the whole evaluation; no state is shared between threads
// (a per-thread cache of compiled regular expressions and of column indexes
// aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/stack_guard.h"
#include "graph/model/node.h"
#include "graph/model/property.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/record.h"
#include "query/executor/record/value.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

using graph::GraphStore;
using query::Expression;
using query::UnaryOp;

// Nesting beyond this fails with a runtime error instead of exhausting the
// stack; the query builders already refuse deeper trees. A thread whose
// stack runs low first (a pool's worker with a small one) fails the same way.
inline constexpr std::size_t kMaxEvalDepth = 2000;
// The stack is looked at every this many levels, so the shallow expressions
// of the hot paths never pay for it; the reserve covers the levels between.
inline constexpr std::size_t kStackCheckLevels = 8;

// One level of a recursive evaluator's descent: counts itself in `depth` for
// its scope; `too_deep()` when the nesting passed kMaxEvalDepth or this
// thread's stack has too little left for another level.
class DepthGuard {
 public:
  explicit DepthGuard(std::size_t& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool too_deep() const {
    return depth_ > kMaxEvalDepth || (depth_ % kStackCheckLevels == 0 && base::stack_exhausted());
  }

 private:
  std::size_t& depth_;
};

// The result of eval_into. Holds either a property value (possibly borrowed)
// or a runtime value (possibly borrowed). Not copyable: views point into it.
class EvalSlot {
 public:
  // An unevaluated slot reads as null.
  EvalSlot() noexcept {
    view_.kind = graph::PropertyKind::Null;
    view_.full = nullptr;
  }
  EvalSlot(const EvalSlot&) = delete;
  EvalSlot& operator=(const EvalSlot&) = delete;

  // The property value when the result is one (a Property value or a null of
  // either form); nullptr for nodes, relationships, paths, lists and maps.
  const PropView* property() noexcept {
    if (state_ == State::View) return &view_;
    if (const PropertyValue* p = value_->as_property()) {
      view_.assign(*p);
      return &view_;
    }
    if (value_->is(Value::Kind::Null)) {
      view_.set_null();
      return &view_;
    }
    return nullptr;
  }
  // The result as a value, materialised on demand.
  const Value& value();
  // The result as an owned value.
  Value take();

  // Whether the result is the Boolean true (what a filter keeps).
  bool is_true() noexcept {
    if (state_ == State::View) return view_.kind == graph::PropertyKind::Boolean && view_.b;
    const PropertyValue* p = value_->as_property();
    return p && p->is(graph::PropertyKind::Boolean) && p->as_bool();
  }

 private:
  friend struct Evaluator;
  enum class State : std::uint8_t { View, Value };

  void set_view(const PropView& v) noexcept {
    view_ = v;
    state_ = State::View;
  }

  PropertyValue take_property();

  PropView view_{PropView::Unset{}};
  const Value* value_ = nullptr;
  State state_ = State::View;
  std::optional<PropertyValue> scratch_;
  std::optional<Value> owned_;
};

// A compiled expression for one row.
ExecResult<Value> eval_bound(const BoundExpr& expr, const RowRef& record, const GraphStore& store);
// The same evaluation into a slot that may borrow from the row, the
// expression's literals or the store.
std::expected<void, ExecutionError> eval_into(const BoundExpr& expr, const RowRef& record, const GraphStore& store,
                                              EvalSlot& out);

// An expression outside a plan: compiled for this one row and evaluated.
ExecResult<Value> eval_expression(const Expression& expr, const RowRef& record, const GraphStore& store);
std::expected<void, ExecutionError> eval_into(const Expression& expr, const RowRef& record, const GraphStore& store,
                                              EvalSlot& out);

// What a property read found: a property value (View), a runtime map's
// entry (MapEntry; a shared Null value when absent), or no binding at all.
enum class PropertyRead : std::uint8_t { View, MapEntry, Unbound };

// variable.key of a compiled Property for the row, borrowed as
// read_property_into does.
PropertyRead read_bound_property(const BoundExpr& e, const RowRef& row, const GraphStore& store, PropView& out,
                                 std::optional<PropertyValue>& scratch, const Value** map_entry);
// The same as an owned value: a runtime map's entry (Null when absent), else
// the property; fails only for an unbound variable.
ExecResult<Value> eval_property(const BoundExpr& e, const RowRef& row, const GraphStore& store);
// A compiled Parameter: the row's "$name" binding, else "Unresolved parameter: $name".
ExecResult<Value> eval_parameter(const BoundExpr& e, const RowRef& row);

ExecResult<Value> eval_unary_op(UnaryOp op, Value operand);

// container[index]; never fails: unusable combinations give Null.
Value eval_index(Value container, Value index, const GraphStore& store);
// list[index] read without taking the list: a copy of the item when the
// list is a property list (`list`) or a runtime one (`runtime`) and `index`
// an integer within it; nothing otherwise (eval_index answers those).
std::optional<Value> list_item(const PropView* list, const Value* runtime, const PropView* index);
// Item `index` of a property list, read in place (a negative index counts
// from the end): nullptr when `list` is no list or the index lies outside it.
const PropertyValue* property_list_item(const PropertyValue& list, std::int64_t index);

// list[start..end]; never fails: anything but a list gives Null.
Value eval_list_slice(Value list, std::optional<Value> start, std::optional<Value> end);

// Stable sort of strings by their bytes; non-strings compare equal to
// everything.
void sorted_keys(PropertyValue::Array& keys);
// The label names in ascending byte order, as String values.
PropertyValue::Array sorted_labels(const graph::LabelSet& labels);

}  // namespace tavrisk::executor
