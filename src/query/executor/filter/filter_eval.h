// The filter's own expression evaluator: the general evaluator's structure
// with its own equality (`coerced_eq`: 1 = 1.0, 'TRUE' = true, an integer
// equals the date-time of those milliseconds), a narrower + and -, and its
// own messages. Kinds it has no rules for go to the general evaluator and the
// shared helpers.
//
// Stateless and read-only over the row, the expression and the store, so
// any number of threads may evaluate the same predicate at once (the
// general evaluator's per-thread caches aside).
#pragma once

#include "graph/model/property.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/record.h"
#include "query/executor/record/value.h"
#include "query/parser/ast.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// Equality across kinds: same kinds by property-value equality; an Integer
// and a Float numerically; an Integer and a DateTime by milliseconds; a
// String and a Boolean by the words "true" and "false" in any letter case.
bool coerced_eq(const PropView& a, const PropView& b);
bool coerced_eq(const graph::PropertyValue& a, const graph::PropertyValue& b);

namespace filter_eval {

// The value of a compiled expression for one row, by the filter's rules.
ExecResult<Value> evaluate_expression(const BoundExpr& expr, const RowRef& record, const graph::GraphStore& store);
// Whether a row passes a compiled predicate: a Boolean gives its truth, null
// gives false, any other value fails with "Predicate must evaluate to boolean".
ExecResult<bool> evaluate_predicate(const BoundExpr& predicate, const RowRef& record,
                                    const graph::GraphStore& store);

// The same for an expression outside a plan, compiled for the one row.
ExecResult<Value> evaluate_expression(const query::Expression& expr, const RowRef& record,
                                      const graph::GraphStore& store);

ExecResult<bool> evaluate_predicate(const query::Expression& predicate, const RowRef& record,
                                    const graph::GraphStore& store);

// A binary operator over two property values, by the filter's rules.
ExecResult<graph::PropertyValue> binary_views(query::BinaryOp op, const PropView& l, const PropView& r);

// A binary operator over two evaluated operands, by the filter's rules.
ExecResult<Value> evaluate_binary_op(query::BinaryOp op, Value left, Value right);

// The operator helpers over two property values.
ExecResult<graph::PropertyValue> logical_and(const PropView& l, const PropView& r);
ExecResult<graph::PropertyValue> logical_or(const PropView& l, const PropView& r);
ExecResult<graph::PropertyValue> arithmetic_add(const PropView& l, const PropView& r);
ExecResult<graph::PropertyValue> arithmetic_sub(const PropView& l, const PropView& r);
ExecResult<graph::PropertyValue> arithmetic_mul(const PropView& l, const PropView& r);
ExecResult<graph::PropertyValue> arithmetic_div(const PropView& l, const PropView& r);
ExecResult<graph::PropertyValue> arithmetic_mod(const PropView& l, const PropView& r);
ExecResult<graph::PropertyValue> regex_match(const PropView& text, const PropView& pattern);
ExecResult<graph::PropertyValue> eval_in(const PropView& value, const PropView& list);

}  // namespace filter_eval
}  // namespace tavrisk::executor
