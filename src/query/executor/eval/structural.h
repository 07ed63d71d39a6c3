// The expression kinds whose evaluation is the same in every evaluator of the
// executor (the general one, the filter's and the projection's): function
// calls, indexing, slicing, subqueries, comprehensions, reduce and CASE. The
// evaluators differ only in how they evaluate a sub-expression, so each passes
// its own recursive `eval` (and, for CASE, its own test of a WHEN condition);
// templates keep that call direct on the hot path.
//
// Stateless; reads the row and the store under the caller's lock.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/functions.h"

namespace tavrisk::executor {

// Function, Index, ListSlice, ExistsSubquery, PatternComprehension,
// ListComprehension, PredicateFunction and Reduce. `eval` is
// `ExecResult<Value>(const Expression&)`; any other kind goes to `otherwise`,
// of the same type.
template <class Eval, class Otherwise>
ExecResult<Value> eval_structural(const Expression& expr, const Record& record, const GraphStore& store, Eval&& eval,
                                  Otherwise&& otherwise) {
  using EK = query::ExprKind;
  switch (expr.kind()) {
    case EK::Function: {
      const auto& f = *expr.as<Expression::Function>();
      auto arg = [&](std::size_t i) -> ExecResult<Value> { return eval(f.args[i]); };
      LazyArguments<decltype(arg)> args(f.args.size(), arg);
      return call_function(resolve_call(f), f.name, args, &store);
    }
    case EK::Index: {
      const auto& ix = *expr.as<Expression::Index>();
      auto container = eval(*ix.expr);
      if (!container) return container;
      auto index = eval(*ix.index);
      if (!index) return index;
      return eval_index(std::move(*container), std::move(*index), store);
    }
    case EK::ListSlice: {
      const auto& sl = *expr.as<Expression::ListSlice>();
      auto list = eval(*sl.expr);
      if (!list) return list;
      std::optional<Value> start;
      std::optional<Value> end;
      if (sl.start) {
        auto v = eval(*sl.start);
        if (!v) return v;
        start = std::move(*v);
      }
      if (sl.end) {
        auto v = eval(*sl.end);
        if (!v) return v;
        end = std::move(*v);
      }
      return eval_list_slice(std::move(*list), std::move(start), std::move(end));
    }
    case EK::ExistsSubquery: {
      const auto& e = *expr.as<Expression::ExistsSubquery>();
      return eval_exists_subquery(e.pattern, e.where_clause ? &e.where_clause->predicate : nullptr, record, store);
    }
    case EK::PatternComprehension: {
      const auto& p = *expr.as<Expression::PatternComprehension>();
      return eval_pattern_comprehension(p.pattern, p.filter.get(), *p.projection, record, store);
    }
    case EK::ListComprehension: {
      const auto& c = *expr.as<Expression::ListComprehension>();
      return eval_list_comprehension(c.variable, *c.list_expr, c.filter.get(), *c.map_expr, record, store);
    }
    case EK::PredicateFunction: {
      const auto& p = *expr.as<Expression::PredicateFunction>();
      return eval_predicate_function(p.name, p.variable, *p.list_expr, *p.predicate, record, store);
    }
    case EK::Reduce: {
      const auto& r = *expr.as<Expression::Reduce>();
      return eval_reduce(r.accumulator, *r.init, r.variable, *r.list_expr, *r.expression, record, store);
    }
    default:
      return otherwise(expr);
  }
}

// CASE, simple or searched. `eval` as above; `when_true` is
// `ExecResult<bool>(const Expression&)`: whether a searched WHEN condition
// holds (true, not merely non-null).
template <class Eval, class WhenTrue>
ExecResult<Value> eval_case_expression(const Expression::Case& c, Eval&& eval, WhenTrue&& when_true) {
  if (c.operand) {
    auto operand = eval(*c.operand);
    if (!operand) return operand;
    for (const auto& [when, then] : c.when_clauses) {
      auto w = eval(when);
      if (!w) return w;
      if (*operand == *w) return eval(then);
    }
  } else {
    for (const auto& [when, then] : c.when_clauses) {
      ExecResult<bool> holds = when_true(when);
      if (!holds) return std::unexpected(std::move(holds.error()));
      if (*holds) return eval(then);
    }
  }
  if (c.else_result) return eval(*c.else_result);
  return Value::null();
}

}  // namespace tavrisk::executor
