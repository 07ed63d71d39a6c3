// The compiled expression kinds whose evaluation is the same in every
// evaluator of the executor (the general one, the filter's and the
// projection's): function calls, indexing, slicing, subqueries,
// comprehensions, reduce and CASE. The
// evaluators differ only in how they evaluate a sub-expression, so each passes
// its own recursive `eval` (and, for CASE, its own test of a WHEN condition);
// templates keep that call direct on the hot path.
//
// Stateless (LeafEvaluator keeps only its nesting depth); reads the row and
// the store under the caller's lock.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "query/executor/eval/binary.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/eval/pattern.h"
#include "query/parser/strict_condition.h"

namespace tavrisk::executor {

// Call, Index, Slice, subqueries, comprehensions, quantifiers and reduce.
// `eval` is
// `ExecResult<Value>(const BoundExpr&)`; any other kind goes to `otherwise`,
// of the same type.
template <class Eval, class Otherwise>
ExecResult<Value> eval_structural(const BoundExpr& expr, const RowRef& record, const GraphStore& store, Eval&& eval,
                                  Otherwise&& otherwise) {
  switch (expr.kind) {
    case BoundKind::Call: {
      if (expr.function == nullptr && query::strict_condition_of(*expr.source) != nullptr) {
        // A WITH's condition: by the general operators whichever evaluator
        // asks, failing as the WITH does.
        auto v = eval_bound(expr.args[0], record, store);
        if (!v) return v;
        const graph::PropertyValue* p = v->as_property();
        return Value(graph::PropertyValue::boolean(p != nullptr && p->is(graph::PropertyKind::Boolean) && p->as_bool()));
      }
      // The function was resolved when the expression was compiled.
      auto arg = [&](std::size_t i) -> ExecResult<Value> { return eval(expr.args[i]); };
      LazyArguments<decltype(arg)> args(expr.args.size(), arg);
      return call_function(expr.function, expr.source->as<query::Expression::Function>()->name, args, &store);
    }
    case BoundKind::Index: {
      auto container = eval(expr.args[0]);
      if (!container) return container;
      auto index = eval(expr.args[1]);
      if (!index) return index;
      return eval_index(std::move(*container), std::move(*index), store);
    }
    case BoundKind::Slice: {
      auto list = eval(expr.args[0]);
      if (!list) return list;
      std::optional<Value> start;
      std::optional<Value> end;
      std::size_t next = 1;
      if (expr.has_start) {
        auto v = eval(expr.args[next++]);
        if (!v) return v;
        start = std::move(*v);
      }
      if (expr.has_end) {
        auto v = eval(expr.args[next]);
        if (!v) return v;
        end = std::move(*v);
      }
      return eval_list_slice(std::move(*list), std::move(start), std::move(end));
    }
    // These bind names of their own in a frame over the row, and evaluate
    // their parts with the general evaluator.
    case BoundKind::ListComp:
      return eval_list_comprehension(expr, record, store);
    case BoundKind::Quantifier:
      return eval_quantifier(expr, record, store);
    case BoundKind::Reduce:
      return eval_reduce(expr, record, store);
    case BoundKind::Exists:
      return eval_exists(expr, record, store);
    case BoundKind::PatternComp:
      return eval_pattern_comprehension(expr, record, store);
    case BoundKind::Other:
      return Value::null();
    case BoundKind::TooDeep:
      return std::unexpected(ExecutionError::runtime("Expression nested too deeply to evaluate"));
    default:
      return otherwise(expr);
  }
}

// CASE, simple or searched. `eval` as above; `when_true` is
// `ExecResult<bool>(const BoundExpr&)`: whether a searched WHEN condition
// holds (true, not merely non-null).
template <class Eval, class WhenTrue>
ExecResult<Value> eval_case_expression(const BoundExpr& c, Eval&& eval, WhenTrue&& when_true) {
  const std::size_t first = c.has_operand ? 1 : 0;
  const std::size_t end = c.args.size() - (c.has_else ? 1 : 0);
  if (c.has_operand) {
    auto operand = eval(c.args[0]);
    if (!operand) return operand;
    for (std::size_t i = first; i < end; i += 2) {
      auto w = eval(c.args[i]);
      if (!w) return w;
      if (*operand == *w) return eval(c.args[i + 1]);
    }
  } else {
    for (std::size_t i = first; i < end; i += 2) {
      ExecResult<bool> holds = when_true(c.args[i]);
      if (!holds) return std::unexpected(std::move(holds.error()));
      if (*holds) return eval(c.args[i + 1]);
    }
  }
  if (c.has_else) return eval(c.args.back());
  return Value::null();
}

// The evaluator of the projection and of the aggregation's keys and
// arguments: every kind by the general rules, except a property read and a
// variable, which go to `leaf` (`ExecResult<Value>(const BoundExpr&)`, called
// for those two kinds only): there the two differ (whether an unbound name
// fails, whether references are materialised). Deep nesting fails as in the
// general evaluator. One per evaluation; holds references to the row and store.
template <class Leaf>
struct LeafEvaluator {
  const RowRef& row;
  const GraphStore& store;
  Leaf leaf;
  std::size_t depth = 0;

  ExecResult<Value> eval(const BoundExpr& expr) {
    const DepthGuard level(depth);
    if (level.too_deep()) {
      return std::unexpected(ExecutionError::runtime("Expression nested too deeply to evaluate"));
    }
    switch (expr.kind) {
      case BoundKind::Property:
      case BoundKind::Variable:
        return leaf(expr);
      case BoundKind::Literal:
        return Value(expr.literal());
      case BoundKind::Binary: {
        auto left = eval(expr.args[0]);
        if (!left) return left;
        auto right = eval(expr.args[1]);
        if (!right) return right;
        if (expr.in_set) {
          if (auto decided = expr.in_set->decide(*left)) return Value(std::move(*decided));
        }
        if (expr.in_memo) {
          if (const InListSet* set = expr.in_memo->find(*right)) {
            if (auto decided = set->decide(*left)) return Value(std::move(*decided));
          }
        }
        return eval_binary_op(expr.binary_op(), std::move(*left), std::move(*right));
      }
      case BoundKind::Unary: {
        auto operand = eval(expr.args[0]);
        if (!operand) return operand;
        return eval_unary_op(expr.unary_op(), std::move(*operand));
      }
      case BoundKind::Parameter:
        return eval_parameter(expr, row);
      case BoundKind::Case:
        return eval_case_expression(
            expr, [this](const BoundExpr& e) { return eval(e); },
            [this](const BoundExpr& e) -> ExecResult<bool> {
              auto w = eval(e);
              if (!w) return std::unexpected(std::move(w.error()));
              const graph::PropertyValue* p = w->as_property();
              return p && p->is(graph::PropertyKind::Boolean) && p->as_bool();
            });
      case BoundKind::List:
      case BoundKind::Map:
        // References inside list and map literals stay references.
        return eval_bound(expr, row, store);
      default:
        return eval_structural(
            expr, row, store, [this](const BoundExpr& e) { return eval(e); },
            [](const BoundExpr&) -> ExecResult<Value> { return Value::null(); });
    }
  }
};

}  // namespace tavrisk::executor
