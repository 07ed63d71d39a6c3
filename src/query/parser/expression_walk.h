// One step down an expression tree, with the names each step brings into
// scope: the walks that must tell a variable of the row from a name the
// expression declares itself (a comprehension's element, reduce's
// accumulator, a pattern comprehension's nodes) build on it.
//
// Header-only; no state. The callback may change the child it is handed
// when the walk runs over a mutable tree.
#pragma once

#include "query/parser/ast.h"

#include <string_view>
#include <vector>

namespace tavrisk::query {

// Names a part of an expression declares; they view into the tree.
using DeclaredNames = std::vector<std::string_view>;

// The path names and the node and relationship variables of a pattern.
inline void append_pattern_names(const Pattern& pattern, DeclaredNames& out) {
  for (const PathPattern& path : pattern.paths) {
    if (path.path_variable) out.push_back(*path.path_variable);
    if (path.start.variable) out.push_back(*path.start.variable);
    for (const PathSegment& seg : path.segments) {
      if (seg.node.variable) out.push_back(*seg.node.variable);
      if (seg.edge.variable) out.push_back(*seg.edge.variable);
    }
  }
}

// Calls `f(child, declared)` for every direct sub-expression of `e` in text
// order, where `declared` holds the names visible in that child that the
// row does not bind: empty everywhere except in a list comprehension's
// filter and map, a quantifier's predicate, reduce's step and a pattern
// comprehension's filter and projection (those parts run once per element
// or match). EXISTS subqueries and the patterns themselves are not entered.
// `E` is `Expression` or `const Expression`.
template <class E, class F>
void for_each_subexpression(E& e, F&& f) {
  using X = Expression;
  static const DeclaredNames kNone;
  auto each = [&](auto& box, const DeclaredNames& declared) {
    if (box) f(*box, declared);
  };
  if (auto* b = e.template as<X::Binary>()) {
    each(b->left, kNone);
    each(b->right, kNone);
  } else if (auto* u = e.template as<X::Unary>()) {
    each(u->expr, kNone);
  } else if (auto* fn = e.template as<X::Function>()) {
    for (auto& a : fn->args) f(a, kNone);
  } else if (auto* c = e.template as<X::Case>()) {
    each(c->operand, kNone);
    for (auto& [when, then] : c->when_clauses) {
      f(when, kNone);
      f(then, kNone);
    }
    each(c->else_result, kNone);
  } else if (auto* i = e.template as<X::Index>()) {
    each(i->expr, kNone);
    each(i->index, kNone);
  } else if (auto* s = e.template as<X::ListSlice>()) {
    each(s->expr, kNone);
    each(s->start, kNone);
    each(s->end, kNone);
  } else if (auto* l = e.template as<X::ListExpr>()) {
    for (auto& item : l->items) f(item, kNone);
  } else if (auto* m = e.template as<X::MapExpr>()) {
    for (auto& entry : m->entries) f(entry.second, kNone);
  } else if (auto* lc = e.template as<X::ListComprehension>()) {
    each(lc->list_expr, kNone);
    const DeclaredNames element{lc->variable};
    each(lc->filter, element);
    each(lc->map_expr, element);
  } else if (auto* pf = e.template as<X::PredicateFunction>()) {
    each(pf->list_expr, kNone);
    each(pf->predicate, DeclaredNames{pf->variable});
  } else if (auto* r = e.template as<X::Reduce>()) {
    each(r->init, kNone);
    each(r->list_expr, kNone);
    each(r->expression, DeclaredNames{r->accumulator, r->variable});
  } else if (auto* pc = e.template as<X::PatternComprehension>()) {
    DeclaredNames matched;
    append_pattern_names(pc->pattern, matched);
    each(pc->filter, matched);
    each(pc->projection, matched);
  }
}

}  // namespace tavrisk::query
