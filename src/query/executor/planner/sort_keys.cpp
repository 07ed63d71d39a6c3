#include "query/executor/planner/sort_keys.h"

#include <initializer_list>
#include <string_view>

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

namespace {

// Names declared inside the expression being rewritten (a comprehension's
// variable, reduce's accumulator, a pattern's variables): they shadow the
// columns of the same name.
using Hidden = std::vector<std::string_view>;

bool hidden(const Hidden& names, std::string_view name) {
  for (std::string_view h : names) {
    if (h == name) return true;
  }
  return false;
}

void pattern_names(const query::Pattern& pattern, Hidden& out) {
  for (const auto& path : pattern.paths) {
    if (path.path_variable) out.push_back(*path.path_variable);
    if (path.start.variable) out.push_back(*path.start.variable);
    for (const auto& seg : path.segments) {
      if (seg.node.variable) out.push_back(*seg.node.variable);
      if (seg.edge.variable) out.push_back(*seg.edge.variable);
    }
  }
}

Expression substitute(const Expression& expr, const ProjectionList& projections, Hidden& shadow) {
  if (const auto* v = expr.as<Expression::Variable>()) {
    if (hidden(shadow, v->name)) return expr;
    if (const auto* p = column_named(projections, v->name)) return p->first;
    return expr;
  }
  if (const auto* prop = expr.as<Expression::Property>()) {
    if (hidden(shadow, prop->variable)) return expr;
    if (const auto* p = column_named(projections, prop->variable)) {
      if (const auto* w = p->first.as<Expression::Variable>()) return Expression::property(w->name, prop->property);
    }
    return expr;
  }
  Expression copy = expr;
  auto sub = [&](Expression& e) { e = substitute(e, projections, shadow); };
  // Rewrites `e` with `names` shadowing the columns.
  auto scoped = [&](Expression& e, std::initializer_list<std::string_view> names) {
    const std::size_t mark = shadow.size();
    shadow.insert(shadow.end(), names.begin(), names.end());
    sub(e);
    shadow.resize(mark);
  };
  if (auto* b = copy.as<Expression::Binary>()) {
    if (b->left) sub(*b->left);
    if (b->right) sub(*b->right);
  } else if (auto* u = copy.as<Expression::Unary>()) {
    if (u->expr) sub(*u->expr);
  } else if (auto* f = copy.as<Expression::Function>()) {
    for (Expression& a : f->args) sub(a);
  } else if (auto* c = copy.as<Expression::Case>()) {
    if (c->operand) sub(*c->operand);
    for (auto& [when, then] : c->when_clauses) {
      sub(when);
      sub(then);
    }
    if (c->else_result) sub(*c->else_result);
  } else if (auto* i = copy.as<Expression::Index>()) {
    if (i->expr) sub(*i->expr);
    if (i->index) sub(*i->index);
  } else if (auto* s = copy.as<Expression::ListSlice>()) {
    if (s->expr) sub(*s->expr);
    if (s->start) sub(*s->start);
    if (s->end) sub(*s->end);
  } else if (auto* l = copy.as<Expression::ListExpr>()) {
    for (Expression& item : l->items) sub(item);
  } else if (auto* m = copy.as<Expression::MapExpr>()) {
    for (auto& entry : m->entries) sub(entry.second);
  } else if (auto* lc = copy.as<Expression::ListComprehension>()) {
    if (lc->list_expr) sub(*lc->list_expr);
    if (lc->filter) scoped(*lc->filter, {lc->variable});
    if (lc->map_expr) scoped(*lc->map_expr, {lc->variable});
  } else if (auto* pf = copy.as<Expression::PredicateFunction>()) {
    if (pf->list_expr) sub(*pf->list_expr);
    if (pf->predicate) scoped(*pf->predicate, {pf->variable});
  } else if (auto* r = copy.as<Expression::Reduce>()) {
    if (r->init) sub(*r->init);
    if (r->list_expr) sub(*r->list_expr);
    if (r->expression) scoped(*r->expression, {r->accumulator, r->variable});
  } else if (auto* pc = copy.as<Expression::PatternComprehension>()) {
    // The pattern itself names nodes, which no expression can stand for.
    const std::size_t mark = shadow.size();
    pattern_names(pc->pattern, shadow);
    if (pc->filter) sub(*pc->filter);
    if (pc->projection) sub(*pc->projection);
    shadow.resize(mark);
  }
  return copy;
}

}  // namespace

Expression substitute_aliases(const Expression& expr, const ProjectionList& projections) {
  Hidden shadow;
  return substitute(expr, projections, shadow);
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
