// The evaluator of group keys, aggregate arguments and WITH items: the
// general evaluator's rules, except that a variable the row does not bind
// reads as Null (as does a property of it) instead of failing, and that
// node and relationship references stay references. A path variable that
// is unbound still fails, and list and map literals, comprehensions and
// subqueries follow the general rules.
//
// Stateless; reads the row and the store under the caller's lock.
#pragma once

#include "query/executor/eval/bound.h"
#include "query/executor/record/chunk.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/value.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

ExecResult<Value> eval_aggregate_expression(const BoundExpr& expr, const RowRef& row, const graph::GraphStore& store);

}  // namespace tavrisk::executor
