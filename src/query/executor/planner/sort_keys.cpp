#include "query/executor/planner/sort_keys.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

const std::pair<Expression, std::string>* column_named(const ProjectionList& projections, std::string_view name) {
  for (const auto& p : projections) {
    if (p.second == name) return &p;
  }
  return nullptr;
}

const std::pair<Expression, std::string>* item_equal_to(const ProjectionList& projections, const Expression& key) {
  for (const auto& p : projections) {
    if (p.first == key) return &p;
  }
  return nullptr;
}

}  // namespace

Expression substitute_aliases(const Expression& expr, const ProjectionList& projections) {
  if (const auto* v = expr.as<Expression::Variable>()) {
    if (const auto* p = column_named(projections, v->name)) return p->first;
    return expr;
  }
  if (const auto* prop = expr.as<Expression::Property>()) {
    if (const auto* p = column_named(projections, prop->variable)) {
      if (const auto* w = p->first.as<Expression::Variable>()) return Expression::property(w->name, prop->property);
    }
    return expr;
  }
  if (const auto* b = expr.as<Expression::Binary>()) {
    if (!b->left || !b->right) return expr;
    return Expression::binary(substitute_aliases(*b->left, projections), b->op,
                              substitute_aliases(*b->right, projections));
  }
  if (const auto* u = expr.as<Expression::Unary>()) {
    if (!u->expr) return expr;
    return Expression::unary(u->op, substitute_aliases(*u->expr, projections));
  }
  if (const auto* f = expr.as<Expression::Function>()) {
    std::vector<Expression> args;
    args.reserve(f->args.size());
    for (const Expression& a : f->args) args.push_back(substitute_aliases(a, projections));
    return Expression::function(f->name, std::move(args), f->distinct);
  }
  return expr;
}

Expression resolve_sort_key(const Expression& key, const ProjectionList& projections, bool after_aggregation) {
  if (!after_aggregation) return substitute_aliases(key, projections);
  if (const auto* p = item_equal_to(projections, key)) return Expression::variable(p->second);
  return key;
}

Expression rewrite_sort_key(const Expression& key, const ProjectionList& projections) {
  if (const auto* p = item_equal_to(projections, key)) return Expression::variable(p->second);
  if (const auto* b = key.as<Expression::Binary>()) {
    if (!b->left || !b->right) return key;
    return Expression::binary(rewrite_sort_key(*b->left, projections), b->op,
                              rewrite_sort_key(*b->right, projections));
  }
  if (const auto* u = key.as<Expression::Unary>()) {
    if (!u->expr) return key;
    return Expression::unary(u->op, rewrite_sort_key(*u->expr, projections));
  }
  return key;
}

}  // namespace tavrisk::executor
