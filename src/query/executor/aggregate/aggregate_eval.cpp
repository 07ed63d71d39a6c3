#include "query/executor/aggregate/aggregate_eval.h"

#include "graph/store.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/structural.h"

namespace tavrisk::executor {

namespace {

struct AggregateEvaluator {
  const RowRef& row;
  const graph::GraphStore& store;
  std::size_t depth = 0;

  ExecResult<Value> eval(const BoundExpr& expr) {
    struct Guard {
      std::size_t& d;
      explicit Guard(std::size_t& x) : d(x) { ++d; }
      ~Guard() { --d; }
    } guard(depth);
    if (depth > kMaxEvalDepth) {
      return std::unexpected(ExecutionError::runtime("Expression nested too deeply to evaluate"));
    }
    switch (expr.kind) {
      case BoundKind::Property: {
        Value cell;
        if (expr.bound_in(row, cell) == nullptr) return Value::null();
        return eval_property(expr, row, store);
      }
      case BoundKind::Literal:
        return Value(expr.literal());
      case BoundKind::Variable: {
        Value cell;
        const Value* v = expr.bound_in(row, cell);
        if (v == nullptr) {
          if (expr.path) return std::unexpected(ExecutionError::variable_not_found(expr.name.str()));
          return Value::null();
        }
        return *v;
      }
      case BoundKind::Binary: {
        auto left = eval(expr.args[0]);
        if (!left) return left;
        auto right = eval(expr.args[1]);
        if (!right) return right;
        if (expr.in_set) {
          if (auto decided = expr.in_set->decide(*left)) return Value(std::move(*decided));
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
        return eval_bound(expr, row, store);
      default:
        return eval_structural(
            expr, row, store, [this](const BoundExpr& e) { return eval(e); },
            [](const BoundExpr&) -> ExecResult<Value> { return Value::null(); });
    }
  }
};

}  // namespace

ExecResult<Value> eval_aggregate_expression(const BoundExpr& expr, const RowRef& row, const graph::GraphStore& store) {
  AggregateEvaluator ev{row, store};
  return ev.eval(expr);
}

}  // namespace tavrisk::executor
