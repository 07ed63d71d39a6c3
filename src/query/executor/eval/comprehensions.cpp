#include "query/executor/eval/comprehensions.h"

#include <span>

#include "query/executor/eval/evaluator.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"

namespace tavrisk::executor {

namespace {

using K = graph::PropertyKind;

// The number of elements `list` holds as a list (a property Array or
// Vector, or a runtime List), or nothing when it is no list.
std::optional<std::size_t> element_count(const Value& list) {
  if (const PropertyValue* p = list.as_property()) {
    if (p->is(K::Array)) return p->as_array().size();
    if (p->is(K::Vector)) return p->as_vector().size();
    return std::nullopt;
  }
  if (const Value::List* items = list.as_list()) return items->size();
  return std::nullopt;
}

// Element i of a list counted by element_count, moved out of it (a vector's
// number as a Float).
Value take_element(Value& list, std::size_t i) {
  if (PropertyValue* p = list.as_property()) {
    if (p->is(K::Array)) return Value(p->take_item(i));
    return Value(PropertyValue::floating(p->as_vector()[i]));
  }
  return list.take_list_item(i);
}

// Whether the expression reads exactly slot `slot` of a frame (the element
// itself), so its value can be moved instead of evaluated.
bool is_local(const BoundExpr& e, Slot slot) { return e.kind == BoundKind::Variable && e.slot == slot && !e.path; }

}  // namespace

ExecResult<Value> eval_list_comprehension(const BoundExpr& expr, const RowRef& row, const GraphStore& store) {
  auto list = eval_bound(expr.args[0], row, store);
  if (!list) return list;
  ListCollector out;
  const std::optional<std::size_t> n = element_count(*list);
  if (!n) return out.finish();
  if (auto m = check_value_memory(*n * sizeof(Value)); !m) return std::unexpected(std::move(m.error()));
  out.reserve(*n);
  Value element;
  const RowRef framed(row, expr.slot, std::span<const Value>(&element, 1), expr.locals);
  const BoundExpr& map = expr.args[1];
  const bool identity = is_local(map, expr.slot);
  for (std::size_t i = 0; i < *n; ++i) {
    if (auto t = tick_expression(); !t) return std::unexpected(std::move(t.error()));
    element = take_element(*list, i);
    if (expr.has_filter) {
      EvalSlot keep;
      if (auto s = eval_into(expr.args[2], framed, store, keep); !s) return std::unexpected(std::move(s.error()));
      if (!keep.is_true()) continue;
    }
    if (identity) {
      if (auto m = out.push(std::move(element)); !m) return std::unexpected(std::move(m.error()));
      continue;
    }
    auto v = eval_bound(map, framed, store);
    if (!v) return v;
    if (auto m = out.push(std::move(*v)); !m) return std::unexpected(std::move(m.error()));
  }
  return out.finish();
}

ExecResult<Value> eval_quantifier(const BoundExpr& expr, const RowRef& row, const GraphStore& store) {
  auto list = eval_bound(expr.args[0], row, store);
  if (!list) return list;
  const std::optional<std::size_t> n = element_count(*list);
  if (!n) return Value(PropertyValue::boolean(false));
  Value element;
  const RowRef framed(row, expr.slot, std::span<const Value>(&element, 1), expr.locals);
  // Every element is evaluated, so an error further on is never hidden by
  // an answer settled early.
  std::size_t held = 0;
  for (std::size_t i = 0; i < *n; ++i) {
    if (auto t = tick_expression(); !t) return std::unexpected(std::move(t.error()));
    element = take_element(*list, i);
    EvalSlot v;
    if (auto s = eval_into(expr.args[1], framed, store, v); !s) return std::unexpected(std::move(s.error()));
    if (v.is_true()) ++held;
  }
  bool result = false;
  switch (static_cast<QuantifierOp>(expr.op)) {
    case QuantifierOp::All:
      result = held == *n;
      break;
    case QuantifierOp::Any:
      result = held > 0;
      break;
    case QuantifierOp::None:
      result = held == 0;
      break;
    case QuantifierOp::Single:
      result = held == 1;
      break;
  }
  return Value(PropertyValue::boolean(result));
}

ExecResult<Value> eval_reduce(const BoundExpr& expr, const RowRef& row, const GraphStore& store) {
  Value frame[2];
  auto init = eval_bound(expr.args[0], row, store);
  if (!init) return init;
  frame[0] = std::move(*init);
  auto list = eval_bound(expr.args[1], row, store);
  if (!list) return list;
  const std::optional<std::size_t> n = element_count(*list);
  if (!n) return std::move(frame[0]);
  const RowRef framed(row, expr.slot, std::span<const Value>(frame, 2), expr.locals);
  for (std::size_t i = 0; i < *n; ++i) {
    if (auto t = tick_expression(); !t) return std::unexpected(std::move(t.error()));
    frame[1] = take_element(*list, i);
    auto next = eval_bound(expr.args[2], framed, store);
    if (!next) return next;
    frame[0] = std::move(*next);
  }
  return std::move(frame[0]);
}

}  // namespace tavrisk::executor
