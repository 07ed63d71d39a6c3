#include "query/executor/aggregate/aggregate_eval.h"

#include "graph/store.h"
#include "query/executor/eval/structural.h"

namespace tavrisk::executor {

ExecResult<Value> eval_aggregate_expression(const BoundExpr& expr, const RowRef& row, const graph::GraphStore& store) {
  // An unbound name (and a property of it) reads as Null; a path must be bound.
  auto leaf = [&row, &store](const BoundExpr& e) -> ExecResult<Value> {
    Value cell;
    const Value* v = e.bound_in(row, cell);
    if (e.kind == BoundKind::Property) return v == nullptr ? Value::null() : eval_property(e, row, store);
    if (v == nullptr) {
      if (e.path) return std::unexpected(ExecutionError::variable_not_found(e.name.str()));
      return Value::null();
    }
    return *v;
  };
  LeafEvaluator<decltype(leaf)> ev{row, store, leaf};
  return ev.eval(expr);
}

}  // namespace tavrisk::executor
