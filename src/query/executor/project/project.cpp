#include "query/executor/project/project.h"

#include "graph/model/hash.h"
#include "graph/store.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/eval/structural.h"

namespace tavrisk::executor {

namespace {

using query::Expression;
using EK = query::ExprKind;

struct Evaluator {
  const RowRef& record;
  const GraphStore& store;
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
      case BoundKind::Property:
        return eval_property(expr, record, store);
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
        return eval_binary_op(expr.binary_op(), std::move(*left), std::move(*right));
      }
      case BoundKind::Unary: {
        auto operand = eval(expr.args[0]);
        if (!operand) return operand;
        return eval_unary_op(expr.unary_op(), std::move(*operand));
      }
      case BoundKind::Variable: {
        Value cell;
        const Value* v = expr.bound_in(record, cell);
        if (v == nullptr) return std::unexpected(ExecutionError::variable_not_found(expr.name.str()));
        if (expr.path) return *v;
        return ProjectOperator::materialize(*v, store);
      }
      case BoundKind::Parameter:
        return eval_parameter(expr, record);
      case BoundKind::Case:
        return eval_case(expr);
      case BoundKind::List:
      case BoundKind::Map:
        // References inside list and map literals stay references.
        return eval_bound(expr, record, store);
      default:
        // Every other kind is one the evaluators share.
        return eval_structural(
            expr, record, store, [this](const BoundExpr& e) { return eval(e); },
            [](const BoundExpr&) -> ExecResult<Value> { return Value::null(); });
    }
  }

  ExecResult<Value> eval_case(const BoundExpr& c) {
    return eval_case_expression(
        c, [this](const BoundExpr& e) { return eval(e); },
        [this](const BoundExpr& e) -> ExecResult<bool> {
          auto w = eval(e);
          if (!w) return std::unexpected(std::move(w.error()));
          const graph::PropertyValue* p = w->as_property();
          return p && p->is(graph::PropertyKind::Boolean) && p->as_bool();
        });
  }
};

}  // namespace

ProjectOperator::ProjectOperator(OperatorPtr input, std::vector<std::pair<query::Expression, std::string>> projections)
    : input_(std::move(input)), projections_(std::move(projections)) {
  aliases_.reserve(projections_.size());
  for (const auto& p : projections_) aliases_.emplace_back(p.second);
  const Schema names(aliases_);
  slots_.reserve(aliases_.size());
  for (const Name& alias : aliases_) slots_.push_back(names.find(alias.view()));
}

ExecResult<Value> ProjectOperator::materialize(const Value& value, const GraphStore& store) {
  if (const NodeRef* ref = value.as_node_ref()) {
    const graph::Node* node = store.get_node(ref->id);
    if (node == nullptr) return std::unexpected(ExecutionError::runtime("Node " + ref->id.to_string() + " not found"));
    return Value::node(ref->id, *node);
  }
  if (const EdgeRef* ref = value.as_edge_ref()) {
    std::optional<graph::Edge> edge = store.get_edge_at_version(ref->id, GraphStore::current_version);
    if (!edge) return std::unexpected(ExecutionError::runtime("Edge " + ref->id.to_string() + " not found"));
    return Value::edge(ref->id, std::move(*edge));
  }
  return value;
}

ExecResult<Value> ProjectOperator::evaluate_expression(const BoundExpr& expr, const RowRef& record,
                                                       const GraphStore& store) {
  Evaluator ev{record, store};
  return ev.eval(expr);
}

ExecResult<Value> ProjectOperator::evaluate_expression(const query::Expression& expr, const Record& record,
                                                       const GraphStore& store) {
  return evaluate_expression(compile_expression(expr, Schema{}, &store), record, store);
}

void ProjectOperator::compile(const GraphStore& store) const {
  if (!bound_.empty() || projections_.empty()) return;
  const Schema& input = input_->schema();
  bound_.reserve(projections_.size());
  for (const auto& p : projections_) bound_.push_back(compile_expression(p.first, input, &store));
}

struct ProjectOperator::State : UnaryState {
  using UnaryState::UnaryState;
  std::optional<ExecutionError> error;
};

StatePtr ProjectOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> ProjectOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  compile(ctx.store);
  auto more = input_->pull(ctx, *st.input_state, st.in);
  if (!more || !*more) return more;
  const Schema& names = input_->schema();
  const std::size_t n = st.in.selection().count(st.in.size());
  out.reserve(n);
  for (std::size_t o = 0; o < n; ++o) {
    const RowRef row(st.in, st.in.selection().row(o), names);
    for (std::size_t i = 0; i < bound_.size(); ++i) {
      auto v = evaluate_expression(bound_[i], row, ctx.store);
      if (!v) {
        // The rows projected before the failing one go up first.
        if (o == 0) return std::unexpected(std::move(v.error()));
        st.error = std::move(v.error());
        out.set_size(o);
        return true;
      }
      out.column<ValueColumn>(slots_[i])[o] = std::move(*v);
    }
  }
  out.set_size(n);
  return true;
}

OperatorDescription ProjectOperator::describe() const {
  std::string details;
  for (std::size_t i = 0; i < projections_.size(); ++i) {
    if (i > 0) details += ", ";
    const std::string text = format_expression(projections_[i].first);
    if (text == projections_[i].second) {
      details += text;
    } else {
      details += text + " AS " + projections_[i].second;
    }
  }
  OperatorDescription d{"Project", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor
