#include "query/executor/planner/aggregate_extraction.h"

#include <string>

namespace tavrisk::executor {

using query::Expression;

Expression extract_agg_inner(const Expression& expr, std::size_t& counter, std::vector<AggregateFunction>& out) {
  if (const auto* f = expr.as<Expression::Function>()) {
    if (auto type = aggregate_type_of(f->name)) {
      AggregateFunction fn;
      fn.type = *type;
      fn.alias = "__agg_" + std::to_string(counter++);
      fn.distinct = f->distinct;
      if (!f->args.empty()) {
        fn.argument = f->args[0];
      } else if (*type == AggregateType::Count) {
        fn.argument = Expression::literal(graph::PropertyValue::integer(1));
      }
      if ((*type == AggregateType::PercentileCont || *type == AggregateType::PercentileDisc) && f->args.size() > 1) {
        fn.fraction = f->args[1];
      }
      Expression residual = Expression::variable(fn.alias);
      out.push_back(std::move(fn));
      return residual;
    }
  }
  Expression copy = expr;
  auto rewrite = [&](Expression& e) { e = extract_agg_inner(e, counter, out); };
  if (auto* b = copy.as<Expression::Binary>()) {
    if (b->left) rewrite(*b->left);
    if (b->right) rewrite(*b->right);
  } else if (auto* u = copy.as<Expression::Unary>()) {
    if (u->expr) rewrite(*u->expr);
  } else if (auto* f = copy.as<Expression::Function>()) {
    for (Expression& a : f->args) rewrite(a);
  } else if (auto* c = copy.as<Expression::Case>()) {
    if (c->operand) rewrite(*c->operand);
    for (auto& [when, then] : c->when_clauses) {
      rewrite(when);
      rewrite(then);
    }
    if (c->else_result) rewrite(*c->else_result);
  } else if (auto* l = copy.as<Expression::ListComprehension>()) {
    if (l->list_expr) rewrite(*l->list_expr);
  } else if (auto* l = copy.as<Expression::ListExpr>()) {
    for (Expression& item : l->items) rewrite(item);
  } else if (auto* m = copy.as<Expression::MapExpr>()) {
    for (auto& entry : m->entries) rewrite(entry.second);
  }
  return copy;
}

std::pair<Expression, std::vector<AggregateFunction>> extract_nested_aggregates(const Expression& expr,
                                                                                std::size_t& counter) {
  std::vector<AggregateFunction> out;
  Expression residual = extract_agg_inner(expr, counter, out);
  return {std::move(residual), std::move(out)};
}

}  // namespace tavrisk::executor
